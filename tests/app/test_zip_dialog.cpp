// "まとめて zip" driven as a user would: a checked work with its output
// folder made, the dialog's controls, its questions answered by the test,
// and the archives it leaves.

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <memory>

#include "app_test_util.h"
#include "window/main_window.h"
#include "checks/findings.h"
#include "dialogs/pickers.h"
#include "deliver/zip_readers.h"
#include "desktop/open_files.h"
#include "settings/settings.h"
#include "test_support.h"
#include "dialogs/zip_dialog.h"

using namespace sonaro;
using namespace sonaro::gui;

namespace {

// Runs the real main window and the zip dialog it opens, pressing the dialog's own controls and
// reading back its texts, its plans and the archives on disk. The fixture puts a work folder in a
// temporary place and swaps message boxes and folder opening for handlers that record what was
// shown and answer from a queue. A test adds its files, calls open(), queues answers, calls ok(),
// then waits until the runner is idle and the closing message is in. The snapshot that guards the
// work folder is taken in the first open(), so files added to the work must be written before it.
// The ZipDone test needs no window and checks the closing text from a hand-made result.
const QString OVER = QStringLiteral("\u3000← 上限超え");

// Answers left in the queue are not checked at the end of a test. That is why the tests count or
// compare the messages: the count shows which questions were really asked and which answers were
// used up.
class ZipDialogTest : public ::testing::Test {
protected:
    // Sets up one track, two files worth offering as extras and a Thumbs.db. Later tests expect
    // just readme.txt and the cover in the extras list, so the audio and Thumbs.db also serve to
    // show what the list leaves out.
    void SetUp() override {
        work = dir(QStringLiteral("作品A"));
        // This is only a path. The folder appears when a test writes into it, for example through
        // make_sales(), so a test that writes nothing there sees a work with nothing to pack.
        out = dir(QStringLiteral("作品A_ソナロ出力"));
        test::write_wav(work + QStringLiteral("/01_a.wav"), 8000, 2, 8000, test::sine(0.1, 440, 8000));
        test::write_file(work + QStringLiteral("/readme.txt"), QByteArray(100, 'r'));
        test::write_file(work + QStringLiteral("/画像/cover.jpg"), QByteArray(2048, 'j'));
        test::write_file(work + QStringLiteral("/Thumbs.db"), "x");
        // Messages of all kinds are recorded in the order shown, questions included. A question
        // takes the next queued answer, and with an empty queue the answer is "no", so an
        // unplanned question ends the flow instead of blocking the test.
        set_message_handler([this](QWidget*, MessageKind kind, const QString& text) {
            messages.push_back({kind, text});
            // Errors and notices need no decision and must not use up an answer, or the queue
            // would slip by one for the questions after them.
            if (kind != MessageKind::Question) return true;
            if (answers.empty()) return false;
            const bool a = answers.front();
            answers.pop_front();
            return a;
        });
        // Records the folder instead of starting a file manager, and reports success to the
        // caller.
        desktop::set_open_handler([this](const QString& path, bool) {
            opened << path;
            return true;
        });
    }
    // The handlers hold a pointer to this fixture, so they are taken down before it goes away. The
    // task is stopped before the folders are compared, since a running task could still be using
    // files in the temporary folder.
    void TearDown() override {
        set_message_handler({});
        desktop::set_open_handler({});
        if (app) {
            app->runner().cancel_tasks();
            // Cancelling is a request, so the runner is given up to 15 seconds to become idle.
            test::wait_until([this] { return !app->runner().busy(); }, 15000);
        }
        // A test that never calls open() has to fill `before` itself, or this compares the work
        // with an empty list and fails.
        EXPECT_EQ(test::tree_snapshot(work), before) << "the work folder was written";
    }

    // Joins the name to the temporary folder without creating anything. The name may contain
    // subfolders, as in "other/a.txt".
    QString dir(const QString& name) const { return QDir(tmp.path()).filePath(name); }
    // The sizes matter to the summary tests: 3000 bytes of wav and 1000 of mp3, in separate
    // subfolders so that splitting gives two archives.
    void make_sales() {
        test::write_file(out + QStringLiteral("/販売用/wav/01_a.wav"), QByteArray(3000, 'w'));
        test::write_file(out + QStringLiteral("/販売用/mp3/01_a.mp3"), QByteArray(1000, 'm'));
    }

