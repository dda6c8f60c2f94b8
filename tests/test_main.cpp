// One main for every test program: a Qt application object, and test mode
// for the standard paths so that no test touches the user's real folders.

#include <gtest/gtest.h>

#include <QStandardPaths>

#ifdef SONARO_GUI_TESTS
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

#ifdef SONARO_GUI_TESTS
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace {
// The offscreen platform's screen is 800 × 600 unless a configuration file
// says otherwise, and the window fits itself to its screen: the tests get a
// common desktop screen, as users have.
std::unique_ptr<QTemporaryDir> desktop_screen() {
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen") return nullptr;
    auto dir = std::make_unique<QTemporaryDir>();
    const QString path = QDir(dir->path()).filePath(QStringLiteral("screen.json"));
    QFile f(path);
    if (!dir->isValid() || !f.open(QIODevice::WriteOnly)) return nullptr;
    f.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,
               "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    f.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    return dir;
}
}  // namespace
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QStandardPaths::setTestModeEnabled(true);
#ifdef SONARO_GUI_TESTS
    const auto screen = desktop_screen();
#endif
    TestApp app(argc, argv);
    return RUN_ALL_TESTS();
}
