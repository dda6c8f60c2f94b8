// The export dialog on the real main window: a small generated work is
// checked, the toolbar opens the dialog, and its answers are read back from
// the settings file, the message boxes, the written files and the work list.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "checks/checks_audio.h"
#include "app_test_util.h"
#include "window/main_window.h"
#include "core/tool_fixtures.h"
#include "desktop/open_files.h"
#include "dialogs/export_dialog.h"
#include "settings/limits.h"
#include "out_dir.h"
#include "dialogs/pickers.h"
#include "settings/settings.h"
#include "files/output_file.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::gui;
using sonaro::test::MessageLog;
using sonaro::test::wait_until;
using sonaro::test::write_file;
using sonaro::test::SampleFn;
using sonaro::test::write_wav;

namespace {

// The rate of the generated WAV files. The test of the remembered settings depends on it: a stored
// 48000 matches these files and is shown, a stored 44100 is not.
constexpr int SR = 48000;

// The messages are compared whole, so a change of wording in the application has to be made here
// as well.
const QString PICK_ONE = QStringLiteral("元にする版と形式を 1 つ以上選んでください。");
const QString NOT_A_NUMBER = QStringLiteral("音量そろえの値が数字ではありません。");
const QString INSIDE = QStringLiteral("出力先が作品フォルダの中です。原本を守るため、作品フォルダの外を選んでください。");
const QString NOTHING = QStringLiteral("書き出せる音声がありません（読み込めなかったファイルは書き出せません）。");
// Only the beginning of the question: the names of the lossy folders follow the blank line, and
// each test appends the ones it expects.
const QString LOSSY = QStringLiteral("次の版は mp3 などの非可逆形式が元になります。書き出すと音質が劣化します。続けますか？\n\n");

// 作品A:
//   wav/01_a.wav, wav/02_b.wav   48 kHz 16 bit stereo, 2 s each
//   mp3/01_a.mp3                 the same version in a lossy format
//   broken/01_x.wav              not audio at all: listed, never exported
//   cover.png                    a real 8x8 image
void make_work(const QString& dir) {
    // A cosine starts at its peak, and 2 * SR frames are 2 s, which hold whole cycles (880 at 440
    // Hz, 660 at 330 Hz), so the tone ends near its peak too. The test of the fixes needs both
    // abrupt ends to count two tracks.
    write_wav(dir + QStringLiteral("/wav/01_a.wav"), SR, 2, 2 * SR, test::cosine(0.2, 440, SR));
    write_wav(dir + QStringLiteral("/wav/02_b.wav"), SR, 2, 2 * SR, test::cosine(0.2, 330, SR));
    // ffmpeg does not create the folder of its output, so it has to exist before the MP3 is made.
    // The MP3 is encoded from 01_a.wav, which must therefore be written first.
    QDir().mkpath(dir + QStringLiteral("/mp3"));
    test::make_media({QStringLiteral("-i"), dir + QStringLiteral("/wav/01_a.wav"), QStringLiteral("-c:a"),
                      QStringLiteral("libmp3lame"), dir + QStringLiteral("/mp3/01_a.mp3")});
    write_file(dir + QStringLiteral("/broken/01_x.wav"), QByteArray(4000, 'z'));
    test::make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=red:s=8x8"),
                      QStringLiteral("-frames:v"), QStringLiteral("1"), dir + QStringLiteral("/cover.png")});
}

// Finds the dialog among the top-level widgets, or returns null. A dialog that has been closed but
// not yet destroyed can still be in that list, so only a visible one counts; tests that open
// several in a row depend on this.
ExportDialog* open_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<ExportDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Files below a folder, "/"-separated and relative to it, sorted.
QStringList files_below(const QString& dir) {
    QStringList out;
    // Hidden files are listed too, so a comparison with the exact list of outputs also shows that
    // no temporary file has been left behind. A folder that does not exist gives an empty list.
    // Links to folders are not followed.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Reads one container tag. The output options drop the section wrapper and the key, so only the
// value is printed; a file without the tag gives an empty string.
QString probe_tag(const QString& path, const char* key) {
    const auto r = ffmpeg::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                          QStringLiteral("-show_entries"),
                                                          QStringLiteral("format_tags=") + QString::fromLatin1(key),
                                                          QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), path});
    return r.out.trimmed();
}

// Gives each test its own temporary work, already checked in a real main window, with message
// boxes recorded in log and opened folders in opened. SetUp waits for the first check; TearDown
// stops what is still running and then compares the work folder with its first state, so each test
// here also proves that the export left the originals alone.
class ExportDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        work = QDir(tmp.path()).filePath(QStringLiteral("作品A"));
        make_work(work);
        // Taken before the window exists, so that anything the check itself changed in the folder
        // would show up in TearDown as well.
        before = test::tree_snapshot(work);
        // Records the path and reports success, so that answering yes to the question about
        // opening the folder starts no file manager.
        desktop::set_open_handler([this](const QString& path, bool) {
            opened << path;
            return true;
        });
        // The window starts checking the folder it is given, which is why the wait below is needed
        // before the work can be exported.
        app = std::make_unique<MainWindow>(QStringList{work});
        app->show();
        ASSERT_TRUE(wait_idle());
        ASSERT_TRUE(app->items()[0]->work.analyzed);
        // Tests count the messages from zero, so whatever the first check reported is dropped
        // here.
        log.entries.clear();
    }
    void TearDown() override {
        // A dialog left open by a failed assertion or by a refusal is closed before the tasks are
        // stopped.
        if (QPointer<ExportDialog> d = open_dialog()) d->close();
        app->runner().cancel_tasks();
        // The comparison below must not run beside a task that could still write, so the cancelled
        // task gets up to 15 s to end.
        wait_idle(15000);
        // The handler holds this fixture's address and must be cleared before the fixture is
        // destroyed.
        desktop::set_open_handler({});
        // Whatever happened, the work folder is as it was.
        EXPECT_EQ(test::tree_snapshot(work), before);
    }

    // True as soon as no task runs, which includes the case that none was started. A test that
    // needs proof of a start therefore looks at runner().current() first or checks the results
    // afterwards.
    bool wait_idle(int ms = 60000) {
        return wait_until([this] { return !app->runner().busy(); }, ms);
    }
    // Opens the dialog for the selected work the way the toolbar does. open_export has to return
    // while the dialog is still on the screen, as the dialog is looked up only afterwards. The
    // expectation does not end the test, so a caller may get null.
    ExportDialog* open() {
        app->deliverables().open_export();
        ExportDialog* d = open_dialog();
        EXPECT_NE(d, nullptr);
        return d;
    }
    // Beside the work, not inside it, since an output folder inside the work is refused. Nothing
    // creates it in advance, so its absence after a refusal means that nothing was written.
    QString out_dir() const { return QDir(tmp.path()).filePath(QStringLiteral("out")); }
    // A dialog that writes FLAC from wav/ into out/, alignment off.
    ExportDialog* open_simple() {
        ExportDialog* d = open();
        // Sets each box explicitly, on or off, so the result does not depend on stored settings or
        // on what the dialog ticks by itself. An export from here plans two files: flac/01_a.flac
        // and flac/02_b.flac.
        for (const auto& [rel, box] : d->source_boxes()) box->setChecked(rel == QLatin1String("wav"));
        for (const char* f : {"wav", "flac", "mp3", "m4a"})
            d->format_box(QString::fromLatin1(f))->setChecked(QLatin1String(f) == QLatin1String("flac"));
        d->normalize_box()->setChecked(false);
        d->out_entry()->setText(out_dir());
        return d;
    }

    // A stand-in encoder: hangs on the second FLAC output, the real tool
    // otherwise.
    void hang_on_second_output() const {
        // Looked up before the script is written: the script takes the tool's name in the program
        // folder and has to call the real one by its path.
        const QString real = ffmpeg::find(QStringLiteral("ffmpeg"));
        // The last argument is the output, resolved in case it is a link. For the temporary file
        // of 02_b.flac the script writes a few bytes, which tell the test that the second encoding
        // has begun, and then sleeps. exec replaces the shell, so ending the started process ends
        // the sleep itself and leaves no child behind.
        test::write_script(program.path() + QStringLiteral("/ffmpeg/ffmpeg"),
                           "for a; do last=$a; done\n"
                           "case \"$(readlink -f \"$last\")\" in *02_b.flac.sonaro-*) printf partial > \"$last\"; "
                           "exec sleep 30;; esac\n"
                           "exec '" + real.toUtf8() + "' \"$@\"");
    }

    test::ProgramDirScope program;
    MessageLog log;
    QStringList opened;  // folders the completion message opened
    QTemporaryDir tmp;
    QString work;
    QStringList before;
    // Declared last and so destroyed first: the window goes while the message handler, which
    // points into log, and the temporary folders still exist.
    std::unique_ptr<MainWindow> app;
};

}  // namespace

