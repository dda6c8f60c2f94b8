// The findings of sonaro-cli on a work with planted problems, end to end:
// generated files, the built program, its settings file and its exit status.

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <numbers>

#include "cli_support.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

constexpr int SR = 8000;
constexpr long long PAD = 160;   // 20 ms of digital silence at both ends: no edge clicks
constexpr long long FADE = 160;  // 20 ms ramps into and out of the tone

double wave(double freq, long long i) { return std::sin(2.0 * std::numbers::pi * freq * double(i) / SR); }

// Gain of a tone that occupies frames [from, n - PAD) of a file of n frames.
double envelope(long long i, long long from, long long n) {
    const long long end = n - PAD;
    if (i < from || i >= end) return 0.0;
    return std::min({1.0, double(i - from) / FADE, double(end - i) / FADE});
}

SampleFn tone(double amp, double freq, long long n, long long from = PAD) {
    return [=](long long i, int) { return amp * envelope(i, from, n) * wave(freq, i); };
}

// The work, as a creator might hand it in:
//   Thumbs.db                         junk
//   SEあり/.DS_Store                  junk
//   SEあり/01_opening.wav             copied unchanged into SEなし (same bytes)
//   SEあり/02_talk.wav                right channel is the inverted left
//   SEあり/04_ending.wav              quiet for 1 s, then a sine at 1.5x full scale, clipped
//   SEなし/01_opening.wav, 02_talk.wav  no 04: the version lacks a track
//   bonus/silence_start.wav           12 s of digital silence, then 1.5 s of tone
// All stereo, 16 bit, 8 kHz, so that no folder mixes formats or holds mono.
void make_work(const QString& w) {
    constexpr long long N = 2 * SR;
    const SampleFn opening = tone(0.1, 440, N);
    write_wav(w + QStringLiteral("/SEあり/01_opening.wav"), SR, 2, N, opening);
    write_wav(w + QStringLiteral("/SEなし/01_opening.wav"), SR, 2, N, opening);
    const SampleFn talk = tone(0.1, 330, N);
    write_wav(w + QStringLiteral("/SEあり/02_talk.wav"), SR, 2, N,
              [=](long long i, int c) { return c == 0 ? talk(i, 0) : -talk(i, 0); });
    write_wav(w + QStringLiteral("/SEなし/02_talk.wav"), SR, 2, N, talk);
    // 440 Hz has whole cycles in 1 s, so the loud part starts at a zero
    // crossing; 1.5 x sin first reaches full scale 3 samples later, at frame
    // 8003 (1.000375 s). Each half cycle then holds about 4 clipped samples,
    // some 1700 runs on both channels together.
    const SampleFn quiet = tone(0.1, 440, N);
    write_wav(w + QStringLiteral("/SEあり/04_ending.wav"), SR, 2, N, [=](long long i, int) {
        if (i < SR) return quiet(i, 0);
        return i < N - PAD ? std::clamp(1.5 * wave(440, i), -1.0, 1.0) : 0.0;
    });
    constexpr long long SILENT = 12 * SR;  // exactly 120 blocks of 100 ms
    constexpr long long LONG_N = SILENT + SR * 3 / 2;
    write_wav(w + QStringLiteral("/bonus/silence_start.wav"), SR, 2, LONG_N, tone(0.1, 440, LONG_N, SILENT));
    write_file(w + QStringLiteral("/Thumbs.db"), QByteArray(64, 'x'));
    write_file(w + QStringLiteral("/SEあり/.DS_Store"), QByteArray(32, 'y'));
}

// A work with nothing but a clean track: notes at most.
void make_clean_work(const QString& w) {
    write_wav(w + QStringLiteral("/01_track.wav"), SR, 2, 2 * SR, tone(0.1, 440, 2 * SR));
}

struct Expected {
    const char* sev;
    const char* key;  // code|rel|time with one decimal
};

// Derived from the rules, not from a run, in the order the check run sorts
// them: severity, path in natural order ("SEあり/02_…" before
// "SEあり/.DS_Store", whose text runs on after the slash; "bonus" before
// "SEあり"), time, code.
//  - F3 for each junk file (error).
//  - F7: SEなし lacks track 04 of its version group.
//  - A1: runs of 4 or 5 samples, but more than 20 of them: the error form,
//    at the first run.
//  - A6: a correlation of -1 is below -0.5.
//  - F6: numbers 1, 2, 4 in SEあり miss 3.
//  - F9: the two 01 files are byte-identical in one version group.
//  - A2: a clipped sine overshoots between samples, above 0 dBTP: a warning.
//  - A7: 12.0 s of silence at the start is above 10 s.
//  - A12: the total of the longest version folder.
//  - A3, a note for the work: the tracks of 2 s are too short to compare, and
//    the one longer track has none to be compared with.
// Nothing else: no mono or mixed formats, no clicks (silent edges), no noise
// floor (the only track of 10 s or more has just 15 blocks above -120 dB),
// the work loudness (that track only, about -20 LUFS) is inside -32..-14.
const std::vector<Expected> EXPECTED = {
    {"E", "A6|SEあり/02_talk.wav|"},
    {"E", "A1|SEあり/04_ending.wav|1.0"},
    {"E", "F3|SEあり/.DS_Store|"},
    {"E", "F7|SEなし|"},
    {"E", "F3|Thumbs.db|"},
    {"W", "A7|bonus/silence_start.wav|0.0"},
    {"W", "F6|SEあり|"},
    {"W", "F9|SEあり/01_opening.wav|"},
    {"W", "A2|SEあり/04_ending.wav|"},
    {"I", "A12||"},
    {"I", "A3||"},
};

