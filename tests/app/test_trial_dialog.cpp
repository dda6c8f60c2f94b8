// The trial dialog on a small checked work, opened from the toolbar's action:
// its rows, table editing, the refusals of "作る" in order, the settings it
// saves, the overwrite question, the task and the completion question.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QRegularExpression>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cmath>
#include <memory>

#include "app_test_util.h"
#include "window/main_window.h"
#include "core/tool_fixtures.h"
#include "dialogs/pickers.h"
#include "desktop/open_files.h"
#include "test_support.h"
#include "panes/tree_style.h"
#include "dialogs/trial_dialog.h"
#include "trial_prepare.h"

using namespace sonaro;
using namespace sonaro::gui;
using sonaro::test::MessageLog;
using sonaro::test::wait_until;

namespace {

// The fixture writes a small work of three tones, takes a snapshot of it and shows a main window.
// open() then adds the work, waits for its check and brings up the dialog, which the tests drive
// through its fields, sent mouse and key events and direct calls such as ok() and set_head().
// Results are read from the rows, the application's settings, the output folder and the message
// log, which also supplies the answers to questions. TearDown stops running tasks before it
// compares the work folder with the snapshot, so every fixture test also checks that the work was
// left alone. Two plain tests at the end cover text and rounding helpers without a window.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

//   1_main/01_a.wav   5 s      (ticked: the first default source)
//   1_main/02_b.wav   4 s
//   2_bonus/x.wav     3 s      (not ticked)
void make_work(const QString& w) {
    // Lengths are given in frames, seconds times SR: 5 * 8000 = 40000 frames make the 5 s track.
    constexpr int SR = 8000;
    test::write_wav(w + s("/1_main/01_a.wav"), SR, 2, 5 * SR, test::sine(0.1, 440, SR));
    test::write_wav(w + s("/1_main/02_b.wav"), SR, 1, 4 * SR, test::sine(0.1, 330, SR));
    test::write_wav(w + s("/2_bonus/x.wav"), SR, 2, 3 * SR, test::sine(0.1, 550, SR));
}

// Only the bare names are returned, from all levels, and sorted because QDirIterator promises no
// order.
QStringList files_below(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QFileInfo(it.next()).fileName();
    out.sort();
    return out;
}

class TrialDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        work = tmp.filePath(s("作品"));
        make_work(work);
        // Taken after the work is written and before any window exists, so whatever the
        // application changes in it shows up in TearDown.
        before = test::tree_snapshot(work);
        // Records the path instead of opening anything on the desktop; returning true reports
        // success.
        desktop::set_open_handler([this](const QString& path, bool) {
            opened << path;
            return true;
        });
        app = std::make_unique<MainWindow>();
        app->show();
    }
    // The order matters: the dialog is closed and the tasks are ended before the window they
    // belong to is destroyed. The handlers go after that, since they capture the fixture or locals
    // of a test. The snapshot is compared last, when no task can still write.
    void TearDown() override {
        if (dialog) dialog->close();
        app->runner().cancel_tasks();
        wait_until([this] { return !app->runner().busy(); }, 15000);
        app.reset();
        desktop::set_open_handler({});
        set_picker_handler({});
        EXPECT_EQ(test::tree_snapshot(work), before) << "the work folder was written";
    }

    // Adds the work, lets it be checked, selects it and opens the dialog
    // through the toolbar's action.
    TrialDialog& open() { return open(work); }
    TrialDialog& open(const QString& folder) {
        app->add_paths({folder});
        EXPECT_TRUE(wait_until([this] { return !app->runner().busy(); }));
        // front() is enough because a test adds one folder to its window.
        app->work_list()->select_only(app->items().front());
        app->deliverables().open_trial();
        // The dialog is looked up among the top-level widgets; the visibility test passes over one
        // that is closed but not yet deleted.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<TrialDialog*>(w); d && d->isVisible()) dialog = d;
        EXPECT_TRUE(dialog);
        QCoreApplication::processEvents();
        return *dialog;
    }

    QString out() const { return tmp.filePath(s("出力")); }
    // Columns are found by their id, so the tests do not depend on the order of the columns, apart
    // from column 0 with the file name.
    int col(const char* id) const { return column_of(dialog->table(), s(id)); }
    QTreeWidgetItem* row(int i) const { return dialog->table()->topLevelItem(i); }

    // A left click (or double click) in the middle of a cell.
    void click(int r, int c, QEvent::Type type = QEvent::MouseButtonPress) {
        QTreeWidget* t = dialog->table();
        const QRect rect = t->visualItemRect(row(r));
        // The header gives the horizontal middle of the column and the item's rectangle the
        // vertical middle of the row, both in viewport coordinates. That is why the events go to
        // the viewport and not to the tree itself.
        const QPoint at(t->header()->sectionViewportPosition(c) + t->header()->sectionSize(c) / 2, rect.center().y());
        QMouseEvent press(type, at, t->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &press);
        // The last but one argument is the state after the event: once the left button is
        // released, no button is down.
        QMouseEvent release(QEvent::MouseButtonRelease, at, t->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &release);
    }
    void key(QWidget* w, int k) {
        // sendEvent() delivers at once and straight to the widget, so the widget needs no focus
        // and the result can be checked on the next line.
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // Types into a cell through its editor and ends with the key.
    void edit(int r, const char* column, const QString& text, int end_key = Qt::Key_Return) {
        // The double click opens the editor and setText() replaces the whole value. Return commits
        // it, while Qt::Key_Escape as end_key drops it. A failed ASSERT here leaves only this
        // helper, not the test that called it.
        click(r, col(column), QEvent::MouseButtonDblClick);
        QLineEdit* e = dialog->editor();
        ASSERT_TRUE(e);
        e->setText(text);
        key(e, end_key);
    }

    test::ProgramDirScope program;
    MessageLog log;
    QTemporaryDir tmp;
    QString work;
    QStringList before;
    QStringList opened;
    std::unique_ptr<MainWindow> app;
    // A QPointer turns null when the dialog is deleted, which is how the tests notice that it has
    // gone.
    QPointer<TrialDialog> dialog;
};

}  // namespace

