// "作品情報をコピー" driven from the toolbar: enabled once the selected work
// is checked, the text form on the clipboard at a click, CSV and HTML from
// its menu, titles as the export's choice makes them.

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "app_test_util.h"
#include "test_support.h"
#include "window/main_window.h"
#include "window/toolbar.h"

using namespace sonaro;
using namespace sonaro::gui;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

class InfoAction : public ::testing::Test {
protected:
    void SetUp() override {
        work = QDir(tmp.path()).filePath(s("作品A"));
        // 96000 frames at 48000 Hz last exactly 2 s, which is the 0:02 the list must show, and the
        // file name splits into the number 01 and the title はじめに.
        test::write_wav(work + s("/01_はじめに.wav"), 48000, 2, 48000 * 2, test::sine(0.1, 440, 48000));
        // Taken before the window opens, so the comparison in TearDown also covers anything the
        // check of the work might write, not just the copying.
        before = test::tree_snapshot(work);
        QGuiApplication::clipboard()->setText(s("before"));
    }
    void TearDown() override {
        // A test that stops before making its window has nothing to cancel. Otherwise the runner
        // has to be idle before the folder is compared.
        if (app) {
            app->runner().cancel_tasks();
            test::wait_until([this] { return !app->runner().busy(); }, 15000);
        }
        EXPECT_EQ(test::tree_snapshot(work), before);
    }

    test::ProgramDirScope program;
    test::MessageLog log;
    QTemporaryDir tmp;
    QString work;
    QStringList before;
    // Declared last so that it is destroyed first, while the folder, the message log and the
    // program folder still exist.
    std::unique_ptr<MainWindow> app;
};

}  // namespace

TEST_F(InfoAction, CopiesTheListOfTheCheckedWork) {
    app = std::make_unique<MainWindow>(QStringList{work});
    app->show();
    Toolbar& bar = *app->toolbar();
    // Read before the wait below, so the work's check has not finished yet.
    EXPECT_FALSE(bar.btn_info->isEnabled()) << "nothing checked yet";
    ASSERT_TRUE(test::wait_until([this] { return !app->runner().busy(); }));
    app->tree()->setCurrentItem(app->items()[0]->row);
    ASSERT_TRUE(bar.btn_info->isEnabled());

    bar.btn_info->click();
    const QString text = QGuiApplication::clipboard()->text();
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 6) << text.toStdString();
    EXPECT_EQ(lines[0], s("作品A"));
    EXPECT_EQ(lines[1], s("総再生時間：0:02"));
    EXPECT_EQ(lines[3], s("■ （作品フォルダ）（WAV 48kHz / 16bit ステレオ）"));
    // Only the start is compared; the figure after the minus sign is left open.
    EXPECT_TRUE(lines[4].startsWith(s("01. はじめに　0:02　−"))) << lines[4].toStdString();
    EXPECT_TRUE(log.entries.empty());

    bar.act_info_csv->trigger();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(s("フォルダ,形式,番号,曲名,")));
    bar.act_info_html->trigger();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(s("<td style=\"padding:2px 8px;border-bottom:1px solid #ddd\">はじめに</td>")));

    // Titles keep their numbers when the export keeps them.
    app->settings().export_.keep_number_in_title = true;
    // The setting is changed in place and no new check is run, so the next copy alone must pick it
    // up. The title becomes 01_はじめに, behind the list's own "01.".
    bar.act_info_text->trigger();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(s("\n01. 01_はじめに　0:02")));

    // No selection: the button is off, and the action says why.
    app->tree()->clearSelection();
    EXPECT_FALSE(bar.btn_info->isEnabled());
    // A known text shows that the refused copy leaves the clipboard alone. The button is off, so
    // the action is called directly.
    QGuiApplication::clipboard()->setText(s("kept"));
    app->deliverables().copy_info(deliver::ListFormat::Text);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].text, s("作品を選んでください。"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), s("kept"));
}
