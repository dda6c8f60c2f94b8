// The real main window driven as a user would: folders with generated audio
// are added, checked on the task thread, and the lists read back.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <memory>
#include <thread>

#include "window/main_window.h"
#include "dialogs/messages.h"
#include "desktop/open_files.h"
#include "desktop/translations.h"
#include "panes/tree_style.h"
#include "app_test_util.h"
#include "base/errors.h"
#include "base/json.h"
#include "checks/run_checks.h"
#include "display/display.h"
#include "settings/settings.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::gui;
using sonaro::test::MessageLog;
using sonaro::test::wait_until;
using sonaro::test::write_file;
using sonaro::test::write_wav;

namespace {

// Two short tracks and three junk files, whose three F3 errors form a group.
void make_small_work(const QString& dir) {
    // 48000 * 11 frames at 48 kHz make 11 s of stereo. The generator gives both channels the same
    // 440 Hz signal, which is why the L−R cell of this track is later expected to read +0.0.
    write_wav(dir + QStringLiteral("/01_a.wav"), 48000, 2, 48000 * 11, test::sine(0.1, 440, 48000));
    // One channel for 3 s, so the L−R cell must stay empty. Together with the first track the work
    // lasts 11 + 3 = 14 s, the "0:14" expected in its row.
    write_wav(dir + QStringLiteral("/02_b.wav"), 48000, 1, 48000 * 3, test::sine(0.1, 330, 48000));
    // Tests rely on exactly these three names: the group row has 3 children, and the stored ignore
    // counts run 3, 2 and then no entry. Adding a name here changes those numbers.
    for (const char* junk : {"Thumbs.db", "desktop.ini", "old.bak"})
        write_file(dir + QLatin1Char('/') + QString::fromUtf8(junk), "x");
}

// Enough audio that a check is still running when the test acts on it:
// one generated minute, copied (copying is much faster than generating).
void make_long_work(const QString& dir) {
    const QString first = dir + QStringLiteral("/01_long.wav");
    write_wav(first, 48000, 2, 48000 * 60, test::sine(0.1, 220, 48000));
    // The nine copies are numbered 02 to 10, padded to two digits, so the work holds ten
    // one-minute tracks.
    for (int i = 2; i <= 10; ++i)
        QFile::copy(first, dir + QStringLiteral("/%1_long.wav").arg(i, 2, 10, QLatin1Char('0')));
}

// Whether the tools' processes can be counted (Linux only).
bool have_proc() { return QFileInfo(QStringLiteral("/proc/self/stat")).exists(); }

// ffmpeg and ffprobe children of this process (ffplay of the playback test
// does not count).
int media_children(int wait_ms = 0) {
    const QStringList media{QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")};
    int n = 0;
    // Names are compared whole, so "ffplay" adds nothing while each ffmpeg or ffprobe process
    // counts once.
    for (const QString& name : test::child_processes(0, wait_ms)) n += media.contains(name) ? 1 : 0;
    return n;
}

// A file that cannot be opened or parsed reads as an empty object, so a caller finds its key
// missing instead of having to handle an error.
Json read_settings_file() {
    QFile f(settings::settings_path());
    if (!f.open(QIODevice::ReadOnly)) return Json::object();
    return Json::parse(f.readAll()).value_or(Json::object());
}

// The number of ignored keys stored for a work; -1 without an entry.
int stored_ignored(const QString& work_key) {
    // The file is read again on each call, so the count shows what was really saved and not what
    // the window holds in memory.
    const Json file = read_settings_file();
    const Json* ignored = file.find(QStringLiteral("ignored"));
    const Json* keys = ignored ? ignored->find(work_key) : nullptr;
    // No "ignored" object, no entry for this work and an entry that is not an array all give -1.
    // An entry left behind with an empty array would give 0, so the tests can tell a removed entry
    // from an emptied one.
    return keys && keys->is_array() ? static_cast<int>(keys->as_array().size()) : -1;
}

// Reads from the saved file, so it proves that a setting was stored and not merely changed in
// memory.
QString stored_text(const char* key) { return read_settings_file().string_at(QString::fromUtf8(key)); }

// The column is looked up by its id, so the expectations do not depend on the order in which the
// columns stand.
QString cell(QTreeWidget* tree, QTreeWidgetItem* row, const char* column) {
    return row->text(column_of(tree, QString::fromUtf8(column)));
}

// Gives each test its own program folder, message log, work folder and at most one window. Tests
// open the window with open(), let its tasks finish with wait_idle() and then read the lists.
// TearDown ends running tasks before the members are destroyed.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test writes its works into a folder
        // that could not be created.
        ASSERT_TRUE(tmp.isValid());
        qputenv("SDL_AUDIODRIVER", "dummy");  // ffplay in the playback test
    }
    void TearDown() override {
        // The pointer is null when a test fails before open(). Otherwise the tasks are cancelled
        // and given up to 15 s to end, since they work on files in the temporary folder that is
        // deleted afterwards.
        if (app) {
            app->runner().cancel_tasks();
            wait_until([this] { return !app->runner().busy(); }, 15000);
        }
    }

