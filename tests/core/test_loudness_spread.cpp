// The loudness spread between tracks (A3) on works of short voices as they
// are sold (packs of situation voices of 10-15 s), beside works of chapters
// with their jingles: which tracks are compared, what is found, and the note
// that names the tracks left out. First on stored measurements, then once
// through the decoder on synthesised speech.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/analyze_work.h"
#include "checks/loudness_spread.h"
#include "checks/run_checks.h"
#include "model/scan.h"
#include "picture/work_picture.h"
#include "settings/settings.h"
#include "test_signals.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The 100 ms levels of a spoken clip: room tone, phrases of syllables
// between -32 and -16 dBFS with short pauses, room tone again.
std::vector<float> voice_blocks(double seconds, std::uint32_t seed) {
    // The seed fixes the whole sequence, so a clip has the same levels in every run.
    Noise n(seed);
    // Ten levels a second; the added half rounds to the nearest count, so a product that falls
    // just short of a whole number does not lose a block.
    const auto count = static_cast<std::size_t>(seconds * 10.0 + 0.5);
    std::vector<float> out(count, -62.0f);
    std::size_t i = 5;
    // Speech starts at block 5, after half a second of room, and ends no later than count - 9. The
    // last eight levels therefore stay at -62: a clip of 10 s has 100 levels, with speech only
    // within blocks 5 to 91.
    while (i + 8 < count) {
        // With noise between -1 and 1 a phrase is 12 to 28 blocks long, that is 1.2 to 2.8 s.
        const auto phrase = static_cast<std::size_t>(12 + 8 * (n.next() + 1.0));
        for (std::size_t k = 0; k < phrase && i + 8 < count; ++k, ++i)
            out[i] = static_cast<float>(-24.0 + 8.0 * n.next());
        // A pause only skips 3 to 7 blocks, because the vector was filled with the room level
        // beforehand.
        i += static_cast<std::size_t>(3 + 2 * (n.next() + 1.0));
    }
    return out;
}

// A track with stored measurements. The loudness is given and not worked out from the blocks, so a
// case can set it freely. The last argument follows it 14 above but stops at -1: -23 gives -9,
// while -10 gives -1 and not 4.
AudioFile clip(const QString& rel, double seconds, double lufs, std::uint32_t seed = 1) {
    return measured_track(rel, voice_blocks(seconds, seed), lufs, std::min(lufs + 14.0, -1.0));
}

// Two digits with a leading zero, so voice 5 is ボイス/05.wav, the path that the expected findings
// spell out.
QString numbered(int i) { return u"ボイス/%1.wav"_s.arg(i, 2, 10, QLatin1Char('0')); }

// Situation voices of 10 to 15 s, within 1.4 LU of -23 LUFS: -23 is the
// median whatever one voice does.
Work voice_pack(int count = 60) {
    // Taken in turn by i % 5, so 60 voices hold twelve at each offset: 24 below -23, 12 on it and
    // 24 above. The middle two, the 30th and 31st, stay at -23 when one voice moves to either
    // side.
    const double spread[] = {0.0, -0.7, 0.7, -1.4, 1.4};
    Work w;
    // Lengths run from 10.0 s (voice 11) to 15.0 s (voice 10), so none falls under the limit of 10
    // s. Each voice has its own seed and so its own levels.
    for (int i = 1; i <= count; ++i)
        w.audio.push_back(clip(numbered(i), 10.0 + (i % 11) * 0.5, -23.0 + spread[i % 5], static_cast<std::uint32_t>(i)));
    return w;
}

// Sets the loudness of one track, counted from 1 as in the file names, and leaves its blocks and
// peak as they were. The work is taken by value, so the caller's stays unchanged. The number must
// lie within the work and the track must have measurements, as neither is checked.
Work with_lufs(Work w, int number, double lufs) {
    w.audio[static_cast<std::size_t>(number - 1)].stats->lufs = lufs;
    return w;
}

// Chapters of 18 to 24 minutes.
Work chapters(std::initializer_list<double> lufs) {
    // Chapter i lasts 18 + 2i minutes, 20 for the first, far above the limit of 60 s that
    // separates chapters from short tracks.
    Work w;
    int i = 0;
    for (double l : lufs) {
        ++i;
        w.audio.push_back(clip(u"本編/%1.wav"_s.arg(i, 2, 10, QLatin1Char('0')), 60.0 * (18 + 2 * i), l,
                               static_cast<std::uint32_t>(i)));
    }
    return w;
}

