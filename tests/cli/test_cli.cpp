// sonaro-cli run as a user runs it: the built program on generated folders.

#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <map>

#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#endif

#include "cli_support.h"
#include "core/tool_fixtures.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

// One copy of the program for the whole file: copying it per test would
// only cost time, and these tests write no settings.
CliRun run_cli(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               const QString& out_file = QString()) {
    // All runs through here share this program folder. A test that puts scripts or tools beside
    // the program needs a CliProgram of its own, or it would change the runs that follow.
    static const CliProgram program;
    return program.run(args, env, out_file);
}

// Terminal columns, East Asian wide characters counting two.
int columns(const QString& s) {
    // Counts code points, not UTF-16 units, so a character outside the basic plane is not counted
    // twice. For example "形式" gives 4 and "a.wav" gives 5; half-width katakana, above U+FF60,
    // count one.
    int w = 0;
    for (char32_t c : s.toUcs4()) w += (c >= 0x1100 && (c <= 0x115F || (c >= 0x2E80 && c <= 0xA4CF) ||
                                                        (c >= 0xFF00 && c <= 0xFF60))) ? 2 : 1;
    return w;
}

// The folders are built once and shared by the tests of this suite, so a test must not change
// them. Their contents decide the exit codes below: both 作品 and second hold something that check
// reports as an error.
class CliCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        const QString w = dir_->filePath(QStringLiteral("作品"));
        // 96000 frames at 48000 Hz are 2 seconds, at half of full scale. The duration, peak and
        // block counts expected below follow from these numbers.
        write_wav(w + QStringLiteral("/a.wav"), 48000, 2, 96000, sine(0.5, 1000, 48000));
        // A second of pure silence, whose levels have no finite value in decibels.
        write_wav(w + QStringLiteral("/sub/silent.wav"), 8000, 1, 8000, [](long long, int) { return 0.0; });
        // Has the extension of audio but not the contents. It makes a check of 作品 end with code 1.
        write_file(w + QStringLiteral("/text.wav"), "not audio\n");
        write_file(w + QStringLiteral("/readme.txt"), "hello\n");
        // 4000 frames at 8000 Hz are half a second, which is short enough to be reported as an
        // error.
        write_wav(dir_->filePath(QStringLiteral("second/b.wav")), 8000, 1, 4000, sine(0.25, 440, 8000));
    }
    static void TearDownTestSuite() { delete dir_; }
    static QString work() { return dir_->filePath(QStringLiteral("作品")); }
    static QString second() { return dir_->filePath(QStringLiteral("second")); }
    // A pointer, so that the folder is made and removed with the suite and not when static objects
    // are set up and torn down.
    static QTemporaryDir* dir_;
};
QTemporaryDir* CliCheck::dir_ = nullptr;

// The table and the JSON records must both give this exact text.
const QString NOT_AUDIO =
    QStringLiteral("音声として認識できません。壊れているか、拡張子だけ音声の別のファイルです。");

}  // namespace

