// The texts the window, sonaro-cli and the report show for the records.

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

#include "checks/ignore.h"
#include "display/display.h"

using namespace sonaro;
using namespace sonaro::display;

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Each probed file gets the same 48 kHz, 16-bit stereo PCM stream, even one named .mp3; only path
// and duration vary. The duration is handed over as text, as ffprobe prints it.
AudioFile probed(const QString& rel, const char* duration) {
    AudioFile a;
    a.rel = rel;
    a.path = QStringLiteral("/w/") + rel;
    // Drops the part after the last slash: "wav/01.wav" gives "wav", and a file at the top level
    // gives an empty folder.
    a.dir_rel = rel.contains(QLatin1Char('/')) ? rel.section(QLatin1Char('/'), 0, -2) : QString();
    Probe p;
    p.format.set(QStringLiteral("duration"), QString::fromUtf8(duration));
    p.stream.set(QStringLiteral("codec_name"), QStringLiteral("pcm_s16le"));
    p.stream.set(QStringLiteral("sample_rate"), QStringLiteral("48000"));
    p.stream.set(QStringLiteral("channels"), 2);
    p.stream.set(QStringLiteral("bits_per_sample"), 16);
    a.probe = p;
    return a;
}

Finding finding(const char* sev, const QString& rel, bool ignored = false, std::optional<double> time = {}) {
    Finding f;
    f.sev = QString::fromUtf8(sev);
    f.code = QStringLiteral("A1");
    f.rel = rel;
    f.time = time;
    f.ignored = ignored;
    return f;
}

}  // namespace

TEST(Display, LeftMinusRightAsTheWindowShowsIt) {
    const struct {
        std::vector<double> rms;
        const char* expected;
    } cases[] = {
        {{-20.04, -21.0}, "+1.0"},
        {{-21.0, -20.7}, "-0.3"},
        {{-20.0, -20.0}, "+0.0"},   // a balanced track: signed, never "0.0"
        {{-20.04, -20.0}, "+0.0"},  // never "-0.0"
        {{-20.0, -20.04}, "+0.0"},
        {{-3.0, -18.25}, "+15.3"},
        {{-20.0, -999.0}, ""},  // a digitally silent channel
        {{-899.0, -899.5}, "+0.5"},
        {{-20.0, -INF}, ""},
        {{NaN, -20.0}, ""},
        {{-20.0}, ""},  // mono
        {{-20.0, -20.0, -20.0}, ""},
    };
    // Both overloads must agree on the same levels. The text is the left level minus the right
    // with one decimal and a sign: -20.04 and -21.0 differ by 0.96, shown as "+1.0". The tie 15.25
    // is expected to go up to 15.3.
    for (const auto& c : cases) {
        TrackStats s;
        s.channels = static_cast<int>(c.rms.size());
        s.ch_rms_db = c.rms;
        EXPECT_EQ(lr_text(s), QString::fromUtf8(c.expected)) << c.rms.size() << " " << c.rms[0];
        AudioFile a = probed(QStringLiteral("a.wav"), "1");
        // The probe already says two channels, but without measured stats there is nothing to
        // compare, so the text is empty.
        EXPECT_EQ(lr_text(a), QString());  // not measured
        a.stats = s;
        EXPECT_EQ(lr_text(a), QString::fromUtf8(c.expected));
    }
}

TEST(Display, LevelsTimesAndTrackColumns) {
    const QString M = QStringLiteral("\u2212");
    EXPECT_EQ(level_text(-20.04), M + QStringLiteral("20.0 "));  // the lists' empty unit
    // -1.25 is exact in binary and therefore a true tie, which goes to the even digit: 1.2, not
    // 1.3.
    EXPECT_EQ(level_text(-1.25, QStringLiteral("dBTP")), M + QStringLiteral("1.2 dBTP"));
    // An absent level and minus infinity read the same, and the unit is left out even when one is
    // given.
    EXPECT_EQ(level_text(std::nullopt), M + QStringLiteral("\u221E"));
    EXPECT_EQ(level_text(-INF, QStringLiteral("LUFS")), M + QStringLiteral("\u221E"));
    // Fractions of a second are cut off: 75.5 s is one minute and 15 s.
    EXPECT_EQ(time_text(75.5), QStringLiteral("1:15"));
    EXPECT_EQ(time_text(std::nullopt), QString());

    AudioFile a = probed(QStringLiteral("wav/01.wav"), "75.5");
    EXPECT_EQ(format_text(a), QStringLiteral("WAV 48kHz / 16bit ステレオ"));
    EXPECT_EQ(duration_text(a), QStringLiteral("1:15"));
    AudioFile broken;
    broken.rel = QStringLiteral("02.wav");
    broken.error = QStringLiteral("開けません");
    EXPECT_EQ(format_text(broken), QStringLiteral("読込不可"));
    EXPECT_EQ(duration_text(broken), QString());
    // The "unreadable" text hangs on the error alone. With neither error nor probe the file has
    // just not been read, and the column stays empty.
    broken.error.clear();  // not analysed yet
    EXPECT_EQ(format_text(broken), QString());
}