// The two refusals come in order: first with nothing selected, then with a work whose check is
// still running. Unlike open(), this test does not wait between adding the work and using the
// action.
TEST_F(TrialDialogTest, TheToolbarActionNeedsACheckedWork) {
    app->deliverables().open_trial();
    app->add_paths({work});
    app->work_list()->select_only(app->items().front());
    app->deliverables().open_trial();  // its check has not come back yet
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].text, s("作品を選んでください。"));
    EXPECT_EQ(log.entries[1].text, s("検査が終わってから操作してください。"));
    // Hidden dialogs count here as well, so a refusal may not even have created one.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(dynamic_cast<TrialDialog*>(w));
}

TEST_F(TrialDialogTest, OpensWithTheMeasuredTracksAndTheSettings) {
    // Set before open(), because the dialog fills its fields from the settings as it opens. The
    // fields not set here, such as the fade-out of 2 and the level of -6, show the defaults.
    app->settings().trial.head_sec = 4;
    app->settings().trial.watermark = s("beep");
    app->settings().trial.watermark_every = 45.5;
    app->settings().trial.mp3_kbps = 256;
    app->settings().trial.digest_part_sec = 20;
    TrialDialog& d = open();
    EXPECT_EQ(d.windowTitle(), s("体験版を作る：作品"));
    ASSERT_EQ(d.table()->topLevelItemCount(), 3);
    const struct {
        const char* file;
        const char* use;
        const char* length;
        const char* end;
    } rows[] = {{"1_main/01_a.wav", "☑", "0:05", "2.5"}, {"1_main/02_b.wav", "☑", "0:04", "2"}, {"2_bonus/x.wav", "☐", "0:03", "1.5"}};
    // Each end is half the track, 2.5 of 5 s, 2 of 4 s and 1.5 of 3 s, although the head field
    // says 4.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(row(i)->text(0), s(rows[i].file));
        EXPECT_EQ(row(i)->text(col("use")), s(rows[i].use));
        EXPECT_EQ(row(i)->text(col("length")), s(rows[i].length));
        EXPECT_EQ(row(i)->text(col("start")), s("0"));
        EXPECT_EQ(row(i)->text(col("end")), s(rows[i].end));
    }
    EXPECT_EQ(d.head_entry()->text(), s("4"));
    EXPECT_EQ(d.fade_out_entry()->text(), s("2"));
    EXPECT_EQ(d.every_entry()->text(), s("45.5"));
    EXPECT_EQ(d.db_entry()->text(), s("-6"));
    EXPECT_EQ(d.digest_part_entry()->text(), s("20"));
    EXPECT_TRUE(d.watermark_button(s("beep"))->isChecked());
    EXPECT_EQ(d.kbps_box()->currentText(), s("256"));
    EXPECT_TRUE(d.align_box()->isChecked());
    EXPECT_EQ(d.target_entry()->text(), s("-18"));
    EXPECT_TRUE(d.skip_box()->isChecked());
    EXPECT_TRUE(d.tags_box()->isChecked());
    // The proposed output folder lies beside the work folder, not inside it.
    EXPECT_EQ(d.out_entry()->text(), QDir::toNativeSeparators(tmp.filePath(s("作品_ソナロ出力/体験版"))));
}