TEST_F(CliCheck, UsageErrorsExitWithTwo) {
    // "環境" is only the beginning of the preset 環境音: a name has to be given in full.
    const QStringList cases[] = {
        {},
        {QStringLiteral("check")},
        {QStringLiteral("verify"), work()},
        {QStringLiteral("check"), QStringLiteral("--bogus"), work()},
        {QStringLiteral("check"), QStringLiteral("--blocks"), work()},  // only with --json
        {QStringLiteral("check"), QStringLiteral("--yes"), work()},     // only with --report
        {QStringLiteral("check"), work(), QStringLiteral("--preset")},  // no name
        {QStringLiteral("check"), QStringLiteral("--preset"), QStringLiteral("ASMR"), work()},
        {QStringLiteral("check"), QStringLiteral("--preset=環境"), work()},
    };
    for (const QStringList& args : cases) {
        const CliRun r = run_cli(args);
        EXPECT_EQ(r.code, 2) << args.join(QLatin1Char(' ')).toStdString();
        // A refused check shows its own usage line; no or an unknown command the overview.
        const bool check = args.value(0) == QLatin1String("check");
        EXPECT_TRUE(r.err.contains(check ? QStringLiteral("\n使い方: sonaro-cli check") : QStringLiteral("\n  export ")))
            << r.err.toStdString();
        // Usage errors go to standard error alone, so a script reading standard output gets
        // nothing it could take for a result.
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST_F(CliCheck, UnknownPresetListsTheValidNames) {
    const CliRun r = run_cli({QStringLiteral("check"), QStringLiteral("--preset"), QStringLiteral("ASMR"), work()});
    ASSERT_EQ(r.code, 2);
    // The names must be in the first line, with the error itself. Finding them in the usage text
    // that follows would not count.
    const QString first = r.err.section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(first.contains(QStringLiteral("ASMR"))) << first.toStdString();
    for (const char* name : {"ASMR（耳元）", "ボイスドラマ", "環境音"})
        EXPECT_TRUE(first.contains(QString::fromUtf8(name))) << first.toStdString();
}

TEST_F(CliCheck, HelpPrintsTheUsageAndSucceeds) {
    // Where a folder is given along with the option, help wins: checking 作品 would have ended with
    // 1, not 0.
    const struct {
        QStringList args;
        const char* starts;
    } cases[] = {
        {{QStringLiteral("--help")}, "使い方: sonaro-cli コマンド"},
        {{QStringLiteral("-h")}, "使い方: sonaro-cli コマンド"},
        {{QStringLiteral("help")}, "使い方: sonaro-cli コマンド"},
        {{QStringLiteral("check"), QStringLiteral("--help")}, "使い方: sonaro-cli check"},
        {{QStringLiteral("check"), QStringLiteral("-h"), work()}, "使い方: sonaro-cli check"},
        {{QStringLiteral("export"), QStringLiteral("--help")}, "使い方: sonaro-cli export"},
        {{QStringLiteral("trial"), work(), QStringLiteral("--help")}, "使い方: sonaro-cli trial"},
        {{QStringLiteral("zip"), QStringLiteral("-h")}, "使い方: sonaro-cli zip"},
        {{QStringLiteral("--version")}, "ソナロ "},
    };
    for (const auto& c : cases) {
        const CliRun r = run_cli(c.args);
        const std::string shown = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.code, 0) << shown;
        EXPECT_TRUE(r.out.startsWith(QString::fromUtf8(c.starts))) << shown << "\n" << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << shown << "\n" << r.err.toStdString();
    }
    // The overview names every command.
    const CliRun r = run_cli({QStringLiteral("--help")});
    // Looks for a line that starts with two blanks and the command, so a mention in running text
    // is not enough.
    for (const char* command : {"check", "export", "trial", "zip"})
        EXPECT_TRUE(r.out.contains(QStringLiteral("\n  ") + QLatin1String(command) + QLatin1Char(' '))) << command;
    EXPECT_TRUE(run_cli({QStringLiteral("--version")}).out.contains(QStringLiteral("GPL-3.0-or-later")));
    // "--help" after "--" is a folder name, not a request for help.
    EXPECT_EQ(run_cli({QStringLiteral("zip"), QStringLiteral("--"), QStringLiteral("--help")}).code, 2);
}

TEST_F(CliCheck, PathsAreTakenAsFoldersOnceAndMissingOnesSkipped) {
    const QString missing = dir_->filePath(QStringLiteral("nothing here"));
    // A file stands for its folder; the same folder given again, through
    // another spelling, is checked once; a path naming nothing is reported
    // and the rest are still checked.
    CliRun r = run_cli({QStringLiteral("check"), work() + QStringLiteral("/a.wav"), missing, work(),
                        second() + QStringLiteral("/../作品/"), second()});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();  // 作品 has an unreadable file
    // The line break is part of the search, so a longer name that begins the same would not be
    // counted.
    EXPECT_EQ(r.out.count(QStringLiteral("作品：作品\n")), 1) << r.out.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("作品：second\n")), 1);
    // The whole of standard error is compared, so the missing path is reported once and nothing
    // else is written there.
    EXPECT_EQ(r.err, QStringLiteral("sonaro-cli: 見つかりません：") + QDir::toNativeSeparators(missing) +
                         QLatin1Char('\n'));

    // Nothing left to check: a usage error.
    r = run_cli({QStringLiteral("check"), missing});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QDir::toNativeSeparators(missing))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