TEST_F(ExportDialogTest, ToolbarNeedsACheckedWork) {
    // The window starts with its work selected, so the selection has to be removed to reach the
    // first refusal.
    app->tree()->clearSelection();
    app->deliverables().open_export();
    EXPECT_EQ(open_dialog(), nullptr);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].text, QStringLiteral("作品を選んでください。"));

    const ItemPtr item = app->items()[0];
    // A full copy, put back below so that the last part can open the dialog on a checked work
    // without running the check again.
    const Work checked = item->work;
    // Imitates a work whose check has not finished. The selection is restored next, because
    // otherwise the message about choosing a work would come first.
    item->work.analyzed = false;
    app->work_list()->select_only(item);
    app->deliverables().open_export();
    EXPECT_EQ(open_dialog(), nullptr);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[1].text, QStringLiteral("検査が終わってから操作してください。"));
    item->work = checked;

    ExportDialog* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("書き出し：作品A"));
    EXPECT_TRUE(d->isModal());
}

TEST_F(ExportDialogTest, OpensWithTheSettingsAndTheWork) {
    // A reference to the window's live settings: the dialog reads them when it opens, and the
    // album is changed through the same reference before the second opening.
    ExportSettings& s = app->settings().export_;
    s.formats = {QStringLiteral("mp3"), QStringLiteral("flac")};
    s.wav_bits = 16;
    s.wav_rate = 44100;
    s.flac_bits = 24;
    s.flac_rate = 48000;
    s.mp3_mode = QStringLiteral("v0");
    s.layout = QStringLiteral("version");
    s.normalize = true;
    s.target_lufs = -16.5;
    s.tag_album.clear();
    s.tag_artist = QStringLiteral("サークル");
    s.cover = false;
    s.keep_number_in_title = true;
    ExportDialog* d = open();
    ASSERT_NE(d, nullptr);

    const QChar sp(0x3000);
    const Work& w = app->items()[0]->work;
    // The expected label is taken from the checked file instead of being spelled out, so these
    // lines test how the row is put together, not the format's wording. An unknown path gives a
    // text that no row has, and the comparison fails visibly.
    const auto label_of = [&](const char* rel) {
        for (const AudioFile& a : w.audio)
            if (a.rel == QLatin1String(rel)) return a.format_label();
        return QStringLiteral("(missing)");
    };
    ASSERT_EQ(d->source_boxes().size(), 3u);
    // The folders come in name order: broken, mp3, wav. The unreadable folder is still listed with
    // its count, but with nothing after the last separator, as it has no format to show.
    EXPECT_EQ(d->source_boxes()[0].first, QStringLiteral("broken"));
    EXPECT_EQ(d->source_boxes()[0].second->text(), QStringLiteral("broken") + sp + QStringLiteral("1 個") + sp);
    EXPECT_EQ(d->source_boxes()[1].second->text(), QStringLiteral("mp3") + sp + QStringLiteral("1 個") + sp + label_of("mp3/01_a.mp3"));
    EXPECT_EQ(d->source_boxes()[2].second->text(), QStringLiteral("wav") + sp + QStringLiteral("2 個") + sp + label_of("wav/01_a.wav"));
    EXPECT_TRUE(label_of("wav/01_a.wav").startsWith(QStringLiteral("WAV")));
    // Lets the layout settle before the heights are read; a row lower than its size hint would
    // have been squeezed.
    QApplication::processEvents();
    for (const auto& [rel, box] : d->source_boxes()) EXPECT_EQ(box->height(), box->sizeHint().height()) << rel.toStdString();
    // The best folder of the version only; an unreadable folder never.
    EXPECT_FALSE(d->source_box(QStringLiteral("broken"))->isChecked());
    EXPECT_FALSE(d->source_box(QStringLiteral("mp3"))->isChecked());
    EXPECT_TRUE(d->source_box(QStringLiteral("wav"))->isChecked());

    EXPECT_FALSE(d->format_box(QStringLiteral("wav"))->isChecked());
    EXPECT_TRUE(d->format_box(QStringLiteral("flac"))->isChecked());
    EXPECT_TRUE(d->format_box(QStringLiteral("mp3"))->isChecked());
    EXPECT_FALSE(d->format_box(QStringLiteral("m4a"))->isChecked());
    EXPECT_EQ(d->format_box(QStringLiteral("m4a"))->text(), QStringLiteral("M4A（AAC）"));
    EXPECT_EQ(d->wav_bits()->currentText(), QStringLiteral("16"));
    // No file of this work has 44.1 kHz: a rate remembered from another
    // work is not carried over, the files keep theirs.
    EXPECT_EQ(d->wav_rate()->currentText(), QStringLiteral("元のまま"));
    // The depth is shown as stored although the WAV files have 16 bits; it is the rate that is
    // tied to the files of the work. 48000 stays because these files have it.
    EXPECT_EQ(d->flac_bits()->currentText(), QStringLiteral("24"));
    EXPECT_EQ(d->flac_rate()->currentText(), QStringLiteral("48000"));
    EXPECT_TRUE(d->mp3_radio(QStringLiteral("v0"))->isChecked());
    EXPECT_FALSE(d->mp3_radio(QStringLiteral("320"))->isChecked());
    EXPECT_TRUE(d->layout_radio(QStringLiteral("version"))->isChecked());
    EXPECT_TRUE(d->normalize_box()->isChecked());
    EXPECT_EQ(d->target_entry()->text(), QStringLiteral("-16.5"));
    EXPECT_EQ(d->album_entry()->text(), QStringLiteral("作品A"));  // no stored album: the work's name
    EXPECT_EQ(d->artist_entry()->text(), QStringLiteral("サークル"));
    EXPECT_FALSE(d->cover_box()->isChecked());
    // The image found in the work is filled in even though the cover is switched off, so ticking
    // the box later is enough to use it.
    EXPECT_EQ(QFileInfo(d->cover_entry()->text()).fileName(), QStringLiteral("cover.png"));
    EXPECT_TRUE(d->keep_number_box()->isChecked());
    EXPECT_EQ(d->out_entry()->text(),
              QDir::toNativeSeparators(deliver::default_out_dir(app->items()[0]->work) + QStringLiteral("/販売用")));
    // Closed before the next opening: open() returns the visible dialog it finds, which could
    // otherwise be this one.
    d->close();

    s.tag_album = QStringLiteral("別のアルバム");
    d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->album_entry()->text(), QStringLiteral("別のアルバム"));
}

