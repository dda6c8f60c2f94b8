/*
 * Exercises the ffmpeg helpers with real child processes: finding a tool, running it, collecting
 * its output, stopping it, and reading a probe result. Many tests place a shell script named like
 * the tool in the ffmpeg subfolder of a temporary program folder, where find() looks before the
 * search path; the others run the real ffmpeg or ffprobe and need it installed. Tests that stop a
 * tool also check the elapsed time and then that no child process is left. The scripts and the
 * process check tie the tests to a Unix-like system with /proc.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include "base/errors.h"
#include "media/ffmpeg.h"
#include "test_support.h"
#include "tool_fixtures.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

// Polls for at most 20 × 50 ms, about one second, and then returns whether or not a child is left.
// The caller must therefore still check the list itself.
void wait_for_no_children() {
    // The killed child is reaped by the call itself; allow the kernel a moment
    // to drop its /proc entry.
    for (int i = 0; i < 20 && !child_processes().isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

TEST(FfmpegFind, ProgramFolderOrderAndSearchPath) {
    ProgramDirScope prog;
    const QString base = prog.path();
    // Converts to native separators because the results of find() are compared as plain strings.
    const auto tool = [&](const char* rel) { return QDir::toNativeSeparators(base + QLatin1Char('/') + QString::fromUtf8(rel)); };
    // Both the tools folder and the program folder hold ffprobe: the tools
    // folder wins.
    write_script(tool("ffmpeg/ffprobe"), "exit 0");
    write_script(tool("ffprobe"), "exit 0");
    EXPECT_EQ(ffmpeg::find(QStringLiteral("ffprobe")), tool("ffmpeg/ffprobe"));
    // A folder named like the tool never counts: the search goes on to the
    // program folder, then to the search path.
    QDir(base).mkpath(QStringLiteral("ffmpeg/ffplay"));
    write_script(tool("ffplay"), "exit 0");
    EXPECT_EQ(ffmpeg::find(QStringLiteral("ffplay")), tool("ffplay"));
    // Now both places inside the program folder hold only a folder of this name, since the tools
    // folder is itself called "ffmpeg". Neither may be taken for the program, so the result has to
    // come from the search path.
    QDir(base).mkpath(QStringLiteral("ffmpeg/ffmpeg"));
    const QString system_ffmpeg = ffmpeg::find(QStringLiteral("ffmpeg"));
    EXPECT_FALSE(system_ffmpeg.isEmpty());
    EXPECT_FALSE(system_ffmpeg.startsWith(QDir::toNativeSeparators(base)));

    // Nothing is cached: a tool placed while the program runs is found next time.
    EXPECT_TRUE(ffmpeg::find(QStringLiteral("sonaro-late-tool")).isEmpty());
    write_script(tool("ffmpeg/sonaro-late-tool"), "exit 0");
    EXPECT_EQ(ffmpeg::find(QStringLiteral("sonaro-late-tool")), tool("ffmpeg/sonaro-late-tool"));
}

TEST(FfmpegFind, NoToolsAnywhereEveryOperationRaisesFFmpegMissing) {
    ProgramDirScope prog;
    // With an empty search path and a bare program folder, a tool installed on the machine can't
    // be found either.
    PathScope path("");
    const QString expected =
        QStringLiteral("ffprobe が見つかりません。exe と同じ場所の ffmpeg フォルダに ffprobe.exe を置いてください。");
    EXPECT_TRUE(ffmpeg::find(QStringLiteral("ffprobe")).isEmpty());
    try {
        // FAIL() below is reached only when nothing is thrown, and the catch block then checks the
        // text as well as the type.
        ffmpeg::require(QStringLiteral("ffprobe"));
        FAIL() << "no FFmpegMissing";
    } catch (const FFmpegMissing& e) {
        EXPECT_EQ(e.message(), expected);
    }
    try {
        // The file doesn't exist either, but the missing tool must be reported, not an empty probe
        // result.
        ffmpeg::probe(QStringLiteral("/nonexistent.wav"));
        FAIL() << "no FFmpegMissing";
    } catch (const FFmpegMissing& e) {
        EXPECT_EQ(e.message(), expected);
    }
    EXPECT_THROW(ffmpeg::run(QStringLiteral("ffmpeg"), {}), FFmpegMissing);
    EXPECT_THROW(ffmpeg::run_cancellable(QStringLiteral("ffmpeg"), {}), FFmpegMissing);
    EXPECT_THROW(ffmpeg::popen(QStringLiteral("ffplay"), {}, ffmpeg::Pipes::None), FFmpegMissing);
}

TEST(FfmpegRun, ExitCodeTextsAndLineEnds) {
    ProgramDirScope prog;
    // Invalid UTF-8 (\377), CR LF, a lone CR, and an exit code of 1.
    write_script(prog.path() + QStringLiteral("/ffmpeg/ffmpeg"),
                 "printf 'a\\r\\nb\\rc\\377\\n'\n"
                 "printf 'e1\\r\\ne2 %s\\n' \"$2\" >&2\n"
                 "exit 1");
    // The script prints its second argument, so "two words" in the error text shows that an
    // argument with a space arrives in one piece.
    const auto r = ffmpeg::run(QStringLiteral("ffmpeg"), {QStringLiteral("x"), QStringLiteral("two words")});
    EXPECT_EQ(r.exit_code, 1);
    // CR LF and a lone CR both become LF, and the invalid byte turns into the replacement
    // character instead of ending the text.
    EXPECT_EQ(r.out, QStringLiteral("a\nb\nc\uFFFD\n"));
    EXPECT_EQ(r.err, QStringLiteral("e1\ne2 two words\n"));

    const auto c = ffmpeg::run_cancellable(QStringLiteral("ffmpeg"), {QStringLiteral("x"), QStringLiteral("y")});
    EXPECT_EQ(c.exit_code, 1);
    EXPECT_EQ(c.err, QStringLiteral("e1\r\ne2 y\n"));  // no line-end conversion here
}

TEST(FfmpegRun, BothOutputsDrainedAtOnce) {
    ProgramDirScope prog;
    // 2 MB on each output, stderr first: a runner that read only stdout
    // until its end would deadlock on the full error pipe.
    write_script(prog.path() + QStringLiteral("/ffmpeg/ffmpeg"),
                 "head -c 2000000 /dev/zero | tr '\\0' e >&2\n"
                 "head -c 2000000 /dev/zero | tr '\\0' o\n");
    // The time limit turns a deadlock into a failing test instead of a hanging one.
    const auto r = ffmpeg::run(QStringLiteral("ffmpeg"), {}, 30.0);
    EXPECT_EQ(r.exit_code, 0);
    // Standard output is kept whole, all 2,000,000 characters, since callers parse it; only the
    // error text is shortened.
    EXPECT_EQ(r.out, QString(2000000, QLatin1Char('o')));
    // Of the error text only the end is kept.
    EXPECT_GE(r.err.size(), ffmpeg::MAX_ERROR_BYTES);
    // The error text may grow to twice the limit before it is cut back. This text has no line
    // break to cut at, so the bound must hold without one.
    EXPECT_LE(r.err.size(), 2 * ffmpeg::MAX_ERROR_BYTES);
    EXPECT_EQ(r.err, QString(r.err.size(), QLatin1Char('e')));
    const auto c = ffmpeg::run_cancellable(QStringLiteral("ffmpeg"), {});
    EXPECT_GE(c.err.size(), ffmpeg::MAX_ERROR_BYTES);
    EXPECT_LE(c.err.size(), 2 * ffmpeg::MAX_ERROR_BYTES);
}

TEST(FfmpegRun, KeepTailCutsAtALineBreak) {
    QByteArray log;
    // Each call appends one line and trims the log if needed. The 1000 lines add up to 8890 bytes,
    // so with a limit of 100 the log is cut many times.
    for (int i = 0; i < 1000; ++i) ffmpeg::keep_tail(log, "line " + QByteArray::number(i) + "\n", 100);
    EXPECT_LE(log.size(), 200);
    // A cut in the middle of a line would leave a fragment such as "e 987" at the front.
    EXPECT_TRUE(log.startsWith("line ")) << log.constData();
    EXPECT_TRUE(log.endsWith("line 999\n")) << log.constData();
}

TEST(FfmpegRun, TimeoutKillsAndReaps) {
    ProgramDirScope prog;
    // exec replaces the shell with sleep, so the kill hits the sleeping process itself. Without it
    // the shell would die and sleep could live on as an orphan.
    write_script(prog.path() + QStringLiteral("/ffmpeg/ffmpeg"), "exec sleep 30");
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(ffmpeg::run(QStringLiteral("ffmpeg"), {}, 0.3), ToolTimeout);
    // Far below the 30 s of the sleep, so waiting for the tool to end by itself would fail here.
    EXPECT_LT(t.elapsed(), 5000);
    wait_for_no_children();
    // Killing alone is not enough: a child that nobody waits for stays in the process table as a
    // zombie.
    EXPECT_EQ(child_processes(), QStringList());
}

TEST(FfmpegRun, CancelKillsTheRunningTool) {
    // The real encoder on an endless source: only the cancel can end it.
    CancelEvent cancel;
    // The cancel has to come from a second thread because run_cancellable blocks this one until
    // the tool ends.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cancel.set();
    });
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(ffmpeg::run_cancellable(QStringLiteral("ffmpeg"),
                                         {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("anullsrc"), QStringLiteral("-f"), QStringLiteral("null"),
                                          QStringLiteral("-")},
                                         &cancel),
                 Cancelled);
    // EXPECT_THROW catches the exception, so the join is reached. Destroying a thread that is
    // still joinable would terminate the whole test program.
    setter.join();
    // Counts from before the start of the tool, so it includes the 500 ms until the cancel.
    EXPECT_LT(t.elapsed(), 3000);
    wait_for_no_children();
    EXPECT_EQ(child_processes(), QStringList());
}

TEST(FfmpegRun, ToolThatExitsByItselfIsNotCancelled) {
    ProgramDirScope prog;
    write_script(prog.path() + QStringLiteral("/ffmpeg/ffmpeg"), "echo done >&2; exit 3");
    CancelEvent cancel;
    cancel.set();  // set all along, but the tool never outlives a poll step
    std::optional<ffmpeg::CancellableResult> r;
    for (int i = 0; i < 3 && !r; ++i) {
        try {
            r = ffmpeg::run_cancellable(QStringLiteral("ffmpeg"), {}, &cancel);
        } catch (const Cancelled&) {
            // a very slow start can outlast a poll step; try again
        }
    }
    // Stops the test if all three tries were cancelled, since the result is read right after.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->err, QStringLiteral("done\n"));
}

TEST(FfmpegRun, ErrorPipeHeldByGrandchildDoesNotStall) {
    ProgramDirScope prog;
    // The background sleep inherits the error pipe and keeps it open after
    // the tool itself has exited.
    write_script(prog.path() + QStringLiteral("/ffmpeg/ffmpeg"), "echo early >&2\nsleep 8 &\nexit 0");
    QElapsedTimer t;
    t.start();
    const auto r = ffmpeg::run_cancellable(QStringLiteral("ffmpeg"), {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, QStringLiteral("early\n"));  // what had arrived is kept
    // Waiting for the end of the error pipe would take the full 8 s of the background sleep.
    // Staying under 4 s shows that the exit of the tool itself ends the call.
    EXPECT_LT(t.elapsed(), 4000);
}

// GoogleTest builds a new fixture for each test, so each one gets its own empty folder, which is
// removed with it.
class FfmpegProbe : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString at(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

TEST_F(FfmpegProbe, RealWavFile) {
    // 24000 frames at 48000 Hz make exactly 0.5 s, which a double holds exactly, so the duration
    // below can be compared with ==.
    write_wav(at("a.wav"), 48000, 2, 24000, sine(0.5, 440, 48000));
    const auto p = ffmpeg::probe(at("a.wav"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->stream.string_at(QStringLiteral("codec_type")), QStringLiteral("audio"));
    EXPECT_EQ(p->stream.string_at(QStringLiteral("codec_name")), QStringLiteral("pcm_s16le"));
    EXPECT_EQ(p->stream.find(QStringLiteral("channels"))->as_int(), 2);
    EXPECT_EQ(p->format.string_at(QStringLiteral("format_name")), QStringLiteral("wav"));
    EXPECT_EQ(p->format.string_at(QStringLiteral("duration")).toDouble(), 0.5);
}

TEST_F(FfmpegProbe, NotAudioGivesNoRecord) {
    write_file(at("text.wav"), "this is not a wave file\n");
    make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("color=c=blue:s=32x32:d=1"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), at("silent.mp4")});
    // All three cases return no value and don't throw: a file that is no media, a video without a
    // sound stream, and a path with no file. Only a missing tool or a timeout is raised as an
    // exception.
    EXPECT_FALSE(ffmpeg::probe(at("text.wav")));
    EXPECT_FALSE(ffmpeg::probe(at("silent.mp4")));
    EXPECT_FALSE(ffmpeg::probe(at("missing.wav")));
}

TEST_F(FfmpegProbe, AudioStreamAfterPictureStream) {
    // A file whose first stream is a picture and whose second is the sound.
    make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("color=c=red:s=16x16:d=0.04"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-map"),
                QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-c:v"),
                QStringLiteral("mjpeg"), QStringLiteral("-c:a"), QStringLiteral("flac"), at("cover.mkv")});
    const auto p = ffmpeg::probe(at("cover.mkv"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->stream.string_at(QStringLiteral("codec_type")), QStringLiteral("audio"));
    EXPECT_EQ(p->stream.string_at(QStringLiteral("codec_name")), QStringLiteral("flac"));
    // The stream keeps the index it has in the file. Picking the first stream without looking at
    // its type would give the mjpeg picture at index 0.
    EXPECT_EQ(p->stream.find(QStringLiteral("index"))->as_int(), 1);
    EXPECT_EQ(p->format.string_at(QStringLiteral("format_name")), QStringLiteral("matroska,webm"));
}

TEST_F(FfmpegProbe, StandInProberOutputs) {
    ProgramDirScope prog;
    const QString tool = prog.path() + QStringLiteral("/ffmpeg/ffprobe");
    struct Case {
        const char* name;
        QByteArray script;
        bool present;
    } cases[] = {
        {"bad json", "echo '{\"streams\": ['", false},
        {"no streams key", "echo '{\"format\": {}}'", false},
        {"no format", "echo '{\"streams\": [{\"codec_type\": \"audio\", \"index\": 0}]}'", true},
        {"non-zero exit with json", "echo '{\"streams\": [{\"codec_type\": \"audio\"}]}'; exit 1", false},
        {"arguments in order", "[ \"$*\" = '-v error -print_format json -show_format -show_streams /x y.wav' ] || exit 9\n"
                               "echo '{\"streams\": [{\"codec_type\": \"audio\"}]}'", true},
    };
    // The path is never opened, since each script answers without reading it. Writing the script
    // anew in each round works because find() looks the tool up every time.
    for (const Case& c : cases) {
        write_script(tool, c.script);
        const auto p = ffmpeg::probe(QStringLiteral("/x y.wav"));
        EXPECT_EQ(p.has_value(), c.present) << c.name;
        if (p) {
            // A reply without a "format" key still gives an empty object, so callers can look up
            // fields without checking for its presence first.
            EXPECT_EQ(p->format, Json::object()) << c.name;
        }
    }
}

TEST_F(FfmpegProbe, TimeLimit) {
    ProgramDirScope prog;
    // Shortens the time limit for probing to 0.4 s, so the test needn't sit through the normal
    // one.
    ProbeTimeoutScope limit(0.4);
    write_script(prog.path() + QStringLiteral("/ffmpeg/ffprobe"), "exec sleep 30");
    QElapsedTimer t;
    t.start();
    // A timeout is raised and not folded into "no record", so callers can tell a stuck tool from a
    // file without sound.
    EXPECT_THROW(ffmpeg::probe(at("a.wav")), ToolTimeout);
    EXPECT_LT(t.elapsed(), 5000);
    wait_for_no_children();
    EXPECT_EQ(child_processes(), QStringList());
}