TEST_F(CliCheck, MissingToolsExitWithTwo) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With an empty search path the tools cannot be found there, and this copy of the program has
    // no ffmpeg folder beside it either.
    env.insert(QStringLiteral("PATH"), QString());
    const CliRun r = run_cli({QStringLiteral("check"), work()}, env);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("ffprobe が見つかりません。exe と同じ場所の ffmpeg フォルダに ffprobe.exe を置いてください。")))
        << r.err.toStdString();
}

TEST_F(CliCheck, AFailedWriteToStandardOutputIsAnError) {
#ifdef __linux__
    // Each write to /dev/full fails as if the disk were full. The code must be 3, since the 1 that
    // this check normally gives would hide that the output was lost.
    for (const bool json : {false, true}) {
        QStringList args{QStringLiteral("check"), work()};
        // Goes in after the command, where options are expected.
        if (json) args.insert(1, QStringLiteral("--json"));
        const CliRun r = run_cli(args, QProcessEnvironment::systemEnvironment(), QStringLiteral("/dev/full"));
        EXPECT_EQ(r.code, 3) << json;
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("sonaro-cli: 標準出力に書き込めませんでした："))) << r.err.toStdString();
    }
    const CliRun r = run_cli({QStringLiteral("--help")}, QProcessEnvironment::systemEnvironment(),
                             QStringLiteral("/dev/full"));
    // Help normally ends with 0, so it too has to notice that its text did not get out.
    EXPECT_EQ(r.code, 3);
#else
    GTEST_SKIP() << "needs /dev/full";
#endif
}

TEST(CliNames, ControlCharactersInNamesAreShownEscaped) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names cannot hold control characters";
#else
    QTemporaryDir dir;
    const QString w = dir.filePath(QStringLiteral("作品"));
    // One name retitles a terminal, the other forges a counts line.
    const QString retitle = QStringLiteral("esc\x1b]0;pwned\x07.wav");
    // The line break puts the middle of the name on a line of its own, where it looks like the
    // counts at the end of a report.
    const QString forged = QStringLiteral("a\nエラー 0 件、警告 0 件、情報 0 件\n.wav");
    write_wav(w + QLatin1Char('/') + retitle, 8000, 1, 4000, sine(0.25, 440, 8000));
    write_wav(w + QLatin1Char('/') + forged, 8000, 1, 4000, sine(0.25, 440, 8000));
    const CliRun r = run_cli({QStringLiteral("check"), w});
    ASSERT_EQ(r.code, 1) << r.err.toStdString();  // the tracks are too short: errors
    // The line break cannot be looked for in this way, as the report is full of its own. The loop
    // over the lines below covers that name.
    for (const char16_t c : {u'\x1b', u'\x07'}) EXPECT_FALSE(r.out.contains(QChar(c)));
    EXPECT_TRUE(r.out.contains(QStringLiteral("esc\\x1b]0;pwned\\x07.wav"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("a\\x0aエラー 0 件")));
    for (const QString& line : r.out.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QStringLiteral("エラー 0 件"))) << line.toStdString();

    // JSON keeps the names exact; its escapes are its own.
    const CliRun j = run_cli({QStringLiteral("check"), QStringLiteral("--json"), w});
    const auto doc = Json::parse(j.out.toUtf8());
    ASSERT_TRUE(doc);
    QStringList rels;
    for (const Json& a : at(at(*doc, "works").as_array()[0], "audio").as_array()) rels << at(a, "rel").as_string();
    // Both names come back from the parser exactly as they are on disk, control characters
    // included.
    EXPECT_TRUE(rels.contains(retitle) && rels.contains(forged));
#endif
}