TEST_F(ExportDialogTest, TheLoudnessModeIsOfferedWithEachTracksExpectedLoudnessAndSaved) {
    ExportSettings& s = app->settings().export_;
    s.normalize = true;
    s.target_lufs = -18.0;
    s.loudness = QStringLiteral("album");
    QPointer<ExportDialog> d = open_simple();
    // open_simple has switched the alignment off, and without it the list shows a fixed sentence
    // instead of the tracks.
    d->normalize_box()->setChecked(true);
    QComboBox* mode = d->loudness_box();
    ASSERT_EQ(mode->count(), 3);
    EXPECT_EQ(mode->itemText(0), QStringLiteral("ゲインのみ"));
    EXPECT_EQ(mode->itemText(1), QStringLiteral("リミッターで目標までそろえる"));
    EXPECT_EQ(mode->itemText(2), QStringLiteral("作品全体で同じゲイン"));
    // The stored mode is matched through the entry's data, not its text or position; the last
    // entry carries "album".
    EXPECT_EQ(mode->currentData().toString(), QStringLiteral("album"));

    // The list follows the choices: a line per track of the chosen folder.
    const auto shown = [&d] { return d->expected_view()->toPlainText().split(QLatin1Char('\n')); };
    EXPECT_EQ(shown().value(0), sales::EXPECTED_HEADING);
    // The heading and one line for each of the two tracks in wav/. The MP3 folder is not chosen
    // and adds no line.
    EXPECT_EQ(shown().size(), 3);
    EXPECT_TRUE(shown().value(1).startsWith(QStringLiteral("wav/01_a.wav：−"))) << shown().value(1).toStdString();
    // The entry for the limiter. In this mode both tracks are expected to reach the target
    // exactly, so the lines below can name -16.0 in full; with the shared gain only the beginning
    // was compared.
    mode->setCurrentIndex(1);
    d->target_entry()->setText(QStringLiteral("-16"));
    EXPECT_TRUE(shown().value(1).startsWith(QStringLiteral("wav/01_a.wav：−16.0 LUFS（ゲイン "))) << shown().value(1).toStdString();
    EXPECT_TRUE(shown().value(2).startsWith(QStringLiteral("wav/02_b.wav：−16.0 LUFS（ゲイン "))) << shown().value(2).toStdString();
    d->target_entry()->setText(QStringLiteral("abc"));
    // A target that is no number replaces the whole list with the same message that the limits
    // carry, without waiting for OK.
    EXPECT_EQ(shown(), QStringList{settings::TARGET_LUFS.message.toString()});
    d->normalize_box()->setChecked(false);
    EXPECT_EQ(shown(), QStringList{QStringLiteral("音量は変えません。")});
    EXPECT_FALSE(mode->isEnabled());

    d->normalize_box()->setChecked(true);
    // A usable number again, since OK with the alignment on would refuse "abc" before saving.
    d->target_entry()->setText(QStringLiteral("-16"));
    d->ok();
    // The choice made before the box was disabled survived switching the alignment off and on, and
    // it is read back from the settings file.
    EXPECT_EQ(settings::load().export_.loudness, QStringLiteral("limiter"));
    // The export that OK started has to finish inside the test; TearDown would cancel it.
    EXPECT_TRUE(wait_idle());
}

TEST_F(ExportDialogTest, PickCoverTakesTheChosenImageAndTurnsTheCoverOn) {
    // Starts with the cover off, so that the box turning on can only come from picking an image.
    app->settings().export_.cover = false;
    ExportDialog* d = open();
    ASSERT_NE(d, nullptr);
    PickerRequest asked;
    QString answer;
    // Returns whatever answer holds at that moment: the empty string at first, which stands for a
    // cancelled picker, then the path assigned further down.
    set_picker_handler([&](QWidget*, const PickerRequest& r) {
        asked = r;
        return answer;
    });
    const QString shown = d->cover_entry()->text();
    d->pick_cover();  // cancelled
    EXPECT_EQ(asked.kind, PickerKind::OpenFile);
    EXPECT_EQ(asked.title, QStringLiteral("ジャケット画像"));
    EXPECT_EQ(asked.filter, QStringLiteral("画像 (*.jpg *.jpeg *.png)"));
    EXPECT_EQ(d->cover_entry()->text(), shown);
    EXPECT_FALSE(d->cover_box()->isChecked());

    // Neither the folder x nor the image exists: the path is tidied as text, and picking does not
    // require the file to be there.
    answer = tmp.path() + QStringLiteral("/x/../art.jpg");
    d->pick_cover();
    EXPECT_EQ(d->cover_entry()->text(), QDir::toNativeSeparators(tmp.path() + QStringLiteral("/art.jpg")));
    EXPECT_TRUE(d->cover_box()->isChecked());
    // The handler refers to asked and answer, which end with this test.
    set_picker_handler({});
}

TEST_F(ExportDialogTest, RefusalsComeInOrderAndKeepTheDialogOpen) {
    // Each row starts from a valid dialog and spoils it. The rows with two faults fix the order of
    // the checks: source and format, then the target, then the output folder. Blanks before the
    // path or a slash after it do not hide that the output lies in the work. The row with the
    // unreadable folder has a source ticked, so it passes the first check and fails for want of
    // audio.
    const struct {
        const char* what;
        std::function<void(ExportDialog&)> edit;
        QString message;
    } cases[] = {
        {"no source", [](ExportDialog& d) { d.source_box(QStringLiteral("wav"))->setChecked(false); }, PICK_ONE},
        {"no format",
         [](ExportDialog& d) {
             for (const char* f : {"wav", "flac", "mp3", "m4a"}) d.format_box(QString::fromLatin1(f))->setChecked(false);
         },
         PICK_ONE},
        {"no source before a bad target",
         [](ExportDialog& d) {
             // Both a missing source and a bad target: the message about the source has to win.
             d.source_box(QStringLiteral("wav"))->setChecked(false);
             d.normalize_box()->setChecked(true);
             d.target_entry()->setText(QStringLiteral("abc"));
         },
         PICK_ONE},
        {"bad target before the output folder",
         [&](ExportDialog& d) {
             d.normalize_box()->setChecked(true);
             // A number followed by a unit is not accepted as a number. The folder set next would
             // be refused too, but only after the target.
             d.target_entry()->setText(QStringLiteral("-14 LUFS"));
             d.out_entry()->setText(work + QStringLiteral("/out"));
         },
         NOT_A_NUMBER},
        {"target out of range before the output folder",
         [&](ExportDialog& d) {
             d.normalize_box()->setChecked(true);
             // Written with the typographic minus sign. It is read as a number and refused for its
             // range, so the message differs from the one for text that is no number.
             d.target_entry()->setText(QStringLiteral("−1e308"));
             d.out_entry()->setText(work + QStringLiteral("/out"));
         },
         QStringLiteral("音量そろえの目標は −40 から −5 LUFS までの数字で入れてください。")},
        {"output inside the work", [&](ExportDialog& d) { d.out_entry()->setText(work + QStringLiteral("/wav/")); }, INSIDE},
        {"output is the work", [&](ExportDialog& d) { d.out_entry()->setText(QStringLiteral("  ") + work); }, INSIDE},
        {"empty output folder", [](ExportDialog& d) { d.out_entry()->setText(QStringLiteral("  ")); },
         QStringLiteral("出力先のフォルダを指定してください。")},
        {"only an unreadable folder",
         [](ExportDialog& d) {
             d.source_box(QStringLiteral("wav"))->setChecked(false);
             d.source_box(QStringLiteral("broken"))->setChecked(true);
         },
         NOTHING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.entries.clear();
        // A QPointer, so that the checks after ok() can tell a dialog that is still there from one
        // that has been destroyed, without touching freed memory.
        QPointer<ExportDialog> d = open_simple();
        ASSERT_TRUE(d);
        c.edit(*d);
        d->ok();
        // Exactly one message: the first refusal ends the attempt, and later faults of the same
        // row are not reported.
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].kind, MessageKind::Error);
        EXPECT_EQ(log.entries[0].text, c.message);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(app->runner().busy());
        // The next row needs a dialog without this row's edits.
        d->close();
    }
    // Checked once for the whole table: none of the refusals may have created the output folder.
    EXPECT_FALSE(QFileInfo::exists(out_dir()));
}