TEST_F(TrialDialogTest, RowsComeFromTheBestFolderAndStartAfterTheHeadSilence) {
    // An MP3 folder of its own, which sorts first, and the WAV master whose
    // track opens with 12 s of silence (the rule reports more than 10 s).
    const QString w = tmp.filePath(s("無音作品"));
    // The function gets the frame number: below 12 * 48000 = 576000 it returns silence, after that
    // a 440 Hz tone up to 15 s. That leaves 3 s of sound.
    test::write_wav(w + s("/本編/01.wav"), 48000, 1, 15 * 48000, [](long long f, int) {
        return f < 12 * 48000 ? 0.0 : 0.1 * std::sin(2.0 * M_PI * 440.0 * double(f) / 48000.0);
    });
    QDir().mkpath(w + s("/MP3"));
    test::make_media({s("-f"), s("lavfi"), s("-i"), s("sine=d=3"), s("-ar"), s("44100"), w + s("/MP3/おまけ.mp3")});
    // TearDown compares only the fixture's own work, so this second one needs its own snapshot.
    const QStringList w_before = test::tree_snapshot(w);
    TrialDialog& d = open(w);
    ASSERT_EQ(d.rows().size(), 2u);
    EXPECT_EQ(d.rows()[0].file.rel, s("MP3/おまけ.mp3"));
    EXPECT_FALSE(d.rows()[0].use);
    EXPECT_TRUE(d.rows()[1].use) << "the lossless folder";
    const auto range = [&](std::size_t i) { return std::pair{d.rows()[i].start, d.rows()[i].end}; };
    // Half of the 3 s of sound.
    EXPECT_EQ(range(1), (std::pair{12.0, 13.5}));

    // The box moves the rows that start where the other state starts them,
    // keeping their length.
    d.skip_box()->setChecked(false);
    // Moved back by 12 s as a whole, the excerpt is still 1.5 s long.
    EXPECT_EQ(range(1), (std::pair{0.0, 1.5}));
    EXPECT_EQ(row(1)->text(col("start")), s("0"));
    d.skip_box()->setChecked(true);
    EXPECT_EQ(range(1), (std::pair{12.0, 13.5}));
    d.head_entry()->setText(s("2"));
    d.set_head();
    // The head length counts from the start of the row: 12 + 2 = 14. The MP3 row starts at 0 and
    // ends at 2, and it is changed although it is not ticked.
    EXPECT_EQ(range(1), (std::pair{12.0, 14.0}));
    EXPECT_EQ(range(0), (std::pair{0.0, 2.0}));
    d.skip_box()->setChecked(false);
    d.set_head();
    EXPECT_EQ(range(1), (std::pair{0.0, 2.0}));
    // A start edited by hand stays.
    edit(1, "start", s("5"));
    d.skip_box()->setChecked(true);
    // 5 is not the 0 at which the unticked box would have started the row, so the row is not
    // moved. Only the start was edited, which leaves the end at 2, before the start.
    EXPECT_EQ(range(1), (std::pair{5.0, 2.0}));
    d.close();
    EXPECT_EQ(test::tree_snapshot(w), w_before);
}

// A track too short for a second of excerpt at half its length is offered
// unticked, as the command line leaves it out; ticking it is the user's
// choice, which the plan then refuses by name.
TEST_F(TrialDialogTest, ATrackTooShortForTheDefaultExcerptIsNotTicked) {
    const QString w = tmp.filePath(s("ボイス集"));
    const auto tone = [](long long f, int) { return 0.1 * std::sin(2.0 * M_PI * 440.0 * double(f) / 48000.0); };
    test::write_wav(w + s("/01_長い.wav"), 48000, 1, 6 * 48000, tone);
    // 48000 * 4 / 5 = 38400 frames are 0.8 s, and half of that is 0.4 s, under the one second
    // needed. The other track has 6 s, half of which is 3 s.
    test::write_wav(w + s("/02_短い.wav"), 48000, 1, 48000 * 4 / 5, tone);
    const QStringList w_before = test::tree_snapshot(w);
    TrialDialog& d = open(w);
    ASSERT_EQ(d.rows().size(), 2u);
    EXPECT_TRUE(d.rows()[0].use);
    EXPECT_FALSE(d.rows()[1].use) << d.rows()[1].file.rel.toStdString();
    d.close();
    EXPECT_EQ(test::tree_snapshot(w), w_before);
}