TEST_F(CliCheck, TableShowsEveryFileAligned) {
    const CliRun r = run_cli({QStringLiteral("check"), work()});
    ASSERT_EQ(r.code, 1) << r.err.toStdString();  // text.wav cannot be read: an error
    EXPECT_TRUE(r.err.isEmpty()) << "no progress bar without a terminal: " << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    EXPECT_TRUE(r.out.contains(QStringLiteral("作品：作品")));
    EXPECT_TRUE(r.out.contains(NOT_AUDIO));

    // The rows are found by how they begin, so the test does not depend on their order or on what
    // else is printed.
    QString head, a, silent;
    for (const QString& l : lines) {
        if (l.startsWith(QStringLiteral("ファイル"))) head = l;
        if (l.startsWith(QStringLiteral("a.wav"))) a = l;
        if (l.startsWith(QStringLiteral("sub/silent.wav"))) silent = l;
    }
    ASSERT_FALSE(head.isEmpty());
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(silent.isEmpty());
    EXPECT_TRUE(a.contains(QStringLiteral("0:02")));
    // 20 · log10(0.5) is −6.02. The sign is the real minus sign, not a hyphen, in this row and in
    // the one for silence.
    EXPECT_TRUE(a.contains(QStringLiteral("−6.0 dBFS"))) << a.toStdString();  // peak of a 0.5 sine
    EXPECT_TRUE(a.contains(QStringLiteral(" +0.0 "))) << a.toStdString();       // balanced, signed as in the window
    EXPECT_TRUE(silent.contains(QStringLiteral("−∞"))) << silent.toStdString();
    // The format column starts at the same terminal column in the heading
    // (with its wide characters) and in the rows.
    const int col = columns(head.left(head.indexOf(QStringLiteral("形式"))));
    // Measures the text before the format in terminal columns. Comparing character counts would
    // fail, because the heading has wide characters and these rows do not.
    EXPECT_EQ(columns(a.left(a.indexOf(QStringLiteral("WAV")))), col);
    EXPECT_EQ(columns(silent.left(silent.indexOf(QStringLiteral("WAV")))), col);
    // Padding belongs between the columns; after the last one it would only leave blanks at the
    // end of the line.
    for (const QString& l : lines) EXPECT_FALSE(l.endsWith(QLatin1Char(' '))) << l.toStdString();
}

TEST_F(CliCheck, JsonRecordsWithNullForNonFinite) {
    CliRun r = run_cli({QStringLiteral("check"), QStringLiteral("--json"), work(), second()});
    ASSERT_EQ(r.code, 1) << r.err.toStdString();
    const auto doc = Json::parse(r.out.toUtf8());
    ASSERT_TRUE(doc);
    // JSON has no way to write these values, so a single one would make the output unreadable to
    // other parsers.
    EXPECT_FALSE(r.out.contains(QStringLiteral("Infinity")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("NaN")));
    const Json::Array& works = at(*doc, "works").as_array();
    ASSERT_EQ(works.size(), 2u);
    const Json& w = works[0];
    EXPECT_EQ(at(w, "name").as_string(), QStringLiteral("作品"));
    EXPECT_TRUE(at(w, "analyzed").as_bool());
    // Just readme.txt. The unreadable text.wav counts as audio because of its extension, which is
    // why three audio records follow.
    EXPECT_EQ(at(w, "others").as_array().size(), 1u);

    const Json::Array& audio = at(w, "audio").as_array();
    ASSERT_EQ(audio.size(), 3u);
    // Looked up by path, so the order of the records does not matter. The pointers lead into
    // `doc`, which must outlive the map.
    std::map<QString, const Json*> by_rel;
    for (const Json& f : audio) by_rel[at(f, "rel").as_string()] = &f;
    // Checked before use because operator[] would add a null pointer for a missing name, and that
    // is dereferenced below.
    ASSERT_TRUE(by_rel.count(QStringLiteral("a.wav")) && by_rel.count(QStringLiteral("sub/silent.wav")) &&
                by_rel.count(QStringLiteral("text.wav")));

    const Json& a = *by_rel[QStringLiteral("a.wav")];
    EXPECT_EQ(at(a, "codec").as_string(), QStringLiteral("pcm_s16le"));
    EXPECT_EQ(at(a, "sample_rate").as_int(), 48000);
    EXPECT_DOUBLE_EQ(at(a, "duration").as_number(), 2.0);
    const Json& as = at(a, "stats");
    EXPECT_EQ(at(as, "channels").as_int(), 2);
    // 2 seconds in blocks of 0.1 second. Without --blocks only their number is given, and the
    // levels themselves are left out.
    EXPECT_EQ(at(as, "block_db_count").as_int(), 20);
    EXPECT_FALSE(as.find(QStringLiteral("block_db")));
    EXPECT_NEAR(at(as, "ch_peak_db").as_array()[0].as_number(), -6.02, 0.01);
    // Both channels carry the same sine, so they agree completely.
    EXPECT_NEAR(at(as, "corr").as_number(), 1.0, 1e-6);

    const Json& ss = at(*by_rel[QStringLiteral("sub/silent.wav")], "stats");
    // Silence has no finite level, so these fields are present but null. The file is also mono,
    // which leaves no second channel to correlate with.
    EXPECT_TRUE(at(ss, "lufs").is_null());
    EXPECT_TRUE(at(ss, "head_db").is_null());
    EXPECT_TRUE(at(ss, "ch_rms_db").as_array()[0].is_null());
    EXPECT_TRUE(at(ss, "corr").is_null());

    const Json& t = *by_rel[QStringLiteral("text.wav")];
    // A file that cannot be read keeps its record, with the reason in place of the measurements.
    EXPECT_EQ(at(t, "error").as_string(), NOT_AUDIO);
    EXPECT_TRUE(at(t, "stats").is_null());

    r = run_cli({QStringLiteral("check"), QStringLiteral("--json"), QStringLiteral("--blocks"), second()});
    ASSERT_EQ(r.code, 1) << r.err.toStdString();  // b.wav is shorter than a second
    const auto blocks = Json::parse(r.out.toUtf8());
    ASSERT_TRUE(blocks);
    const Json& bs = at(at(*blocks, "works").as_array()[0], "audio").as_array()[0];
    const Json::Array& levels = at(at(bs, "stats"), "block_db").as_array();
    ASSERT_EQ(levels.size(), 5u);  // 0.5 s
    // The mean square is 0.25² / 2 = 0.03125, and 10 · log10 of that is −15.05. At 440 Hz each
    // block holds 44 whole cycles, so the level does not depend on where the block starts.
    EXPECT_NEAR(levels[0].as_number(), -15.05, 0.1);  // mean square of a 0.25 sine
}