TEST_F(ExportDialogTest, LossySourcesAreAskedAboutAndNoStopsBeforeSaving) {
    // A copy from before the dialog opens, compared below with both the settings file and the
    // settings in memory.
    const ExportSettings stored = app->settings().export_;
    QPointer<ExportDialog> d = open_simple();
    d->source_box(QStringLiteral("wav"))->setChecked(false);
    d->source_box(QStringLiteral("mp3"))->setChecked(true);
    // A visible change, so that a save before the question was answered could not go unnoticed.
    d->artist_entry()->setText(QStringLiteral("変えた"));
    log.answer = false;
    d->ok();
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Question);
    EXPECT_EQ(log.entries[0].text, LOSSY + QStringLiteral("mp3"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(settings::load().export_, stored);
    EXPECT_EQ(app->settings().export_, stored);
    d->close();

    // A work whose only version folder is the work folder itself.
    const QString flat = QDir(tmp.path()).filePath(QStringLiteral("作品B"));
    // The folder must exist for ffmpeg. The MP3 is then copied there without encoding it again, so
    // the new work holds a single lossy file at its top level.
    QDir().mkpath(flat);
    test::make_media({QStringLiteral("-i"), work + QStringLiteral("/mp3/01_a.mp3"), QStringLiteral("-c"),
                      QStringLiteral("copy"), flat + QStringLiteral("/01_a.mp3")});
    // TearDown compares only the fixture's first work, so this one needs a snapshot of its own.
    const QStringList flat_before = test::tree_snapshot(flat);
    app->add_paths({flat});
    ASSERT_TRUE(wait_idle());
    // The dialog now opens for the work just added, as its single source row shows.
    d = open();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->source_boxes().size(), 1u);
    EXPECT_TRUE(d->source_boxes()[0].second->text().startsWith(QStringLiteral("（作品フォルダ直下）") + QChar(0x3000) + QStringLiteral("1 個")));
    // The only version is ticked although it is lossy; the warning is left to the question that OK
    // asks.
    EXPECT_TRUE(d->source_boxes()[0].second->isChecked());
    log.entries.clear();
    // The answer is still no from above, so the question is the last step and nothing is written.
    // The question names the top folder more briefly than the row in the dialog does.
    d->ok();
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].text, LOSSY + QStringLiteral("（直下）"));
    EXPECT_EQ(test::tree_snapshot(flat), flat_before);
}

