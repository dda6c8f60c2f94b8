// The same bad requests through each deliverable's dialog and through the
// matching sonaro-cli command: the same refusal text in both, status 2 on
// the command line, and nothing written anywhere.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "app_test_util.h"
#include "cli/cli_support.h"
#include "dialogs/export_dialog.h"
#include "dialogs/pickers.h"
#include "dialogs/trial_dialog.h"
#include "dialogs/zip_dialog.h"
#include "report_texts.h"
#include "sales_texts.h"
#include "test_support.h"
#include "trial_texts.h"
#include "window/main_window.h"
#include "zip_texts.h"

using namespace sonaro;
using namespace sonaro::gui;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

class SameRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // 作品: two tracks of a few seconds; 短い作品 adds one of half a
        // second, too short for an excerpt.
        constexpr int SR = 8000;
        work = tmp.filePath(s("作品"));
        short_work = tmp.filePath(s("短い作品"));
        // Both works get the same two tracks, of 3 s and 2 s, so only the extra track can make
        // their results differ.
        for (const QString& w : {work, short_work}) {
            test::write_wav(w + s("/wav/01_a.wav"), SR, 2, 3 * SR, test::sine(0.1, 440, SR));
            test::write_wav(w + s("/wav/02_b.wav"), SR, 1, 2 * SR, test::sine(0.1, 330, SR));
        }
        // SR / 2 is 4000 frames at 8000 Hz, half a second.
        test::write_wav(short_work + s("/wav/03_blip.wav"), SR, 1, SR / 2, test::sine(0.1, 550, SR));
        app = std::make_unique<MainWindow>(QStringList{work, short_work});
        app->show();
        ASSERT_TRUE(test::wait_until([this] { return !app->runner().busy(); }));
        // Taken once the check is over and over the whole temporary folder, so it covers both
        // works and the output folder beside them.
        before = test::tree_snapshot(tmp.path());
    }
    void TearDown() override {
        // The Report test's handler refers to its local case table, so it must not outlive the
        // test body.
        set_picker_handler({});
        app->runner().cancel_tasks();
        test::wait_until([this] { return !app->runner().busy(); }, 15000);
        // The window goes here, after its tasks have ended and before the fixture's other members
        // are destroyed.
        app.reset();
    }

    template <class D>
    D* shown() const {
        // Searches the top-level windows first, then the main window's children in case the dialog
        // is not a window of its own. Hidden ones are passed over, so a dialog that was closed but
        // not yet deleted is not taken for the current one. Returns null if none is visible.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<D*>(w); d && d->isVisible()) return d;
        for (D* d : app->findChildren<D*>())
            if (d->isVisible()) return d;
        return nullptr;
    }

    // Opens the dialog on `folder` from the toolbar's action, lets `edit`
    // change it, presses its button and returns the one error shown.
    void select(const QString& folder) {
        // Comparing as QDir ignores differences such as a trailing separator. If no item matches,
        // the selection stays as it was.
        for (const ItemPtr& item : app->items())
            if (QDir(item->work.path) == QDir(folder)) app->work_list()->select_only(item);
    }

    // The opening action is passed as a member pointer so that one helper serves the export, trial
    // and zip dialogs. It relies on that action returning while the dialog is still open, because
    // the dialog is looked up, edited and confirmed afterwards. An empty string comes back if no
    // dialog or no message appeared, which then also fails the caller's comparison.
    template <class D>
    QString dialog_refusal(const QString& folder, void (DeliverableActions::*open)(), const std::function<void(D&)>& edit) {
        select(folder);
        (app->deliverables().*open)();
        D* d = shown<D>();
        if (!d) {
            ADD_FAILURE() << "no dialog";
            return {};
        }
        edit(*d);
        // Cleared after the edit, so that only messages caused by pressing the button are counted.
        log.entries.clear();
        d->ok();
        // Lets a queued close take effect before the dialog is looked up again; otherwise a dialog
        // about to vanish would still count as open.
        QCoreApplication::processEvents();
        EXPECT_EQ(shown<D>(), d) << "the dialog closed";
        EXPECT_FALSE(app->runner().busy());
        // Looked up again because the expectation above does not stop the test, and d may no
        // longer be a visible dialog.
        if (shown<D>()) d->close();
        // Carries out pending deleteLater calls now, so the next case starts with a dialog of its
        // own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(log.entries.size(), 1u);
        // The count above is only an EXPECT, so an empty log has to be caught before its first
        // entry is read.
        if (log.entries.empty()) return {};
        EXPECT_EQ(log.entries[0].kind, MessageKind::Error);
        return log.entries[0].text;
    }

    // Runs the command on `folder` and expects it refused with `text`.
    void expect_cli_refusal(const QString& command, const QString& folder, const QStringList& args, const QString& text) {
        // The folder comes directly after the command and the case's options follow it.
        const test::CliRun r = cli.run(QStringList{command, folder} + args);
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // The prefix and the line break pin the refusal to the end of its line, while other lines
        // on the error stream are allowed.
        EXPECT_TRUE(r.err.contains(s("sonaro-cli: ") + text + QLatin1Char('\n'))) << r.err.toStdString();
    }

    void expect_nothing_written() const {
        // Joined into one text per side, so a failure prints readable listings.
        EXPECT_EQ(test::tree_snapshot(tmp.path()).join(QLatin1Char('\n')).toStdString(),
                  before.join(QLatin1Char('\n')).toStdString())
            << "something was written";
    }

    // Neither output folder is ever created by the fixture, so one made by a refused request would
    // show up in the snapshot.
    QString inside() const { return QDir(work).filePath(s("wav/出力")); }
    QString out() const { return tmp.filePath(s("出力")); }

    test::ProgramDirScope program;  // the window's settings, never the user's
    test::CliProgram cli;
    QTemporaryDir tmp;
    QString work;
    QString short_work;
    QStringList before;
    test::MessageLog log;
    std::unique_ptr<MainWindow> app;
};