    // The app with the work checked and selected, and the dialog opened from
    // the toolbar action.
    ZipDialog* open(std::int64_t limit_mb = 1200) {
        // The window is made once per test and reused by later calls, so settings changed by one
        // dialog are still there when the next one opens.
        if (!app) {
            app = std::make_unique<MainWindow>(QStringList{work});
            app->show();
            // The window checks the work on start. The item and its row are used just below, so
            // that has to be finished first.
            EXPECT_TRUE(test::wait_until([this] { return !app->runner().busy(); }));
            app->tree()->setCurrentItem(app->items()[0]->row);
            // Taken once, after the first check. Anything written to the work after this point
            // makes TearDown fail, whoever wrote it.
            before = test::tree_snapshot(work);
        }
        // Set before the dialog is opened so that it starts with this limit. Zero means no limit:
        // the summary then has no limit line and the box for cutting by size is disabled.
        app->settings().zip_limit_mb = limit_mb;
        // A closed dialog stays a child of the window until its deferred delete is delivered.
        // Without this, findChild below could return the old dialog instead of the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // a dialog closed before
        app->deliverables().open_zip();
        auto* d = app->findChild<ZipDialog*>();
        // This check does not stop the function, so null can be returned. Callers therefore assert
        // on the pointer before using it.
        EXPECT_TRUE(d);
        return d;
    }
    // Delivers pending deferred deletes first, so that a dialog that has closed but is not yet
    // destroyed does not count as open.
    bool dialog_open() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return app->findChild<ZipDialog*>() != nullptr;
    }
    // Drops the kinds so that a test can compare the whole sequence of messages with one list,
    // which also catches an extra message.
    QStringList texts() const {
        QStringList t;
        for (const auto& m : messages) t << m.text;
        return t;
    }

    // Members are destroyed in reverse order: the window goes first, then the temporary folder,
    // then this scope. Keep `app` below both, or the window would outlive the folders it works on.
    test::ProgramDirScope program;
    QTemporaryDir tmp;
    QString work, out;
    QStringList before;
    std::unique_ptr<MainWindow> app;
    struct Message {
        MessageKind kind;
        QString text;
    };
    std::vector<Message> messages;
    std::deque<bool> answers;
    QStringList opened;
};

TEST_F(ZipDialogTest, NeedsACheckedWork) {
    // A window started without a work. As open() is not used here, the snapshot for TearDown is
    // taken by hand.
    app = std::make_unique<MainWindow>();
    before = test::tree_snapshot(work);
    app->deliverables().open_zip();
    EXPECT_EQ(texts(), QStringList{QStringLiteral("作品を選んでください。")});
    EXPECT_FALSE(app->findChild<ZipDialog*>());
}

TEST_F(ZipDialogTest, OpensWithTheWorksFoldersAndExtras) {
    make_sales();
    ZipDialog* d = open();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("まとめて zip：作品A"));
    EXPECT_EQ(d->sales_entry()->text(), QDir::toNativeSeparators(out + QStringLiteral("/販売用")));
    // The trial entry is filled in even though that folder does not exist yet. What depends on the
    // folder is the state of the trial box.
    EXPECT_EQ(d->trial_entry()->text(), QDir::toNativeSeparators(out + QStringLiteral("/体験版")));
    EXPECT_EQ(d->out_entry()->text(), QDir::toNativeSeparators(out));
    EXPECT_FALSE(d->split_box()->isChecked());
    EXPECT_FALSE(d->trial_box()->isChecked());  // no trial folder yet
    ASSERT_EQ(d->extra_labels().size(), 2u);
    EXPECT_EQ(d->extra_labels()[0]->text(), QStringLiteral("readme.txt（100 B）"));
    EXPECT_EQ(d->extra_labels()[1]->text(), QDir::toNativeSeparators(QStringLiteral("画像/cover.jpg")) + QStringLiteral("（2.0 KB）"));
    // A text at the top and the cover: ticked for both kinds of archive.
    ASSERT_EQ(d->extra_boxes().size(), 2u);
    ASSERT_EQ(d->trial_extra_boxes().size(), 2u);
    for (QCheckBox* b : d->extra_boxes()) EXPECT_TRUE(b->isChecked());
    for (QCheckBox* b : d->trial_extra_boxes()) EXPECT_TRUE(b->isChecked() && !b->isEnabled());  // no trial archive
    EXPECT_TRUE(d->links_note()->isHidden());
    // 3000 + 1000 + 100 + 2048 = 6148 bytes, divided by 1024 gives 6.0 KB, in two tracks and two
    // extras. The limit of 1200 MB is 1.17 GB and is shown as 1.2 GB.
    EXPECT_EQ(d->summary()->text(), QStringLiteral("作品A.zip：約 6.0 KB（4 ファイル）\n上限：1.2 GB（設定で変更できます）"));
    EXPECT_FALSE(d->over_limit());
    d->close();

    // With a trial folder the box starts on and its archive is listed.
    test::write_file(out + QStringLiteral("/体験版/t.mp3"), QByteArray(500, 't'));
    d = open(0);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->trial_box()->isChecked());
    // The trial archive holds 500 + 100 + 2048 = 2648 bytes, or 2.6 KB. With the limit at 0 the
    // line about the limit is gone.
    EXPECT_EQ(d->summary()->text(), QStringLiteral("作品A.zip：約 6.0 KB（4 ファイル）\n作品A_体験版.zip：約 2.6 KB（3 ファイル）"));
}