TEST(Display, SeverityTargetAndVerdict) {
    const struct {
        Finding f;
        const char* severity;
        const char* target;
    } cases[] = {
        {finding("E", QStringLiteral("a.wav")), "エラー", "a.wav"},
        {finding("W", QStringLiteral("mp3/b.mp3"), true), "警告（無視）", "mp3/b.mp3"},
        {finding("I", QString()), "情報", "（作品全体）"},
        {finding("I", QString(), true), "情報（無視）", "（作品全体）"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(severity_text(c.f), QString::fromUtf8(c.severity));
        EXPECT_EQ(target_text(c.f), QString::fromUtf8(c.target));
    }
    // The counts stand for errors, warnings and notes. The worst kind present decides the verdict
    // and only its number is shown; notes alone still give the good verdict.
    EXPECT_EQ(verdict_text({2, 1, 0}), QStringLiteral("✕ エラー 2"));
    EXPECT_EQ(verdict_text({0, 3, 5}), QStringLiteral("⚠ 警告 3"));
    EXPECT_EQ(verdict_text({0, 0, 5}), QStringLiteral("✓ 問題なし"));
}

TEST(Display, TotalRunningTimeIsTheLongestVersionFolder) {
    Work w;
    EXPECT_EQ(total_running_time(w), std::nullopt);  // no version folder
    w.audio = {probed(QStringLiteral("wav/01.wav"), "600"), probed(QStringLiteral("mp3/01.mp3"), "450"),
               probed(QStringLiteral("mp3/02.mp3"), "300")};
    AudioFile unread;  // counts as a track of its folder, adds no time
    unread.rel = QStringLiteral("wav/02.wav");
    unread.dir_rel = QStringLiteral("wav");
    unread.error = QStringLiteral("開けません");
    w.audio.push_back(unread);
    // Durations are added up per folder and the largest sum wins: mp3 has 450 + 300 = 750 s
    // against 600 s in wav. Adding all folders would count the same work twice.
    EXPECT_EQ(total_running_time(w), 750.0);
    EXPECT_EQ(time_text(total_running_time(w)), QStringLiteral("12:30"));
    w.audio = {unread};
    // Zero is not the same as absent: the folder exists, but none of its files has a known
    // duration.
    EXPECT_EQ(total_running_time(w), 0.0);  // a folder of unreadable files
}

TEST(IgnoredFindings, GroupAddsMissingKeysAndToggleEmptiesTheEntry) {
    Settings s;
    Work w;
    w.path = QStringLiteral("/Works/作品");
    const QString wk = checks::work_key(w);
    const Finding a = finding("E", QStringLiteral("a.wav"), false, 1.04);
    const Finding b = finding("E", QStringLiteral("b.wav"));
    // 0.96 and 1.04 both round to 1.0, so this finding stands for the one above wherever keys are
    // compared.
    const Finding a_again = finding("E", QStringLiteral("a.wav"), false, 0.96);  // the same key

    checks::toggle_ignored(s, w, a);
    ASSERT_TRUE(s.ignored.find(wk));
    EXPECT_EQ(*s.ignored.find(wk), QStringList{QStringLiteral("A1|a.wav|1.0")});
    // Of the three findings only one brings a new key: the first is already stored, and the second
    // b repeats the one before it. Unlike a toggle, adding never removes a stored key.
    checks::ignore_findings(s, w, {a_again, b, b});
    EXPECT_EQ(*s.ignored.find(wk), (QStringList{QStringLiteral("A1|a.wav|1.0"), QStringLiteral("A1|b.wav|")}));
    checks::toggle_ignored(s, w, a_again);
    checks::toggle_ignored(s, w, b);
    // Removing the last key removes the entry of the work too, so the lookup gives null and not an
    // empty list.
    EXPECT_EQ(s.ignored.find(wk), nullptr);
    EXPECT_TRUE(s.ignored.empty());
}