    MainWindow& open(const QStringList& paths = {}) {
        // The new window is built before the assignment destroys an earlier one, so a test that
        // opens twice resets app itself in between. The returned reference is valid until app is
        // replaced or reset.
        app = std::make_unique<MainWindow>(paths);
        app->show();
        return *app;
    }
    // Gives false when the runner is still busy after the time limit, so callers assert the result
    // before they read the lists.
    bool wait_idle(int ms = 60000) {
        return wait_until([this] { return !app->runner().busy(); }, ms);
    }
    // Only builds the path and creates nothing on disk.
    QString folder(const char* name) { return QDir(tmp.path()).filePath(QString::fromUtf8(name)); }

    // Members are destroyed in reverse order: the window goes first, while the temporary folder,
    // the message log and the program folder it uses still exist.
    test::ProgramDirScope program;
    MessageLog log;
    QTemporaryDir tmp;
    std::unique_ptr<MainWindow> app;
};

}  // namespace

TEST_F(WindowTest, StartsWithTheLayoutAndStatesOfAnEmptyList) {
    // Copied before open(), because the window is expected to have its icon as soon as it is
    // built.
    QFile::copy(test::program_bin_dir() + QStringLiteral("/icon.png"), program.path() + QStringLiteral("/icon.png"));
    MainWindow& w = open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("ソナロ 1.0.0"));
    EXPECT_EQ(w.minimumSize(), QSize(900, 600));
    EXPECT_EQ(w.size(), QSize(1280, 820));
    EXPECT_FALSE(w.windowIcon().isNull());
    EXPECT_TRUE(log.entries.empty());  // the tools are on the search path

    const Toolbar* t = w.toolbar();
    const struct {
        QPushButton* button;
        const char* text;
        bool enabled;
    } buttons[] = {
        {t->btn_add, "フォルダを追加…", true},      {t->btn_recheck, "再検査", false},
        {t->btn_remove, "一覧から外す", false},     {t->btn_settings, "設定…", true},
        {t->btn_report, "レポートを保存", true},    {t->btn_export, "書き出し…", true},
        {t->btn_trial, "体験版を作る…", true},      {t->btn_zip, "まとめて zip…", true},
        {t->btn_cancel, "中止", false},             {w.detail_pane()->btn_play, "▶ 前後を再生", false},
        {w.detail_pane()->btn_stop, "■ 停止", true}, {w.detail_pane()->btn_ignore, "無視する", false},
        {w.detail_pane()->btn_open, "場所を開く", false},
    };
    for (const auto& b : buttons) {
        EXPECT_EQ(b.button->text(), QString::fromUtf8(b.text));
        EXPECT_EQ(b.button->isEnabled(), b.enabled) << b.text;
    }
    EXPECT_EQ(t->v_preset->currentText(), QStringLiteral("ASMR（耳元）"));
    EXPECT_EQ(t->v_preset->count(), 3);

    const struct {
        QTreeWidget* tree;
        std::vector<const char*> headings;
    } trees[] = {
        {w.tree(), {"作品フォルダ", "状態", "トラック", "総再生時間", "全体 LUFS", "エラー", "警告", "情報"}},
        {w.ttree(), {"ファイル", "版（フォルダ）", "形式", "長さ", "LUFS", "ピーク dBTP", "L\u2212R dB", "指摘"}},
        {w.ftree(), {"内容", "重大度", "項目", "対象", "時刻"}},
    };
    for (const auto& tr : trees) {
        // Fatal on purpose: the loop below indexes the headings by column, and a tree with more
        // columns than headings would read past the end of the vector.
        ASSERT_EQ(tr.tree->columnCount(), static_cast<int>(tr.headings.size()));
        for (int i = 0; i < tr.tree->columnCount(); ++i)
            EXPECT_EQ(tr.tree->headerItem()->text(i), QString::fromUtf8(tr.headings[i]));
    }
    // Several works can be selected at once, as the removal test does with selectAll(). The
    // finding list allows one row, since the detail text explains one finding or one group.
    EXPECT_EQ(w.tree()->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(w.ftree()->selectionMode(), QAbstractItemView::SingleSelection);

    EXPECT_TRUE(w.hint()->isVisible());
    EXPECT_EQ(w.hint()->text(), QStringLiteral("ここに作品フォルダをドラッグ&ドロップ（または「フォルダを追加…」）"));
    EXPECT_EQ(w.status_text(), QStringLiteral("準備完了"));
    EXPECT_EQ(w.progress()->width(), 260);
    EXPECT_EQ(w.progress()->value(), 0);

    // The track and finding lists start equally high (the detail area comes
    // on top of the finding list's share), and only they take the growth.
    EXPECT_NEAR(w.ttree()->height(), w.ftree()->height(), 2);
    // Index 0 is the pane that keeps its height, 1 holds the track list and 2 the finding list
    // with the detail area. The window grows by 1020 − 820 = 200 px, so panes 1 and 2 should gain
    // about 100 px each.
    const QList<int> before = w.panes()->sizes();
    w.resize(1280, 1020);
    // Lets the pending layout work run. Without it the sizes read next could still be the old
    // ones.
    QCoreApplication::processEvents();
    const QList<int> after = w.panes()->sizes();
    EXPECT_EQ(after[0], before[0]);
    EXPECT_NEAR(after[1] - before[1], after[2] - before[2], 2);
    EXPECT_GT(after[1], before[1]);
    EXPECT_NEAR(w.ttree()->height(), w.ftree()->height(), 2);
    // Also after the user has dragged a divider, and when the window shrinks.
    w.panes()->setSizes({after[0], after[1] - 150, after[2] + 150});
    QCoreApplication::processEvents();
    // The first round shrinks the window by 120 px from 1020, the second grows it by 160 px from
    // 900. Changes are compared instead of heights, because the divider moved by 150 px has made
    // the two panes unequal.
    for (const int height : {900, 1060}) {
        const QList<int> was = w.panes()->sizes();
        w.resize(1280, height);
        QCoreApplication::processEvents();
        const QList<int> now = w.panes()->sizes();
        EXPECT_EQ(now[0], was[0]) << height;
        EXPECT_NEAR(now[1] - was[1], now[2] - was[2], 1) << height;
        // Without this, panes that did not move at all would pass, since 0 equals 0 in the
        // comparison above.
        EXPECT_NE(now[1], was[1]) << height;
    }
}