TEST_F(ZipDialogTest, ExtrasListHasRoomAndGrowsWithTheDialog) {
    // Twelve scripts with readme.txt and the cover make fourteen rows. They are written before
    // open() because they belong to the work.
    for (int i = 1; i <= 12; ++i)
        test::write_file(work + QStringLiteral("/特典/台本%1.txt").arg(i), QByteArray(10, 't'));
    make_sales();
    ZipDialog* d = open();
    ASSERT_TRUE(d);
    // The heights are meaningful only after the layout has run, so pending events are handled
    // before each measurement.
    QCoreApplication::processEvents();
    auto* area = d->findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    // Fourteen rows: the list gets the area's full least height at once.
    EXPECT_GE(area->height(), 150);
    const int before_height = area->height();
    d->resize(d->width(), d->height() + 200);
    QCoreApplication::processEvents();
    // The dialog grew by 200 pixels and at least 150 of them must reach the list, which leaves a
    // little for the other widgets.
    EXPECT_GE(area->height(), before_height + 150);
    d->close();
}

TEST_F(ZipDialogTest, SummaryFollowsTheTogglesAndTheButtonOnly) {
    make_sales();
    // The trial folder exists before the dialog opens, so its box starts ticked and its line is in
    // the first summary.
    test::write_file(out + QStringLiteral("/体験版/t.mp3"), QByteArray(500, 't'));
    test::write_file(dir(QStringLiteral("other/a.txt")), "a");
    ZipDialog* d = open(0);
    ASSERT_TRUE(d);
    const QString start = d->summary()->text();

    // Typing a folder does not recompute by itself; the button does.
    d->sales_entry()->setText(dir(QStringLiteral("other")));
    EXPECT_EQ(d->summary()->text(), start);
    d->recompute_button()->click();
    // The one-byte file replaces both tracks: 1 + 100 + 2048 = 2149 bytes, or 2.1 KB in three
    // files. The trial line stays as it was.
    EXPECT_EQ(d->summary()->text(),
              QStringLiteral("作品A.zip：約 2.1 KB（3 ファイル）\n作品A_体験版.zip：約 2.6 KB（3 ファイル）"));
    // Put back without pressing the button. The split toggle below recomputes from the entries as
    // they stand, so its result already includes this change.
    d->sales_entry()->setText(QDir::toNativeSeparators(out + QStringLiteral("/販売用")));

    // Each toggle recomputes: split, trial, extras.
    d->split_box()->setChecked(true);
    // The extras go into each part in full: mp3 is 1000 + 2148 = 3148 bytes (3.1 KB) and wav is
    // 3000 + 2148 = 5148 bytes (5.0 KB). The parts therefore add up to more than the unsplit
    // archive.
    EXPECT_EQ(d->summary()->text(), QStringLiteral("作品A_mp3.zip：約 3.1 KB（3 ファイル）\n"
                                                   "作品A_wav.zip：約 5.0 KB（3 ファイル）\n"
                                                   "作品A_体験版.zip：約 2.6 KB（3 ファイル）"));
    d->trial_box()->setChecked(false);
    // Row 1 is the cover. Without its 2048 bytes, mp3 is 1000 + 100 = 1100 bytes (1.1 KB) and wav
    // is 3100 bytes (3.0 KB).
    d->extra_boxes()[1]->setChecked(false);
    EXPECT_EQ(d->summary()->text(),
              QStringLiteral("作品A_mp3.zip：約 1.1 KB（2 ファイル）\n作品A_wav.zip：約 3.0 KB（2 ファイル）"));
    d->extra_boxes()[0]->setChecked(false);
    const auto plans = d->plans();
    ASSERT_EQ(plans.size(), 2u);
    // With both extras off, each part is left with just its own track.
    for (const auto& p : plans) EXPECT_EQ(p.entries.size(), 1u);

    // No folder to pack at all.
    d->sales_entry()->setText(dir(QStringLiteral("nothere")));
    // The trial box is still off, so a missing sales folder leaves no archive at all and the
    // summary shows advice instead of a list.
    d->recompute_button()->click();
    EXPECT_EQ(d->summary()->text(),
              QStringLiteral("zip にするフォルダが見つかりません。先に「書き出し…」を行ってください。"));
}

TEST_F(ZipDialogTest, ArchivesOverTheLimitAreMarkedInRed) {
    make_sales();
    // Exactly the size of the 1 MB limit, so the few other files push the archive just over it.
    test::write_file(out + QStringLiteral("/販売用/wav/02.wav"), QByteArray(1024 * 1024, 'x'));
    ZipDialog* d = open(1);
    ASSERT_TRUE(d);
    // The archives over the limit are only flagged while they are not cut.
    d->split_size_box()->setChecked(false);
    EXPECT_TRUE(d->over_limit());
    // 1048576 + 6148 bytes is over the limit, yet both numbers round to 1.0 MB, so the mark is
    // what tells them apart. The size is summed from the source files: a megabyte of one repeated
    // letter would compress to far less.
    EXPECT_EQ(d->summary()->text(),
              QStringLiteral("作品A.zip：約 1.0 MB（5 ファイル）") + OVER + QStringLiteral("\n上限：1.0 MB（設定で変更できます）"));
    EXPECT_TRUE(d->summary()->styleSheet().contains(QStringLiteral("#c62828")));

    // Split: only the wav archive is over; the mp3 line is not marked.
    d->split_box()->setChecked(true);
    const QStringList lines = d->summary()->text().split(QLatin1Char('\n'));
    // The mp3 archive, the wav archive and the limit line, in that order. One archive over the
    // limit is enough for over_limit().
    ASSERT_EQ(lines.size(), 3);
    EXPECT_FALSE(lines[0].endsWith(OVER));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("作品A_wav.zip")) && lines[1].endsWith(OVER));
    EXPECT_TRUE(d->over_limit());

    // Without the big file, back to the default colour.
    QFile::remove(out + QStringLiteral("/販売用/wav/02.wav"));
    d->recompute_button()->click();
    EXPECT_FALSE(d->over_limit());
    EXPECT_FALSE(d->summary()->text().contains(OVER));
    EXPECT_FALSE(d->summary()->styleSheet().contains(QStringLiteral("#c62828")));
}