// Each case is put to the dialog and to the command in turn, and the folder is compared after
// both. One window serves all cases, so choices a dialog saves can reach the next case, which
// makes their order matter.
TEST_F(SameRefusals, Export) {
    const QString no_cover = tmp.filePath(s("ない.png"));
    const struct {
        const char* what;
        std::function<void(ExportDialog&)> edit;
        QStringList args;
        QString text;
    } cases[] = {
        {"no format",
         [](ExportDialog& d) {
             for (const char* f : {"wav", "flac", "mp3", "m4a"}) d.format_box(QString::fromLatin1(f))->setChecked(false);
         },
         {s("--format"), QString()}, sales::texts::nothing_chosen()},
        {"empty output folder", [](ExportDialog& d) { d.out_entry()->setText(s("  ")); }, {s("--out"), s("  ")},
         sales::texts::no_out_dir()},
        {"output folder in the work", [&](ExportDialog& d) { d.out_entry()->setText(inside()); }, {s("--out"), inside()},
         deliver::texts::out_inside_work()},
        // Last: this refusal comes after the dialog saved its choices.
        {"a chosen cover that is not there",
         [&](ExportDialog& d) {
             // A usable output folder comes first, so that the cover is the only thing left to
             // refuse.
             d.out_entry()->setText(out());
             d.cover_box()->setChecked(true);
             d.cover_entry()->setText(no_cover);
         },
         {s("--out"), out(), s("--cover"), no_cover}, sales::texts::cover_missing(QDir::toNativeSeparators(no_cover))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dialog_refusal<ExportDialog>(work, &DeliverableActions::open_export, c.edit), c.text);
        expect_cli_refusal(s("export"), work, c.args, c.text);
        expect_nothing_written();
    }
}