// The "use" column works as a check box: a click there flips the row's flag and leaves the
// selection on row 0, so ticking does not disturb the row being looked at.
TEST_F(TrialDialogTest, ClicksToggleUseWithoutMovingTheSelection) {
    TrialDialog& d = open();
    d.table()->setCurrentItem(row(0));
    click(2, col("use"));
    EXPECT_TRUE(d.rows()[2].use);
    EXPECT_EQ(row(2)->text(col("use")), s("☑"));
    EXPECT_EQ(d.table()->selectedItems(), QList<QTreeWidgetItem*>{row(0)});
    click(2, col("use"));
    EXPECT_FALSE(d.rows()[2].use);
    // Elsewhere a click selects as usual and changes nothing.
    click(1, 0);
    EXPECT_EQ(d.table()->selectedItems(), QList<QTreeWidgetItem*>{row(1)});
    EXPECT_TRUE(d.rows()[1].use);
}

TEST_F(TrialDialogTest, CellsAreClampedRoundedAndEscapeCancelsOnlyTheEdit) {
    TrialDialog& d = open();
    // The editor starts with the value, all of it selected.
    click(0, col("end"), QEvent::MouseButtonDblClick);
    ASSERT_TRUE(d.editor());
    EXPECT_EQ(d.editor()->text(), s("2.5"));
    // With everything selected, the first typed character replaces the old value.
    EXPECT_EQ(d.editor()->selectedText(), s("2.5"));
    key(d.editor(), Qt::Key_Escape);
    EXPECT_FALSE(d.editor());

    const struct {
        const char* column;
        QString text;
        double start, end;  // of row 0 afterwards
    } cases[] = {
        {"end", s("500"), 0, 5},           {"end", s("3.14159"), 0, 3.14}, {"start", s("−5"), 0, 3.14},
        {"start", s(" 1.006 "), 1.01, 3.14}, {"end", s("abc"), 1.01, 3.14}, {"end", s("２"), 1.01, 2},
        {"start", s("4.5"), 4.5, 2},        // nothing keeps the start below the end
    };
    // The cases build on each other, so each one states both values. The track is 5 s long, which
    // turns 500 into 5. 3.14159 is rounded to 3.14 and 1.006 to 1.01. The typographic minus is
    // understood and -5 becomes 0, the full-width 2 counts as a digit, and "abc" leaves the value
    // as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        edit(0, c.column, c.text);
        EXPECT_FALSE(d.editor());
        EXPECT_DOUBLE_EQ(d.rows()[0].start, c.start);
        EXPECT_DOUBLE_EQ(d.rows()[0].end, c.end);
    }
    EXPECT_EQ(row(0)->text(col("start")), s("4.5"));

    // Escape leaves the value and the dialog; Return does not press "作る".
    edit(0, "end", s("1"), Qt::Key_Escape);
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(d.isVisible());
    // Still the 2 from the table of cases; the typed 1 was dropped.
    EXPECT_DOUBLE_EQ(d.rows()[0].end, 2);
    EXPECT_TRUE(log.entries.empty());
    // Losing the focus commits.
    click(1, col("start"), QEvent::MouseButtonDblClick);
    d.editor()->setText(s("0.5"));
    // The event is sent to the editor directly, so no other widget has to take the focus.
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(d.editor(), &out);
    EXPECT_FALSE(d.editor());
    EXPECT_DOUBLE_EQ(d.rows()[1].start, 0.5);
    // Other columns have no editor.
    click(1, col("length"), QEvent::MouseButtonDblClick);
    EXPECT_FALSE(d.editor());
}