TEST_F(WindowTest, CheckFillsTheRowsAndGroupsLikeFindings) {
    const QString dir = folder("作品A");
    make_small_work(dir);
    MainWindow& w = open({dir});  // as from the command line
    ASSERT_EQ(w.items().size(), 1u);
    EXPECT_FALSE(w.hint()->isVisible());
    // Checked before waiting: giving the folder to the constructor must already have queued its
    // check, so there is something to cancel.
    EXPECT_TRUE(w.toolbar()->btn_cancel->isEnabled());
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(log.entries.empty());

    const ItemPtr item = w.items()[0];
    EXPECT_EQ(item->state, ItemState::Done);
    EXPECT_TRUE(item->work.analyzed);
    const auto c = checks::counts(item->findings);
    // The three junk files alone give three errors. Other checks may add more, so the cells below
    // are compared with these counts and not with fixed numbers.
    ASSERT_GE(c.e, 3);
    QTreeWidgetItem* row = item->row;
    EXPECT_EQ(row->text(0), QStringLiteral("作品A"));
    EXPECT_EQ(cell(w.tree(), row, "state"), QStringLiteral("✕ エラー %1").arg(c.e));
    EXPECT_EQ(cell(w.tree(), row, "tracks"), QStringLiteral("2"));
    // 11 s and 3 s add up to 14 s.
    EXPECT_EQ(cell(w.tree(), row, "dur"), QStringLiteral("0:14"));
    EXPECT_TRUE(cell(w.tree(), row, "lufs").endsWith(QLatin1Char(' ')));
    EXPECT_EQ(cell(w.tree(), row, "e"), QString::number(c.e));
    EXPECT_EQ(cell(w.tree(), row, "w"), QString::number(c.w));
    EXPECT_EQ(cell(w.tree(), row, "i"), QString::number(c.i));
    EXPECT_EQ(row_color(row), QColor(QStringLiteral("#c62828")));
    EXPECT_TRUE(row->isSelected());
    EXPECT_EQ(w.status_text(), QStringLiteral("準備完了"));
    EXPECT_FALSE(w.toolbar()->btn_cancel->isEnabled());
    EXPECT_TRUE(w.toolbar()->btn_recheck->isEnabled());

    ASSERT_EQ(w.ttree()->topLevelItemCount(), 2);
    EXPECT_EQ(row_id(w.ttree()->topLevelItem(0)), QStringLiteral("t:01_a.wav"));
    EXPECT_EQ(cell(w.ttree(), w.ttree()->topLevelItem(0), "lr"), QStringLiteral("+0.0"));
    EXPECT_EQ(cell(w.ttree(), w.ttree()->topLevelItem(1), "lr"), QString());  // mono
    // This list is flat: it has an entry for each finding, including those that the tree shows
    // inside a group.
    EXPECT_EQ(w.findings().shown_findings().size(), item->findings.size());

    // Row ids tell the kinds of row apart: "g:" with code and severity for a group, "f:" with an
    // index into shown_findings() for a finding, and "t:" with the relative path for a track.
    QTreeWidgetItem* group = find_row(w.ftree(), QStringLiteral("g:F3:E"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->childCount(), 3);
    EXPECT_FALSE(group->isExpanded());
    EXPECT_EQ(group->text(0), QStringLiteral("ゴミファイル・空フォルダ（3 件）"));

    // Selecting the group explains it; selecting a finding selects its track.
    w.ftree()->setCurrentItem(group);
    EXPECT_TRUE(w.detail()->toPlainText().startsWith(QStringLiteral("[F3 ゴミファイル・空フォルダ] 同じ種類の指摘が 3 件あります")));
    EXPECT_EQ(w.detail_pane()->btn_ignore->text(), QStringLiteral("まとめて無視する"));
    EXPECT_FALSE(w.detail_pane()->btn_open->isEnabled());
    EXPECT_FALSE(w.detail_pane()->btn_play->isEnabled());
    // Looks for the first finding that belongs to the second track. Its index in shown_findings()
    // is also the number in its row id, so the row can be found from it. One such finding is
    // enough, hence the break.
    for (int i = 0; i < static_cast<int>(w.findings().shown_findings().size()); ++i) {
        if (w.findings().shown_findings()[i].rel != QLatin1String("02_b.wav")) continue;
        w.ftree()->setCurrentItem(find_row(w.ftree(), QStringLiteral("f:%1").arg(i)));
        EXPECT_EQ(row_id(w.ttree()->currentItem()), QStringLiteral("t:02_b.wav"));
        EXPECT_TRUE(w.detail_pane()->btn_play->isEnabled());
        EXPECT_TRUE(w.detail_pane()->btn_open->isEnabled());
        break;
    }
}

TEST_F(WindowTest, IgnoreAndRestoreAGroupAndASingleFinding) {
    const QString dir = folder("作品B");
    make_small_work(dir);
    MainWindow& w = open({dir});
    ASSERT_TRUE(wait_idle());
    const ItemPtr item = w.items()[0];
    // Taken before anything is ignored, as the base for both later counts: three less after
    // ignoring the group, and the same number again once all are restored.
    const int errors = checks::counts(item->findings).e;
    const QString wk = checks::work_key(item->work);

    w.ftree()->setCurrentItem(find_row(w.ftree(), QStringLiteral("g:F3:E")));
    // Kept as a copy, because the click rebuilds the finding list and the keys are still needed
    // afterwards for comparison.
    const auto group = w.findings().selected_group();
    ASSERT_EQ(group.size(), 3u);
    w.detail_pane()->btn_ignore->click();

    // The group is gone, its first finding is selected among the ignored.
    EXPECT_EQ(find_row(w.ftree(), QStringLiteral("g:F3:E")), nullptr);
    auto selected = w.findings().selected_finding();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->key(), group[0].key());
    EXPECT_TRUE(selected->ignored);
    EXPECT_EQ(row_color(w.ftree()->currentItem()), QColor(QStringLiteral("#9e9e9e")));
    EXPECT_EQ(w.detail_pane()->btn_ignore->text(), QStringLiteral("無視を解除"));
    // Ignored findings no longer count as errors, so a work with 3 errors would show 0 here,
    // although the findings stay in the list.
    EXPECT_EQ(cell(w.tree(), item->row, "e"), QString::number(errors - 3));
    EXPECT_EQ(stored_ignored(wk), 3);

    // Restoring the selected one restores only it.
    w.detail_pane()->btn_ignore->click();
    selected = w.findings().selected_finding();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->key(), group[0].key());
    EXPECT_FALSE(selected->ignored);
    EXPECT_EQ(w.detail_pane()->btn_ignore->text(), QStringLiteral("無視する"));
    // Of the three stored keys only the selected one was taken out, which leaves two. The next
    // part needs exactly two rounds for them.
    EXPECT_EQ(stored_ignored(wk), 2);

    // Restoring the last ignored finding removes the work's entry.
    for (int round = 0; round < 2; ++round) {
        // The search starts again from the top in each round, since a click rebuilds the list and
        // a row index is good only until then. The stored count goes from 2 to 1 and then to no
        // entry.
        for (int i = 0; i < static_cast<int>(w.findings().shown_findings().size()); ++i)
            if (w.findings().shown_findings()[i].ignored) {
                w.ftree()->setCurrentItem(find_row(w.ftree(), QStringLiteral("f:%1").arg(i)));
                break;
            }
        w.detail_pane()->btn_ignore->click();
    }
    // The expected value is -1 and not 0: the work's entry itself must be gone, so that works
    // without ignored findings leave nothing in the settings file.
    EXPECT_EQ(stored_ignored(wk), -1);
    EXPECT_TRUE(w.settings().ignored.empty());
    EXPECT_EQ(cell(w.tree(), item->row, "e"), QString::number(errors));
    // With all three F3 findings active again they form their group as at the start.
    EXPECT_NE(find_row(w.ftree(), QStringLiteral("g:F3:E")), nullptr);
}