TEST_F(SameRefusals, Trial) {
    const QString no_voice = tmp.filePath(s("ない.wav"));
    const struct {
        const char* what;
        QString folder;
        std::function<void(TrialDialog&)> edit;
        QStringList args;
        QString text;
    } cases[] = {
        // Asked for: the half-second track ticked by hand, or taken whole.
        // By default both leave it out instead.
        {"an excerpt under a second", short_work,
         [](TrialDialog& d) {
             // The column is found by its heading, so the case does not depend on the order of the
             // columns.
             int use = -1;
             for (int c = 0; c < d.table()->columnCount(); ++c)
                 if (d.table()->headerItem()->text(c) == s("使う")) use = c;
             // Clicked only when the track is not yet ticked, since a click on a ticked row could
             // take it out again.
             for (const TrialDialog::Row& r : d.rows())
                 if (r.file.rel.endsWith(s("03_blip.wav")) && !r.use) d.on_click(r.iid, use);
         },
         {s("--whole")}, trial::texts::short_segments({s("wav/03_blip.wav")})},
        {"empty output folder", work, [](TrialDialog& d) { d.out_entry()->setText(s("  ")); }, {s("--out"), s("  ")},
         trial::texts::no_out_dir()},
        {"output folder in the work", work, [&](TrialDialog& d) { d.out_entry()->setText(inside()); },
         {s("--out"), inside()}, deliver::texts::out_inside_work()},
        {"a voice watermark that is not there", work,
         [&](TrialDialog& d) {
             // The voice kind has to be chosen as well as the file, whereas the command line needs
             // just the one option.
             d.watermark_button(s("voice"))->setChecked(true);
             d.watermark_file_entry()->setText(no_voice);
         },
         {s("--watermark"), no_voice}, trial::texts::voice_file_missing(no_voice)},
    };
    // The folder varies by case here, because only 短い作品 has the half-second track. The other cases
    // use 作品, where that refusal cannot get in the way.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dialog_refusal<TrialDialog>(c.folder, &DeliverableActions::open_trial, c.edit), c.text);
        expect_cli_refusal(s("trial"), c.folder, c.args, c.text);
        expect_nothing_written();
    }
}

TEST_F(SameRefusals, Zip) {
    const struct {
        const char* what;
        std::function<void(ZipDialog&)> edit;
        QStringList args;
        QString text;
    } cases[] = {
        {"empty output folder", [](ZipDialog& d) { d.out_entry()->setText(s("  ")); }, {s("--out"), s("  ")},
         zip::texts::no_out_dir()},
        {"output folder in the work", [&](ZipDialog& d) { d.out_entry()->setText(inside()); }, {s("--out"), inside()},
         deliver::texts::out_inside_work()},
        // Neither the sales files nor the trial were made yet.
        {"nothing to pack", [](ZipDialog&) {}, {}, zip::texts::nothing_to_pack()},
    };
    // The last case changes nothing in the dialog and passes no options, so the defaults
    // themselves must be refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dialog_refusal<ZipDialog>(work, &DeliverableActions::open_zip, c.edit), c.text);
        expect_cli_refusal(s("zip"), work, c.args, c.text);
        expect_nothing_written();
    }
}

// The window's "レポートを保存" picker against check --report.
TEST_F(SameRefusals, Report) {
    // Never created, so the report's parent folder does not exist. The refusal names that folder,
    // not the report file.
    const QString missing = tmp.filePath(s("ない"));
    const struct {
        const char* what;
        QString path;
        QString text;
    } cases[] = {
        {"in the work", QDir(work).filePath(s("wav/report.html")), deliver::texts::out_inside_work()},
        {"in a folder that is not there", QDir(missing).filePath(s("report.html")),
         report::texts::no_folder(QDir::toNativeSeparators(missing))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Answers in place of the file picker with the case's path. It holds c by reference, which
        // is enough because each round installs a new handler before saving.
        set_picker_handler([&](QWidget*, const PickerRequest&) { return c.path; });
        select(work);
        log.entries.clear();
        // There is no dialog to find or close here, so the message is read straight from the log
        // instead of through dialog_refusal.
        app->deliverables().save_report();
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].kind, MessageKind::Error);
        EXPECT_EQ(log.entries[0].text, c.text);
        // The picker's path goes unchanged to --report, so both routes judge the same place.
        expect_cli_refusal(s("check"), work, {s("--report"), c.path}, c.text);
        expect_nothing_written();
    }
}

}  // namespace