// With the box on (as it starts), the archive over the limit is shown and
// made in parts within it; a file alone over the limit is marked, asked
// about, and named among the failures when the task ends. The box is
// remembered for the next time.
TEST_F(ZipDialogTest, ArchivesAreCutToStayWithinTheLimit) {
    make_sales();
    // Four files of 300 KB: three fit under 1 MB together with the two small tracks, and the
    // fourth does not.
    for (const char* name : {"02.wav", "03.wav", "04.wav", "05.wav"}) {
        const QString path = out + QStringLiteral("/販売用/wav/") + QString::fromUtf8(name);
        test::write_file(path, test::noise(300 * 1024, path));
    }
    const QString huge = out + QStringLiteral("/販売用/wav/99.wav");
    // 1100 KB is more than the 1 MB limit on its own, so no way of cutting can make room for this
    // file.
    test::write_file(huge, test::noise(1100 * 1024, huge));

    ZipDialog* d = open(0);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->split_size_box()->text().startsWith(QStringLiteral("上限を超えないように分ける")));
    EXPECT_TRUE(d->split_size_box()->isChecked());
    EXPECT_FALSE(d->split_size_box()->isEnabled());  // no limit, nothing to stay under
    EXPECT_EQ(d->plans().size(), 1u);
    d->close();

    d = open(1);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->split_size_box()->isEnabled());
    // Still true with cutting on, because the part that holds 99.wav cannot be brought under the
    // limit.
    EXPECT_TRUE(d->over_limit());
    EXPECT_TRUE(d->summary()->styleSheet().contains(QStringLiteral("#c62828")));
    const QStringList lines = d->summary()->text().split(QLatin1Char('\n'));
    // Four parts and the limit line.
    ASSERT_EQ(lines.size(), 5) << d->summary()->text().toStdString();
    const QString unfit_mark = QStringLiteral("\u3000← 1 つで上限を超えるファイルのため作れません");
    // Only the size of the third part is spelled out: 1100 KB / 1024 = 1.07, shown as 1.1 MB. For
    // the others the name and the missing mark are enough.
    const struct {
        const char* start;
        bool unfit;
    } want[] = {{"作品A_1.zip：約 ", false}, {"作品A_2.zip：約 ", false}, {"作品A_3.zip：約 1.1 MB（1 ファイル）", true},
                {"作品A_4.zip：約 ", false}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(lines[i].startsWith(QString::fromUtf8(want[i].start))) << lines[i].toStdString();
        EXPECT_EQ(lines[i].endsWith(unfit_mark), want[i].unfit) << lines[i].toStdString();
        EXPECT_FALSE(lines[i].endsWith(OVER));
    }

    // Asked before packing; "no" leaves the dialog open.
    const QString why = QStringLiteral("作品A_3.zip：「%1」は 1 つで上限（1.0 MB）を超えるため、zip に入れられません")
                            .arg(QDir::toNativeSeparators(huge));
    answers = {false};
    d->ok();
    ASSERT_EQ(texts(), QStringList{QStringLiteral("作れない zip があります：\n") + why +
                                   QStringLiteral("\n\nほかの zip を作りますか？")});
    ASSERT_TRUE(dialog_open());

    messages.clear();
    // "Yes" to making the other archives, then "no" to opening the folder when they are done.
    answers = {true, false};
    d->ok();
    // Being idle is not enough to go on: messages[1] is read below, so the closing question must
    // have arrived too.
    ASSERT_TRUE(test::wait_until([this] { return !app->runner().busy() && messages.size() == 2; }));
    // The part that cannot be made keeps its number, so the names run 1, 2, 4 as they did in the
    // summary.
    const QStringList made = {QStringLiteral("作品A_1.zip"), QStringLiteral("作品A_2.zip"), QStringLiteral("作品A_4.zip")};
    QStringList labels;
    // The closing message gives the size of the finished file, unlike the estimate in the summary,
    // so it is read from disk.
    for (const QString& name : made) labels << name + QStringLiteral("（") + zip::human(QFileInfo(out + QLatin1Char('/') + name).size()) + QStringLiteral("）");
    EXPECT_EQ(messages[1].text, QStringLiteral("zip の作成に失敗しました：\n") + why + QStringLiteral("\n\nzip を作りました：\n") +
                                    labels.join(QLatin1Char('\n')) + QStringLiteral("\n\nフォルダを開きますか？"));
    // Files are taken in order. 1000 + 3000 + 3 × 307200 = 925600 bytes fit, and 05.wav would make
    // it 1232800, so it opens part 2. 99.wav takes part 3 alone, and the extras go into part 4
    // instead of back into part 2, although there is room.
    const std::vector<QStringList> entries = {
        {QStringLiteral("作品A/mp3/01_a.mp3"), QStringLiteral("作品A/wav/01_a.wav"), QStringLiteral("作品A/wav/02.wav"),
         QStringLiteral("作品A/wav/03.wav"), QStringLiteral("作品A/wav/04.wav")},
        {QStringLiteral("作品A/wav/05.wav")},
        {QStringLiteral("作品A/readme.txt"), QStringLiteral("作品A/画像/cover.jpg")},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QString zip = out + QLatin1Char('/') + made.at(static_cast<qsizetype>(i));
        EXPECT_LE(QFileInfo(zip).size(), 1024 * 1024);
        test::expect_unzip_ok(zip);
        QStringList names;
        for (const auto& s : test::read_back(zip, false)) names << s.name;
        EXPECT_EQ(names, entries[i]);
    }
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/作品A_3.zip")));

    // Off, and remembered as off.
    d = open(1);
    ASSERT_TRUE(d);
    d->split_size_box()->setChecked(false);
    // With the box off, the same files give one archive, over the limit.
    EXPECT_EQ(d->plans().size(), 1u);
    messages.clear();
    // "No" to the question about the limit. Nothing is packed, so the setting must keep its old
    // value.
    answers = {false};
    d->ok();
    d->close();
    EXPECT_TRUE(app->settings().zip_split_size) << "only a run remembers it";
    messages.clear();
    d = open(1);
    d->split_size_box()->setChecked(false);
    // "Yes" to going over the limit and "yes" to opening the folder. There is no question about
    // overwriting, as the earlier run left only numbered archives.
    answers = {true, true};
    d->ok();
    ASSERT_TRUE(test::wait_until([this] { return !app->runner().busy() && messages.size() == 2; }));
    EXPECT_FALSE(app->settings().zip_split_size);
    // Read from the settings file again, to show that the choice was saved and not just held in
    // memory.
    EXPECT_FALSE(settings::load().zip_split_size);
    d = open(1);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->split_size_box()->isChecked());
}