const std::map<QString, QString> TITLES = {
    {QStringLiteral("F3|Thumbs.db|"), QStringLiteral("ゴミファイル")},
    {QStringLiteral("F6|SEあり|"), QStringLiteral("トラック番号の欠番（SEあり）")},
    {QStringLiteral("F7|SEなし|"), QStringLiteral("「SEなし」に無いトラックが 1 個")},
    {QStringLiteral("F9|SEあり/01_opening.wav|"), QStringLiteral("中身がまったく同じファイルが 2 個")},
    {QStringLiteral("A6|SEあり/02_talk.wav|"), QStringLiteral("左右の位相が反転しています（モノラルで低域が消えます）")},
    {QStringLiteral("A7|bonus/silence_start.wav|0.0"), QStringLiteral("先頭の無音 12.0 秒")},
    {QStringLiteral("A12||"), QStringLiteral("総再生時間 0:13")},
    {QStringLiteral("A3|||note"), QStringLiteral("音量の比較から外したトラックが 5 個（10 秒未満）")},
};

const std::map<QString, QString> DETAILS = {
    {QStringLiteral("F6|SEあり|"), QStringLiteral("抜けている番号：3")},
    {QStringLiteral("F7|SEなし|"), QStringLiteral("ほかの版（SEあり）にはあります：04_ending.wav")},
    {QStringLiteral("F9|SEあり/01_opening.wav|"),
     QStringLiteral("SEあり/01_opening.wav、SEなし/01_opening.wav。SE なし版に SE あり版をそのまま入れた、"
                    "などの取り違えの疑いがあります。")},
    {QStringLiteral("A12||"), QStringLiteral("版ごと：bonus 0:13、SEあり 0:06、SEなし 0:04")},
    {QStringLiteral("A3|||note"),
     QStringLiteral("10 秒以上のトラックが 2 個に満たないため、トラック間の音量のばらつきは確かめていません。"
                    "外したトラック：SEあり/01_opening.wav、SEあり/02_talk.wav、SEあり/04_ending.wav、"
                    "SEなし/01_opening.wav、SEなし/02_talk.wav")},
};

// "sev|key" of each finding, in output order; the key is rebuilt from the
// fields so that it is checked against the printed "key" as well.
QStringList finding_lines(const Json& work) {
    QStringList out;
    for (const Json& f : at(work, "findings").as_array()) {
        const Json& t = at(f, "time");
        const QString time = t.is_null() ? QString() : QString::number(t.as_number(), 'f', 1);
        const QString key = at(f, "code").as_string() + QLatin1Char('|') + at(f, "rel").as_string() +
                            QLatin1Char('|') + time;
        // A note of what a rule left unjudged has a key of its own.
        const QString own = key + (at(f, "title").as_string().contains(QStringLiteral("外した")) ||
                                           at(f, "title").as_string().contains(QStringLiteral("確かめていません"))
                                       ? QStringLiteral("|note")
                                       : QString());
        EXPECT_EQ(at(f, "key").as_string(), own);
        out << at(f, "sev").as_string() + QLatin1Char('|') + key;
    }
    return out;
}

const Json* finding(const Json& work, const QString& key) {
    for (const Json& f : at(work, "findings").as_array())
        if (at(f, "key").as_string() == key) return &f;
    return nullptr;
}

QStringList expected_lines(const std::vector<Expected>& list) {
    QStringList out;
    for (const Expected& e : list) out << QString::fromUtf8(e.sev) + QLatin1Char('|') + QString::fromUtf8(e.key);
    return out;
}

QStringList sorted(QStringList l) {
    l.sort();
    return l;
}

std::string show(const QStringList& l) { return l.join(QLatin1Char('\n')).toStdString(); }