TEST_F(ExportDialogTest, ChoicesAreSavedBeforePlanningEvenWhenThePlanRefuses) {
    app->settings().export_.target_lufs = -20.0;
    QPointer<ExportDialog> d = open_simple();
    // By default every file keeps its rate and depth.
    for (QComboBox* c : {d->wav_bits(), d->wav_rate(), d->flac_bits(), d->flac_rate()})
        EXPECT_EQ(c->currentText(), QStringLiteral("元のまま"));
    // wav/01_a.wav and mp3/01_a.mp3 would both become flac/01_a.flac.
    d->source_box(QStringLiteral("mp3"))->setChecked(true);
    // M4A joins FLAC so that the saved list has two formats. It also makes the outputs lie in two
    // folders, which decides the common folder named in the overwrite question further down.
    d->format_box(QStringLiteral("m4a"))->setChecked(true);
    d->wav_bits()->setCurrentText(QStringLiteral("16"));
    d->flac_rate()->setCurrentText(QStringLiteral("44100"));
    d->flac_bits()->setCurrentText(QStringLiteral("元のまま"));
    d->mp3_radio(QStringLiteral("v0"))->setChecked(true);
    d->layout_radio(QStringLiteral("version"))->setChecked(true);
    d->normalize_box()->setChecked(false);
    d->target_entry()->setText(QStringLiteral("abc"));  // not checked with alignment off
    // The blanks around the name are trimmed before it is compared with the work's name, so this
    // counts as no album of its own and is stored as empty.
    d->album_entry()->setText(QStringLiteral(" 作品A "));
    d->artist_entry()->setText(QStringLiteral("  サークル "));
    d->cover_box()->setChecked(false);
    d->keep_number_box()->setChecked(true);
    // The lossy question is answered yes by default. The settings are then saved, and only after
    // that does the planning find that two sources share one output.
    d->ok();
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].text, LOSSY + QStringLiteral("mp3"));
    EXPECT_EQ(log.entries[1].kind, MessageKind::Error);
    EXPECT_EQ(log.entries[1].text, QStringLiteral("同じ名前のファイルに書き出すものがあります。元にする版を減らすか、ファイル名を変えてください。\n"
                                                  "mp3/01_a.mp3\nwav/01_a.wav\n→ ") +
                                       QDir::toNativeSeparators(out_dir() + QStringLiteral("/flac/01_a.flac")));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isVisible());

    // Read back from the file; the next line checks that the settings in memory hold the same.
    const ExportSettings saved = settings::load().export_;
    EXPECT_EQ(saved, app->settings().export_);
    EXPECT_EQ(saved.formats, (QStringList{QStringLiteral("flac"), QStringLiteral("m4a")}));
    EXPECT_EQ(saved.wav_bits, 16);
    EXPECT_EQ(saved.flac_rate, 44100);
    EXPECT_EQ(saved.flac_bits, sales::KEEP_SOURCE);
    EXPECT_EQ(saved.mp3_mode, QStringLiteral("v0"));
    EXPECT_EQ(saved.layout, QStringLiteral("version"));
    EXPECT_FALSE(saved.normalize);
    EXPECT_EQ(saved.target_lufs, -20.0);  // the text was no number: unchanged
    EXPECT_EQ(saved.tag_album, QString());  // the work's own name is not stored
    EXPECT_EQ(saved.tag_artist, QStringLiteral("サークル"));
    EXPECT_FALSE(saved.cover);
    EXPECT_TRUE(saved.keep_number_in_title);

    // A number is stored even with alignment off.
    d->source_box(QStringLiteral("mp3"))->setChecked(false);
    // Blanks and the typographic minus sign are accepted in a number.
    d->target_entry()->setText(QStringLiteral(" −15.5 "));
    d->album_entry()->setText(QStringLiteral("総集編"));
    // An existing output makes the overwrite question; "no" keeps the dialog.
    write_file(out_dir() + QStringLiteral("/flac/02_b.flac"), "old");
    log.entries.clear();
    log.answer = false;
    d->ok();
    // A single message this time: with the MP3 source unticked there is no lossy question and no
    // clash of names, so the attempt gets as far as the overwrite question.
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Question);
    // Relative to the folder that holds every planned output.
    EXPECT_EQ(log.entries[0].text, QStringLiteral("次のファイルはすでにあり、上書きされます：\n") +
                                       detail::wrap_path(QDir::toNativeSeparators(out_dir())) + QStringLiteral(" の中\n") +
                                       QDir::toNativeSeparators(QStringLiteral("flac/02_b.flac")) +
                                       QStringLiteral("\n\n続けますか？"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(app->runner().busy());
    // Answering no to overwriting does not undo the save, which came before the question.
    EXPECT_EQ(settings::load().export_.target_lufs, -15.5);
    EXPECT_EQ(settings::load().export_.tag_album, QStringLiteral("総集編"));
    // Only the file placed there by the test; neither the other FLAC nor an M4A was started.
    EXPECT_EQ(files_below(out_dir()), QStringList{QStringLiteral("flac/02_b.flac")});
}

TEST_F(ExportDialogTest, ExportRunsReportsAndChecksTheOutputFolder) {
    QPointer<ExportDialog> d = open_simple();
    // Two tracks in two formats: the four files that the summary counts.
    d->format_box(QStringLiteral("mp3"))->setChecked(true);
    d->album_entry()->setText(QStringLiteral("作品A"));
    d->artist_entry()->setText(QStringLiteral("サークル"));
    d->cover_box()->setChecked(true);
    d->ok();
    // The sources are lossless and the output folder is empty, so OK has nothing to ask and starts
    // at once.
    EXPECT_TRUE(log.entries.empty());
    // Looked at directly after ok(), before anything processes events, while the task is certain
    // to be the current one.
    ASSERT_TRUE(app->runner().current());
    EXPECT_EQ(app->runner().current()->kind, QStringLiteral("export"));
    EXPECT_EQ(app->runner().current()->item, app->items()[0]);
    EXPECT_EQ(app->status_text(), QStringLiteral("書き出し中：作品A"));
    EXPECT_TRUE(wait_until([&] { return d.isNull(); }, 5000)) << "an accepted dialog closes";
    ASSERT_TRUE(wait_idle());

    // The summary has to come first; messages after it do not matter to this test.
    ASSERT_GE(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Question);
    EXPECT_EQ(log.entries[0].text,
              QStringLiteral("4 個のファイルを書き出しました。\n") + out_dir() + QStringLiteral("\n\nフォルダを開きますか？"));
    // "Yes" opens the output folder.
    EXPECT_EQ(opened, QStringList{QDir::toNativeSeparators(out_dir())});
    // The two formats get a folder each, and no temporary file is left among the results.
    EXPECT_EQ(files_below(out_dir()), (QStringList{QStringLiteral("flac/01_a.flac"), QStringLiteral("flac/02_b.flac"),
                                                   QStringLiteral("mp3/01_a.mp3"), QStringLiteral("mp3/02_b.mp3")}));
    // The album equal to the work's name is not stored, but it is written.
    EXPECT_EQ(settings::load().export_.tag_album, QString());
    const QString mp3 = out_dir() + QStringLiteral("/mp3/02_b.mp3");
    EXPECT_EQ(probe_tag(mp3, "album"), QStringLiteral("作品A"));
    EXPECT_EQ(probe_tag(mp3, "artist"), QStringLiteral("サークル"));
    // The track's place and the number of tracks of the version, two here, not the four files
    // written.
    EXPECT_EQ(probe_tag(mp3, "track"), QStringLiteral("2/2"));

    // The output folder became a work of its own and was checked.
    ASSERT_EQ(app->items().size(), 2u);
    EXPECT_TRUE(same_folder(app->items()[1]->path, normalize_path(out_dir())));
    EXPECT_TRUE(app->items()[1]->work.analyzed);
    // The four exported files, which shows that they can be read again and that the check covered
    // both format folders.
    EXPECT_EQ(app->items()[1]->work.audio.size(), 4u);
    // Named after the work it came from, in the list and in the report's
    // proposed file name: a folder called "out" alone says nothing.
    EXPECT_EQ(app->items()[1]->row->text(0), QStringLiteral("作品A／out"));
    PickerRequest asked;
    // Cancels the picker, so no report is written; the proposed path has been recorded by then.
    set_picker_handler([&asked](QWidget*, const PickerRequest& r) {
        asked = r;
        return QString();
    });
    app->work_list()->select_only(app->items()[1]);
    app->deliverables().save_report();
    set_picker_handler({});
    // The slash in the work's name is the full-width character, not a path separator, so
    // fileName() keeps the name in one piece.
    EXPECT_EQ(QFileInfo(asked.start).fileName(), QStringLiteral("検査レポート_作品A／out.html"));
}

TEST_F(ExportDialogTest, ALaterOutputsProblemIsRefusedBeforeTheEarlierOnesAreWritten) {
    // out/mp3 leads into the work: the flac outputs planned before the mp3
    // ones are fine, the mp3 ones would land among the masters.
    QDir().mkpath(out_dir());
    // The link makes out/mp3 another name for the work's wav folder. The output folder itself
    // looks harmless, so only a look at where each planned output really leads can find this.
    ASSERT_TRUE(QFile::link(work + QStringLiteral("/wav"), out_dir() + QStringLiteral("/mp3")));
    QPointer<ExportDialog> d = open_simple();
    d->format_box(QStringLiteral("mp3"))->setChecked(true);
    d->ok();
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Error);
    EXPECT_EQ(log.entries[0].text, INSIDE);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(app->runner().busy());
    // Not even the folder for the earlier outputs: the whole plan is checked before the first
    // write.
    EXPECT_FALSE(QFileInfo::exists(out_dir() + QStringLiteral("/flac")));
    // The listing does not follow the link, so the WAV files behind it do not appear here.
    EXPECT_TRUE(files_below(out_dir()).isEmpty());
}

// Closing the window cancels the export: the close's own question is all
// the user sees, no summary of a cancel they did not ask for.
TEST_F(ExportDialogTest, ClosingTheWindowDuringAnExportShowsOnlyTheQuestion) {
    hang_on_second_output();
    QPointer<ExportDialog> d = open_simple();
    d->ok();
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(out_dir() + QStringLiteral("/flac/01_a.flac")); }, 30000));
    // The first file is finished and the temporary file of the second exists, so the encoder is
    // now asleep and the window is closed in the middle of an output.
    ASSERT_TRUE(wait_until([&] {
        return !QDir(out_dir() + QStringLiteral("/flac")).entryList({QStringLiteral("02_b.flac.sonaro-*")}).isEmpty();
    }, 30000));
    log.answer = true;
    app->close();
    ASSERT_TRUE(wait_idle(15000));
    QFile::remove(program.path() + QStringLiteral("/ffmpeg/ffmpeg"));
    // With a summary of the cancelled export there would be two entries; the only one is the
    // question asked on closing.
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Question);
    // The finished output stays. The partial one is gone, as the listing would show it under its
    // temporary name.
    EXPECT_EQ(files_below(out_dir()), QStringList{QStringLiteral("flac/01_a.flac")});
}