TEST_F(ZipDialogTest, OkChecksAndAsksInOrderThenPacks) {
    // 1. Nothing to pack.
    ZipDialog* d = open(1);
    ASSERT_TRUE(d);
    d->ok();
    EXPECT_EQ(texts(), QStringList{QStringLiteral("zip にするフォルダが見つかりません。")});
    EXPECT_EQ(messages.back().kind, MessageKind::Error);
    ASSERT_TRUE(dialog_open());

    // 2. The output inside the work folder.
    make_sales();
    test::write_file(out + QStringLiteral("/販売用/wav/02.wav"), QByteArray(1024 * 1024, 'x'));
    messages.clear();
    // The blanks around the path must not hide that it lies in the work. The zips folder does not
    // exist, so the refusal cannot depend on finding it on disk.
    d->out_entry()->setText(QStringLiteral("  ") + work + QStringLiteral("/zips  "));
    d->ok();
    EXPECT_EQ(texts(), QStringList{QStringLiteral(
                           "出力先が作品フォルダの中です。原本を守るため、作品フォルダの外を選んでください。")});
    ASSERT_TRUE(dialog_open());

    // The output inside the folder being packed.
    messages.clear();
    // An archive saved here would lie in the very folder that is being packed.
    d->out_entry()->setText(out + QStringLiteral("/販売用"));
    d->ok();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::Error);
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("zip の保存先が、zip にする製品版のフォルダの中です。")))
        << messages[0].text.toStdString();
    ASSERT_TRUE(dialog_open());

    // 3. Over the limit, not cut by size, answered "no": the advice names
    // the box that would cut it, whether or not the folders are split.
    messages.clear();
    d->out_entry()->setText(out);
    d->split_size_box()->setChecked(false);
    // The order matters: the loop ends with the folders unsplit, so step 4 meets a single archive
    // named 作品A.zip.
    for (const bool split : {true, false}) {
        d->split_box()->setChecked(split);
        messages.clear();
        answers = {false};
        d->ok();
        // "No" must end the press here, with no later question shown.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, MessageKind::Question);
        EXPECT_EQ(messages[0].text, QStringLiteral("容量の上限を超える zip があります：\n") +
                                        (split ? QStringLiteral("作品A_wav.zip") : QStringLiteral("作品A.zip")) +
                                        QStringLiteral("\n\n「上限を超えないように分ける」を使うと分けられます。このまま作りますか？"));
        EXPECT_TRUE(d->split_size_box()->text().startsWith(QStringLiteral("上限を超えないように分ける")));
        ASSERT_TRUE(dialog_open());
    }

    // 4. An archive of that name exists, overwriting answered "no".
    test::write_file(out + QStringLiteral("/作品A.zip"), "old");
    messages.clear();
    // "Yes" to the limit lets the question about overwriting come up, and "no" to that keeps the
    // old file.
    answers = {true, false};
    d->ok();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, QStringLiteral("同じ名前の zip を上書きします：\n作品A.zip"));
    ASSERT_TRUE(dialog_open());
    EXPECT_EQ(d->out_entry()->text(), out);  // entries kept

    // 5. Yes to both: the dialog closes and the task packs.
    messages.clear();
    // Three answers: go over the limit, overwrite, and open the folder at the end.
    answers = {true, true, true};
    d->ok();
    EXPECT_FALSE(dialog_open());
    ASSERT_TRUE(test::wait_until([this] { return !app->runner().busy() && messages.size() == 3; }));
    const QString zip = out + QStringLiteral("/作品A.zip");
    EXPECT_EQ(messages[2].text, QStringLiteral("zip を作りました：\n作品A.zip（") +
                                    zip::human(QFileInfo(zip).size()) +
                                    QStringLiteral("）\n\n前からあった 1 個を新しいものに置き換えました。"
                                                   "\n\nフォルダを開きますか？"));
    // Filled by the open handler. One entry shows that none of the refused presses opened a
    // folder.
    EXPECT_EQ(opened, QStringList{QDir::toNativeSeparators(out)});
    test::expect_unzip_ok(zip);
    QStringList names;
    for (const auto& s : test::read_back(zip, false)) names << s.name;
    // Entries sit under a folder named after the work, not after 販売用. The packed folder comes
    // first and the extras follow.
    EXPECT_EQ(names, (QStringList{QStringLiteral("作品A/mp3/01_a.mp3"), QStringLiteral("作品A/wav/01_a.wav"),
                                  QStringLiteral("作品A/wav/02.wav"), QStringLiteral("作品A/readme.txt"),
                                  QStringLiteral("作品A/画像/cover.jpg")}));
}