class CliFindings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        make_work(work());
        make_clean_work(clean());
    }
    static void TearDownTestSuite() { delete dir_; }
    static QString work() { return dir_->filePath(QStringLiteral("作品")); }
    static QString clean() { return dir_->filePath(QStringLiteral("clean")); }
    // The key under which the settings keep a work's ignored findings.
    static QString work_key() {
        return QDir::toNativeSeparators(QFileInfo(work()).absoluteFilePath()).toLower();
    }

    // The single work of a --json run.
    static Json json_work(const CliRun& r) {
        const auto doc = Json::parse(r.out.toUtf8());
        EXPECT_TRUE(doc) << r.out.toStdString();
        if (!doc) return Json();
        const Json::Array& works = at(*doc, "works").as_array();
        EXPECT_EQ(works.size(), 1u);
        return works.empty() ? Json() : works[0];
    }

    static QTemporaryDir* dir_;
};
QTemporaryDir* CliFindings::dir_ = nullptr;

TEST_F(CliFindings, JsonHoldsExactlyThePlantedFindings) {
    const CliProgram cli;
    const CliRun r = cli.run({QStringLiteral("check"), QStringLiteral("--json"), work()});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();  // the work has errors
    const Json w = json_work(r);
    const QStringList got = finding_lines(w);
    const QStringList want = expected_lines(EXPECTED);
    ASSERT_EQ(sorted(got), sorted(want)) << "got:\n" << show(got);
    EXPECT_EQ(got, want) << "order:\n" << show(got);

    for (const auto& [key, title] : TITLES) {
        const Json* f = finding(w, key);
        ASSERT_TRUE(f) << key.toStdString();
        EXPECT_EQ(at(*f, "title").as_string(), title) << key.toStdString();
    }
    for (const auto& [key, detail] : DETAILS) {
        const Json* f = finding(w, key);
        ASSERT_TRUE(f) << key.toStdString();
        EXPECT_EQ(at(*f, "detail").as_string(), detail) << key.toStdString();
    }
    const Json* clip = finding(w, QStringLiteral("A1|SEあり/04_ending.wav|1.0"));
    ASSERT_TRUE(clip);
    const QString clip_title = at(*clip, "title").as_string();
    EXPECT_TRUE(clip_title.startsWith(QStringLiteral("音割れ "))) << clip_title.toStdString();
    EXPECT_TRUE(at(*clip, "detail").as_string().endsWith(QStringLiteral("最初は 0:01（L・R）。")));
    EXPECT_NEAR(at(*clip, "time").as_number(), 8003.0 / SR, 1e-9);
    const Json* a12 = finding(w, QStringLiteral("A12||"));
    ASSERT_TRUE(a12);
    EXPECT_TRUE(at(*a12, "time").is_null());
    EXPECT_FALSE(at(*a12, "ignored").as_bool());
    EXPECT_EQ(at(*a12, "fix").as_string(),
              QStringLiteral("販売ページの「総再生時間」と一致しているか確認してください。"));

    const Json& counts = at(w, "counts");
    EXPECT_EQ(at(counts, "E").as_int(), 5);
    EXPECT_EQ(at(counts, "W").as_int(), 4);
    EXPECT_EQ(at(counts, "I").as_int(), 2);
}

TEST_F(CliFindings, SettingsFileDisablesOverridesAndIgnores) {
    const CliProgram cli;
    Json ignored = Json::object();
    Json::Array keys;
    keys.emplace_back(QStringLiteral("A1|SEあり/04_ending.wav|1.0"));
    keys.emplace_back(QStringLiteral("F7|SEなし|"));
    ignored.set(work_key(), Json(std::move(keys)));
    Json severity = Json::object();
    severity.set(QStringLiteral("A6"), Json("I"));
    Json::Array off;
    off.emplace_back(QStringLiteral("F3"));
    Json s = Json::object();
    s.set(QStringLiteral("rules_off"), Json(std::move(off)));
    s.set(QStringLiteral("severity"), std::move(severity));
    s.set(QStringLiteral("ignored"), std::move(ignored));
    const QByteArray file = s.dump(true, "\n");
    cli.write_settings(file);

    const CliRun r = cli.run({QStringLiteral("check"), QStringLiteral("--json"), work()});
    // Every error left is ignored or turned into a note.
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const Json w = json_work(r);
    const QStringList want = expected_lines({
        {"W", "A7|bonus/silence_start.wav|0.0"},
        {"W", "F6|SEあり|"},
        {"W", "F9|SEあり/01_opening.wav|"},
        {"W", "A2|SEあり/04_ending.wav|"},
        {"I", "A12||"},
        {"I", "A3||"},
        {"I", "A6|SEあり/02_talk.wav|"},
        {"E", "A1|SEあり/04_ending.wav|1.0"},  // ignored ones last
        {"E", "F7|SEなし|"},
    });
    EXPECT_EQ(finding_lines(w), want) << show(finding_lines(w));
    for (const Json& f : at(w, "findings").as_array())
        EXPECT_EQ(at(f, "ignored").as_bool(), at(f, "sev").as_string() == QLatin1String("E"))
            << at(f, "key").as_string().toStdString();
    const Json& counts = at(w, "counts");
    EXPECT_EQ(at(counts, "E").as_int(), 0);
    EXPECT_EQ(at(counts, "W").as_int(), 4);
    EXPECT_EQ(at(counts, "I").as_int(), 3);

    // The table marks the ignored findings and counts them apart.
    const CliRun t = cli.run({QStringLiteral("check"), work()});
    EXPECT_EQ(t.code, 0) << t.err.toStdString();
    const QStringList lines = t.out.split(QLatin1Char('\n'));
    const auto a1 = std::find_if(lines.begin(), lines.end(), [](const QString& l) {
        return l.contains(QStringLiteral("SEあり/04_ending.wav  0:01"));
    });
    ASSERT_NE(a1, lines.end()) << t.out.toStdString();
    EXPECT_TRUE(a1->startsWith(QStringLiteral("エラー（無視）  A1 "))) << a1->toStdString();
    EXPECT_TRUE(t.out.contains(QStringLiteral("エラー 0 件、警告 4 件、情報 3 件（ほかに無視した指摘 2 件）\n")))
        << t.out.toStdString();

    // A run reads the settings; it never writes them.
    QFile f(cli.settings_path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), file);
}