TEST(CliSignals, ASignalStopsEveryToolAndExitsWith128PlusItsNumber) {
#ifndef __linux__
    GTEST_SKIP() << "reads /proc and sends POSIX signals";
#else
    // Orphans of sonaro-cli become children of this test, where
    // child_processes finds them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QTemporaryDir dir;
    const QString w = dir.filePath(QStringLiteral("作品"));
    for (const char* name : {"01.wav", "02.wav"})
        write_wav(w + QLatin1Char('/') + QString::fromUtf8(name), 8000, 1, 8000, sine(0.25, 440, 8000));
    // A program folder of its own, because the scripts below are placed beside the program.
    const CliProgram program;
    const QString tools = program.dir() + QStringLiteral("/ffmpeg/");
    const QByteArray real_ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe")).toUtf8();
    const QByteArray real_ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).toUtf8();
    // The scripts are built from these paths, so a missing tool must stop the test here and not
    // appear later as a failed run.
    ASSERT_FALSE(real_ffprobe.isEmpty() || real_ffmpeg.isEmpty());

    const QByteArray probe_real = "exec " + real_ffprobe + " \"$@\"";
    const QByteArray decode_real = "exec " + real_ffmpeg + " \"$@\"";
    const struct {
        const char* phase;
        QByteArray ffprobe, ffmpeg;  // the tool that hangs becomes `sleep`
        int sig;
        QByteArray worker;  // a measuring worker beside the program, when set
    } cases[] = {
        {"probing", "exec sleep 300", decode_real, SIGINT, {}},
        {"probing", "exec sleep 300", decode_real, SIGTERM, {}},
        {"measuring", probe_real, "exec sleep 300", SIGINT, {}},
        {"measuring", probe_real, "exec sleep 300", SIGHUP, {}},
        {"in the worker", probe_real, decode_real, SIGINT, "exec sleep 300"},
        {"in the worker", probe_real, decode_real, SIGTERM, "exec sleep 300"},
    };
    for (const auto& c : cases) {
        write_script(tools + QStringLiteral("ffprobe"), c.ffprobe);
        write_script(tools + QStringLiteral("ffmpeg"), c.ffmpeg);
        const QString worker = program.dir() + QStringLiteral("/sonaro-measure");
        // Clears the worker of the round before, so that a case without one runs with none beside
        // the program.
        QFile::remove(worker);
        if (!c.worker.isEmpty()) write_script(worker, c.worker);
        QProcess p;
        program.start(p, {QStringLiteral("check"), w});
        QElapsedTimer waited;
        waited.start();
        // The signal must arrive while the tool is running, so this waits for the sleeping process
        // to appear instead of for a fixed time.
        while (!child_processes(p.processId()).contains(QStringLiteral("sleep")) && waited.elapsed() < 30000)
            QThread::msleep(20);
        ASSERT_TRUE(child_processes(p.processId()).contains(QStringLiteral("sleep"))) << c.phase << " never started";
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), c.sig), 0);
        // Ten seconds is far less than the 300 of the sleep, so the run cannot have ended because
        // the tool finished by itself.
        ASSERT_TRUE(p.waitForFinished(10000)) << c.phase;
        const CliRun r = CliProgram::finished(p);
        // For example 130 for SIGINT (2) and 143 for SIGTERM (15). finished() gives -1 for a
        // process killed by a signal, so these codes show that the program caught it and exited on
        // its own.
        EXPECT_EQ(r.code, 128 + c.sig) << c.phase << " " << c.sig << " " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("中止しました"))) << r.err.toStdString();
        // A tool that outlived the program would now be a child of this test and appear in the
        // list.
        EXPECT_EQ(child_processes(0, 3000), QStringList()) << c.phase << " " << c.sig;
    }