// Found before anything starts: the dialog says so and stays open.
TEST_F(ZipDialogTest, APlaceWhereNoFolderCanBeMadeIsRefusedBeforePacking) {
    make_sales();
    // A plain file takes the place of the parent folder, so taken/zips cannot be created.
    test::write_file(dir(QStringLiteral("taken")), "a file where the folder should go");
    ZipDialog* d = open(0);
    ASSERT_TRUE(d);
    const QString target = dir(QStringLiteral("taken/zips"));
    d->out_entry()->setText(target);
    d->ok();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::Error);
    EXPECT_TRUE(messages[0].text.contains(QDir::toNativeSeparators(dir(QStringLiteral("taken")))))
        << messages[0].text.toStdString();
    // The refusal comes from the dialog itself: no task was started and no folder was made.
    EXPECT_FALSE(app->runner().busy());
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(opened.isEmpty());
}

#ifndef _WIN32
// A link in the work gets no box; links in the work and in the packed
// folders are named in a grey note, and none of them is packed.
TEST_F(ZipDialogTest, LinksAreNeitherOfferedNorPacked) {
    make_sales();
    const QString secret = dir(QStringLiteral("secret.txt"));
    test::write_file(secret, "secret");
    // Made before open(), so the link is part of the snapshot that TearDown compares with.
    ASSERT_TRUE(QFile::link(secret, work + QStringLiteral("/secret_link.txt")));
    ASSERT_TRUE(QFile::link(secret, out + QStringLiteral("/販売用/evil.txt")));
    ZipDialog* d = open(0);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->extra_labels().size(), 2u);
    EXPECT_EQ(d->extra_labels()[0]->text(), QStringLiteral("readme.txt（100 B）"));
    EXPECT_FALSE(d->links_note()->isHidden());
    // A link in the work is named by its path within the work, and one in a packed folder by its
    // full path, each on its own line.
    EXPECT_EQ(d->links_note()->text(),
              QStringLiteral("リンクは zip に入れません：secret_link.txt\nリンクは zip に入れません：") +
                  QDir::toNativeSeparators(out + QStringLiteral("/販売用/evil.txt")));
    EXPECT_TRUE(d->links_note()->styleSheet().contains(QStringLiteral("#777")));
    // The canonical path follows links, so a link packed under another name would still be caught
    // here.
    for (const auto& p : d->plans())
        for (const auto& e : p.entries) EXPECT_NE(QFileInfo(e.path).canonicalFilePath(), QFileInfo(secret).canonicalFilePath());

    // Gone from the packed folder, gone from the note.
    QFile::remove(out + QStringLiteral("/販売用/evil.txt"));
    d->recompute_button()->click();
    EXPECT_EQ(d->links_note()->text(), QStringLiteral("リンクは zip に入れません：secret_link.txt"));
}
#endif

