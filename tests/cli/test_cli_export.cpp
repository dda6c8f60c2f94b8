// `sonaro-cli export` end to end: a small generated work, the built program
// in a program folder of its own, the files it writes read back with
// ffprobe, and the work folder unchanged after every run.

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <numbers>

#ifdef __linux__
#include <csignal>
#include <sys/types.h>
#endif

#include "cli_support.h"
#include "test_signals.h"
#include "core/tool_fixtures.h"
#include "analysis/analyze_track.h"
#include "analysis/analyze_work.h"
#include "checks/checks_audio.h"
#include "checks/findings.h"
#include "checks/run_checks.h"
#include "media/ffmpeg.h"
#include "model/scan.h"
#include "settings/settings.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

constexpr int SR = 48000;
const QString INSIDE = QStringLiteral("出力先が作品フォルダの中です。原本を守るため、作品フォルダの外を選んでください。");
const QString TARGET = QStringLiteral("音量そろえの目標は −40 から −5 LUFS までの数字で入れてください。");
const QString KEEP = QStringLiteral("残す無音の秒数は 0 から 3600 までの数字で入れてください。");

// 作品C:
//   SEあり/wav/01_a.wav   a plain tone, starting and ending at its peak
//   SEあり/wav/02_b.wav   a quiet tone with one loud tap that peaks above
//                         -1 dBTP: aligning it to -18 LUFS lowers it
//   SEあり/mp3/01_a.mp3   the same version, lossy
//   cover.png
void make_work(const QString& w) {
    write_wav(w + QStringLiteral("/SEあり/wav/01_a.wav"), SR, 2, 2 * SR, cosine(0.2, 440, SR));
    const SampleFn quiet = sine(0.01, 330, SR);
    write_wav(w + QStringLiteral("/SEあり/wav/02_b.wav"), SR, 2, 2 * SR,
              [&](long long i, int c) {
                  // A tap that rises and decays within a millisecond, not a
                  // step: the check has nothing to say of it but its peak.
                  return i >= SR && i < SR + 48 ? 0.95 * std::sin(std::numbers::pi * static_cast<double>(i - SR) / 48.0)
                                                : quiet(i, c);
              });
    QDir().mkpath(w + QStringLiteral("/SEあり/mp3"));
    make_media({QStringLiteral("-i"), w + QStringLiteral("/SEあり/wav/01_a.wav"), QStringLiteral("-c:a"),
                QStringLiteral("libmp3lame"), w + QStringLiteral("/SEあり/mp3/01_a.mp3")});
    make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=blue:s=8x8"),
                QStringLiteral("-frames:v"), QStringLiteral("1"), w + QStringLiteral("/cover.png")});
}

QStringList files_below(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

QStringList lines(const QString& text) { return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class CliExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        work = QDir(tmp.path()).filePath(QStringLiteral("作品C"));
        make_work(work);
        before = tree_snapshot(work);
    }
    void TearDown() override { EXPECT_EQ(tree_snapshot(work), before); }

    QString out(const char* rel = "") const {
        QString p = QDir(tmp.path()).filePath(QStringLiteral("out"));
        if (*rel) p += QLatin1Char('/') + QString::fromUtf8(rel);
        return QDir::toNativeSeparators(p);
    }
    CliRun run(const QStringList& args) const { return prog.run(QStringList{QStringLiteral("export"), work} + args); }

    CliProgram prog;
    QTemporaryDir tmp;
    QString work;
    QStringList before;
};

}  // namespace