TEST_F(WindowTest, FindingButtonsPlayAndOpenTheLocation) {
    const QString dir = folder("作品C");
    make_small_work(dir);
    MainWindow& w = open({dir});
    ASSERT_TRUE(wait_idle());
    std::vector<std::pair<QString, bool>> opened;
    // The handler replaces the real opening, so no file manager appears during the test. It refers
    // to the local vector, so it has to be taken out again before that vector goes out of scope.
    desktop::set_open_handler([&](const QString& p, bool reveal) {
        opened.emplace_back(p, reveal);
        return true;
    });

    // -1 stands for not found. The checks for < 0 in the loop keep the first match of each kind.
    int audio = -1, junk = -1;
    for (int i = 0; i < static_cast<int>(w.findings().shown_findings().size()); ++i) {
        const Finding& f = w.findings().shown_findings()[i];
        if (f.rel == QLatin1String("02_b.wav") && audio < 0) audio = i;
        if (f.code == QLatin1String("F3") && junk < 0) junk = i;
    }
    ASSERT_GE(audio, 0);
    ASSERT_GE(junk, 0);
    w.ftree()->setCurrentItem(find_row(w.ftree(), QStringLiteral("f:%1").arg(audio)));
    w.detail_pane()->btn_play->click();
    // Playback starts 5 s before the finding but not before the track: a finding at 12 s would
    // play from 7 s, one at 2 s from 0. A finding without a time counts as being at 0.
    const double t = w.findings().shown_findings()[audio].time.value_or(0.0);
    EXPECT_EQ(w.status_text(), QStringLiteral("再生中：02_b.wav（%1 から 10 秒）").arg(checks::fmt_time(std::max(0.0, t - 5))));
    EXPECT_NE(w.player().process(), nullptr);
    w.detail_pane()->btn_stop->click();
    // Stopping must drop the process at once; nothing waits between the click and this check.
    EXPECT_EQ(w.player().process(), nullptr);
    EXPECT_EQ(w.status_text(), QStringLiteral("準備完了"));  // nothing plays any more

    // A double click on a track plays it without a start offset, so the status names the stop
    // button instead of a time span.
    w.findings().on_track_double(w.ttree()->topLevelItem(0));
    EXPECT_EQ(w.status_text(), QStringLiteral("再生中：01_a.wav（■ 停止で止まります）"));
    w.stop_player();
    EXPECT_EQ(w.status_text(), QStringLiteral("準備完了"));

    // A junk file is shown selected in its folder; once gone, nothing opens.
    const QString junk_path = QDir::toNativeSeparators(QDir(dir).filePath(w.findings().shown_findings()[junk].rel));
    w.ftree()->setCurrentItem(find_row(w.ftree(), QStringLiteral("f:%1").arg(junk)));
    // Selecting a row must yield a finding before the open button can act on it. When the row lies
    // in a collapsed group, the group is expanded and the row selected again.
    if (!w.findings().selected_finding()) {  // inside the collapsed group
        QTreeWidgetItem* r = find_row(w.ftree(), QStringLiteral("f:%1").arg(junk));
        r->parent()->setExpanded(true);
        w.ftree()->setCurrentItem(r);
    }
    w.detail_pane()->btn_open->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, junk_path);
    EXPECT_TRUE(opened[0].second);
    QFile::remove(junk_path);
    // The file no longer exists, so the handler must not be called and the number of recorded
    // calls stays at 1.
    w.detail_pane()->btn_open->click();
    EXPECT_EQ(opened.size(), 1u);
    desktop::set_open_handler({});
}