#endif
}

TEST_F(CliCheck, FFmpegMeterOptionGivesTheSameRecords) {
#ifdef _WIN32
    GTEST_SKIP() << "the logging stand-in for ffmpeg is a shell script";
#else
    // A stand-in on the search path logs each command line and runs the
    // real ffmpeg, to show which pipeline measured.
    QTemporaryDir tools;
    const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString probe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    ASSERT_FALSE(real.isEmpty() || probe.isEmpty());
    const QString log = tools.filePath(QStringLiteral("calls.log"));
    // Writes the arguments of each call as one line, then becomes the real ffmpeg, so the results
    // are genuine.
    write_script(tools.filePath(QStringLiteral("ffmpeg")),
                 "echo \"$*\" >> '" + log.toUtf8() + "'\nexec '" + real.toUtf8() + "' \"$@\"");
    // The search path below holds this folder alone, so ffprobe has to be reachable from it too.
    ASSERT_TRUE(QFile::link(probe, tools.filePath(QStringLiteral("ffprobe"))));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), tools.path());
    // A log that does not exist reads as empty, so a run that never started ffmpeg is no error
    // here.
    const auto read_bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    const CliRun own = run_cli({QStringLiteral("check"), QStringLiteral("--json"), work()}, env);
    const QString own_calls = QString::fromUtf8(read_bytes(log));
    // The script appends, so the log is removed between the runs; otherwise the second would
    // include the calls of the first.
    QFile::remove(log);
    const CliRun old =
        run_cli({QStringLiteral("check"), QStringLiteral("--json"), QStringLiteral("--ffmpeg-meter"), work()}, env);
    const QString old_calls = QString::fromUtf8(read_bytes(log));
    ASSERT_EQ(own.code, 1) << own.err.toStdString();
    ASSERT_EQ(old.code, 1) << old.err.toStdString();
    // ebur128 is ffmpeg's loudness filter. Its name in the calls tells whether ffmpeg did the
    // measuring, and that must change with the option.
    EXPECT_FALSE(own_calls.contains(QStringLiteral("ebur128"))) << own_calls.toStdString();
    EXPECT_TRUE(old_calls.contains(QStringLiteral("ebur128"))) << old_calls.toStdString();
    // Compared as text, so both ways of measuring must agree to the last digit printed.
    EXPECT_EQ(own.out, old.out);
    // Not merely equally absent: a.wav has a loudness and a true peak.
    const auto doc = Json::parse(own.out.toUtf8());
    ASSERT_TRUE(doc);
    bool found = false;
    for (const Json& f : at(at(*doc, "works").as_array()[0], "audio").as_array()) {
        if (at(f, "rel").as_string() != QStringLiteral("a.wav")) continue;
        found = true;
        EXPECT_TRUE(at(at(f, "stats"), "lufs").is_number());
        EXPECT_TRUE(at(at(f, "stats"), "true_peak").is_number());
    }
    // Without this, a list that lacked a.wav would pass, as the checks in the loop would never
    // run.
    EXPECT_TRUE(found);
#endif
}