TEST_F(CliExport, WritesTaggedFilesAndNamesEachOne) {
    const CliRun r = run({QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("flac,mp3"),
                          QStringLiteral("--normalize"), QStringLiteral("−18"), QStringLiteral("--album"),
                          QStringLiteral("アルバム"), QStringLiteral("--artist"), QStringLiteral("サークル")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Only the best folder of the version is taken by default.
    EXPECT_EQ(lines(r.out), (QStringList{out("flac/SEあり/01_a.flac"), out("mp3/SEあり/01_a.mp3"), out("flac/SEあり/02_b.flac"),
                                         out("mp3/SEあり/02_b.mp3"),
                                         QStringLiteral("ピークが −1 dBTP を超えないよう、目標より小さい音量まで下げたトラック："),
                                         QStringLiteral("  SEあり/wav/02_b.wav"),
                                         QStringLiteral("書き出したファイルの音量（書き出したファイルを測った値）："),
                                         QStringLiteral("  SEあり/wav/01_a.wav：FLAC −18.0 LUFS・−17.3 dBTP、MP3 −18.0 LUFS・−16.5 dBTP"),
                                         QStringLiteral("  SEあり/wav/02_b.wav：FLAC −33.7 LUFS・−1.0 dBTP、MP3 −33.7 LUFS・−1.0 dBTP")}))
        << r.out.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("警告"))) << r.err.toStdString();
    EXPECT_EQ(files_below(out()), (QStringList{QStringLiteral("flac/SEあり/01_a.flac"), QStringLiteral("flac/SEあり/02_b.flac"),
                                               QStringLiteral("mp3/SEあり/01_a.mp3"), QStringLiteral("mp3/SEあり/02_b.mp3")}));
    // Nothing was saved: the program folder still has no settings file.
    EXPECT_FALSE(QFileInfo::exists(prog.settings_path()));

    // One output read back with the prober.
    const auto probe = ffmpeg::run(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                    QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                                    out("mp3/SEあり/01_a.mp3")});
    ASSERT_EQ(probe.exit_code, 0);
    const Json doc = Json::parse(probe.out.toUtf8()).value_or(Json::object());
    const Json& streams = at(doc, "streams");
    ASSERT_TRUE(streams.is_array());
    ASSERT_EQ(streams.as_array().size(), 2u);  // the audio and the cover
    const Json& audio = streams.as_array()[0];
    EXPECT_EQ(audio.string_at(QStringLiteral("codec_name")), QStringLiteral("mp3"));
    EXPECT_EQ(audio.string_at(QStringLiteral("sample_rate")), QStringLiteral("48000"));
    const Json& pic = streams.as_array()[1];
    EXPECT_EQ(pic.string_at(QStringLiteral("codec_name")), QStringLiteral("png"));
    EXPECT_EQ(at(at(pic, "disposition"), "attached_pic").as_int(), 1);
    const Json& tags = at(at(doc, "format"), "tags");
    EXPECT_EQ(tags.string_at(QStringLiteral("title")), QStringLiteral("a"));
    EXPECT_EQ(tags.string_at(QStringLiteral("track")), QStringLiteral("1/2"));
    EXPECT_EQ(tags.string_at(QStringLiteral("album")), QStringLiteral("アルバム"));
    EXPECT_EQ(tags.string_at(QStringLiteral("artist")), QStringLiteral("サークル"));
    EXPECT_EQ(tags.string_at(QStringLiteral("album_artist")), QStringLiteral("サークル"));

    // Again without --yes: refused before anything is written.
    const QStringList written = tree_snapshot(out());
    const CliRun again = run({QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("flac,mp3")});
    EXPECT_EQ(again.code, 2);
    EXPECT_TRUE(again.out.isEmpty());
    EXPECT_TRUE(again.err.contains(QStringLiteral("--yes"))) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(out("flac/SEあり/01_a.flac")));
    EXPECT_EQ(tree_snapshot(out()), written);

    // With --yes it writes over them; asked to, the titles keep their numbers.
    const CliRun yes = run({QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("flac"),
                            QStringLiteral("--no-cover"), QStringLiteral("--keep-number-in-title"), QStringLiteral("--yes")});
    EXPECT_EQ(yes.code, 0) << yes.err.toStdString();
    EXPECT_EQ(lines(yes.out), (QStringList{out("flac/SEあり/01_a.flac"), out("flac/SEあり/02_b.flac")}));
    const auto kept = ffmpeg::run(QStringLiteral("ffprobe"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                   QStringLiteral("format_tags=title"), QStringLiteral("-of"),
                                   QStringLiteral("default=nw=1:nk=1"), out("flac/SEあり/02_b.flac")});
    EXPECT_EQ(kept.out.trimmed(), QStringLiteral("02_b"));
}