// Both actions reach all three rows, including the one that is not ticked.
TEST_F(TrialDialogTest, HeadAndWholeSetEveryRow) {
    TrialDialog& d = open();
    const auto ends = [&] { return std::vector<double>{d.rows()[0].end, d.rows()[1].end, d.rows()[2].end}; };
    d.head_entry()->setText(s("3.5"));
    d.set_head();
    // The head is limited by the length of the track, not by half of it: 3.5 fits into 5 s and 4
    // s, but the last track ends at 3.
    EXPECT_EQ(ends(), (std::vector<double>{3.5, 3.5, 3}));
    // Zero, a negative number and text that is no number are ignored without touching a row.
    for (const char* text : {"0", "-2", "abc"}) {
        d.head_entry()->setText(s(text));
        d.set_head();
        EXPECT_EQ(ends(), (std::vector<double>{3.5, 3.5, 3})) << text;
    }
    edit(2, "start", s("1"));
    d.set_whole();
    EXPECT_EQ(ends(), (std::vector<double>{5, 4, 3}));
    // The whole track means both ends, so the start edited to 1 goes back to 0.
    EXPECT_DOUBLE_EQ(d.rows()[2].start, 0);
}

// Each step mends the fault just reported and brings in the next, or uncovers one planted earlier.
// A message that appears while a later fault is present proves the order of the checks.
TEST_F(TrialDialogTest, OkRefusesInOrderAndKeepsTheDialogOpen) {
    TrialDialog& d = open();
    d.out_entry()->setText(out());
    // Compared at the end, to show that no refused attempt changed the settings in memory.
    const Settings unchanged = app->settings();
    const struct {
        std::function<void()> change;  // applied on top of the previous ones
        QString message;
    } steps[] = {
        {[&] {
             d.fade_in_entry()->setText(s("x"));
             // Both ticked tracks are switched off already here, yet the missing choice of tracks
             // is reported only several steps later, once all numbers are in order.
             click(0, col("use"));
             click(1, col("use"));
         },
         s("数字の欄に数字以外が入っています。")},
        // Numbers, but out of range; the head only when it is not 0.
        {[&] { d.fade_in_entry()->setText(s("60.5")); }, s("フェードインの秒数は 0 から 60 までの数字で入れてください。")},
        {[&] {
             d.fade_in_entry()->setText(s("0.5"));
             // A valid number very close to 0 does not count as 0, so it falls under the range of
             // 5 to 3600.
             d.every_entry()->setText(s("1e-9"));
         },
         s("透かしの間隔は 0（透かしなし）か 5 から 3600 までの秒数で入れてください。")},
        {[&] {
             d.every_entry()->setText(s("0"));
             d.digest_part_entry()->setText(s("2"));
         },
         s("ダイジェストの 1 トラックの秒数は 0（区間全体）か 3 から 3600 までの数字で入れてください。")},
        {[&] {
             d.digest_part_entry()->setText(s("0"));
             d.head_entry()->setText(s("0.5"));
         },
         s("冒頭の秒数は 1 から 3600 までの数字で入れてください。")},
        // The target counts only while aligning.
        {[&] { d.target_entry()->setText(s("abc")); }, s("数字の欄に数字以外が入っています。")},
        {[&] {
             // The head was still 0.5 when "abc" was refused, so text that is no number is
             // reported before any value out of range. A head of 0 is accepted by ok(), although
             // set_head() ignores it.
             d.head_entry()->setText(s("0"));
             d.target_entry()->setText(s("-3"));
         },
         s("音量そろえの目標は −40 から −5 LUFS までの数字で入れてください。")},
        {[&] { d.align_box()->setChecked(false); }, s("使うトラックを 1 つ以上選んでください。")},
        {[&] {
             click(0, col("use"));
             click(1, col("use"));
             // Row 0 now runs from 5 to 2.5, a negative length, and row 1 from 0 to 0.99. Both are
             // under one second and both are named.
             edit(0, "start", s("5"));
             edit(1, "end", s("0.99"));
         },
         s("区間が 1 秒未満のトラックがあります：\n1_main/01_a.wav\n1_main/02_b.wav")},
        {[&] {
             // Restores full-length excerpts, so that the check gets as far as the watermark's
             // voice file.
             d.set_whole();
             d.watermark_button(s("voice"))->setChecked(true);
             d.watermark_file_entry()->setText(tmp.filePath(s("ない.wav")));
         },
         s("透かしの音声ファイルが見つかりません：") + tmp.filePath(s("ない.wav"))},
        {[&] { d.watermark_file_entry()->clear(); }, s("透かしの音声ファイルを選んでください。")},
        {[&] {
             // The voice file may lie inside the work, as it is only read; the output folder may
             // not.
             d.watermark_file_entry()->setText(QDir(work).filePath(s("2_bonus/x.wav")));
             d.out_entry()->setText(QDir(work).filePath(s("2_bonus")));
         },
         s("出力先が作品フォルダの中です。原本を守るため、作品フォルダの外を選んでください。")},
        {[&] { d.out_entry()->setText(s("  ")); }, s("出力先のフォルダを指定してください。")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.message.toStdString());
        step.change();
        // Cleared for each step, so that exactly one message must come from this ok().
        log.entries.clear();
        d.ok();
        QCoreApplication::processEvents();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(d.isVisible());
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].kind, MessageKind::Error);
        EXPECT_EQ(log.entries[0].text, step.message);
    }
    EXPECT_EQ(app->settings(), unchanged);
    // The settings are not written to disk by a refused attempt either.
    EXPECT_FALSE(QFileInfo::exists(settings::settings_path()));
    EXPECT_FALSE(app->runner().busy());
}