TEST_F(ExportDialogTest, RunErrorsAreShownAndCancellingShowsNothing) {
    hang_on_second_output();
    QPointer<ExportDialog> d = open_simple();
    d->ok();
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(out_dir() + QStringLiteral("/flac/01_a.flac")); }, 30000));
    ASSERT_TRUE(wait_until([&] {
        return !QDir(out_dir() + QStringLiteral("/flac")).entryList({QStringLiteral("02_b.flac.sonaro-*")}).isEmpty();
    }, 30000));
    // Cancels through the window's own command while it stays open; unlike on closing, a message
    // is then shown, as a result the user asked for.
    app->cancel_tasks();
    ASSERT_TRUE(wait_idle(15000));
    // The message names what the cancelled run finished.
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Info);
    EXPECT_EQ(log.entries[0].text, QStringLiteral("書き出しを中止しました。\n") + out_dir() +
                                       QStringLiteral("\n\n書き出し終えたファイル（1 個）：\n") +
                                       QDir::toNativeSeparators(QStringLiteral("flac/01_a.flac")));
    log.entries.clear();
    EXPECT_EQ(files_below(out_dir()), QStringList{QStringLiteral("flac/01_a.flac")});
    // A cancelled run does not add its output folder to the list as a work.
    EXPECT_EQ(app->items().size(), 1u);
    EXPECT_TRUE(wait_until([] { return test::child_processes().isEmpty(); }, 5000)) << test::child_processes().join(u' ').toStdString();

    // No encoder at all: the run's error reaches a message box.
    QFile::remove(program.path() + QStringLiteral("/ffmpeg/ffmpeg"));
    {
        test::PathScope no_tools("");
        d = open_simple();
        log.answer = true;
        d->ok();  // the output of the cancelled run is there already
        ASSERT_TRUE(wait_idle());
    }
    ASSERT_EQ(log.entries.size(), 2u);
    // The question about overwriting flac/01_a.flac, answered yes; the failure is then the second
    // entry.
    EXPECT_EQ(log.entries[0].kind, MessageKind::Question);
    EXPECT_EQ(log.entries[1].kind, MessageKind::Error);
    // The cover is checked first, by the prober.
    EXPECT_TRUE(log.entries[1].text.startsWith(QStringLiteral("書き出しに失敗しました：\nffprobe が見つかりません。")))
        << log.entries[1].text.toStdString();
    EXPECT_EQ(app->items().size(), 1u);
}

// The window's export replaces only what the user was asked about: a file
// that takes an output's name during the task is kept and named.
TEST_F(ExportDialogTest, AFileThatTakesAnOutputsNameDuringTheTaskIsKept) {
    const QString real = ffmpeg::find(QStringLiteral("ffmpeg"));
    const QString later = out_dir() + QStringLiteral("/flac/02_b.flac");
    // While the first output is being encoded, the script creates a file under the final name of
    // the second one. The dialog has planned by then and found nothing there, so the user was not
    // asked about it. The real encoder then runs for both outputs.
    test::write_script(program.path() + QStringLiteral("/ffmpeg/ffmpeg"),
                       "for a; do last=$a; done\n"
                       "case \"$(readlink -f \"$last\")\" in *01_a.flac.sonaro-*) printf mine > '" + later.toUtf8() +
                           "';; esac\n"
                           "exec '" + real.toUtf8() + "' \"$@\"");
    QPointer<ExportDialog> d = open_simple();
    d->ok();
    ASSERT_TRUE(wait_idle());
    QFile::remove(program.path() + QStringLiteral("/ffmpeg/ffmpeg"));
    ASSERT_GE(log.entries.size(), 1u);
    // The summary carries the message for a file that appeared during the run, with its full path.
    EXPECT_TRUE(log.entries[0].text.contains(files::appeared_message(later))) << log.entries[0].text.toStdString();
    QFile f(later);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The other file's content is untouched, so the finished encoding of 02_b was not moved over
    // it.
    EXPECT_EQ(f.readAll(), QByteArray("mine"));
    // The first output was not held up by the trouble with the second: its size shows real audio,
    // not a stub.
    EXPECT_GT(QFileInfo(out_dir() + QStringLiteral("/flac/01_a.flac")).size(), 1000);
}