// 02_b peaks far above its loudness: gain alone leaves it at -33.7 LUFS
// (see the test above); the limiter brings both tracks to the target, the
// album gain keeps their difference. The mode comes from the option or,
// without one, the settings.
TEST_F(CliExport, LoudnessModesFromTheOptionOrTheSettings) {
    const struct {
        const char* what;
        const char* stored;  // export.loudness in the settings; "" for none
        QStringList args;
        QString line_a, line_b;  // how the summary's lines of what was reached start
        bool album = false;      // the tracks' difference kept
    } cases[] = {
        {"limiter by the option", "", {QStringLiteral("--loudness"), QStringLiteral("limiter")},
         QStringLiteral("  SEあり/wav/01_a.wav：WAV −18.0 LUFS"), QStringLiteral("  SEあり/wav/02_b.wav：WAV −18.0 LUFS")},
        {"limiter by the settings", "limiter", {}, QStringLiteral("  SEあり/wav/01_a.wav：WAV −18.0 LUFS"),
         QStringLiteral("  SEあり/wav/02_b.wav：WAV −18.0 LUFS")},
        {"the option over the settings", "limiter", {QStringLiteral("--loudness=album")},
         QStringLiteral("  SEあり/wav/01_a.wav：WAV −"), QStringLiteral("  SEあり/wav/02_b.wav：WAV −"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s;
        s.export_.loudness = QString::fromLatin1(c.stored);
        if (*c.stored) prog.write_settings(settings::serialize(s));
        else QFile::remove(prog.settings_path());
        const CliRun r = run(QStringList{QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("wav"),
                                         QStringLiteral("--normalize"), QStringLiteral("-18"), QStringLiteral("--yes")} +
                             c.args);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QStringList got = lines(r.out);
        const qsizetype at = got.indexOf(QStringLiteral("書き出したファイルの音量（書き出したファイルを測った値）："));
        ASSERT_GE(at, 0) << r.out.toStdString();
        EXPECT_TRUE(got.value(at + 1).startsWith(c.line_a)) << got.value(at + 1).toStdString();
        EXPECT_TRUE(got.value(at + 2).startsWith(c.line_b)) << got.value(at + 2).toStdString();
        std::vector<double> made, src;
        for (const char* f : {"01_a.wav", "02_b.wav"}) {
            const EburReading theirs = ebur128(out("wav/SEあり/") + QString::fromLatin1(f));
            const EburReading source = ebur128(work + QStringLiteral("/SEあり/wav/") + QString::fromLatin1(f));
            ASSERT_TRUE(theirs.lufs && theirs.true_peak && source.lufs);
            EXPECT_LE(*theirs.true_peak, -1.0) << f;
            made.push_back(*theirs.lufs);
            src.push_back(*source.lufs);
        }
        if (c.album) {
            EXPECT_NEAR(made[1] - made[0], src[1] - src[0], 0.1);
        }
    }
}

TEST_F(CliExport, DefaultsComeFromTheSettingsFileWhichStaysAsItWas) {
    Settings s;
    s.export_.formats = {QStringLiteral("wav")};
    s.export_.wav_bits = 16;
    s.export_.layout = QStringLiteral("version");
    s.export_.tag_artist = QStringLiteral("設定のサークル");
    prog.write_settings(settings::serialize(s));
    const QStringList settings_before = tree_snapshot(prog.dir());

    const CliRun r = run({QStringLiteral("--source"), QStringLiteral("SEあり\\mp3\\")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString root = QDir(tmp.path()).filePath(QStringLiteral("作品C_ソナロ出力/販売用"));
    EXPECT_EQ(lines(r.out), QStringList{QDir::toNativeSeparators(root + QStringLiteral("/SEあり/wav/01_a.wav"))});
    EXPECT_EQ(lines(r.err), QStringList{QStringLiteral(
                                "sonaro-cli: 警告：次の版は mp3 などの非可逆形式が元になります。書き出すと音質が劣化します：SEあり/mp3")});
    const auto probe = ffmpeg::run(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=codec_name:format_tags=album,artist"), QStringLiteral("-of"),
                                    QStringLiteral("default=nw=1"), root + QStringLiteral("/SEあり/wav/01_a.wav")});
    QStringList got = lines(probe.out);
    got.sort();
    EXPECT_EQ(got, (QStringList{QStringLiteral("TAG:album=作品C"), QStringLiteral("TAG:artist=設定のサークル"),
                                QStringLiteral("codec_name=pcm_s16le")}))
        << probe.out.toStdString();
    EXPECT_EQ(tree_snapshot(prog.dir()), settings_before);
}

TEST_F(CliExport, RefusalsExitTwoBeforeWritingAnything) {
    const struct {
        const char* what;
        QStringList args;
        QString message;  // a line of standard error
    } cases[] = {
        {"output inside the work", {QStringLiteral("--out"), work + QStringLiteral("/販売用")}, INSIDE},
        {"output is the work", {QStringLiteral("--out"), work}, INSIDE},
        {"two sources writing one file",
         {QStringLiteral("--out"), out(), QStringLiteral("--source"), QStringLiteral("SEあり/wav"), QStringLiteral("--source"),
          QStringLiteral("SEあり/mp3"), QStringLiteral("--format"), QStringLiteral("flac")},
         QStringLiteral("同じ名前のファイルに書き出すものがあります。元にする版を減らすか、ファイル名を変えてください。")},
        {"unknown format", {QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("flac,ogg")},
         QStringLiteral("不明な形式です：ogg")},
        {"unknown layout", {QStringLiteral("--out"), out(), QStringLiteral("--layout"), QStringLiteral("flat")},
         QStringLiteral("--layout は format か version です：flat")},
        {"target not a number", {QStringLiteral("--out"), out(), QStringLiteral("--normalize"), QStringLiteral("loud")},
         QStringLiteral("--normalize には数字を指定してください：loud")},
        {"no such source", {QStringLiteral("--out"), out(), QStringLiteral("--source"), QStringLiteral("SEなし")},
         QStringLiteral("音声のある版フォルダではありません：SEなし")},
        {"missing cover", {QStringLiteral("--out"), out(), QStringLiteral("--cover"), tmp.filePath(QStringLiteral("none.png"))},
         QStringLiteral("ジャケット画像が見つかりません：") + QDir::toNativeSeparators(tmp.filePath(QStringLiteral("none.png")))},
        {"unknown option", {QStringLiteral("--out"), out(), QStringLiteral("--fast")}, QStringLiteral("不明なオプションです：--fast")},
        {"missing value", {QStringLiteral("--out")}, QStringLiteral("--out に値を指定してください")},
        {"kept silence not a number", {QStringLiteral("--out"), out(), QStringLiteral("--trim-silence=abc")},
         QStringLiteral("--trim-silence abc：") + KEEP},
        {"negative kept silence", {QStringLiteral("--out"), out(), QStringLiteral("--trim-silence=-1")},
         QStringLiteral("--trim-silence -1：") + KEEP},
        // A next argument that names nothing is the seconds, not a second folder.
        {"kept silence nan", {QStringLiteral("--out"), out(), QStringLiteral("--trim-silence"), QStringLiteral("nan")},
         QStringLiteral("--trim-silence nan：") + KEEP},
        {"kept silence too long", {QStringLiteral("--trim-silence"), QStringLiteral("3600.5"), QStringLiteral("--out"), out()},
         QStringLiteral("--trim-silence 3600.5：") + KEEP},
        {"target far too low", {QStringLiteral("--out"), out(), QStringLiteral("--normalize"), QStringLiteral("-1e308")},
         QStringLiteral("--normalize -1e308：") + TARGET},
        {"target just below", {QStringLiteral("--out"), out(), QStringLiteral("--normalize=−40.1")},
         QStringLiteral("--normalize −40.1：") + TARGET},
        {"target just above", {QStringLiteral("--out"), out(), QStringLiteral("--normalize"), QStringLiteral("−４")},
         QStringLiteral("--normalize −４：") + TARGET},
        {"unknown loudness mode", {QStringLiteral("--out"), out(), QStringLiteral("--loudness"), QStringLiteral("limit")},
         QStringLiteral("--loudness は gain、limiter、album のどれかです：limit")},
        {"loudness mode in capitals", {QStringLiteral("--out"), out(), QStringLiteral("--loudness=Album")},
         QStringLiteral("--loudness は gain、limiter、album のどれかです：Album")},
        {"loudness mode without a value", {QStringLiteral("--out"), out(), QStringLiteral("--loudness")},
         QStringLiteral("--loudness に値を指定してください")},
        {"levelling mode without levelling",
         {QStringLiteral("--out"), out(), QStringLiteral("--no-normalize"), QStringLiteral("--loudness"), QStringLiteral("limiter")},
         QStringLiteral("--loudness limiter と --no-normalize は一緒に使えません")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun r = run(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("sonaro-cli: ") + c.message)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out()));
        EXPECT_FALSE(QFileInfo::exists(QDir(tmp.path()).filePath(QStringLiteral("作品C_ソナロ出力"))));
    }
    // A target written into the settings file by hand is not used: the
    // default stands in for it, with one warning.
    Settings stored;
    stored.export_.normalize = true;
    stored.export_.target_lufs = -100;
    prog.write_settings(settings::serialize(stored));
    const QByteArray file_before = read_all(prog.settings_path());
    const CliRun hand_edited = run({QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("wav")});
    EXPECT_EQ(hand_edited.code, 0) << hand_edited.err.toStdString();
    EXPECT_EQ(lines(hand_edited.err).value(0),
              QStringLiteral("sonaro-cli: 設定ファイルの次の値は使えないため、既定の値にしました：export.target_lufs（-100）"));
    EXPECT_EQ(hand_edited.err.count(QStringLiteral("設定ファイル")), 1);
    EXPECT_EQ(read_all(prog.settings_path()), file_before) << "the command never writes the settings";
    QDir(out()).removeRecursively();
    QFile::remove(prog.settings_path());

    const CliRun missing = prog.run({QStringLiteral("export"), tmp.filePath(QStringLiteral("なし"))});
    EXPECT_EQ(missing.code, 2);
    const CliRun none = prog.run({QStringLiteral("export")});
    EXPECT_EQ(none.code, 2);
    EXPECT_TRUE(none.err.contains(QStringLiteral("作品フォルダを 1 つ指定してください")));

    // Full-width digits, as the dialogs take them.
    const CliRun typed = run({QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("wav"),
                              QStringLiteral("--trim-silence"), QStringLiteral("１４"), QStringLiteral("--normalize"),
                              QStringLiteral("−１８")});
    EXPECT_EQ(typed.code, 0) << typed.err.toStdString();
    EXPECT_EQ(files_below(out()), (QStringList{QStringLiteral("wav/SEあり/01_a.wav"), QStringLiteral("wav/SEあり/02_b.wav")}));
}

// A cover the prober names but that does not decode would fail every
// compressed encode one by one; it is refused before the first.
TEST_F(CliExport, ACoverIsDecodedBeforeAnyEncode) {
    for (std::size_t i = 0; i < COVER_CASES.size(); ++i) {
        const CoverCase& c = COVER_CASES[i];
        SCOPED_TRACE(c.what);
        const QString cover =
            QDir(tmp.path()).filePath(QStringLiteral("covers/%1/").arg(i) + QString::fromUtf8(c.name));
        QDir().mkpath(QFileInfo(cover).absolutePath());
        write_cover_image(cover, c.image);
        const CliRun r = run({QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("flac,mp3,m4a"),
                              QStringLiteral("--cover"), cover});
        if (c.usable) {
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
            const auto probe = ffmpeg::run(QStringLiteral("ffprobe"),
                                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream_disposition=attached_pic"), QStringLiteral("-of"),
                                            QStringLiteral("csv=p=0"), out("m4a/SEあり/01_a.m4a")});
            EXPECT_EQ(probe.out.toStdString(), "0\n1\n") << "the audio, then the cover";
        } else {
            EXPECT_EQ(r.code, 2);
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            const QString refusal = QStringLiteral("sonaro-cli: ") + cover_unreadable(cover);
            EXPECT_EQ(lines(r.err).value(0).toStdString(), refusal.toStdString());
            EXPECT_FALSE(QFileInfo::exists(out()));
        }
        QDir(out()).removeRecursively();
    }
}

TEST_F(CliExport, FixesFromTheOptionsOrTheSettingsWithALinePerFixedTrack) {
    // 01_a starts and ends at full level (A9); 02_b is quiet at both ends.
    // The fixes the window last ticked for this work.
    Settings s;
    const QString key = checks::work_key(scan::scan(work));
    settings::remember_fixes(s, key, {false, true, false, false});
    s.export_.keep_silence_sec = 3.0;
    prog.write_settings(settings::serialize(s));
    const QStringList settings_before = tree_snapshot(prog.dir());
    const QString fixed_line = QStringLiteral("  SEあり/wav/01_a.wav：フェードイン 0.04 秒、フェードアウト 0.04 秒");

    // The kept seconds are optional: the work folder after the option is no
    // number and stays the work folder.
    const CliRun r = prog.run({QStringLiteral("export"), QStringLiteral("--fix-edges"), QStringLiteral("--trim-silence"),
                               work, QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("wav")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(lines(r.out), (QStringList{out("wav/SEあり/01_a.wav"), out("wav/SEあり/02_b.wav"),
                                         QStringLiteral("書き出し時に直したトラック："), fixed_line}))
        << r.out.toStdString();
    EXPECT_EQ(tree_snapshot(prog.dir()), settings_before);

    // The written file neither starts nor ends with a step.
    Work written = scan::scan(out());
    analyze::analyze_work(written);
    ASSERT_EQ(written.audio.size(), 2u);
    ASSERT_TRUE(written.audio[0].stats);
    EXPECT_FALSE(checks::abrupt_start(*written.audio[0].stats, s.thresholds));
    EXPECT_FALSE(checks::abrupt_end(*written.audio[0].stats, s.thresholds));

    // Switched on in the settings, off on the command line; a rule switched
    // off in the settings takes its fix along.
    settings::remember_fixes(s, key, {true, true, false, false});
    prog.write_settings(settings::serialize(s));
    const CliRun off = run({QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("wav"),
                            QStringLiteral("--no-fix-edges"), QStringLiteral("--yes")});
    ASSERT_EQ(off.code, 0) << off.err.toStdString();
    EXPECT_EQ(lines(off.out), (QStringList{out("wav/SEあり/01_a.wav"), out("wav/SEあり/02_b.wav")}));
    const CliRun from_settings = run({QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("wav"),
                                      QStringLiteral("--trim-silence"), QStringLiteral("0.5"), QStringLiteral("--yes")});
    EXPECT_EQ(lines(from_settings.out).mid(2), (QStringList{QStringLiteral("書き出し時に直したトラック："), fixed_line}));
    s.rules_off = {QStringLiteral("A9")};
    prog.write_settings(settings::serialize(s));
    const CliRun rule_off = run({QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("wav"),
                                 QStringLiteral("--fix-edges"), QStringLiteral("--yes")});
    EXPECT_EQ(lines(rule_off.out), (QStringList{out("wav/SEあり/01_a.wav"), out("wav/SEあり/02_b.wav")}));
}

TEST_F(CliExport, HumFixFromTheOptionOverTheWorksOwnChoice) {
    Settings s;
    // 作品H: two seconds of a quiet floor with 50 Hz hum and its harmonics.
    const QString hum_work = QDir(tmp.path()).filePath(QStringLiteral("作品H"));
    std::vector<double> floor_and_hum(2 * SR);
    add_noise(floor_and_hum, -70.0, false, 5);
    add_hum(floor_and_hum, SR, 50.0, -54.0);
    write_wav(hum_work + QStringLiteral("/01.wav"), SR, 1, 2 * SR,
              [&](long long i, int) { return floor_and_hum[static_cast<size_t>(i)]; }, WavFormat::Pcm24);
    Work measured = scan::scan(hum_work);
    analyze::analyze_work(measured);
    ASSERT_EQ(measured.audio.size(), 1u);
    ASSERT_TRUE(measured.audio[0].stats && checks::mains_hum(*measured.audio[0].stats, s.thresholds));
    const QStringList hum_before = tree_snapshot(hum_work);

    // Ticked in the window for this work, and for no other: the same track
    // as another work keeps its hum.
    settings::remember_fixes(s, checks::work_key(measured), {false, false, true, false});
    prog.write_settings(settings::serialize(s));
    const QString other_work = QDir(tmp.path()).filePath(QStringLiteral("作品H2"));
    ASSERT_TRUE(QDir().mkpath(other_work));
    ASSERT_TRUE(QFile::copy(hum_work + QStringLiteral("/01.wav"), other_work + QStringLiteral("/01.wav")));
    const CliRun elsewhere = prog.run({QStringLiteral("export"), other_work, QStringLiteral("--out"), out(),
                                       QStringLiteral("--format"), QStringLiteral("wav"), QStringLiteral("--yes")});
    ASSERT_EQ(elsewhere.code, 0) << elsewhere.err.toStdString();
    EXPECT_FALSE(elsewhere.out.contains(QStringLiteral("ハム除去"))) << elsewhere.out.toStdString();
    const CliRun remembered = prog.run({QStringLiteral("export"), hum_work, QStringLiteral("--out"), out(),
                                        QStringLiteral("--format"), QStringLiteral("wav"), QStringLiteral("--yes")});
    ASSERT_EQ(remembered.code, 0) << remembered.err.toStdString();
    EXPECT_TRUE(remembered.out.contains(QStringLiteral("  01.wav：ハム除去"))) << remembered.out.toStdString();
    const auto export_hum = [&](const QString& option) {
        return prog.run({QStringLiteral("export"), hum_work, QStringLiteral("--out"), out(), QStringLiteral("--format"),
                         QStringLiteral("wav"), option, QStringLiteral("--yes")});
    };
    const CliRun off = export_hum(QStringLiteral("--no-fix-hum"));
    ASSERT_EQ(off.code, 0) << off.err.toStdString();
    EXPECT_EQ(lines(off.out), QStringList{out("wav/01.wav")});
    settings::remember_fixes(s, checks::work_key(measured), {});
    prog.write_settings(settings::serialize(s));
    const CliRun on = export_hum(QStringLiteral("--fix-hum"));
    ASSERT_EQ(on.code, 0) << on.err.toStdString();
    EXPECT_EQ(lines(on.out), (QStringList{out("wav/01.wav"), QStringLiteral("書き出し時に直したトラック："),
                                          QStringLiteral("  01.wav：ハム除去")}));
    EXPECT_EQ(tree_snapshot(hum_work), hum_before);
}

#ifdef __linux__
TEST_F(CliExport, OutputFolderThroughALinkIntoTheWorkIsRefused) {
    const QString link = tmp.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(work + QStringLiteral("/SEあり"), link));
    const CliRun r = run({QStringLiteral("--out"), link + QStringLiteral("/new")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(INSIDE)) << r.err.toStdString();
}

TEST_F(CliExport, FailedJobsExitOneAfterTheOthersRan) {
    // An encoder that fails on one output and is the real one otherwise.
    const QString real = ffmpeg::find(QStringLiteral("ffmpeg"));
    write_script(prog.dir() + QStringLiteral("/ffmpeg/ffmpeg"),
                 STANDIN_ARGS +
                 "case \"$out\" in *01_a.mp3.sonaro-*) echo 'first line' >&2; echo 'disk on fire' >&2; exit 1;; esac\n"
                 "exec '" + real.toUtf8() + "' \"$@\"");
    const CliRun r = run({QStringLiteral("--out"), out(), QStringLiteral("--format"), QStringLiteral("mp3,wav")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lines(r.out), (QStringList{out("wav/SEあり/01_a.wav"), out("mp3/SEあり/02_b.mp3"), out("wav/SEあり/02_b.wav")}));
    EXPECT_TRUE(r.err.contains(QStringLiteral("sonaro-cli: 失敗：SEあり/wav/01_a.wav（mp3）：disk on fire")))
        << r.err.toStdString();
    EXPECT_EQ(files_below(out()), (QStringList{QStringLiteral("mp3/SEあり/02_b.mp3"), QStringLiteral("wav/SEあり/01_a.wav"),
                                               QStringLiteral("wav/SEあり/02_b.wav")}));
}
#endif

#ifdef __linux__

TEST_F(CliExport, InterruptLeavesNoPartialFileAndNoEncoderAndNamesWhatIsThere) {
    // An earlier export's second file, which the interrupted run does not
    // replace.
    const QString earlier = out("flac/SEあり/02_b.flac");
    QDir().mkpath(QFileInfo(earlier).absolutePath());
    {
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // An encoder that hangs on the second output, holding its path.
    const QString real = ffmpeg::find(QStringLiteral("ffmpeg"));
    write_script(prog.dir() + QStringLiteral("/ffmpeg/ffmpeg"),
                 STANDIN_ARGS +
                 "case \"$out\" in *02_b.flac.sonaro-*) printf partial > \"$last\"; exec tail -f \"$out\";; esac\n"
                 "exec '" + real.toUtf8() + "' \"$@\"");
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(prog.program(), {QStringLiteral("export"), work, QStringLiteral("--out"), out(), QStringLiteral("--format"),
                             QStringLiteral("flac"), QStringLiteral("--yes")});
    ASSERT_TRUE(p.waitForStarted());
    const QString flac = out("flac/SEあり");
    // The two encode side by side: interrupted once the first is in place.
    const auto hanging = [&] {
        return !QDir(flac).entryList({QStringLiteral("02_b.flac.sonaro-*")}, QDir::Files).isEmpty() &&
               QFileInfo::exists(out("flac/SEあり/01_a.flac"));
    };
    QElapsedTimer t;
    t.start();
    while (!hanging() && t.elapsed() < 60000) QThread::msleep(20);
    ASSERT_TRUE(hanging());
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), out("flac/SEあり/01_a.flac"));
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError())
                    .contains(QStringLiteral("書き出しを中止しました。\n") + out() +
                              QStringLiteral("\n\n書き出し終えたファイル（1 個）：\nflac/SEあり/01_a.flac\n\n"
                                             "前からあったファイルが、新しくならずにそのまま残っています（1 個）：\n"
                                             "flac/SEあり/02_b.flac")));
    EXPECT_EQ(files_below(out()), (QStringList{QStringLiteral("flac/SEあり/01_a.flac"), QStringLiteral("flac/SEあり/02_b.flac")}));
    QFile kept(earlier);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
    QThread::msleep(200);
    EXPECT_EQ(processes_mentioning(out()), QStringList());
}
#endif

// ---- the work a tester tried as a new user ------------------------------

namespace {

// 作品T:
//   本編/SEあり/01_はじめに.wav, 02_耳かき.wav   48 kHz, 24 bit
//   本編/SEなし/01_はじめに.wav, 02_耳かき.wav   48 kHz, 24 bit
//   MP3/01_はじめに.mp3, 02_耳かき.mp3          44.1 kHz copies of SEあり
//   cover.png, readme.txt, 利用規約.txt, おまけ/壁紙.png, Thumbs.db
void make_tester_work(const QString& w) {
    for (const char* version : {"SEあり", "SEなし"})
        for (const auto& [name, freq] : {std::pair{"01_はじめに", 440.0}, std::pair{"02_耳かき", 330.0}})
            write_wav(w + QStringLiteral("/本編/") + QString::fromUtf8(version) + QLatin1Char('/') + QString::fromUtf8(name) +
                          QStringLiteral(".wav"),
                      SR, 2, SR, sine(0.1, freq, SR), WavFormat::Pcm24);
    QDir().mkpath(w + QStringLiteral("/MP3"));
    for (const char* name : {"01_はじめに", "02_耳かき"})
        make_media({QStringLiteral("-i"), w + QStringLiteral("/本編/SEあり/") + QString::fromUtf8(name) + QStringLiteral(".wav"),
                    QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                    w + QStringLiteral("/MP3/") + QString::fromUtf8(name) + QStringLiteral(".mp3")});
    for (const char* image : {"cover.png", "おまけ/壁紙.png"}) {
        QDir().mkpath(QFileInfo(w + QLatin1Char('/') + QString::fromUtf8(image)).absolutePath());
        make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=blue:s=8x8"),
                    QStringLiteral("-frames:v"), QStringLiteral("1"), w + QLatin1Char('/') + QString::fromUtf8(image)});
    }
    write_file(w + QStringLiteral("/readme.txt"), "readme");
    write_file(w + QStringLiteral("/利用規約.txt"), "terms");
    write_file(w + QStringLiteral("/Thumbs.db"), "junk");
}

}  // namespace