TEST_F(CliFindings, PresetAppliesForTheRunOnly) {
    const CliProgram cli;
    // 環境音 allows 15 s of silence at the ends: the 12 s start goes.
    const CliRun r = cli.run({QStringLiteral("check"), QStringLiteral("--json"), QStringLiteral("--preset"),
                              QStringLiteral("環境音"), work()});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    std::vector<Expected> want;
    std::copy_if(EXPECTED.begin(), EXPECTED.end(), std::back_inserter(want), [](const Expected& e) {
        return QString::fromUtf8(e.key) != QLatin1String("A7|bonus/silence_start.wav|0.0");
    });
    EXPECT_EQ(finding_lines(json_work(r)), expected_lines(want));
    EXPECT_FALSE(QFileInfo::exists(cli.settings_path()));

    const CliRun again = cli.run({QStringLiteral("check"), QStringLiteral("--json"), work()});
    EXPECT_EQ(finding_lines(json_work(again)), expected_lines(EXPECTED));
}

TEST_F(CliFindings, TableListsFindingsAfterTheTracks) {
    const CliProgram cli;
    const CliRun r = cli.run({QStringLiteral("check"), work()});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    const qsizetype heading = lines.indexOf(QStringLiteral("指摘："));
    ASSERT_GT(heading, 1) << r.out.toStdString();
    EXPECT_TRUE(lines[heading - 2].startsWith(QStringLiteral("音声 6 件"))) << lines[heading - 2].toStdString();

    // Severity and code in columns, then target, time and title; detail and
    // fix indented below.
    const qsizetype a7 =
        lines.indexOf(QStringLiteral("警告    A7   bonus/silence_start.wav  0:00  先頭の無音 12.0 秒"));
    ASSERT_GT(a7, heading) << r.out.toStdString();
    EXPECT_EQ(lines[a7 + 1], QStringLiteral("      再生しても音が出ず、壊れていると思われる恐れがあります。"));
    EXPECT_EQ(lines[a7 + 2], QStringLiteral("      対処：先頭の無音を削ってください。"));
    // The whole work as the target; a finding without a fix has no fix line.
    EXPECT_TRUE(lines.contains(QStringLiteral("情報    A12  （作品全体）  総再生時間 0:13")))
        << r.out.toStdString();
    // A rule that compared nothing says so, once, for the whole work.
    EXPECT_TRUE(lines.contains(QStringLiteral("情報    A3   （作品全体）  音量の比較から外したトラックが 5 個（10 秒未満）")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("エラー 5 件、警告 4 件、情報 2 件\n"))) << r.out.toStdString();
    for (const QString& l : lines) EXPECT_FALSE(l.endsWith(QLatin1Char(' '))) << l.toStdString();
}

TEST_F(CliFindings, ExitStatusSaysWhetherAnyWorkHasErrors) {
    const CliProgram cli;
    CliRun r = cli.run({QStringLiteral("check"), clean()});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    // Notes only: the total time, and that a track of 2 s leaves the work's
    // loudness unjudged.
    EXPECT_TRUE(r.out.contains(QStringLiteral("エラー 0 件、警告 0 件、情報 2 件\n"))) << r.out.toStdString();
    r = cli.run({QStringLiteral("check"), QStringLiteral("--json"), clean(), work()});
    EXPECT_EQ(r.code, 1);
    r = cli.run({QStringLiteral("check"), QStringLiteral("--json"), work(), clean()});
    EXPECT_EQ(r.code, 1);
}

}  // namespace