TEST(ExportDoneText, CountsFilesListsCappedTracksAndFailures) {
    // Fills only the fields that the summary text depends on here; no file is read or written.
    const auto job = [](const QString& rel, const char* fmt, bool capped) {
        sales::Job j;
        j.src.rel = rel;
        j.fmt = QString::fromLatin1(fmt);
        j.capped = capped;
        return j;
    };
    // Three tracks in two formats, one failure: five files written; a track
    // capped in both formats is named once, in code point order.
    std::vector<sales::Job> jobs;
    // The tracks are given out of order on purpose, 02 before 01, to show that the text sorts
    // them. Each one adds a FLAC and then an MP3 job, six jobs in all.
    for (const char* rel : {"SEあり/02.wav", "SEあり/01.wav", "SEあり/03.wav"})
        for (const char* fmt : {"flac", "mp3"}) jobs.push_back(job(QString::fromUtf8(rel), fmt, QByteArray(rel) != "SEあり/03.wav"));
    // Index 3 is the MP3 of 01.wav: 02 takes places 0 and 1, 01 takes 2 and 3. Six jobs less one
    // failure give the five files in the text.
    std::vector<sales::Failure> failures{{jobs[3], QStringLiteral("Permission denied")}};
    EXPECT_EQ(detail::export_done_text(jobs, failures, QStringLiteral("D:\\出力\\販売用")),
              QStringLiteral("5 個のファイルを書き出しました。\nD:\\出力\\販売用\n\n"
                             "ピークが −1 dBTP を超えるため、目標の音量まで上げなかったトラック：\nSEあり/01.wav\nSEあり/02.wav\n\n"
                             "失敗：\nSEあり/01.wav（mp3）：Permission denied\n\nフォルダを開きますか？"));

    // Without capped tracks and failures both sections disappear together with their headings,
    // leaving the count, the folder and the question.
    EXPECT_EQ(detail::export_done_text({job(QStringLiteral("a.wav"), "wav", false)}, {}, QStringLiteral("out")),
              QStringLiteral("1 個のファイルを書き出しました。\nout\n\nフォルダを開きますか？"));

    // Twelve capped tracks: ten and "…"; twelve failures: ten and no mark.
    jobs.clear();
    failures.clear();
    for (int i = 1; i <= 12; ++i) {
        // The number is padded to two digits, so that sorting by code point gives t01 to t12 in
        // counting order and the first ten are known. Each job fails as well, which makes the
        // count of written files 0.
        jobs.push_back(job(QStringLiteral("t%1.wav").arg(i, 2, 10, QLatin1Char('0')), "wav", true));
        failures.push_back({jobs.back(), QStringLiteral("e%1").arg(i)});
    }
    const QStringList lines = detail::export_done_text(jobs, failures, QStringLiteral("out")).split(QLatin1Char('\n'));
    QStringList expected{QStringLiteral("0 個のファイルを書き出しました。"), QStringLiteral("out"), QString(),
                         QStringLiteral("ピークが −1 dBTP を超えるため、目標の音量まで上げなかったトラック：")};
    for (int i = 1; i <= 10; ++i) expected << QStringLiteral("t%1.wav").arg(i, 2, 10, QLatin1Char('0'));
    expected << QStringLiteral("…") << QString() << QStringLiteral("失敗：");
    for (int i = 1; i <= 10; ++i)
        expected << QStringLiteral("t%1.wav（wav）：e%2").arg(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')), QString::number(i));
    expected << QString() << QStringLiteral("フォルダを開きますか？");
    // Compared line by line, so a mismatch shows which line differs instead of two long texts.
    EXPECT_EQ(lines, expected);
}

TEST(ExportDoneText, FixedTracksByFixInTheOrderOfTheRows) {
    // Two formats of each track; the second track's MP3 failed, its FLAC
    // still counts.
    std::vector<sales::Job> jobs;
    for (const char* rel : {"01.wav", "02.wav"})
        for (const char* fmt : {"flac", "mp3"}) {
            sales::Job j;
            j.src.rel = QString::fromLatin1(rel);
            j.fmt = QString::fromLatin1(fmt);
            j.out = j.src.rel + QLatin1Char('.') + j.fmt;
            j.fixes.frames = 48000;
            j.fixes.hum = 60;
            // Only the jobs of 01.wav have this fix, whereas the hum fix is set on the jobs of
            // both tracks. The text counts tracks, not files: 1 for the first and 2 for the
            // second, although 01.wav has two jobs.
            j.fixes.dc = QByteArray(rel) == "01.wav";
            jobs.push_back(j);
        }
    // Index 3 is the MP3 of 02.wav, so three of four files were written. Its track still counts as
    // fixed through the FLAC at index 2.
    EXPECT_EQ(detail::export_done_text(jobs, {{jobs[3], QStringLiteral("x")}}, QStringLiteral("out")),
              QStringLiteral("3 個のファイルを書き出しました。\nout\n\n書き出し時に直したトラック：\n"
                             "DC オフセットの除去（A10）　1 トラック\nハムを除く（A14）　2 トラック\n\n"
                             "失敗：\n02.wav（mp3）：x\n\nフォルダを開きますか？"));
}

TEST(ExportDoneText, HeldAndLoweredTracksApartThenTheEncodersOvershootAndWhatIsNotMended) {
    const auto job = [](const char* rel, const char* fmt, bool capped, double gain) {
        sales::Job j;
        j.src.rel = QString::fromUtf8(rel);
        j.fmt = QString::fromLatin1(fmt);
        j.capped = capped;
        j.gain_db = gain;
        return j;
    };
    // The sign of the gain splits the capped tracks: 01 was raised, but less than wanted (+2.0),
    // and 02 was turned down below the target (-1.5). 03 is not capped and appears in neither
    // list, although its gain is negative too.
    const std::vector<sales::Job> jobs{job("01.wav", "m4a", true, 2.0), job("02.wav", "m4a", true, -1.5),
                                       job("03.wav", "m4a", false, -3.0)};
    // The text shows the further change, new gain less planned gain: 1.37 - 2.0 = -0.63 and -2.13
    // - (-1.5) = -0.63, both rounded to -0.6 dB. The last value of each row does not appear in the
    // text.
    const std::vector<sales::Lowered> lowered{{jobs[0], 1.37, -1.1}, {jobs[1], -2.13, -1.2}};
    // Each rule gets one line with the reason why an export cannot mend it, and below it the
    // indented tracks with what was found.
    const std::vector<sales::Unmended> unmended{
        {QStringLiteral("A1"), QStringLiteral("02.wav"), QStringLiteral("音割れ 25 か所")},
        {QStringLiteral("A11"), QStringLiteral("03.wav"), QStringLiteral("ノイズフロア −48.0 dBFS")}};
    EXPECT_EQ(detail::export_done_text(jobs, {}, QStringLiteral("out"), {}, lowered, unmended),
              QStringLiteral("3 個のファイルを書き出しました。\nout\n\n"
                             "ピークが −1 dBTP を超えるため、目標の音量まで上げなかったトラック：\n01.wav\n\n"
                             "ピークが −1 dBTP を超えないよう、目標より小さい音量まで下げたトラック：\n02.wav\n\n"
                             "AAC・MP3 に変換するとピークが −1 dBTP を超えたため、さらに下げたファイル：\n"
                             "01.wav（M4A −0.6 dB）\n02.wav（M4A −0.6 dB）\n\n"
                             "次の問題は書き出しでは直らず、書き出したファイルにも残っています：\n"
                             "A1 音割れ：波形の頭が平らに切れているので、音量を下げても元には戻りません。\n"
                             "  02.wav（音割れ 25 か所）\n"
                             "A11 ノイズフロア：ノイズは声と一緒に録音されているので、音量を変えても声との差は変わりません。\n"
                             "  03.wav（ノイズフロア −48.0 dBFS）\n\nフォルダを開きますか？"));
}

TEST_F(ExportDialogTest, FixesRowCountsTracksSavesTheChoiceAndReportsWhatItChanged) {
    // Both tones of wav/ start and end at their peak: A9 on both tracks, and
    // nothing for the other two fixes.
    // The fixes are this work's own, ticked when it was last exported.
    const QString key = checks::work_key(app->items()[0]->work);
    // The four flags are the fade, the DC offset, the hum and the trimming, in the order of the
    // boxes checked below.
    settings::remember_fixes(app->settings(), key, {false, true, true, false});
    app->settings().export_.keep_silence_sec = 2.5;
    QPointer<ExportDialog> d = open_simple();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fix_edges_box()->text(), QStringLiteral("先頭・末尾のフェード（A9）"));
    EXPECT_EQ(d->fix_dc_box()->text(), QStringLiteral("DC オフセットの除去（A10）"));
    EXPECT_EQ(d->fix_hum_box()->text(), QStringLiteral("ハムを除く（A14）"));
    EXPECT_EQ(d->trim_box()->text(), QStringLiteral("先頭・末尾の無音を詰める（A7）"));
    EXPECT_FALSE(d->fix_edges_box()->isChecked());
    EXPECT_TRUE(d->fix_dc_box()->isChecked());
    EXPECT_TRUE(d->fix_hum_box()->isChecked());
    EXPECT_FALSE(d->trim_box()->isChecked());
    EXPECT_EQ(d->keep_entry()->text(), QStringLiteral("2.5"));
    // Reads the labels of whatever dialog d points to at the time, so it can be used again after d
    // has been replaced.
    const auto counts = [&] {
        return QStringList{d->fix_count(d->fix_edges_box())->text(), d->fix_count(d->fix_dc_box())->text(),
                           d->fix_count(d->fix_hum_box())->text(), d->fix_count(d->trim_box())->text()};
    };
    EXPECT_EQ(counts(), (QStringList{QStringLiteral("2 トラック"), QStringLiteral("0 トラック"), QStringLiteral("0 トラック"),
                                     QStringLiteral("0 トラック")}));
    EXPECT_TRUE(d->fix_count(d->fix_edges_box())->styleSheet().contains(QStringLiteral("#777")));
    // The counts follow the chosen sources.
    d->source_box(QStringLiteral("wav"))->setChecked(false);
    EXPECT_EQ(counts().value(0), QStringLiteral("0 トラック"));
    d->source_box(QStringLiteral("wav"))->setChecked(true);
    EXPECT_EQ(counts().value(0), QStringLiteral("2 トラック"));

    // A kept silence that is no length is refused only when trimming is on.
    d->keep_entry()->setText(QStringLiteral("-1"));
    d->trim_box()->setChecked(true);
    d->ok();
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].text, QStringLiteral("残す無音の秒数は 0 から 3600 までの数字で入れてください。"));
    ASSERT_TRUE(d);
    // The refusal came before anything was written, and the same dialog is then corrected and used
    // for the real export.
    EXPECT_FALSE(QFileInfo::exists(out_dir()));
    log.entries.clear();

    // Full-width digits and the blanks around them are accepted; the value arrives in the settings
    // as 0.5.
    d->keep_entry()->setText(QStringLiteral(" ０.５ "));
    d->fix_edges_box()->setChecked(true);
    d->fix_dc_box()->setChecked(false);
    d->fix_hum_box()->setChecked(false);
    d->ok();
    ASSERT_TRUE(wait_until([&] { return d.isNull(); }, 5000));
    ASSERT_TRUE(wait_idle());
    const Settings loaded = settings::load();
    // The new choice replaces the one remembered at the start, under the same key of the work.
    EXPECT_EQ(settings::remembered_fixes(loaded, key), (ExportFixesChoice{true, false, false, true}));
    // Nothing of them is kept for other works.
    EXPECT_EQ(settings::fixes_of(loaded.export_), ExportFixesChoice{});
    // The length of the kept silence, unlike the ticks, is a general setting and not tied to the
    // work.
    EXPECT_EQ(loaded.export_.keep_silence_sec, 0.5);
    ASSERT_GE(log.entries.size(), 1u);
    // Trimming was ticked too, but neither track has silence to trim, so the summary names the
    // fade alone.
    EXPECT_EQ(log.entries[0].text, QStringLiteral("2 個のファイルを書き出しました。\n") + out_dir() +
                                       QStringLiteral("\n\n書き出し時に直したトラック：\n先頭・末尾のフェード（A9）") +
                                       QChar(0x3000) + QStringLiteral("2 トラック") +
                                       QStringLiteral("\n\nフォルダを開きますか？"));
    // The written files, checked as a work, no longer start or end abruptly.
    ASSERT_EQ(app->items().size(), 2u);
    for (const AudioFile& a : app->items()[1]->work.audio) {
        ASSERT_TRUE(a.stats) << a.rel.toStdString();
        EXPECT_FALSE(checks::abrupt_start(*a.stats, app->settings().thresholds)) << a.rel.toStdString();
        EXPECT_FALSE(checks::abrupt_end(*a.stats, app->settings().thresholds)) << a.rel.toStdString();
    }

    // The next work opens with no fix ticked; this one with its own again.
    app->work_list()->select_only(app->items()[1]);
    d = open();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->fix_edges_box()->isChecked() || d->fix_dc_box()->isChecked() || d->fix_hum_box()->isChecked() ||
                 d->trim_box()->isChecked());
    d->close();
    app->work_list()->select_only(app->items()[0]);
    d = open();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->fix_edges_box()->isChecked() && d->trim_box()->isChecked());
    EXPECT_FALSE(d->fix_dc_box()->isChecked() || d->fix_hum_box()->isChecked());
    d->close();

    // With the rule switched off its fix has nothing to do.
    app->settings().rules_off = {QStringLiteral("A9"), QStringLiteral("A14")};
    d = open_simple();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->fix_edges_box()->isEnabled());
    EXPECT_EQ(counts().value(0), QStringLiteral("0 トラック"));
    EXPECT_TRUE(d->fix_dc_box()->isEnabled());
    EXPECT_FALSE(d->fix_hum_box()->isEnabled());
}