TEST_F(WindowTest, CancelStopsTheCheckAndLeavesNoToolRunning) {
    const QString a = folder("長い作品"), b = folder("次の作品");
    make_long_work(a);
    make_small_work(b);
    MainWindow& w = open();
    w.add_paths({a, b});
    ASSERT_EQ(w.items().size(), 2u);
    // Waits until the first work is really being checked. Cancelled earlier, both works would
    // still be waiting and the running case would go untested.
    ASSERT_TRUE(wait_until([&] { return w.items()[0]->state == ItemState::Checking; }));
    if (have_proc()) {
        // A tool must have been seen running first; otherwise the count of 0 after cancelling
        // would prove nothing.
        ASSERT_TRUE(wait_until([&] { return media_children() > 0; }, 20000));
    }
    EXPECT_TRUE(w.status_text().startsWith(QStringLiteral("検査中：長い作品  ")));

    w.toolbar()->btn_cancel->click();
    EXPECT_EQ(w.items()[1]->state, ItemState::Cancelled);  // at once, while waiting
    EXPECT_EQ(cell(w.tree(), w.items()[1]->row, "state"), QStringLiteral("中止"));
    // The running check ends only when its task has noticed the cancellation, so its state is read
    // after this wait. The waiting work above needs none.
    ASSERT_TRUE(wait_idle(10000));
    EXPECT_EQ(w.items()[0]->state, ItemState::Cancelled);
    EXPECT_EQ(cell(w.tree(), w.items()[0]->row, "e"), QString());  // never checked: no counts
    EXPECT_EQ(w.status_text(), QStringLiteral("中止しました"));
    EXPECT_EQ(media_children(), 0);
    EXPECT_TRUE(log.entries.empty());  // a cancelled task says nothing
}

TEST_F(WindowTest, RemovingKeepsTheRunningCheckAndDropsPendingOnes) {
    const QString a = folder("長い作品"), b = folder("待つ作品");
    make_long_work(a);
    make_small_work(b);
    MainWindow& w = open();
    w.add_paths({a, b});
    // One check must have left the queue, so that the removal below meets both cases: a running
    // check and a pending one.
    ASSERT_TRUE(wait_until([&] { return w.runner().running(); }));
    w.tree()->selectAll();
    // Both rows are selected, but only the work whose check has not started may go. The running
    // task still uses the other one, so its row stays.
    w.toolbar()->btn_remove->click();
    ASSERT_EQ(w.items().size(), 1u);
    EXPECT_EQ(w.items()[0]->path, QDir::toNativeSeparators(a));
    EXPECT_TRUE(w.runner().pending().empty());
    EXPECT_FALSE(w.hint()->isVisible());

    // "再検査" on the running check leaves its row as it is (the runner
    // ignores the request) and starts no second check.
    ASSERT_TRUE(wait_until([&] { return w.items()[0]->state == ItemState::Checking; }));
    w.toolbar()->btn_recheck->click();
    EXPECT_EQ(w.items()[0]->state, ItemState::Checking);
    EXPECT_TRUE(cell(w.tree(), w.items()[0]->row, "state").startsWith(QStringLiteral("検査中 ")));
    EXPECT_TRUE(w.runner().pending().empty());

    // Once its check has ended, the remaining row can be removed like any other.
    w.cancel_tasks();
    ASSERT_TRUE(wait_idle(10000));
    w.tree()->selectAll();
    w.work_actions().remove_selected();
    EXPECT_TRUE(w.items().empty());
    EXPECT_TRUE(w.hint()->isVisible());
    EXPECT_FALSE(w.toolbar()->btn_recheck->isEnabled());
    EXPECT_FALSE(w.toolbar()->btn_remove->isEnabled());
}