TEST(CliExportDefaults, TheLosslessVersionsByDefaultAndTheLossyCopyOnRequest) {
    CliProgram prog;
    QTemporaryDir tmp;
    const QString work = tmp.filePath(QStringLiteral("作品T"));
    make_tester_work(work);
    const QStringList before = tree_snapshot(work);
    const auto out = [&](const char* dir, const char* rel) {
        return QDir::toNativeSeparators(tmp.filePath(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(rel)));
    };

    const CliRun r = prog.run({QStringLiteral("export"), work, QStringLiteral("--out"), tmp.filePath(QStringLiteral("a")),
                               QStringLiteral("--format"), QStringLiteral("wav")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(lines(r.out), (QStringList{out("a", "wav/本編/SEあり/01_はじめに.wav"), out("a", "wav/本編/SEあり/02_耳かき.wav"),
                                         out("a", "wav/本編/SEなし/01_はじめに.wav"), out("a", "wav/本編/SEなし/02_耳かき.wav")}));
    EXPECT_EQ(files_below(tmp.filePath(QStringLiteral("a"))),
              (QStringList{QStringLiteral("wav/本編/SEあり/01_はじめに.wav"), QStringLiteral("wav/本編/SEあり/02_耳かき.wav"),
                           QStringLiteral("wav/本編/SEなし/01_はじめに.wav"), QStringLiteral("wav/本編/SEなし/02_耳かき.wav")}));
    // The copy left out is named, with the way to take it.
    EXPECT_EQ(lines(r.err), QStringList{QStringLiteral("sonaro-cli: 「MP3」は「本編/SEあり」などと同じトラックの非可逆圧縮のコピーなので、"
                                                       "初めは選んでいません。--source MP3 で含められます。")})
        << r.err.toStdString();
    // Read back: 48 kHz, 24 bit, as the masters.
    const auto probe = ffmpeg::run(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=sample_rate,codec_name"), QStringLiteral("-of"),
                                    QStringLiteral("default=nw=1"), out("a", "wav/本編/SEなし/02_耳かき.wav")});
    EXPECT_EQ(lines(probe.out), (QStringList{QStringLiteral("codec_name=pcm_s24le"), QStringLiteral("sample_rate=48000")}));

    // Asked for, the copy is written, with the lossy warning and no note.
    const CliRun mp3 = prog.run({QStringLiteral("export"), work, QStringLiteral("--out"), tmp.filePath(QStringLiteral("b")),
                                 QStringLiteral("--format"), QStringLiteral("wav"), QStringLiteral("--source"), QStringLiteral("MP3")});
    ASSERT_EQ(mp3.code, 0) << mp3.err.toStdString();
    EXPECT_EQ(lines(mp3.out), (QStringList{out("b", "wav/01_はじめに.wav"), out("b", "wav/02_耳かき.wav")}));
    EXPECT_EQ(lines(mp3.err), QStringList{QStringLiteral(
                                  "sonaro-cli: 警告：次の版は mp3 などの非可逆形式が元になります。書き出すと音質が劣化します：MP3")});
    EXPECT_EQ(tree_snapshot(work), before);
}

// ---- the peak ceiling of lossy outputs ----------------------------------

namespace {

// Short bursts of a 3 kHz square wave whose true peak lies at `tp` dBTP: the
// AAC encoder's band limit turns their edges into ringing several dB above.
// A few steps of dither keep the tops from reading as clipping turned down,
// as they would from any real render.
void write_bursts(const QString& path, double tp) {
    const auto write = [&](double amplitude) {
        write_wav(path, SR, 2, 4 * SR, [=](long long f, int c) {
            const double t = double(f) / SR;
            if (std::fmod(t, 0.2) >= 0.01) return 0.0;
            const auto h = static_cast<std::uint32_t>(f * 2 + c) * 2654435761u;
            const double dither = std::ldexp(static_cast<double>(h >> 29) - 3.5, -22);
            return (std::sin(2.0 * M_PI * 3000.0 * t) >= 0.0 ? amplitude : -amplitude) + dither;
        }, WavFormat::Pcm24);
    };
    write(0.5);
    const std::optional<double> at_half = analyze::measure_level(path, SR, 2).true_peak;
    if (!at_half) fixture_failed("no true peak of the bursts");
    write(0.5 * std::pow(10.0, (tp - *at_half) / 20.0));
}

}  // namespace

TEST(CliExportCeiling, LossyOutputsStayUnderItAndTheSummarySaysWhichWereLowered) {
    CliProgram prog;
    QTemporaryDir tmp;
    const QString work = tmp.filePath(QStringLiteral("作品P"));
    write_bursts(work + QStringLiteral("/01_bursts.wav"), -2.5);
    write_bursts(work + QStringLiteral("/02_loud.wav"), -0.5);
    const QStringList before = tree_snapshot(work);
    const analyze::Level level = analyze::measure_level(work + QStringLiteral("/01_bursts.wav"), SR, 2);
    ASSERT_TRUE(level.lufs && level.true_peak);
    const QString lowered_heading = QStringLiteral("AAC・MP3 に変換するとピークが −1 dBTP を超えたため、さらに下げたファイル：");
    // Every lossy output of a track by both readers.
    const auto expect_under_ceiling = [&](const QString& dir, const char* stem) {
        for (const char* ext : {"mp3", "m4a"}) {
            const QString f = dir + QLatin1Char('/') + QString::fromLatin1(ext) + QLatin1Char('/') +
                              QString::fromLatin1(stem) + QLatin1Char('.') + QString::fromLatin1(ext);
            if (!QFileInfo::exists(f)) continue;
            SCOPED_TRACE(f.toStdString());
            const EburReading theirs = ebur128(f);
            ASSERT_TRUE(theirs.true_peak);
            EXPECT_LE(*theirs.true_peak, -1.0);
            EXPECT_LE(analyze::measure_level(f, SR, 2).true_peak.value_or(99.0), -1.0);
        }
    };

    // Without alignment: the track under the ceiling is held there; the one
    // above it is the user's choice and stays as it is.
    const QString plain = tmp.filePath(QStringLiteral("plain"));
    const CliRun r = prog.run({QStringLiteral("export"), work, QStringLiteral("--out"), plain, QStringLiteral("--format"),
                               QStringLiteral("m4a"), QStringLiteral("--no-normalize")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QStringList got = lines(r.out);
    ASSERT_EQ(got.size(), 4) << r.out.toStdString();
    EXPECT_EQ(got[2], lowered_heading);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^  01_bursts\\.wav（M4A −\\d+\\.\\d dB）$")).match(got[3]).hasMatch())
        << got[3].toStdString();
    expect_under_ceiling(plain, "01_bursts");
    EXPECT_GT(ebur128(plain + QStringLiteral("/m4a/02_loud.m4a")).true_peak.value_or(-99.0), -1.0);

    // Aligned to a target that both peaks stop short of: the first track is
    // raised less, the second lowered, and both encoded quieter still.
    const QString aligned = tmp.filePath(QStringLiteral("aligned"));
    const QString target = QString::number(*level.lufs - *level.true_peak, 'f', 2);
    const CliRun n = prog.run({QStringLiteral("export"), work, QStringLiteral("--out"), aligned, QStringLiteral("--format"),
                               QStringLiteral("mp3,m4a"), QStringLiteral("--normalize"), target});
    ASSERT_EQ(n.code, 0) << n.err.toStdString();
    got = lines(n.out).mid(4);
    ASSERT_EQ(got.size(), 10) << n.out.toStdString();
    EXPECT_EQ(got.mid(0, 4), (QStringList{QStringLiteral("ピークが −1 dBTP を超えるため、目標の音量まで上げなかったトラック："),
                                          QStringLiteral("  01_bursts.wav"),
                                          QStringLiteral("ピークが −1 dBTP を超えないよう、目標より小さい音量まで下げたトラック："),
                                          QStringLiteral("  02_loud.wav")}));
    EXPECT_EQ(got[4], lowered_heading);
    EXPECT_TRUE(got[5].startsWith(QStringLiteral("  01_bursts.wav（")) && got[5].contains(QStringLiteral("M4A −")))
        << got[5].toStdString();
    EXPECT_TRUE(got[6].startsWith(QStringLiteral("  02_loud.wav（")) && got[6].contains(QStringLiteral("M4A −")))
        << got[6].toStdString();
    // What each file reached, as measured on it: under the ceiling.
    EXPECT_EQ(got[7], QStringLiteral("書き出したファイルの音量（書き出したファイルを測った値）："));
    for (const QString& line : got.mid(8))
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^  0[12]_\\w+\\.wav：MP3 −[\\d.]+ LUFS・−(1\\.[0-9]|[2-9]\\.\\d) dBTP、"
                                                      "M4A −[\\d.]+ LUFS・−(1\\.[0-9]|[2-9]\\.\\d) dBTP$"))
                        .match(line)
                        .hasMatch())
            << line.toStdString();
    expect_under_ceiling(aligned, "01_bursts");
    expect_under_ceiling(aligned, "02_loud");
    EXPECT_EQ(tree_snapshot(work), before);
}