// Each extra has a box for the sales archives and one for the trial
// archive; the paid bonus starts out of the trial. The choice is kept for the
// work when the archives are made, and is there when the dialog opens again.
TEST_F(ZipDialogTest, ExtrasAreTickedPerArchiveKindAndRemembered) {
    make_sales();
    test::write_file(out + QStringLiteral("/体験版/t.mp3"), QByteArray(500, 't'));
    // Labels and saved choices use the platform's separators, while names inside an archive use
    // "/". Both spellings are needed below.
    const QString wallpaper = QDir::toNativeSeparators(QStringLiteral("おまけ/壁紙.png"));
    test::write_file(work + QStringLiteral("/おまけ/壁紙.png"), QByteArray(300, 'p'));
    ZipDialog* d = open(0);
    ASSERT_TRUE(d);
    QStringList headings;
    for (QLabel* l : d->findChildren<QLabel*>()) headings << l->text();
    EXPECT_TRUE(headings.contains(QStringLiteral("販売用")) && headings.contains(QStringLiteral("体験版")));
    // Finds a row by its label up to the opening bracket, so one name that begins another cannot
    // match it. The index serves the labels and both columns of boxes. A failed search is reported
    // and gives 0, as the lambda must return something.
    const auto row = [&](const QString& rel) -> std::size_t {
        for (std::size_t i = 0; i < d->extra_labels().size(); ++i)
            if (d->extra_labels()[i]->text().startsWith(rel + QStringLiteral("（"))) return i;
        ADD_FAILURE() << "no row for " << rel.toStdString();
        return 0;
    };
    const std::size_t readme = row(QStringLiteral("readme.txt")), bonus = row(wallpaper),
                      cover = row(QDir::toNativeSeparators(QStringLiteral("画像/cover.jpg")));
    ASSERT_EQ(d->extra_labels().size(), 3u);
    for (QCheckBox* b : d->extra_boxes()) EXPECT_TRUE(b->isChecked());
    EXPECT_TRUE(d->trial_extra_boxes()[readme]->isChecked());
    EXPECT_TRUE(d->trial_extra_boxes()[cover]->isChecked());
    EXPECT_FALSE(d->trial_extra_boxes()[bonus]->isChecked());
    // Drops the top folder, so "作品A/readme.txt" becomes "readme.txt" and sales and trial archives
    // can be compared by the same names.
    const auto names = [](const zip::ArchivePlan& p) {
        QStringList n;
        for (const auto& e : p.entries) n << e.name.section(QLatin1Char('/'), 1);
        return n;
    };
    auto plans = d->plans();
    ASSERT_EQ(plans.size(), 2u);
    const QStringList sales_names = names(plans[0]);
    EXPECT_TRUE(sales_names.contains(QStringLiteral("おまけ/壁紙.png")));
    EXPECT_FALSE(names(plans[1]).contains(QStringLiteral("おまけ/壁紙.png")));

    // The trial column is greyed while no trial archive is made.
    d->trial_box()->setChecked(false);
    for (QCheckBox* b : d->trial_extra_boxes()) EXPECT_FALSE(b->isEnabled());
    d->trial_box()->setChecked(true);
    for (QCheckBox* b : d->trial_extra_boxes()) EXPECT_TRUE(b->isEnabled());

    // A trial box changes the trial archive only, a sales box the sales
    // archives only; the summary follows both.
    QString summary = d->summary()->text();
    d->trial_extra_boxes()[bonus]->setChecked(true);
    // The 300 bytes of the picture raise the trial archive from 2648 to 2948 bytes and from three
    // files to four.
    EXPECT_NE(d->summary()->text(), summary);
    plans = d->plans();
    EXPECT_EQ(names(plans[0]), sales_names);
    EXPECT_TRUE(names(plans[1]).contains(QStringLiteral("おまけ/壁紙.png")));
    summary = d->summary()->text();
    d->extra_boxes()[readme]->setChecked(false);
    EXPECT_NE(d->summary()->text(), summary);
    plans = d->plans();
    EXPECT_FALSE(names(plans[0]).contains(QStringLiteral("readme.txt")));
    EXPECT_TRUE(names(plans[1]).contains(QStringLiteral("readme.txt")));

    // Made: the choice is in the settings and in their file.
    d->ok();
    // The answer queue is empty, so the closing question gets "no". Just one message is expected,
    // as nothing here needs confirming beforehand.
    ASSERT_TRUE(test::wait_until([this] { return !app->runner().busy() && !messages.empty(); }));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("zip を作りました："))) << messages[0].text.toStdString();
    QStringList trial_zip;
    for (const auto& seen : test::read_back(out + QStringLiteral("/作品A_体験版.zip"), false)) trial_zip << seen.name;
    EXPECT_TRUE(trial_zip.contains(QStringLiteral("作品A_体験版/おまけ/壁紙.png")));
    const QString key = checks::work_key(app->items()[0]->work);
    const ZipExtrasChoice* kept = app->settings().zip_extras.find(key);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->sales.contains(QStringLiteral("readme.txt")));
    EXPECT_TRUE(kept->trial.contains(wallpaper));
    // Kept in a variable because find() returns a pointer into the settings, which must still
    // exist when it is compared below.
    const Settings loaded = settings::load();
    const ZipExtrasChoice* on_disk = loaded.zip_extras.find(key);
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, *kept);

    // Opened again: the same ticks.
    d = open(0);
    ASSERT_TRUE(d);
    // The row numbers found in the first dialog still hold, since the work has the same extras.
    EXPECT_FALSE(d->extra_boxes()[readme]->isChecked());
    EXPECT_TRUE(d->extra_boxes()[bonus]->isChecked());
    EXPECT_TRUE(d->trial_extra_boxes()[bonus]->isChecked());
    EXPECT_TRUE(d->trial_extra_boxes()[readme]->isChecked());
}

