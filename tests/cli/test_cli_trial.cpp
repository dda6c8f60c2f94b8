// `sonaro-cli trial` end to end on a small generated work: the excerpts it
// writes (measured with ffprobe), its defaults from the settings file, its
// refusals before anything is written, recorded failures and cancellation.

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

#include "base/cancel.h"
#include "cli_support.h"
#include "core/tool_fixtures.h"
#include "trial_command.h"
#include "trial_prepare.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// Two versions; the first in natural order is the one a trial takes by
// default.
//   1_main/01_a.wav   5 s stereo
//   1_main/02_b.wav   4 s mono
//   2_bonus/x.wav     3 s stereo
void make_work(const QString& w) {
    constexpr int SR = 8000;
    write_wav(w + s("/1_main/01_a.wav"), SR, 2, 5 * SR, sine(0.1, 440, SR));
    write_wav(w + s("/1_main/02_b.wav"), SR, 1, 4 * SR, sine(0.1, 330, SR));
    write_wav(w + s("/2_bonus/x.wav"), SR, 2, 3 * SR, sine(0.1, 550, SR));
}

double duration_of(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=duration"), QStringLiteral("-of"),
                                        QStringLiteral("default=nw=1:nk=1"), path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble();
}

QStringList files_below(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QFileInfo(it.next()).fileName();
    out.sort();
    return out;
}

class CliTrial : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        work = tmp.filePath(s("作品"));
        out = tmp.filePath(s("出力"));
        make_work(work);
        before = tree_snapshot(work);
    }
    void TearDown() override { EXPECT_EQ(tree_snapshot(work), before) << "the work folder was written"; }

    CliRun trial(const QStringList& args) const { return cli.run(QStringList{QStringLiteral("trial"), work} + args); }

    QTemporaryDir tmp;
    CliProgram cli;
    QString work, out;
    QStringList before;
};