TEST_F(WindowTest, ClosingAsksOnlyWhileATaskRunsAndStoresTheGeometry) {
    {
        MainWindow& w = open();
        EXPECT_TRUE(w.close());
        EXPECT_TRUE(log.entries.empty());
        // Destroys the first window before the second is opened, because open() by itself would
        // build the new one while the old one still exists.
        app.reset();
    }
    const QString dir = folder("長い作品");
    make_long_work(dir);
    MainWindow& w = open({dir});
    ASSERT_TRUE(wait_until([&] { return w.items()[0]->state == ItemState::Checking; }));

    // The log answers questions in place of the user. With "no", the window has to stay open and
    // the check has to go on.
    log.answer = false;
    EXPECT_FALSE(w.close());
    ASSERT_EQ(log.count(MessageKind::Question), 1);
    EXPECT_EQ(log.entries.back().text, QStringLiteral("処理中です。中止して終了しますか？"));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.runner().running());

    log.answer = true;
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(w.close());
    EXPECT_LT(t.elapsed(), 8500);
    EXPECT_FALSE(w.runner().running());
    // Read without waiting: close() must return only after the task has ended and its work is
    // marked as cancelled.
    EXPECT_EQ(w.items()[0]->state, ItemState::Cancelled);
    EXPECT_EQ(media_children(), 0);
    const QString geometry = stored_text("window_geometry");
    // The form is width x height, then + and a coordinate twice, each with an optional minus. Both
    // "1280x820+100+50" and "1280x820+-8+30" match; a text ending in " max" does not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+x\\d+\\+-?\\d+\\+-?\\d+$")).match(geometry).hasMatch())
        << geometry.toStdString();
}

TEST_F(WindowTest, DropsAndPathsAreTakenInAsFolders) {
    const QString dir = folder("作品D");
    make_small_work(dir);
    const QString gone = folder("消えた作品");
    // Created and then removed again, so the path is well formed but certainly does not exist when
    // it is dropped.
    QDir().mkpath(gone);
    QDir(gone).removeRecursively();
    MainWindow& w = open();

    // Sends the events a real drag would cause. sendEvent() returns only after the window has
    // handled an event, so the local mime data lives long enough for both.
    auto drop = [&](const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent ev(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &ev);
    };
    drop({gone});
    EXPECT_TRUE(w.items().empty());
    EXPECT_TRUE(w.hint()->isVisible());

    // Two files of one folder add the folder once.
    drop({dir + QStringLiteral("/01_a.wav"), dir + QStringLiteral("/02_b.wav")});
    ASSERT_EQ(w.items().size(), 1u);
    EXPECT_EQ(w.items()[0]->path, QDir::toNativeSeparators(dir));
    ASSERT_TRUE(wait_idle());

    // The same folder again, quoted, with spaces, in another letter case or
    // with a trailing separator: no new row, but a new check.
    const QString upper = QDir(tmp.path()).filePath(QStringLiteral("作品d"));
    w.add_paths({QStringLiteral("  \"") + dir + QStringLiteral("\"\u3000"), dir + QStringLiteral("/"), upper});
    EXPECT_EQ(w.items().size(), 1u);  // a differently cased name is another folder here unless it exists
    // A folder that is already listed is checked again, so the runner has work although no row was
    // added.
    EXPECT_TRUE(w.runner().busy());
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(w.items()[0]->state, ItemState::Done);
    EXPECT_TRUE(log.entries.empty());
}

TEST(Intake, CollectFoldersTrimsQuotesAndTakesFilesAsTheirFolder) {
    QTemporaryDir tmp;
    const QString a = tmp.path() + QStringLiteral("/a b"), c = tmp.path() + QStringLiteral("/c");
    write_file(a + QStringLiteral("/x.wav"), "x");
    write_file(c + QStringLiteral("/y.wav"), "y");
    // Six inputs give two folders. The quoted path and the file inside it are both the first
    // folder, the missing path and the two blank ones drop out, and "/./../c//" is reduced to the
    // second folder. The order of first appearance is kept.
    const QStringList got = collect_folders({QStringLiteral(" \"") + a + QStringLiteral("\" "),
                                             a + QStringLiteral("/x.wav"), tmp.path() + QStringLiteral("/none"),
                                             c + QStringLiteral("/./../c//"), QString(), QStringLiteral("   ")});
    EXPECT_EQ(got, (QStringList{QDir::toNativeSeparators(a), QDir::toNativeSeparators(c)}));
}

TEST_F(WindowTest, PresetChoiceRerunsChecksAndSavesWithoutDecoding) {
    const QString dir = folder("作品E");
    make_small_work(dir);
    MainWindow& w = open({dir});
    ASSERT_TRUE(wait_idle());
    QComboBox* box = w.toolbar()->v_preset;
    const int index = box->findText(QStringLiteral("環境音"));
    ASSERT_GE(index, 0);
    box->setCurrentIndex(index);
    // Qt emits activated only when a user picks an entry. Setting the index in code does not, so
    // the signal is sent by hand.
    emit box->activated(index);
    EXPECT_FALSE(w.runner().busy());  // nothing decoded again
    EXPECT_EQ(w.settings().preset, QStringLiteral("環境音"));
    EXPECT_EQ(stored_text("preset"), QStringLiteral("環境音"));
    // The number of findings must equal that of a fresh run over the same analysed work with the
    // new settings.
    EXPECT_EQ(w.items()[0]->findings.size(), checks::run(w.items()[0]->work, w.settings()).size());
}

