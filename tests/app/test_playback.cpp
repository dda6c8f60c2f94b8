// The excerpt that the window cuts for the system's player when there is no
// ffplay: a file of ours in the shared temporary folder, written as every
// output is, so that nothing planted at its name receives it.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "desktop/open_files.h"
#include "desktop/playback.h"
#include "media/ffmpeg.h"
#include "test_support.h"

using namespace sonaro;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// Tools found through a folder of their own that has no ffplay, and the
// temporary folder pointed at a test folder, for one test.
class CutOnlyScope {
public:
    CutOnlyScope() : path_(qgetenv("PATH")), tmpdir_(qgetenv("TMPDIR")) {
        for (const char* tool : {"ffmpeg", "ffprobe"}) {
            const QString real = ffmpeg::find(s(tool));
            if (real.isEmpty() || !QFile::link(real, bin_.filePath(s(tool))))
                test::fixture_failed(std::string("cannot offer ") + tool);
        }
        qputenv("PATH", QFile::encodeName(bin_.path()));
        qputenv("TMPDIR", QFile::encodeName(temp_.path()));
    }
    ~CutOnlyScope() {
        qputenv("PATH", path_);
        qputenv("TMPDIR", tmpdir_);
        desktop::set_open_handler({});
    }
    QString temp() const { return temp_.path(); }

private:
    test::ProgramDirScope program_;
    QTemporaryDir bin_, temp_;
    QByteArray path_, tmpdir_;
};

}  // namespace

#ifndef _WIN32
TEST(Preview, TheCutNeverGoesThroughALinkAtItsName) {
    QTemporaryDir tmp;
    const QString wav = tmp.filePath(s("声.wav"));
    test::write_wav(wav, 48000, 2, 3 * 48000, test::sine(0.3, 440, 48000));
    const QString outside = tmp.filePath(s("secret.txt"));
    test::write_file(outside, "not a preview");
    // The track's folder, as a work folder, is only read.
    const QStringList work_before = test::tree_snapshot(tmp.path());

    for (const bool planted : {true, false}) {
        SCOPED_TRACE(planted ? "a link at the preview's name" : "nothing there");
        const CutOnlyScope scope;
        ASSERT_EQ(QDir::toNativeSeparators(QFileInfo(gui::preview_path()).absolutePath()),
                  QDir::toNativeSeparators(scope.temp()));
        if (planted) {
            ASSERT_TRUE(QFile::link(outside, gui::preview_path()));
        }
        QStringList opened;
        desktop::set_open_handler([&](const QString& path, bool) {
            opened << path;
            return true;
        });
        gui::Player player;
        const gui::Player::Outcome outcome = player.play(wav, 1.0, 1.0);
        if (planted) {
            EXPECT_EQ(outcome, gui::Player::Outcome::Failed);
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_TRUE(QFileInfo(gui::preview_path()).isSymLink());
        } else {
            ASSERT_EQ(outcome, gui::Player::Outcome::HandedOver);
            EXPECT_EQ(opened, QStringList{gui::preview_path()});
            EXPECT_FALSE(QFileInfo(gui::preview_path()).isSymLink());
            QProcess probe;
            probe.start(ffmpeg::find(s("ffprobe")), {s("-v"), s("error"), s("-show_entries"), s("format=duration"),
                                                      s("-of"), s("default=nw=1:nk=1"), gui::preview_path()});
            ASSERT_TRUE(probe.waitForFinished(30000));
            EXPECT_NEAR(QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(), 1.0, 0.05);
        }
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("not a preview"));
        EXPECT_EQ(test::tree_snapshot(tmp.path()), work_before);
        // No temporary file of the writer is left in the shared folder.
        EXPECT_TRUE(QDir(scope.temp()).entryList({s("*.part")}, QDir::Files | QDir::NoSymLinks).isEmpty());
    }
}
#endif
