// "レポートを保存" driven as a user would, with the pickers and message boxes
// answered by the test.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "app_test_util.h"
#include "window/main_window.h"
#include "dialogs/pickers.h"
#include "desktop/open_files.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::gui;

namespace {

// Each test gets one work folder in its own temporary directory, and the picker and open handlers
// are swapped for recorders. The tests then read `requests` and `opened` to see what the window
// asked for.
class ReportAction : public ::testing::Test {
protected:
    void SetUp() override {
        work = QDir(tmp.path()).filePath(QStringLiteral("作品A"));
        test::write_wav(work + QStringLiteral("/01_a.wav"), 48000, 2, 48000 * 2, test::sine(0.1, 440, 48000));
        test::write_file(work + QStringLiteral("/Thumbs.db"), "x");
        // `answer` is read when the picker is asked, not here, so a test sets it just before each
        // `save_report()`. While it is empty the picker gives back no path.
        set_picker_handler([this](QWidget*, const PickerRequest& r) {
            requests.push_back(r);
            return answer;
        });
        desktop::set_open_handler([this](const QString& path, bool) {
            opened << path;
            return true;
        });
    }
    // Both handlers capture `this`, so they are taken out before the fixture goes away. Tasks are
    // then cancelled and given up to 15 seconds to end, so they do not run on while the window and
    // folder are destroyed. `app` is null if a test stopped before making a window.
    void TearDown() override {
        set_picker_handler({});
        desktop::set_open_handler({});
        if (app) {
            app->runner().cancel_tasks();
            test::wait_until([this] { return !app->runner().busy(); }, 15000);
        }
    }
    // Waits until the runner is idle, so the work given to the constructor has been checked, then
    // selects its row. It returns a reference, so it uses EXPECT: gtest's ASSERT macros need a
    // void function.
    MainWindow& open_checked() {
        app = std::make_unique<MainWindow>(QStringList{work});
        app->show();
        EXPECT_TRUE(test::wait_until([this] { return !app->runner().busy(); }));
        app->tree()->setCurrentItem(app->items()[0]->row);
        return *app;
    }

    // Members are destroyed in reverse order, so `app` stays last: the window goes first, while
    // the folder, log and program scope still exist.
    test::ProgramDirScope program;
    test::MessageLog log;
    QTemporaryDir tmp;
    QString work;
    QString answer;
    std::vector<PickerRequest> requests;
    QStringList opened;
    std::unique_ptr<MainWindow> app;
};

}  // namespace

TEST_F(ReportAction, NeedsACheckedWork) {
    app = std::make_unique<MainWindow>();
    app->deliverables().save_report();
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].text, QStringLiteral("作品を選んでください。"));

    app->add_paths({work});  // selected, but its check has not finished
    app->tree()->setCurrentItem(app->items()[0]->row);
    app->deliverables().save_report();
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[1].text, QStringLiteral("検査が終わってから操作してください。"));
    // Both refusals come before the picker, so it was never asked.
    EXPECT_TRUE(requests.empty());
}

TEST_F(ReportAction, SavesAndOffersToOpenIt) {
    MainWindow& w = open_checked();
    const QStringList before = test::tree_snapshot(work);
    answer = QDir(tmp.path()).filePath(QStringLiteral("レポート"));  // no extension typed
    w.deliverables().save_report();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, PickerKind::SaveFile);
    EXPECT_EQ(requests[0].title, QStringLiteral("レポートを保存"));
    // No output folder yet: the picker starts beside the work.
    EXPECT_EQ(requests[0].start, QDir(tmp.path()).filePath(QStringLiteral("検査レポート_作品A.html")));
    // The typed name "レポート" becomes "レポート.html". Native separators are used because this string is
    // compared with the path given to the open handler.
    const QString saved = QDir::toNativeSeparators(answer + QStringLiteral(".html"));
    ASSERT_TRUE(QFileInfo(saved).isFile());
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("作品A"));
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.back().text, QStringLiteral("保存しました。ブラウザで開きますか？"));
    EXPECT_EQ(opened, QStringList{saved});
    // Saving beside the work leaves the work folder itself unchanged.
    EXPECT_EQ(test::tree_snapshot(work), before);

    // With the output folder made, the picker starts there.
    QDir().mkpath(QDir(tmp.path()).filePath(QStringLiteral("作品A_ソナロ出力")));
    // Only the start path matters in this second call, so the picker hands back nothing.
    answer.clear();
    w.deliverables().save_report();
    EXPECT_EQ(requests.back().start,
              QDir(tmp.path()).filePath(QStringLiteral("作品A_ソナロ出力/検査レポート_作品A.html")));
}

TEST_F(ReportAction, RefusesTheWorkFolderAndReportsWriteErrors) {
    MainWindow& w = open_checked();
    const QStringList before = test::tree_snapshot(work);
    // "sub" does not exist. The path must be refused at depth too, and the snapshot shows that the
    // folder was not created on the way.
    answer = work + QStringLiteral("/sub/report.html");
    w.deliverables().save_report();
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Error);
    EXPECT_EQ(log.entries[0].text,
              QStringLiteral("出力先が作品フォルダの中です。原本を守るため、作品フォルダの外を選んでください。"));
    EXPECT_EQ(test::tree_snapshot(work), before);

    // A folder where the file should go: the error, and the folder as it was.
    log.entries.clear();
    answer = QDir(tmp.path()).filePath(QStringLiteral("taken.html"));
    // This makes "taken.html" a folder with something in it, so no file can be written under that
    // name.
    QDir().mkpath(answer + QStringLiteral("/inner"));
    w.deliverables().save_report();
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Error);
    EXPECT_TRUE(log.entries[0].text.startsWith(QStringLiteral("保存できませんでした：")));
    EXPECT_TRUE(QFileInfo(answer + QStringLiteral("/inner")).isDir());
    // Neither the refused path nor the failed write led to an open.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(test::tree_snapshot(work), before);
}