// Goes through the same ok() three times: refused at the first question, refused at the second,
// then accepted. After that the saved settings, the files made and the closing question are
// checked.
TEST_F(TrialDialogTest, OkSavesAsksBeforeOverwritingAndRunsTheTask) {
    TrialDialog& d = open();
    d.out_entry()->setText(out());
    // The setting is a whole number, and 30.7 is stored as 30, not rounded up. The rows keep their
    // ends, because set_head() is not called.
    d.head_entry()->setText(s("30.7"));
    d.fade_in_entry()->setText(s("0.25"));
    d.fade_out_entry()->setText(s("１"));
    d.watermark_button(s("beep"))->setChecked(true);
    // The beep is chosen, so this text is not checked as a file, but it is saved all the same.
    d.watermark_file_entry()->setText(s("typed but unused"));
    d.every_entry()->setText(s("7.5"));
    d.db_entry()->setText(s("−12"));
    d.digest_box()->setChecked(true);
    d.digest_part_entry()->setText(s("１５"));
    d.kbps_box()->setCurrentText(s("128"));
    d.target_entry()->setText(s("−20.5"));
    ASSERT_EQ(d.loudness_box()->itemText(1), s("リミッターで目標までそろえる"));
    d.loudness_box()->setCurrentIndex(1);
    d.skip_box()->setChecked(false);
    d.tags_box()->setChecked(false);
    // Row 1 keeps its default end of 2, half of its 4 s.
    edit(0, "end", s("3"));
    // 3 s and 2 s of the folder's 9 s: the share is warned of first, in the
    // words the command line prints.
    const QString share = trial::share_warning(5.0 / 9.0) + s("\n\nこのまま作りますか？");
    // A "No" to the first question ends the attempt: the single entry shows that the second
    // question is not asked.
    log.answers = {false};
    d.ok();
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Question);
    EXPECT_EQ(log.entries[0].text, share);
    // 5 / 9 is 0.556, shown as 56%. The 9 s are the two tracks in 1_main; the 3 s in 2_bonus do
    // not count.
    EXPECT_TRUE(share.contains(s("56%"))) << share.toStdString();
    ASSERT_TRUE(dialog);
    log.entries.clear();
    // One planned output exists already; "No" keeps everything as it was.
    test::write_file(QDir(out()).filePath(s("作品_試聴ダイジェスト.mp3")), "old");
    // The listed answer serves the first question and log.answer the one after it: "Yes" to the
    // share, "No" to overwriting.
    log.answers = {true};
    log.answer = false;
    d.ok();
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].text, share);
    EXPECT_EQ(log.entries[1].text, s("次のファイルはすでにあり、上書きされます：\n") +
                                       detail::wrap_path(QDir::toNativeSeparators(QDir::cleanPath(out()))) +
                                       s(" の中\n作品_試聴ダイジェスト.mp3\n\n続けますか？"));
    ASSERT_TRUE(dialog);
    // Even with one question accepted nothing is saved; the settings are written only after both.
    EXPECT_FALSE(QFileInfo::exists(settings::settings_path()));

    log.answer = true;
    log.entries.clear();
    d.ok();
    EXPECT_TRUE(app->status_text().startsWith(s("体験版を作成中：作品"))) << app->status_text().toStdString();
    // The dialog goes away by itself once the task has been started.
    EXPECT_TRUE(wait_until([&] { return dialog.isNull(); }, 5000));
    const TrialSettings& t = app->settings().trial;
    EXPECT_EQ(t.head_sec, 30);
    EXPECT_DOUBLE_EQ(t.fade_in, 0.25);
    EXPECT_DOUBLE_EQ(t.fade_out, 1);
    EXPECT_EQ(t.watermark, s("beep"));
    EXPECT_EQ(t.watermark_file, s("typed but unused"));
    EXPECT_DOUBLE_EQ(t.watermark_every, 7.5);
    EXPECT_DOUBLE_EQ(t.watermark_db, -12);
    EXPECT_TRUE(t.digest);
    EXPECT_DOUBLE_EQ(t.digest_part_sec, 15);
    EXPECT_EQ(t.mp3_kbps, 128);
    EXPECT_TRUE(t.align_loudness);
    EXPECT_DOUBLE_EQ(t.target_lufs, -20.5);
    EXPECT_EQ(t.loudness, s("limiter"));
    EXPECT_FALSE(t.skip_head_silence);
    EXPECT_FALSE(t.tags);
    EXPECT_EQ(t.mode, s("head"));
    // Read back from disk, while the values above come from the running application.
    EXPECT_EQ(settings::load().trial.head_sec, 30) << "written to the file";

    ASSERT_TRUE(wait_until([&] { return !app->runner().busy(); }));
    // Two ticked tracks and the digest; the unticked 2_bonus/x.wav leaves no file.
    EXPECT_EQ(files_below(out()), (QStringList{s("01_a_体験版.mp3"), s("02_b_体験版.mp3"), s("作品_試聴ダイジェスト.mp3")}));
    // The planted file held three bytes, so this size shows that it was really replaced.
    EXPECT_GT(QFileInfo(QDir(out()).filePath(s("作品_試聴ダイジェスト.mp3"))).size(), 1000);
    ASSERT_EQ(log.entries.size(), 3u);  // the share, the overwrite question, then the end
    EXPECT_EQ(log.entries[2].kind, MessageKind::Question);
    // Each file with the loudness it reached, measured on it: at the
    // limiter's aim, under the ceiling.
    const QStringList done = log.entries[2].text.split(QLatin1Char('\n'));
    // Four opening lines, three lines for the files and four closing lines make 11, counting the
    // empty ones.
    ASSERT_EQ(done.size(), 11) << log.entries[2].text.toStdString();
    EXPECT_EQ(done.mid(0, 4), (QStringList{s("3 個のファイルを作りました。"), out(), QString(),
                                           s("書き出したファイルの音量（書き出したファイルを測った値）：")}));
    // Captures the name, the loudness and the peak. The message writes its minus as U+2212, not as
    // the ASCII hyphen.
    const QRegularExpression reached(s("^  (.+)：(−[\\d.]+) LUFS・(−[\\d.]+) dBTP"));
    QStringList subjects;
    for (const QString& line : done.mid(4, 3)) {
        const QRegularExpressionMatch m = reached.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        subjects << m.captured(1);
        const auto number = [](QString v) { return v.replace(QChar(0x2212), QLatin1Char('-')).toDouble(); };
        EXPECT_NEAR(number(m.captured(2)), -20.5, 0.5) << line.toStdString();
        EXPECT_LE(number(m.captured(3)), -1.0) << line.toStdString();
    }
    // Only the names of the two tracks are compared; the third line belongs to the digest.
    EXPECT_EQ(subjects.mid(0, 2), (QStringList{s("1_main/01_a.wav"), s("1_main/02_b.wav")}));
    EXPECT_EQ(done.mid(7), (QStringList{QString(), s("前からあった 1 個を新しいものに置き換えました。"), QString(),
                                        s("フォルダを開きますか？")}));
    // log.answer is still true, so the closing question was answered "Yes" and the folder went to
    // the open handler.
    EXPECT_EQ(opened, QStringList{QDir::toNativeSeparators(out())});
}