TEST_F(CliTrial, MakesHeadExcerptsOfTheFirstVersionAndAsksBeforeOverwriting) {
    const CliRun r = trial({QStringLiteral("--out"), out, QStringLiteral("--head"), QStringLiteral("3"),
                            QStringLiteral("--watermark"), QStringLiteral("beep"), QStringLiteral("--every"),
                            QStringLiteral("5"), QStringLiteral("--kbps"), QStringLiteral("128")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString a = QDir(out).filePath(s("01_a_体験版.mp3"));
    const QString b = QDir(out).filePath(s("02_b_体験版.mp3"));
    EXPECT_EQ(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), (QStringList{a, b}));
    EXPECT_EQ(files_below(out), (QStringList{s("01_a_体験版.mp3"), s("02_b_体験版.mp3")}));
    EXPECT_NEAR(duration_of(a), 3.0, 0.05);
    EXPECT_NEAR(duration_of(b), 3.0, 0.05);

    // Again: the existing outputs are listed and nothing is touched.
    const QStringList made = tree_snapshot(out);
    const CliRun again = trial({QStringLiteral("--out"), out, QStringLiteral("--head"), QStringLiteral("2")});
    EXPECT_EQ(again.code, 2);
    EXPECT_TRUE(again.err.contains(a)) << again.err.toStdString();
    EXPECT_TRUE(again.out.isEmpty());
    EXPECT_EQ(tree_snapshot(out), made);

    // With --yes they are replaced; --whole and --source pick the rest. The
    // digest takes 3 s of each: 3 x 3 - 2 x 1 = 7 s.
    const CliRun forced = trial({QStringLiteral("--out"), out, QStringLiteral("--whole"), QStringLiteral("--source"),
                                 QStringLiteral("1_main"), QStringLiteral("--source"), QStringLiteral("2_bonus"),
                                 QStringLiteral("--digest"), QStringLiteral("--digest-part"), QStringLiteral("3"),
                                 QStringLiteral("--yes")});
    ASSERT_EQ(forced.code, 0) << forced.err.toStdString();
    EXPECT_NEAR(duration_of(a), 5.0, 0.05);
    EXPECT_NEAR(duration_of(b), 4.0, 0.05);
    EXPECT_NEAR(duration_of(QDir(out).filePath(s("x_体験版.mp3"))), 3.0, 0.05);
    const QStringList digests = QDir(out).entryList({s("*_試聴ダイジェスト.mp3")}, QDir::Files);
    ASSERT_EQ(digests.size(), 1);
    EXPECT_NEAR(duration_of(QDir(out).filePath(digests[0])), 7.0, 0.05);
}

// By default an excerpt is half its track; a track too short for a second
// of it is left out with a line that says so, as the window leaves its row
// unticked, while an excerpt asked for that short is refused.
TEST_F(CliTrial, ATrackTooShortForTheDefaultExcerptIsLeftOutAndNamed) {
    constexpr int SR = 8000;
    const QString voices = tmp.filePath(s("ボイス集"));
    write_wav(voices + s("/01_長い.wav"), SR, 2, 6 * SR, sine(0.1, 440, SR));
    write_wav(voices + s("/02_短い.wav"), SR, 2, 4 * SR / 5, sine(0.1, 330, SR));
    const QStringList voices_before = tree_snapshot(voices);
    const CliRun r = cli.run({QStringLiteral("trial"), voices, QStringLiteral("--out"), out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(files_below(out), QStringList{s("01_長い_体験版.mp3")});
    EXPECT_NEAR(duration_of(QDir(out).filePath(s("01_長い_体験版.mp3"))), 3.0, 0.05);
    EXPECT_TRUE(r.err.contains(s("短すぎるため体験版にしません：02_短い.wav"))) << r.err.toStdString();
    // Standard output stays the files made; what each reached goes beside
    // the other notes.
    EXPECT_EQ(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), QStringList{QDir(out).filePath(s("01_長い_体験版.mp3"))});
    EXPECT_TRUE(r.err.contains(s("書き出したファイルの音量（書き出したファイルを測った値）：")) &&
                r.err.contains(s("  01_長い.wav：−")))
        << r.err.toStdString();

    const QStringList made = tree_snapshot(out);
    const CliRun asked =
        cli.run({QStringLiteral("trial"), voices, QStringLiteral("--out"), out, QStringLiteral("--whole"), QStringLiteral("--yes")});
    EXPECT_EQ(asked.code, 2);
    EXPECT_TRUE(asked.err.contains(s("区間が 1 秒未満のトラックがあります"))) << asked.err.toStdString();
    EXPECT_EQ(tree_snapshot(out), made);
    EXPECT_EQ(tree_snapshot(voices), voices_before);
}

TEST_F(CliTrial, DefaultsComeFromTheSettingsWhichAreNeverSaved) {
    const QByteArray settings = R"({"trial": {"head_sec": 4, "digest": true, "fade_out": 1.0}})";
    cli.write_settings(settings);
    // The default output folder lies beside the work folder.
    const QString folder = QDir(tmp.path()).filePath(s("作品_ソナロ出力/体験版"));
    const CliRun r = trial({});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(files_below(folder),
              (QStringList{s("01_a_体験版.mp3"), s("02_b_体験版.mp3"), s("作品_試聴ダイジェスト.mp3")}));
    // The stored 4 s are held to half of each track: 2.5 s and 2 s. Only
    // the first is longer than two crossfades, so the digest is that one.
    EXPECT_NEAR(duration_of(QDir(folder).filePath(s("01_a_体験版.mp3"))), 2.5, 0.05);
    EXPECT_NEAR(duration_of(QDir(folder).filePath(s("02_b_体験版.mp3"))), 2.0, 0.05);
    EXPECT_NEAR(duration_of(QDir(folder).filePath(s("作品_試聴ダイジェスト.mp3"))), 2.5, 0.05);
    EXPECT_EQ(r.out.count(QLatin1Char('\n')), 3);
    // Half of the folder's 9 s: warned of, as the dialog warns, and made.
    EXPECT_TRUE(r.err.contains(trial::share_warning(0.5))) << r.err.toStdString();

    const CliRun no_digest = trial({QStringLiteral("--no-digest"), QStringLiteral("--yes")});
    EXPECT_EQ(no_digest.code, 0);
    EXPECT_EQ(no_digest.out.count(QLatin1Char('\n')), 2);

    QFile f(cli.settings_path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), settings);
}

TEST_F(CliTrial, RefusalsExitTwoBeforeAnythingIsWritten) {
    const QString inside = QDir(work).filePath(s("1_main/out"));
    const QString no_voice = tmp.filePath(s("ない.wav"));
    const struct {
        QStringList args;
        const char* message;  // part of standard error
    } cases[] = {
        {{QStringLiteral("--out"), inside}, "作品フォルダの中"},
        {{QStringLiteral("--out"), work}, "作品フォルダの中"},
        {{QStringLiteral("--head"), QStringLiteral("0")}, "--head"},
        {{QStringLiteral("--head"), QStringLiteral("3"), QStringLiteral("--whole")}, "--whole"},
        {{QStringLiteral("--fade-in"), QStringLiteral("abc")}, "--fade-in"},
        {{QStringLiteral("--kbps"), QStringLiteral("100")}, "--kbps"},
        {{QStringLiteral("--every")}, "--every"},
        {{QStringLiteral("--watermark"), no_voice}, "透かしの音声ファイル"},
        {{QStringLiteral("--source"), QStringLiteral("nosuch")}, "nosuch"},
        {{QStringLiteral("--target-lufs"), QStringLiteral("abc")}, "--target-lufs"},
        {{QStringLiteral("--target-lufs"), QStringLiteral("-20"), QStringLiteral("--no-align")}, "--no-align"},
        {{QStringLiteral("--loudness"), QStringLiteral("loud")}, "--loudness は gain、limiter、album のどれかです：loud"},
        {{QStringLiteral("--no-align"), QStringLiteral("--loudness"), QStringLiteral("album")},
         "--loudness album と --no-align は一緒に使えません"},
        {{QStringLiteral("--frobnicate")}, "--frobnicate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        // A fresh output folder each time: even its creation counts.
        const QStringList args = c.args.contains(QStringLiteral("--out")) ? c.args
                                                                            : c.args + QStringList{QStringLiteral("--out"), out};
        const CliRun r = trial(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(s(c.message))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_FALSE(QFileInfo::exists(inside));
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(tmp.path()).filePath(s("作品_ソナロ出力"))));
}

TEST_F(CliTrial, NumbersOutOfRangeAreRefusedWithTheDialogsWordsBeforeTheAnalysis) {
    const QString head = s("冒頭の秒数は 1 から 3600 までの数字で入れてください。");
    const QString fade_in = s("フェードインの秒数は 0 から 60 までの数字で入れてください。");
    const QString fade_out = s("フェードアウトの秒数は 0 から 60 までの数字で入れてください。");
    const QString every = s("透かしの間隔は 0（透かしなし）か 5 から 3600 までの秒数で入れてください。");
    const QString gain = s("透かしの音量は −60 から +12 dB までの数字で入れてください。");
    const QString target = s("音量そろえの目標は −40 から −5 LUFS までの数字で入れてください。");
    const QString part = s("ダイジェストの 1 トラックの秒数は 0（区間全体）か 3 から 3600 までの数字で入れてください。");
    const struct {
        QByteArray settings;  // the settings file, when not empty
        QStringList args;
        QString line;  // all of standard error, without the program's name
    } cases[] = {
        {{}, {s("--head"), s("0")}, s("--head 0：") + head},
        {{}, {s("--head=3600.5")}, s("--head 3600.5：") + head},
        {{}, {s("--fade-in"), s("-0.1")}, s("--fade-in -0.1：") + fade_in},
        {{}, {s("--fade-in"), s("61")}, s("--fade-in 61：") + fade_in},
        {{}, {s("--fade-out"), s("1e9")}, s("--fade-out 1e9：") + fade_out},
        {{}, {s("--every"), s("1e-9")}, s("--every 1e-9：") + every},
        {{}, {s("--every"), s("4.99")}, s("--every 4.99：") + every},
        {{}, {s("--every"), s("3601")}, s("--every 3601：") + every},
        {{}, {s("--watermark-db"), s("1000")}, s("--watermark-db 1000：") + gain},
        {{}, {s("--watermark-db"), s("−61")}, s("--watermark-db −61：") + gain},
        {{}, {s("--fade-in"), s("nan")}, s("--fade-in には数字を指定してください：nan")},
        {{}, {s("--target-lufs"), s("-4")}, s("--target-lufs -4：") + target},
        {{}, {s("--digest-part"), s("2.9")}, s("--digest-part 2.9：") + part},
        {{}, {s("--digest-part"), s("-1")}, s("--digest-part -1：") + part},
    };
    // No tool can be found: a refusal after the analysis would name the
    // missing FFmpeg instead.
    QProcessEnvironment no_tools = QProcessEnvironment::systemEnvironment();
    no_tools.insert(QStringLiteral("PATH"), QString());
    for (const auto& c : cases) {
        SCOPED_TRACE(QString(c.args.join(QLatin1Char(' ')) + QString::fromUtf8(c.settings)).toStdString());
        if (c.settings.isEmpty()) QFile::remove(cli.settings_path());
        else cli.write_settings(c.settings);
        const CliRun r = cli.run(QStringList{s("trial"), work, s("--out"), out} + c.args, no_tools);
        EXPECT_EQ(r.code, 2);
        // The refusal, then the command's usage line.
        EXPECT_EQ(r.err.section(QLatin1Char('\n'), 0, 0), s("sonaro-cli: ") + c.line);
        EXPECT_TRUE(r.err.section(QLatin1Char('\n'), 1, 1).contains(s("使い方: sonaro-cli trial"))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    // Values written into the settings file by hand are never used, whether
    // or not this run would use them: each is put back to its default and
    // named in one warning before anything else (here the missing tools).
    const struct {
        QByteArray settings;
        QString named;
    } stored[] = {
        {R"({"trial": {"watermark": "beep", "watermark_every": 1}})", s("trial.watermark_every（1）")},
        {R"({"trial": {"fade_out": 100}})", s("trial.fade_out（100）")},
        {R"({"trial": {"head_sec": 0}})", s("trial.head_sec（0）")},
        {R"({"trial": {"target_lufs": -60}})", s("trial.target_lufs（-60）")},
        {R"({"trial": {"watermark": "none", "watermark_every": 1}})", s("trial.watermark_every（1）")},
        {R"({"trial": {"mp3_kbps": 8}, "zip_limit_mb": -5})", s("trial.mp3_kbps（8）、zip_limit_mb（-5）")},
    };
    for (const auto& c : stored) {
        SCOPED_TRACE(c.settings.toStdString());
        cli.write_settings(c.settings);
        const CliRun r = cli.run({s("trial"), work, s("--out"), out}, no_tools);
        EXPECT_EQ(r.err.section(QLatin1Char('\n'), 0, 0),
                  s("sonaro-cli: 設定ファイルの次の値は使えないため、既定の値にしました：") + c.named);
        EXPECT_EQ(r.err.count(s("設定ファイル")), 1) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    QFile::remove(cli.settings_path());

    // Full-width digits and the true minus sign, as the dialogs take them.
    const CliRun typed = trial({s("--out"), out, s("--head"), s("２"), s("--watermark"), s("beep"), s("--watermark-db"),
                                s("−18"), s("--fade-out"), s("０.５")});
    ASSERT_EQ(typed.code, 0) << typed.err.toStdString();
    EXPECT_NEAR(duration_of(QDir(out).filePath(s("01_a_体験版.mp3"))), 2.0, 0.05);
}

// What ffprobe reports of a file: the sample rate of its audio, the format's
// tag names, and how many attached pictures it holds.
struct Probed {
    int rate = 0;
    QStringList tags;
    QJsonObject tag_values;
    int pictures = 0;
};

Probed probe(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {s("-v"), s("error"), s("-show_entries"),
             s("format_tags:stream=codec_type,sample_rate:stream_disposition=attached_pic"), s("-of"), s("json"), path});
    p.waitForFinished(30000);
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    Probed r;
    r.tag_values = o.value(s("format")).toObject().value(s("tags")).toObject();
    r.tags = r.tag_values.keys();
    for (const QJsonValue& v : o.value(s("streams")).toArray()) {
        const QJsonObject st = v.toObject();
        if (st.value(s("codec_type")).toString() == QLatin1String("audio"))
            r.rate = st.value(s("sample_rate")).toString().toInt();
        else
            r.pictures += st.value(s("disposition")).toObject().value(s("attached_pic")).toInt();
    }
    return r;
}

TEST_F(CliTrial, ExcerptsOfTheBestFolderStartWithSoundAtTheTargetWithTheTags) {
    // The tester's work in small: 20 s of silence, then a quiet voice (a
    // tone about -31 LUFS) in 本編 at 48 kHz, its MP3 copy at 44.1 kHz, which
    // sorts first, and a cover.
    const QString w = tmp.filePath(s("体験作品"));
    write_wav(w + s("/本編/01.wav"), 48000, 1, 24 * 48000, [](long long f, int) {
        return f < 20 * 48000 ? 0.0 : 0.04 * std::sin(2.0 * M_PI * 440.0 * double(f) / 48000.0);
    });
    QDir().mkpath(w + s("/MP3"));
    make_media({s("-i"), w + s("/本編/01.wav"), s("-ar"), s("44100"), s("-c:a"), s("libmp3lame"), w + s("/MP3/01.mp3")});
    make_media({s("-f"), s("lavfi"), s("-i"), s("color=c=blue:s=32x32"), s("-frames:v"), s("1"), w + s("/cover.jpg")});
    const QStringList w_before = tree_snapshot(w);
    const std::optional<double> source_lufs = ebur128(w + s("/本編/01.wav"), 20.6, 2.0).lufs;
    ASSERT_TRUE(source_lufs);
    ASSERT_LT(*source_lufs, -28.0);
    cli.write_settings(R"({"export": {"tag_artist": "サークル"}})");

    const auto run = [&](const char* folder, QStringList options) {
        const QString o = tmp.filePath(s(folder));
        const CliRun r = cli.run(QStringList{s("trial"), w, s("--out"), o, s("--head"), s("3")} + options);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(files_below(o), QStringList{s("01_体験版.mp3")}) << "the copy is left alone";
        return QDir(o).filePath(s("01_体験版.mp3"));
    };

    // By default: from 本編, after the silence, at the target, tagged.
    const QString made = run("既定", {});
    const Probed p = probe(made);
    EXPECT_EQ(p.rate, 48000) << "cut from the WAV folder";
    EXPECT_NEAR(duration_of(made), 3.0, 0.05);
    // Fades of 0.5 s and 1 s (a third of the excerpt) at the ends.
    const EburReading first = ebur128(made, 0.0, 1.5);
    ASSERT_TRUE(first.lufs) << "the excerpt starts with sound";
    EXPECT_GT(*first.lufs, -30.0);
    EXPECT_NEAR(*ebur128(made, 0.6, 1.3).lufs, -18.0, 1.0);
    EXPECT_LE(*ebur128(made).true_peak, -1.0);
    EXPECT_EQ(p.tag_values.value(s("album")).toString(), s("体験作品"));
    EXPECT_EQ(p.tag_values.value(s("artist")).toString(), s("サークル"));
    EXPECT_EQ(p.tag_values.value(s("album_artist")).toString(), s("サークル"));
    EXPECT_FALSE(p.tags.contains(s("encoder")));
    EXPECT_EQ(p.pictures, 1);

    // Each switch off gives the excerpt as it was made before: from the
    // start (silence), at the source's level, with the title only.
    const QString plain = run("なし", {s("--no-skip-silence"), s("--no-align"), s("--no-tags")});
    const EburReading silent = ebur128(plain);
    EXPECT_TRUE(!silent.lufs || *silent.lufs < -60.0) << "the head silence";
    EXPECT_EQ(probe(plain).tags, QStringList{s("title")});
    EXPECT_EQ(probe(plain).pictures, 0);
    const QString unaligned = run("そろえない", {s("--no-align")});
    EXPECT_NEAR(*ebur128(unaligned, 0.6, 1.3).lufs, *source_lufs, 0.5);

    // A target of its own.
    const QString louder = run("目標", {s("--target-lufs"), s("-14")});
    EXPECT_NEAR(*ebur128(louder, 0.6, 1.3).lufs, -14.0, 1.0);
    // The limiter mode measures the written file, fades and all, and
    // brings the whole of it to the target.
    const QString limited = run("リミッター", {s("--target-lufs"), s("-14"), s("--loudness"), s("limiter")});
    const EburReading whole = ebur128(limited);
    ASSERT_TRUE(whole.lufs && whole.true_peak);
    EXPECT_NEAR(*whole.lufs, -14.0, 0.5);
    EXPECT_LE(*whole.true_peak, -1.0);
    EXPECT_LT(*ebur128(louder).lufs, -14.5) << "the gain alone, set on the stretch before the fades";
    EXPECT_EQ(tree_snapshot(w), w_before);
}

// The cover the trial finds in the work is decoded before any excerpt is
// made: one the prober names but that does not decode would fail them all.
TEST_F(CliTrial, ACoverThatDoesNotDecodeIsRefusedBeforeAnyExcerpt) {
    for (const CoverCase& c : COVER_CASES) {
        SCOPED_TRACE(c.what);
        const QString cover = QDir(work).filePath(s(c.name));
        write_cover_image(cover, c.image);
        const QStringList with_cover = tree_snapshot(work);
        const CliRun r = trial({QStringLiteral("--out"), out, QStringLiteral("--head"), QStringLiteral("2")});
        if (c.usable) {
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
            EXPECT_EQ(probe(QDir(out).filePath(s("01_a_体験版.mp3"))).pictures, 1);
        } else {
            EXPECT_EQ(r.code, 2);
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("sonaro-cli: ") + cover_unreadable(cover))) << r.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out));
        }
        EXPECT_EQ(tree_snapshot(work), with_cover);
        QFile::remove(cover);
        QDir(out).removeRecursively();
    }
}

