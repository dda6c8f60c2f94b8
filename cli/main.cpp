#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::fputs("usage: sonaro-cli check [--json] FOLDER...\n", stderr);
    return 2;
}