// A folder where an archive goes is refused before any archive is written.
TEST_F(ZipDialogTest, AFolderAtAnArchiveIsRefusedBeforeWriting) {
    make_sales();
    // A directory carries the name of the mp3 archive, so that one cannot be written.
    QDir().mkpath(out + QStringLiteral("/作品A_mp3.zip"));
    ZipDialog* d = open(0);
    ASSERT_TRUE(d);
    d->split_box()->setChecked(true);
    d->ok();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::Error);
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("フォルダ"))) << messages[0].text.toStdString();
    EXPECT_TRUE(dialog_open());
    EXPECT_FALSE(app->runner().busy());
    // The wav archive had nothing in its way. That it is missing shows that all targets are
    // checked before the first is written.
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/作品A_wav.zip")));
}

#ifndef _WIN32
// A sales folder that is a link is refused in the dialog as on the command
// line, before anything is written, naming the link.
TEST_F(ZipDialogTest, ALinkedSalesFolderIsRefusedBeforeWriting) {
    const QString outside = dir(QStringLiteral("outside"));
    test::write_file(outside + QStringLiteral("/secret.txt"), "a file outside the work");
    const QStringList outside_before = test::tree_snapshot(outside);
    // The output folder must exist before a link can be made in it.
    QDir().mkpath(out);
    ASSERT_TRUE(QFile::link(outside, out + QStringLiteral("/販売用")));
    ZipDialog* d = open(0);
    ASSERT_TRUE(d);
    d->ok();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::Error);
    EXPECT_EQ(messages[0].text, QStringLiteral("zip にする製品版のフォルダはリンクです。リンクの先は zip に入れません：") +
                                    QDir::toNativeSeparators(out + QStringLiteral("/販売用")));
    EXPECT_TRUE(dialog_open());
    EXPECT_FALSE(app->runner().busy());
    // The pattern also matches names with something after ".zip", and hidden files are included,
    // so a half-written archive would show up too.
    EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.zip*")}, QDir::Files | QDir::Hidden).isEmpty());
    // Nothing was created or changed on the other side of the link.
    EXPECT_EQ(test::tree_snapshot(outside), outside_before);
}
#endif

// An archive that fails does not stop the others: the message lists the
// failures and the archives made, or only the failures when none was made.
TEST(ZipDone, ListsFailuresThenTheArchivesMade) {
    zip::ZipResult r;
    r.failed = {{QStringLiteral("作品A_mp3.zip"), QStringLiteral("ファイルを読み込めません")}};
    r.made = {{QStringLiteral("作品A_wav.zip"), 2048}};
    // One archive replaced and one left as it was; these become the two sentences about earlier
    // files in the text below.
    r.tally = {1, 1};
    const detail::ZipDone some = detail::zip_done(r);
    // One archive made is enough for the message to be a question about opening the folder instead
    // of an error.
    EXPECT_FALSE(some.error);
    EXPECT_EQ(some.text, QStringLiteral("zip の作成に失敗しました：\n作品A_mp3.zip：ファイルを読み込めません\n\n"
                                        "zip を作りました：\n作品A_wav.zip（2.0 KB）\n\n"
                                        "前からあった 1 個を新しいものに置き換えました。"
                                        "作れなかった 1 個は前のファイルをそのまま残しました。\n\nフォルダを開きますか？"));
    r.made.clear();
    // Eleven more make twelve failures. Ten are listed and the rest are counted, so the text ends
    // with 2 more and offers no folder to open.
    for (int i = 0; i < 11; ++i) r.failed.push_back({QStringLiteral("z%1.zip").arg(i), QStringLiteral("x")});
    const detail::ZipDone none = detail::zip_done(r);
    EXPECT_TRUE(none.error);
    EXPECT_TRUE(none.text.endsWith(QStringLiteral("\nほか 2 件"))) << none.text.toStdString();
    EXPECT_FALSE(none.text.contains(QStringLiteral("zip を作りました")));
}

TEST_F(ZipDialogTest, BrowsingFillsTheEntryWithoutRecomputing) {
    make_sales();
    test::write_file(dir(QStringLiteral("other/a.txt")), "a");
    ZipDialog* d = open();
    ASSERT_TRUE(d);
    std::vector<PickerRequest> requests;
    // The handler uses locals of this test, so it is removed again as soon as the clicks are done.
    set_picker_handler([&](QWidget*, const PickerRequest& r) {
        requests.push_back(r);
        return dir(QStringLiteral("other"));
    });
    const QString start = d->summary()->text();
    const auto buttons = d->findChildren<QPushButton*>();
    for (QPushButton* b : buttons)
        if (b->text() == QStringLiteral("参照…")) b->click();
    set_picker_handler({});
    // One request for each folder entry, in the order in which the entries stand in the dialog.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].title, QStringLiteral("製品版のフォルダ"));
    EXPECT_EQ(requests[1].title, QStringLiteral("体験版のフォルダ"));
    EXPECT_EQ(requests[2].title, QStringLiteral("zip の保存先"));
    EXPECT_EQ(d->sales_entry()->text(), QDir::toNativeSeparators(dir(QStringLiteral("other"))));
    // As with typing, a picked folder changes the summary only at the next recompute.
    EXPECT_EQ(d->summary()->text(), start);
}

}  // namespace