// A place where no folder can be made is refused over the dialog, before
// anything is started.
TEST_F(TrialDialogTest, AnOutputPlaceBelowAFileIsRefusedInTheDialog) {
    TrialDialog& d = open();
    const QString blocker = tmp.filePath(s("ファイル"));
    test::write_file(blocker, "x");
    // The parent of this path is an ordinary file, so the folder cannot be created.
    d.out_entry()->setText(QDir(blocker).filePath(s("下")));
    d.ok();
    // The default excerpts would also bring up the question about the share, as in the next test.
    // A single entry, an error, shows that the folder is tried first.
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Error);
    EXPECT_TRUE(log.entries[0].text.contains(QDir::toNativeSeparators(blocker))) << log.entries[0].text.toStdString();
    EXPECT_FALSE(dialog.isNull());
    EXPECT_FALSE(app->runner().busy());
}

TEST_F(TrialDialogTest, AnErrorThatEndsTheTaskIsShown) {
    TrialDialog& d = open();
    // The encoder is gone by the time the task runs.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "");
    d.ok();
    const bool ended = wait_until([&] { return dialog.isNull() && !app->runner().busy(); });
    // Restored before the ASSERT, which would leave the test on failure and pass the empty PATH on
    // to later tests.
    qputenv("PATH", path);
    ASSERT_TRUE(ended);
    // 2.5 s and 2 s are 4.5 of 9 s, exactly half.
    ASSERT_EQ(log.entries.size(), 2u);  // the default excerpts hold half the work: warned of, then the error
    EXPECT_EQ(log.entries[0].kind, MessageKind::Question);
    EXPECT_EQ(log.entries[1].kind, MessageKind::Error);
    EXPECT_TRUE(log.entries[1].text.startsWith(s("体験版の作成に失敗しました：\n"))) << log.entries[1].text.toStdString();
    // A failed run does not open the output folder.
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(TrialDialogTest, PickingAVoiceSelectsIt) {
    TrialDialog& d = open();
    PickerRequest seen;
    set_picker_handler([&](QWidget*, const PickerRequest& r) -> QString {
        seen = r;
        // The detour through "a/.." shows that the path is cleaned before it is put in the field.
        // No voice.wav is created, so picking does not ask whether the file exists.
        return tmp.path() + s("/a/../voice.wav");
    });
    d.pick_wm();
    EXPECT_EQ(seen.kind, PickerKind::OpenFile);
    EXPECT_EQ(seen.title, s("透かしの音声"));
    EXPECT_EQ(seen.filter, s("音声 (*.wav *.mp3 *.flac *.m4a *.ogg)"));
    EXPECT_EQ(d.watermark_file_entry()->text(), QDir::toNativeSeparators(tmp.filePath(s("voice.wav"))));
    // Choosing a file also switches the watermark to the voice, which spares the user a second
    // click.
    EXPECT_TRUE(d.watermark_button(s("voice"))->isChecked());
}

// Without failures the text has no section for them; the first check covers that form.
TEST(TrialDoneText, ListsAtMostTenFailures) {
    trial::Result r;
    r.made = {s("/o/a.mp3"), s("/o/b.mp3")};
    EXPECT_EQ(detail::trial_done_text(r, s("/o")), s("2 個のファイルを作りました。\n/o\n\nフォルダを開きますか？"));
    // Twelve failures, two more than are listed. The last is renamed, but it falls beyond the
    // tenth and does not appear.
    for (int i = 0; i < 12; ++i) r.failures.push_back({QStringLiteral("t%1.wav").arg(i), s("壊れています")});
    r.failures.back().subject = s("ダイジェスト");
    const QStringList lines = detail::trial_done_text(r, s("/o")).split(QLatin1Char('\n'));
    // Two lines for the count and the folder, an empty line and the heading, ten failures, then an
    // empty line and the question: 16 in all.
    ASSERT_EQ(lines.size(), 2 + 2 + 10 + 2);
    EXPECT_EQ(lines[3], s("失敗："));
    EXPECT_EQ(lines[4], s("t0.wav：壊れています"));
    EXPECT_EQ(lines[13], s("t9.wav：壊れています"));
    EXPECT_EQ(lines.back(), s("フォルダを開きますか？"));
}

// The second argument is the length of the track: 500 is cut to 200, and -5 is raised to 0. Inside
// the range only the rounding acts, 12.345678 giving 12.35.
TEST(TrialCell, ClampsToTheTrackAndRoundsToHundredths) {
    EXPECT_DOUBLE_EQ(detail::clamp_cell(500, 200), 200);
    EXPECT_DOUBLE_EQ(detail::clamp_cell(-5, 200), 0);
    EXPECT_DOUBLE_EQ(detail::clamp_cell(12.345678, 200), 12.35);
}