// Appends one track to a copy of the work, so the added track is the last one.
Work plus(Work w, const AudioFile& f) {
    w.audio.push_back(f);
    return w;
}

// The loudness findings of a check run under the defaults, in its order:
// "sev code rel title".
QStringList loudness_lines(const Work& w, const Settings& s = {}) {
    // A finding of the whole work has an empty rel, which leaves two spaces between code and
    // title; the expected lines below are written with both.
    QStringList out;
    for (const Finding& f : checks::run(w, s))
        if (f.code == u"A3" || f.code == u"A4")
            out << QStringList{f.sev, f.code, f.rel, f.title}.join(QLatin1Char(' '));
    return out;
}

// The first finding with this code and exactly this rel, or null. Without a rel it finds the one
// for the whole work, such as the note, and not those of single tracks. The pointer leads into the
// list, so it must not be used after the list is assigned again.
const Finding* find(const std::vector<Finding>& list, const QString& code, const QString& rel = {}) {
    for (const Finding& f : list)
        if (f.code == code && f.rel == rel) return &f;
    return nullptr;
}

}  // namespace

// The cases fix which tracks are compared. Two or more tracks of at least 60 s are compared among
// themselves; otherwise the limit drops to 10 s, so a lone chapter joins the voices. The note
// appears when a work of several tracks has some below the limit, and A4 when no track reaches 10
// s.
TEST(LoudnessSpread, ShortVoicesAreComparedWhenTheyAreTheWork) {
    const QString NOT_COMPARED = u"音量の比較から外したトラックが "_s;
    struct Case {
        const char* name;
        Work work;
        QStringList expected;
    } cases[] = {
        {"60 voices, one 13 LU louder", with_lufs(voice_pack(), 37, -10.0),
         {u"E A3 ボイス/37.wav ほかのトラックより 13.0 LU 大きい"_s}},
        {"60 voices, one 7 LU quieter", with_lufs(voice_pack(), 12, -30.0),
         {u"W A3 ボイス/12.wav ほかのトラックより 7.0 LU 小さい"_s}},
        {"control: 60 voices within 1.4 LU of each other", voice_pack(), {}},
        {"control: 60 voices, one 6 LU louder (not above dev_warn)", with_lufs(voice_pack(), 37, -17.0), {}},
        {"chapters with a jingle 13 LU louder: the jingle is not compared",
         plus(chapters({-23.0, -22.5, -23.5, -23.0}), clip(u"jingle.wav"_s, 3.0, -10.0)),
         {u"I A3  "_s + NOT_COMPARED + u"1 個（60 秒未満）"_s}},
        {"chapters with a title call of 15 s: still only the chapters",
         plus(chapters({-23.0, -22.5, -23.5}), clip(u"タイトルコール.wav"_s, 15.0, -10.0)),
         {u"I A3  "_s + NOT_COMPARED + u"1 個（60 秒未満）"_s}},
        {"a chapter 13 LU louder than the others, beside a jingle",
         plus(chapters({-23.0, -10.0, -23.5, -23.0}), clip(u"jingle.wav"_s, 3.0, -23.0)),
         {u"E A3 本編/02.wav ほかのトラックより 13.0 LU 大きい"_s, u"I A3  "_s + NOT_COMPARED + u"1 個（60 秒未満）"_s}},
        {"one chapter with a pack of voices, one voice 13 LU louder: compared together",
         plus(with_lufs(voice_pack(12), 5, -10.0), chapters({-23.0}).audio[0]),
         {u"E A3 ボイス/05.wav ほかのトラックより 13.0 LU 大きい"_s}},
        {"voices of 10-15 s beside calls of 3-8 s, one call 13 LU louder: only the voices are compared",
         [] {
             // These voices keep to the median, so a finding for a single track could only come
             // from a call that was compared by mistake.
             Work w = voice_pack(20);
             // The calls last 3.5, 5.0, 6.5 and 8.0 s, and the second is the loud one. All four
             // stay under 10 s and are counted in the note.
             for (int i = 1; i <= 4; ++i) w.audio.push_back(clip(u"ひと言/%1.wav"_s.arg(i), 2.0 + i * 1.5, i == 2 ? -10.0 : -23.0));
             return w;
         }(),
         {u"I A3  "_s + NOT_COMPARED + u"4 個（10 秒未満）"_s}},
        {"voices under 10 s only, one 13 LU louder: a note, no comparison, no work loudness",
         [] {
             Work w;
             // Lengths from 4.6 to 8.8 s: no voice reaches 10 s, so the loud third one gives no
             // finding of its own.
             for (int i = 1; i <= 8; ++i) w.audio.push_back(clip(numbered(i), 4.0 + i * 0.6, i == 3 ? -10.0 : -23.0));
             return w;
         }(),
         {u"I A3  "_s + NOT_COMPARED + u"8 個（10 秒未満）"_s,
          u"I A4  作品全体の音量は確かめていません（10 秒以上のトラックがありません）"_s}},
        {"a chapter and a jingle: nothing to compare the chapter with",
         plus(chapters({-23.0}), clip(u"jingle.wav"_s, 3.0, -10.0)),
         {u"I A3  "_s + NOT_COMPARED + u"1 個（10 秒未満）"_s}},
        {"control: a single voice", voice_pack(1), {}},
        {"a single short call: nothing to compare, only the work loudness unjudged", plus(Work{}, clip(u"01.wav"_s, 4.0, -10.0)),
         {u"I A4  作品全体の音量は確かめていません（10 秒以上のトラックがありません）"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList got = loudness_lines(c.work);
        EXPECT_EQ(got, c.expected) << got.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(LoudnessSpread, TheNoteNamesTheTracksLeftOutAndWhy) {
    Work calls;
    // Twelve names are two more than the note lists, so the expected text ends in an ellipsis
    // after the tenth.
    for (int i = 1; i <= 12; ++i) calls.audio.push_back(clip(u"ひと言/%1.wav"_s.arg(i, 2, 10, QLatin1Char('0')), 5.0, -23.0));
    struct Case {
        const char* name;
        Work work;
        QString detail;
    } cases[] = {
        {"compared among the chapters", plus(chapters({-23.0, -23.0}), clip(u"おまけ/予告.wav"_s, 40.0, -23.0)),
         u"60 秒以上のトラックどうしで音量を比べました。ジングルや効果音のような短いトラックは、"
         "わざと音量を変えていることが多いため外しています。外したトラック：おまけ/予告.wav"_s},
        {"compared among the voices", plus(voice_pack(3), clip(u"ひと言/01.wav"_s, 3.0, -23.0)),
         u"10 秒以上のトラックどうしで音量を比べました。それより短いひと言や効果音は外しています。"
         "外したトラック：ひと言/01.wav"_s},
        {"nothing compared; ten names, then an ellipsis", calls,
         u"10 秒以上のトラックが 2 個に満たないため、トラック間の音量のばらつきは確かめていません。外したトラック："
         "ひと言/01.wav、ひと言/02.wav、ひと言/03.wav、ひと言/04.wav、ひと言/05.wav、ひと言/06.wav、ひと言/07.wav、"
         "ひと言/08.wav、ひと言/09.wav、ひと言/10.wav…"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Finding> found = checks::run(c.work, Settings{});
        // Found by its empty rel, which tells the note from the findings of single tracks under
        // the same code.
        const Finding* note = find(found, u"A3"_s);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->detail, c.detail);
        EXPECT_EQ(note->fix, u"外したトラックの音量は、トラックごとの LUFS で確かめてください。"_s);
        // The note concerns the whole work, so it carries no position in a track.
        EXPECT_FALSE(note->time);
    }
}

// Severity, ignoring and switching off are tried on one work that has both a track's finding and
// the note, to show which of them each setting reaches.
TEST(LoudnessSpread, TheNoteIsInformationWhateverTheRulesSeverity) {
    Work w = voice_pack(6);
    w = with_lufs(w, 2, -10.0);
    w.audio.push_back(clip(u"ひと言/01.wav"_s, 3.0, -23.0));
    Settings s;
    s.severity.set(u"A3"_s, u"E"_s);
    std::vector<Finding> found = checks::run(w, s);
    // Both must exist before the lines below dereference them without a check of their own.
    ASSERT_TRUE(find(found, u"A3"_s) && find(found, u"A3"_s, numbered(2)));
    EXPECT_EQ(find(found, u"A3"_s)->sev, u"I"_s);
    EXPECT_EQ(find(found, u"A3"_s, numbered(2))->sev, u"E"_s);

    // Ignored under its key like any finding of the work.
    s.ignored.set(checks::work_key(w), {u"A3|||note"_s});
    // The findings are made afresh, so each one is looked up again.
    found = checks::run(w, s);
    // An ignored finding stays in the list and is only flagged. The key names the note alone, so
    // the finding of voice 2 keeps its flag clear.
    EXPECT_TRUE(find(found, u"A3"_s)->ignored);
    EXPECT_FALSE(find(found, u"A3"_s, numbered(2))->ignored);

    // A rule switched off says nothing about what it left out either.
    s.rules_off = {u"A3"_s};
    // Ignoring would not empty this list, as ignored findings are still returned; only the rule
    // being off does.
    EXPECT_TRUE(loudness_lines(w, s).isEmpty());
}

TEST(LoudnessSpread, ThePictureMarksTheTracksCompared) {
    Work w = voice_pack(4);
    w.audio.push_back(clip(u"ひと言/01.wav"_s, 3.0, -23.0));
    const Settings s;
    const picture::WorkPicture p = picture::work_picture(w, checks::run(w, s), s.thresholds);
    ASSERT_EQ(p.tracks.size(), 5u);
    // The picture keeps the order of the work, so index 4 is the call of 3 s, the only track
    // outside the comparison.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(p.tracks[i].in_spread, i < 4) << i;
    ASSERT_TRUE(p.median);
    // Compared exactly: the picture must show the very median that the check uses.
    EXPECT_EQ(*p.median, *checks::loudness_spread(w).median);
}

// ---- through the decoder ----

namespace {

// Lines of situation voices in kana, which the synthesiser reads as
// Japanese (it spells kanji out letter by letter).
const char* const LINES[] = {
    "おはようございます。きょうは いい おてんきですね。あさごはん、もう できていますよ。さめないうちに、いっしょに たべましょう。",
    "おかえりなさい。きょうも おしごと、おつかれさまでした。おふろが わいていますから、ゆっくり あたたまってきてくださいね。",
    "いってらっしゃい。わすれものは ありませんか。かさは もちましたか。ゆうがたから あめが ふるそうですよ。",
    "おやすみなさい。きょうも いちにち、よく がんばりましたね。あしたの あさは、わたしが ちゃんと おこしてあげますから。",
    "ねえ、ちょっとだけ きゅうけい しませんか。あたたかい おちゃを いれました。おかしも ありますよ。",
    "もう、こんな じかんまで おきていたんですか。めが あかくなっていますよ。つづきは あしたにして、きょうは もう ねてくださいね。",
    "おひるごはんは なんに しましょうか。パスタも いいし、おうどんも いいですね。あなたの たべたいものを、つくってあげます。",
    "あめの おと、きこえますか。こういう ひは、おうちで のんびりするのが いちばんですね。もうふを もう いちまい、もってきましょうか。",
    "テストべんきょう、がんばっていますね。わからない ところが あったら、いつでも きいてください。いっしょに かんがえましょう。",
    "きょうは ありがとうございました。あなたと はなしていると、じかんが たつのが あっというまです。また、おはなし してくださいね。",
};

// Runs a tool to its end, for at most 60 s. A tool that does not start also fails the wait, and
// the exit code means something only after a normal exit, hence the order of the tests. The null
// device keeps a tool from waiting for input.
void run_tool(const QString& program, const QStringList& args, const QString& what) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fixture_failed(program.toStdString() + " could not make " + what.toStdString() + ": " +
                       QString::fromUtf8(p.readAllStandardError()).toStdString());
}

// One line spoken, at 48 kHz stereo over pink room tone, with half a second
// of room before and most of a second after, `gain` dB from the
// synthesiser's level. A hot voice goes through a limiter as an export
// without the level pass would, so that it is loud without clipping.
void speak(const QString& raw, const QString& out, const char* line, int pitch, double gain, bool hot) {
    run_tool(u"espeak-ng"_s,
             {u"-v"_s, u"ja"_s, u"-s"_s, u"115"_s, u"-p"_s, QString::number(pitch), u"-w"_s, raw, QString::fromUtf8(line)},
             raw);
    // The gain comes before the limiter, which would otherwise have no raised peaks to hold down.
    QString voice = u"[0:a]aresample=48000,volume=%1dB"_s.arg(gain);
    if (hot) voice += u",alimiter=limit=0.89:attack=2:release=40:level=false"_s;
    // The noise source has no end, so duration=first stops the mix with the padded voice. With
    // normalize=0 the mixer does not scale its inputs, which would shift the levels set above. The
    // single channel is then copied to both sides.
    voice += u",adelay=500:all=1,apad=pad_dur=0.8[v];[v][1:a]amix=inputs=2:duration=first:normalize=0,pan=stereo|c0=c0|c1=c0"_s;
    // The folder is made first because ffmpeg does not create it.
    QDir().mkpath(QFileInfo(out).path());
    run_tool(u"ffmpeg"_s,
             {u"-nostdin"_s, u"-y"_s, u"-loglevel"_s, u"error"_s, u"-i"_s, raw, u"-f"_s, u"lavfi"_s, u"-i"_s,
              u"anoisesrc=color=pink:amplitude=0.003:seed=%1:sample_rate=48000"_s.arg(pitch), u"-filter_complex"_s, voice,
              u"-c:a"_s, u"pcm_s16le"_s, out},
             out);
}

}  // namespace

TEST(LoudnessSpread, SynthesisedVoicePackThroughTheDecoder) {
    if (QStandardPaths::findExecutable(u"espeak-ng"_s).isEmpty())
        fixture_failed("espeak-ng is missing (scripts/deps.sh installs it)");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int HOT = 6;  // the voice exported without the level pass
    const auto make = [&](const QString& name, bool with_hot) {
        const QString root = dir.filePath(name);
        for (int i = 0; i < static_cast<int>(std::size(LINES)); ++i) {
            const bool hot = with_hot && i + 1 == HOT;
            // Voices a little apart, as takes of one session are.
            const double gain = hot ? 9.0 : -7.0 + 0.3 * (i % 5);
            // The raw speech lies beside the scanned folder and not in it, so the scan finds only
            // the finished tracks. The pitch differs for each line and also seeds its room tone.
            speak(dir.filePath(u"raw_%1_%2.wav"_s.arg(name).arg(i)), root + u"/%1.wav"_s.arg(i + 1, 2, 10, QLatin1Char('0')),
                  LINES[i], 35 + 3 * i, gain, hot);
        }
        Work w = scan::scan(root);
        analyze::analyze_work(w, 4);
        for (const AudioFile& a : w.audio) {
            // An EXPECT, since a fatal assertion returns without a value and cannot stand in a
            // lambda that returns a work.
            EXPECT_TRUE(a.error.isEmpty()) << a.rel.toStdString() << a.error.toStdString();
            // The fixture is what it claims: voices of 10-15 s.
            if (!a.stats) fixture_failed("not measured: " + a.rel.toStdString());
            if (a.stats->duration < 10.0 || a.stats->duration > 15.0)
                fixture_failed(a.rel.toStdString() + " lasts " + std::to_string(a.stats->duration) + " s");
        }
        return w;
    };

    const Work control = make(u"control"_s, false);
    // Without the hot voice the pack must give no finding, so the one below comes from the gain
    // and not from the synthesiser.
    EXPECT_EQ(loudness_lines(control), QStringList()) << loudness_lines(control).join(u'\n').toStdString();

    const Work faulty = make(u"faulty"_s, true);
    const std::vector<Finding> found = checks::run(faulty, Settings{});
    QStringList a3;
    for (const Finding& f : found)
        if (f.code == u"A3") a3 << f.rel;
    // A note would add an empty rel here, so this also shows that no track was left out.
    EXPECT_EQ(a3, QStringList{u"06.wav"_s});
    const Finding* hot = find(found, u"A3"_s, u"06.wav"_s);
    ASSERT_TRUE(hot);
    EXPECT_EQ(hot->sev, u"E"_s) << hot->title.toStdString();
    EXPECT_TRUE(hot->title.endsWith(u" LU 大きい"_s)) << hot->title.toStdString();
    const checks::LoudnessSpread spread = checks::loudness_spread(faulty);
    ASSERT_TRUE(spread.median);
    // Voice 6 gets 9 dB in place of -7, 16 dB more, but the limiter takes part of it back. The
    // tolerance leaves room for differences in the synthesised speech.
    EXPECT_NEAR(*faulty.audio[HOT - 1].stats->lufs - *spread.median, 13.0, 1.5);
}