TEST_F(WindowTest, MissingToolsAreReportedAtStartAndChecksFail) {
    const QByteArray path = qgetenv("PATH");
    // The temporary folder has none of the tools in it, so a search along this path finds neither
    // ffmpeg nor ffprobe.
    qputenv("PATH", tmp.path().toLocal8Bit());
    const QString dir = folder("作品F");
    make_small_work(dir);
    MainWindow& w = open({dir});
    ASSERT_TRUE(wait_idle());
    // Put back before the messages are examined, since a fatal assertion there would leave the
    // changed path to the tests that follow.
    qputenv("PATH", path);
    ASSERT_GE(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Error);
    EXPECT_EQ(log.entries[0].text,
              QStringLiteral("ffmpeg.exe / ffprobe.exe が見つかりません。\nexe と同じ場所の ffmpeg フォルダに置いてください。"));
    EXPECT_TRUE(log.entries[0].over_visible_window);  // the window is there first
    EXPECT_TRUE(log.entries[1].text.startsWith(QStringLiteral("作品F の検査に失敗しました：\n")));
    EXPECT_EQ(w.items()[0]->state, ItemState::Failed);
    EXPECT_EQ(cell(w.tree(), w.items()[0]->row, "state"), QStringLiteral("失敗"));
}

TEST_F(WindowTest, TaskProgressAndCompletionFailuresReachTheWindow) {
    const QString dir = folder("作品G");
    // An empty folder, so the check that starts on adding it is soon over and the tasks below have
    // the runner to themselves.
    QDir().mkpath(dir);
    MainWindow& w = open();
    const ItemPtr item = w.add_paths({dir}).at(0);
    ASSERT_TRUE(wait_idle());

    // A check at 99.9 % shows 99; its progress text follows the label.
    std::atomic<bool> release{false};
    w.submit({QStringLiteral("analyze"), item}, QStringLiteral("検査中：作品G"),
             [&](const CancelEvent&, const ProgressFn& progress) {
                 // 0.999 must read as 99 % in the row, cut off and not rounded up to 100, so that
                 // a running check never looks finished. The bar counts in thousandths and shows
                 // 999.
                 progress(0.999, QStringLiteral("wav/01.wav"));
                 while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
             });
    ASSERT_TRUE(wait_until([&] { return item->state_text() == QStringLiteral("検査中 99%"); }));
    EXPECT_EQ(cell(w.tree(), item->row, "state"), QStringLiteral("検査中 99%"));
    EXPECT_EQ(w.status_text(), QStringLiteral("検査中：作品G  wav/01.wav"));
    EXPECT_EQ(w.progress()->value(), 999);
    EXPECT_FALSE(w.toolbar()->btn_report->isEnabled());
    EXPECT_TRUE(w.toolbar()->btn_cancel->isEnabled());
    release = true;
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(w.toolbar()->btn_report->isEnabled());

    // A completion function that fails is reported; the next task runs.
    bool next_ran = false;
    w.submit({QStringLiteral("zip"), item}, QStringLiteral("zip を作成中：作品G"),
             [](const CancelEvent&, const ProgressFn&) {},
             [](const TaskError&) { throw SystemError(QStringLiteral("片付けられません")); });
    w.submit({QStringLiteral("trial"), item}, QStringLiteral("体験版を作成中：作品G"),
             [](const CancelEvent&, const ProgressFn&) {},
             [&](const TaskError&) { next_ran = true; });
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(next_ran);
    ASSERT_EQ(log.count(MessageKind::Error), 1);
    EXPECT_EQ(log.entries.back().text, QStringLiteral("処理の後始末でエラーが起きました：\n片付けられません"));
}

TEST_F(WindowTest, AfterIgnoringTheArrowKeysStayInTheFindingList) {
    const QString dir = folder("作品H");
    make_small_work(dir);
    MainWindow& w = open({dir});
    ASSERT_TRUE(wait_idle());
    // The window is made active so that focus moves as it would for a user.
    w.activateWindow();
    const QString preset = w.settings().preset;
    auto key = [](QWidget* to, int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &release);
    };

    // The button takes the focus when it is clicked, as with the mouse.
    w.ftree()->setCurrentItem(find_row(w.ftree(), QStringLiteral("g:F3:E")));
    w.detail_pane()->btn_ignore->setFocus(Qt::MouseFocusReason);
    w.detail_pane()->btn_ignore->click();
    ASSERT_EQ(w.focusWidget(), w.ftree());
    const auto first = w.findings().selected_finding();
    ASSERT_TRUE(first && first->ignored);
    // The focused widget is asked for again before each press. If a key moved the focus away, the
    // next one would go to the new widget, just as from a real keyboard.
    for (int i = 0; i < 3; ++i) key(w.focusWidget(), Qt::Key_Down);
    const auto moved = w.findings().selected_finding();
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->key(), first->key());  // Down moved along the list
    EXPECT_EQ(w.focusWidget(), w.ftree());
    EXPECT_EQ(w.settings().preset, preset);

    // Restoring gives the focus back too.
    w.detail_pane()->btn_ignore->setFocus(Qt::MouseFocusReason);
    w.detail_pane()->btn_ignore->click();
    EXPECT_EQ(w.focusWidget(), w.ftree());

    // The preset box, reached by tabbing, ignores arrows, letters and the
    // wheel: only a choice from its list changes the preset.
    QComboBox* box = w.toolbar()->v_preset;
    box->setFocus(Qt::TabFocusReason);
    for (const int k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Right})
        key(box, k);
    // Carries the text "a" besides the key code, because a combo box normally searches its entries
    // by the typed text.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(box, &letter);
    const QPointF at(box->width() / 2.0, box->height() / 2.0);
    // An angle of -120 is one notch of a common mouse wheel turned towards the user, which would
    // normally move a combo box to its next entry.
    QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(box, &wheel);
    EXPECT_EQ(box->currentText(), preset);
    EXPECT_EQ(w.settings().preset, preset);
    EXPECT_FALSE(w.runner().busy());
}