TEST_F(ExportDialogTest, TheLossyCopyIsLeftUntickedWithANoteAndTheSummaryNamesWhatTheExportCannotMend) {
    // 作品T: two WAV versions, an MP3 folder of the same tracks at 44.1 kHz;
    // one master is hard-clipped.
    const QString t = QDir(tmp.path()).filePath(QStringLiteral("作品T"));
    // A sine that would reach 1.6. Clamped to the range of -1 to 1 below, it spends part of each
    // half wave at full scale, which is the flat top that the check reports as clipping.
    const SampleFn loud = test::sine(1.6, 330, SR);
    for (const char* version : {"SEあり", "SEなし"})
        for (const char* name : {"01_はじめに", "02_耳かき"}) {
            // One of the four masters, so the summary must name this track and no other.
            const bool clipped = QByteArray(version) == "SEなし" && QByteArray(name) == "02_耳かき";
            write_wav(t + QStringLiteral("/本編/") + QString::fromUtf8(version) + QLatin1Char('/') + QString::fromUtf8(name) +
                          QStringLiteral(".wav"),
                      SR, 2, SR,
                      clipped ? SampleFn([&](long long i, int c) { return std::clamp(loud(i, c), -1.0, 1.0); })
                              : test::sine(0.1, 440, SR),
                      test::WavFormat::Pcm24);
        }
    // Needed before ffmpeg writes there. The MP3 files come from the first version and have
    // another sample rate, so the copy has to be recognised by its tracks despite a different rate
    // and format.
    QDir().mkpath(t + QStringLiteral("/MP3"));
    for (const char* name : {"01_はじめに", "02_耳かき"})
        test::make_media({QStringLiteral("-i"), t + QStringLiteral("/本編/SEあり/") + QString::fromUtf8(name) + QStringLiteral(".wav"),
                          QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                          t + QStringLiteral("/MP3/") + QString::fromUtf8(name) + QStringLiteral(".mp3")});
    // This work is outside the fixture's snapshot and is compared separately at the end.
    const QStringList t_before = test::tree_snapshot(t);
    app->add_paths({t});
    ASSERT_TRUE(wait_idle());

    QPointer<ExportDialog> d = open();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->source_boxes().size(), 3u);
    EXPECT_FALSE(d->source_box(QStringLiteral("MP3"))->isChecked());
    EXPECT_TRUE(d->source_box(QStringLiteral("本編/SEあり"))->isChecked());
    EXPECT_TRUE(d->source_box(QStringLiteral("本編/SEなし"))->isChecked());
    QLabel* note = d->source_note(QStringLiteral("MP3"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("「MP3」は「本編/SEあり」などと同じトラックの非可逆圧縮のコピーなので、初めは選んでいません。"));
    EXPECT_TRUE(note->styleSheet().contains(QStringLiteral("#777")));
    // A folder that is ticked in the normal way has no note, and asking for one gives null.
    EXPECT_EQ(d->source_note(QStringLiteral("本編/SEあり")), nullptr);

    for (const char* f : {"wav", "flac", "mp3", "m4a"})
        d->format_box(QString::fromLatin1(f))->setChecked(QLatin1String(f) == QLatin1String("flac"));
    d->normalize_box()->setChecked(true);
    // A low target changes the volume of the clipped track. The flat tops remain, so the problem
    // still has to be in the summary.
    d->target_entry()->setText(QStringLiteral("-24"));
    d->out_entry()->setText(out_dir());
    d->ok();
    ASSERT_TRUE(wait_until([&] { return d.isNull(); }, 5000));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(files_below(out_dir()),
              (QStringList{QStringLiteral("flac/本編/SEあり/01_はじめに.flac"), QStringLiteral("flac/本編/SEあり/02_耳かき.flac"),
                           QStringLiteral("flac/本編/SEなし/01_はじめに.flac"), QStringLiteral("flac/本編/SEなし/02_耳かき.flac")}));
    ASSERT_GE(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Question);
    const QStringList message = log.entries[0].text.split(QLatin1Char('\n'));
    // The heading is searched for, as sections before it may vary; the lines are then checked
    // relative to it.
    const qsizetype at = message.indexOf(QStringLiteral("次の問題は書き出しでは直らず、書き出したファイルにも残っています："));
    ASSERT_GE(at, 0) << log.entries[0].text.toStdString();
    EXPECT_EQ(message.value(at + 1), QStringLiteral("A1 音割れ：波形の頭が平らに切れているので、音量を下げても元には戻りません。"));
    EXPECT_TRUE(message.value(at + 2).startsWith(QStringLiteral("  本編/SEなし/02_耳かき.wav（音割れ ")))
        << message.value(at + 2).toStdString();
    // Directly after the one clipped track come the blank line and the closing question, so no
    // further track or rule was listed.
    EXPECT_EQ(message.mid(at + 3), (QStringList{QString(), QStringLiteral("フォルダを開きますか？")}))
        << log.entries[0].text.toStdString();
    EXPECT_EQ(test::tree_snapshot(t), t_before);
}