// ---- what the export cannot mend ----------------------------------------

TEST(CliExportUnmended, ClippingPhaseAndNoiseOfTheSourcesAreNamedWithWhy) {
    CliProgram prog;
    QTemporaryDir tmp;
    const QString work = tmp.filePath(QStringLiteral("作品N"));
    const SampleFn loud = sine(1.6, 440, SR);
    write_wav(work + QStringLiteral("/01_clip.wav"), SR, 2, 2 * SR,
              [&](long long i, int c) { return std::clamp(loud(i, c), -1.0, 1.0); });
    const SampleFn tone = sine(0.3, 440, SR);
    write_wav(work + QStringLiteral("/02_phase.wav"), SR, 2, 2 * SR,
              [&](long long i, int c) { return c == 0 ? tone(i, c) : -tone(i, c); });
    make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("anoisesrc=color=white:amplitude=0.03:sample_rate=48000:duration=12"), QStringLiteral("-ac"),
                QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), work + QStringLiteral("/03_noise.wav")});
    const QStringList before = tree_snapshot(work);

    const CliRun r = prog.run({QStringLiteral("export"), work, QStringLiteral("--out"), tmp.filePath(QStringLiteral("a")),
                               QStringLiteral("--format"), QStringLiteral("wav"), QStringLiteral("--normalize"),
                               QStringLiteral("-24")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList got = lines(r.out);
    const qsizetype at = got.indexOf(QStringLiteral("次の問題は書き出しでは直らず、書き出したファイルにも残っています："));
    ASSERT_GE(at, 0) << r.out.toStdString();
    const QStringList block = got.mid(at + 1);
    ASSERT_EQ(block.size(), 6) << r.out.toStdString();
    EXPECT_EQ(block[0], QStringLiteral("  A1 音割れ：波形の頭が平らに切れているので、音量を下げても元には戻りません。"));
    EXPECT_TRUE(block[1].startsWith(QStringLiteral("    01_clip.wav（音割れ "))) << block[1].toStdString();
    EXPECT_TRUE(block[2].startsWith(QStringLiteral("  A6 位相の反転："))) << block[2].toStdString();
    EXPECT_EQ(block[3], QStringLiteral("    02_phase.wav（左右の位相が反転しています（モノラルで低域が消えます））"));
    EXPECT_TRUE(block[4].startsWith(QStringLiteral("  A11 ノイズフロア："))) << block[4].toStdString();
    EXPECT_TRUE(block[5].startsWith(QStringLiteral("    03_noise.wav（ノイズフロア −"))) << block[5].toStdString();

    // The exported clipped track, checked again, looks clean: the reason
    // the summary says it.
    Work written = scan::scan(tmp.filePath(QStringLiteral("a")));
    analyze::analyze_work(written);
    Settings defaults;
    for (const Finding& f : checks::run(written, defaults))
        EXPECT_NE(f.code, QStringLiteral("A1")) << f.rel.toStdString();

    // A rule switched off and a finding ignored are not the export's news.
    Work checked = scan::scan(work);
    analyze::analyze_work(checked);
    Settings s;
    s.rules_off = {QStringLiteral("A6")};
    for (const Finding& f : checks::run(checked, s))
        if (f.code == QLatin1String("A11")) s.ignored.set(checks::work_key(checked), {f.key()});
    prog.write_settings(settings::serialize(s));
    const CliRun quiet = prog.run({QStringLiteral("export"), work, QStringLiteral("--out"), tmp.filePath(QStringLiteral("b")),
                                   QStringLiteral("--format"), QStringLiteral("wav")});
    ASSERT_EQ(quiet.code, 0) << quiet.err.toStdString();
    const QStringList rest = lines(quiet.out).mid(lines(quiet.out).indexOf(QStringLiteral("次の問題は書き出しでは直らず、書き出したファイルにも残っています：")) + 1);
    ASSERT_EQ(rest.size(), 2) << quiet.out.toStdString();
    EXPECT_TRUE(rest[1].startsWith(QStringLiteral("    01_clip.wav（"))) << rest[1].toStdString();
    EXPECT_EQ(tree_snapshot(work), before);
}
