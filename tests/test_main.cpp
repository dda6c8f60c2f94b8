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

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestApp app(argc, argv);
    return RUN_ALL_TESTS();
}