TEST_F(WindowTest, ARebuiltFindingListStartsAtTheTop) {
    const QString dir = folder("作品I");
    make_small_work(dir);
    // With the three junk files of the small work this makes 15 findings of one kind, all in the
    // same group at first.
    for (int i = 0; i < 12; ++i) write_file(dir + QStringLiteral("/old%1.bak").arg(i), "x");
    MainWindow& w = open({dir});
    ASSERT_TRUE(wait_idle());
    // Ignored findings stand one per row: enough to scroll.
    w.ftree()->setCurrentItem(find_row(w.ftree(), QStringLiteral("g:F3:E")));
    w.findings().toggle_ignore();
    QCoreApplication::processEvents();
    w.ftree()->scrollToBottom();
    QCoreApplication::processEvents();
    // The list must really be scrolled down here; otherwise the final position of 0 would be true
    // without any rebuild.
    ASSERT_GT(w.ftree()->verticalScrollBar()->value(), 0);
    w.findings().rerun_checks();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.ftree()->verticalScrollBar()->value(), 0);
}

TEST(QtTexts, StandardButtonsReadInJapanese) {
    const auto translations = load_qt_translations();
    ASSERT_TRUE(translations) << "Qt's Japanese catalogue (qt6-translations-l10n) is not installed";
    // Qt does not take ownership of an installed translator, so it must outlive its use and is
    // removed again at the end, before the local pointer destroys it.
    QCoreApplication::installTranslator(translations.get());
    QMessageBox box(QMessageBox::Question, display::app_title(), QStringLiteral("処理中です。中止して終了しますか？"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // The & that marks a button's shortcut letter is taken out. Only the start of each text is
    // compared, because Japanese buttons usually carry the letter in brackets after the word.
    const auto text = [&](QMessageBox::StandardButton b) { return box.button(b)->text().remove(QLatin1Char('&')); };
    EXPECT_TRUE(text(QMessageBox::Yes).startsWith(QStringLiteral("はい"))) << text(QMessageBox::Yes).toStdString();
    EXPECT_TRUE(text(QMessageBox::No).startsWith(QStringLiteral("いいえ"))) << text(QMessageBox::No).toStdString();
    EXPECT_TRUE(text(QMessageBox::Cancel).startsWith(QStringLiteral("キャンセル")));
    QCoreApplication::removeTranslator(translations.get());
}

TEST_F(WindowTest, SettingsThatCannotBeSavedOnlyWarn) {
    // A folder in the way of the settings file makes every save fail.
    QDir().mkpath(settings::settings_path());
    MainWindow& w = open();
    const int index = w.toolbar()->v_preset->findText(QStringLiteral("ボイスドラマ"));
    emit w.toolbar()->v_preset->activated(index);
    EXPECT_EQ(w.settings().preset, QStringLiteral("ボイスドラマ"));  // in force for this run
    ASSERT_EQ(log.count(MessageKind::Warning), 1);
    EXPECT_TRUE(log.entries.back().text.startsWith(QStringLiteral("設定を保存できませんでした：")));
    EXPECT_TRUE(w.close());
    // Closing saves the settings once more for the window geometry. That fails as well and gives
    // the second warning, yet the window still closes.
    EXPECT_EQ(log.count(MessageKind::Warning), 2);
}

TEST_F(WindowTest, TheWindowKeepsRespondingDuringACheck) {
    const QString dir = folder("長い作品");
    make_long_work(dir);
    MainWindow& w = open();
    // The longest pause between timer ticks while the whole check runs.
    QElapsedTimer since;
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // restart() returns the time since the last tick and begins the next span. Ticks at 0, 10
        // and 260 ms would leave 250 as the longest pause, the time during which the window thread
        // handled no events.
        longest = std::max(longest, since.restart());
    });
    // Started before the timer, so that the first tick already has a valid span to measure.
    since.start();
    tick.start(10);
    // Added only once the timer runs, so that taking in the folder counts towards the measured
    // pauses too.
    w.add_paths({dir});
    ASSERT_TRUE(wait_idle());
    tick.stop();
    EXPECT_EQ(w.items()[0]->state, ItemState::Done);
    EXPECT_LT(longest, 1000) << "window thread blocked for " << longest << " ms";
    // Written to the test report even when the limit is kept, so a pause that grows can be seen
    // before it reaches 1000 ms.
    RecordProperty("longest_pause_ms", static_cast<int>(longest));
}