TEST_F(CliTrial, FailedExcerptsAreReportedWithStatusOne) {
    // A "voice" that is no audio at all: every excerpt fails in ffmpeg.
    const QString voice = tmp.filePath(s("voice.wav"));
    write_file(voice, "not audio");
    const CliRun r = trial({QStringLiteral("--out"), out, QStringLiteral("--watermark"), voice, QStringLiteral("--head"),
                            QStringLiteral("2")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains(s("失敗：1_main/01_a.wav：")));
    EXPECT_TRUE(r.err.contains(s("失敗：1_main/02_b.wav：")));
    EXPECT_EQ(files_below(out), QStringList{}) << "a failed excerpt is not left behind";
}

TEST_F(CliTrial, CancelLeavesNoPartialFileAndNoFfmpeg) {
    ProgramDirScope program;
    // Long enough that the first encode is still running when it is stopped.
    write_wav(tmp.filePath(s("long/01.wav")), 48000, 2, 48000 * 60, sine(0.1, 440, 48000));
    const QString long_work = tmp.filePath(s("long"));
    const QStringList long_before = tree_snapshot(long_work);
    CancelEvent cancel;
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        // Stop once ffmpeg has started writing.
        while (!stop && files_below(out).isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel.set();
    });
    const int code = cli::run_trial({long_work, QStringLiteral("--out"), out, QStringLiteral("--whole")}, &cancel);
    stop = true;
    watcher.join();
    EXPECT_EQ(code, 130);
    EXPECT_EQ(files_below(out), QStringList{});
    EXPECT_TRUE(child_processes().isEmpty()) << child_processes().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(tree_snapshot(long_work), long_before);
}

TEST_F(CliTrial, InterruptSignalEndsWithStatus130) {
#ifndef _WIN32
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    write_wav(tmp.filePath(s("long/01.wav")), 48000, 2, 48000 * 60, sine(0.1, 440, 48000));
    p.start(cli.program(), {QStringLiteral("trial"), tmp.filePath(s("long")), QStringLiteral("--out"), out,
                            QStringLiteral("--whole")});
    ASSERT_TRUE(p.waitForStarted());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (files_below(out).isEmpty() && std::chrono::steady_clock::now() < deadline) p.waitForFinished(5);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_EQ(files_below(out), QStringList{});
    EXPECT_TRUE(child_processes().isEmpty());
#endif
}

}  // namespace
