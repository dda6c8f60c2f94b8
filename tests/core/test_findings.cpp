/*
 * Pins down the pieces that turn measurements into a sorted list of findings, then the whole run
 * over them. The first tests check the text formats, the key, the rule catalogue, the counts, the
 * work's key and its loudness, each by calling a function with fixed values. Later ones follow a
 * finding's path: Adder drops or re-grades it by the settings, an ignore entry stored under the
 * work's key marks it, and sort_findings puts marked ones last. The run tests build a Work in
 * memory, so no audio is decoded, and pick out one rule's findings by code.
 */
#include <QDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "checks/findings.h"
#include "checks/run_checks.h"

using namespace sonaro;
using namespace sonaro::checks;

namespace {

const double INF = std::numeric_limits<double>::infinity();
// NaN compares false with every number, so a formatter that only tests ranges would let it
// through; the cases below feed it in for that reason.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const QString M = QStringLiteral("\u2212");  // the minus sign shown to users

// The title is built from code and path so that order_of can tell entries apart. Without a path
// the separating space stays, which is why expected lists hold strings such as "A4 ".
Finding finding(const QString& sev, const QString& code, const QString& rel = {},
                std::optional<double> time = std::nullopt, bool ignored = false) {
    Finding f;
    f.sev = sev;
    f.code = code;
    f.title = code + QLatin1Char(' ') + rel;
    f.rel = rel;
    f.time = time;
    f.ignored = ignored;
    return f;
}

// Titles stand in for the findings, so a failed comparison prints a readable list.
QStringList order_of(const std::vector<Finding>& list) {
    QStringList out;
    for (const Finding& f : list) out << f.title;
    return out;
}

}  // namespace

// Seconds are cut off, not rounded: 59.99 stays at 0:59. The hour field appears from 3600 on, and
// 3723.9 gives 1 h, 2 min and 3 s, because 3723 - 3600 = 123 = 2 * 60 + 3. A negative time is
// shown as 0:00, while an absent or non-finite one gives an empty string.
TEST(Formats, FmtTime) {
    const struct {
        std::optional<double> in;
        const char* out;
    } cases[] = {
        {0.0, "0:00"},       {59.99, "0:59"},        {61.0, "1:01"},  {3599.9, "59:59"},
        {3600.0, "1:00:00"}, {3723.9, "1:02:03"},    {36000.0, "10:00:00"},
        {754.0, "12:34"},    {-5.0, "0:00"},         {std::nullopt, ""},
        {NaN, ""},           {INF, ""},              {-INF, ""},
    };
    // The -1 merely labels an absent input in the failure message; it is not passed to fmt_time.
    for (const auto& c : cases)
        EXPECT_EQ(fmt_time(c.in), QString::fromUtf8(c.out)) << (c.in ? *c.in : -1.0);
}

// The sign survives rounding, so -0.04 prints as a minus sign and 0.0. An empty unit still leaves
// the space after the number. Absent, NaN and both infinities print as minus infinity with no
// unit, positive infinity included.
TEST(Formats, FmtDb) {
    const QString inf = M + QStringLiteral("\u221E");
    const struct {
        std::optional<double> in;
        QString unit;
        QString out;
    } cases[] = {
        {-18.26, QStringLiteral("LUFS"), M + QStringLiteral("18.3 LUFS")},
        {-0.04, QStringLiteral("dB"), M + QStringLiteral("0.0 dB")},
        {0.5, QStringLiteral("dBTP"), QStringLiteral("0.5 dBTP")},
        {-20.0, QString(), M + QStringLiteral("20.0 ")},
        {-60.0, QStringLiteral("dBFS"), M + QStringLiteral("60.0 dBFS")},
        {12.25, QStringLiteral("dB"), QStringLiteral("12.2 dB")},  // the binary value of 12.25 is a tie: even
        {std::nullopt, QStringLiteral("dB"), inf},
        {-INF, QStringLiteral("dB"), inf},
        {INF, QStringLiteral("dB"), inf},
        {NaN, QStringLiteral("LUFS"), inf},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_db(c.in, c.unit), c.out) << c.out.toStdString();
    EXPECT_EQ(fmt_db(-3.0), M + QStringLiteral("3.0 dB"));  // the default unit
}

// L and R are used for two channels; the mono and six-channel cases are numbered from one, so
// index 1 is R of 2 but ch2 of 6.
TEST(Formats, ChName) {
    EXPECT_EQ(ch_name(0, 2), QStringLiteral("L"));
    EXPECT_EQ(ch_name(1, 2), QStringLiteral("R"));
    EXPECT_EQ(ch_name(0, 1), QStringLiteral("ch1"));
    EXPECT_EQ(ch_name(2, 6), QStringLiteral("ch3"));
    EXPECT_EQ(ch_name(1, 6), QStringLiteral("ch2"));
}

// The key is code, path and time to one decimal, joined by bars. An absent time leaves the last
// field empty, which keeps it distinct from a finding at 0.0.
TEST(FindingRecord, KeyDependsOnlyOnCodePathAndRoundedTime) {
    EXPECT_EQ(finding(QStringLiteral("W"), QStringLiteral("A9"), QStringLiteral("01.wav"), 65.4221).key(),
              QStringLiteral("A9|01.wav|65.4"));
    EXPECT_EQ(finding(QStringLiteral("W"), QStringLiteral("A7"), QStringLiteral("SE/01.wav"), 0.0).key(),
              QStringLiteral("A7|SE/01.wav|0.0"));
    EXPECT_EQ(finding(QStringLiteral("W"), QStringLiteral("F5"), QStringLiteral("a/b.wav")).key(),
              QStringLiteral("F5|a/b.wav|"));
    EXPECT_EQ(finding(QStringLiteral("I"), QStringLiteral("A12")).key(), QStringLiteral("A12||"));
    // This one differs from the first in severity, title and exact time, yet 65.4221 and 65.44
    // both round to 65.4. An ignore entry therefore still matches after a severity override or a
    // reworded title.
    Finding other = finding(QStringLiteral("E"), QStringLiteral("A9"), QStringLiteral("01.wav"), 65.44);
    other.title = QStringLiteral("a different title");
    EXPECT_EQ(other.key(), QStringLiteral("A9|01.wav|65.4"));
    // A note of what a rule left unjudged never shares the key of a finding
    // of that rule for the whole work: ignoring it must not hide a fault.
    Finding note = finding(QStringLiteral("I"), QStringLiteral("A4"));
    // The flag adds a fourth field after the empty path and the empty time, hence three bars
    // before the word.
    note.note = true;
    EXPECT_EQ(note.key(), QStringLiteral("A4|||note"));
    EXPECT_NE(note.key(), finding(QStringLiteral("W"), QStringLiteral("A4")).key());
}

TEST(Catalogue, CodesFollowTheSettingsListAndSeveritiesAreKnown) {
    // Both sizes are asserted before the loop because it indexes the two lists with the same i; a
    // shorter code list would be read past its end.
    ASSERT_EQ(RULES.size(), std::size_t(28));
    ASSERT_EQ(int(RULES.size()), settings::RULE_CODES.size());
    for (std::size_t i = 0; i < RULES.size(); ++i) {
        EXPECT_EQ(RULES[i].code, settings::RULE_CODES[int(i)]);
        // The three known severities take 0 to 2, so 3 or more would mean a letter outside them.
        EXPECT_LT(sev_order(RULES[i].severity), 3) << RULES[i].code.toStdString();
        // Comparing addresses shows that the lookup returns the table's own entry. It also catches
        // a repeated code, since one lookup cannot return two entries.
        EXPECT_EQ(rule(RULES[i].code), &RULES[i]);
    }
    EXPECT_EQ(rule(QStringLiteral("A17")), nullptr);
    EXPECT_EQ(rule(QStringLiteral("F13")), nullptr);
    EXPECT_EQ(rule(QStringLiteral("A10"))->name, QStringLiteral("DC オフセット"));
    EXPECT_EQ(rule(QStringLiteral("F10"))->name, QStringLiteral("形式の混在（周波数・ビット・チャンネル）"));
}

// Smaller numbers are more severe, which lets an ascending sort put errors first.
TEST(Catalogue, SeverityOrderAndLabels) {
    EXPECT_EQ(sev_order(QStringLiteral("E")), 0);
    EXPECT_EQ(sev_order(QStringLiteral("W")), 1);
    EXPECT_EQ(sev_order(QStringLiteral("I")), 2);
    EXPECT_EQ(sev_label(QStringLiteral("E")), QStringLiteral("エラー"));
    EXPECT_EQ(sev_label(QStringLiteral("W")), QStringLiteral("警告"));
    EXPECT_EQ(sev_label(QStringLiteral("I")), QStringLiteral("情報"));
}

// Both errors are ignored, so the error count must be 0 and not 2; the unmarked warning still
// counts.
TEST(Counts, IgnoredFindingsDoNotCount) {
    const std::vector<Finding> list = {
        finding(QStringLiteral("E"), QStringLiteral("A1"), QStringLiteral("a.wav"), std::nullopt, true),
        finding(QStringLiteral("E"), QStringLiteral("A6"), QStringLiteral("a.wav"), std::nullopt, true),
        finding(QStringLiteral("W"), QStringLiteral("A2"), QStringLiteral("a.wav")),
    };
    const Counts c = counts(list);
    EXPECT_EQ(c.e, 0);
    EXPECT_EQ(c.w, 1);
    EXPECT_EQ(c.i, 0);
    const Counts none = counts({});
    EXPECT_EQ(none.e + none.w + none.i, 0);
}

// The separators stay as they are and only the case changes. The same lower-cased form is what the
// run test further down uses to store its ignore entries.
TEST(WorkKey, LowerCasesTheWholePathIncludingNonAscii) {
    Work w;
    w.path = QStringLiteral("C:\\Works\\ÄSMR Ω作品");
    EXPECT_EQ(work_key(w), QStringLiteral("c:\\works\\äsmr ω作品"));
}

// Loudness values are turned into energy, weighted by seconds, averaged and turned back. For equal
// lengths at -20 and -10 that is 10 * log10((0.01 + 0.1) / 2) = -12.5964.
TEST(WorkLoudness, AveragesEnergyWeightedByDuration) {
    auto track = [](double seconds, std::optional<double> lufs) {
        AudioFile f;
        f.rel = QStringLiteral("t.wav");
        TrackStats s;
        s.duration = seconds;
        s.lufs = lufs;
        f.stats = s;
        return f;
    };
    Work w;
    // With no tracks there is nothing to average, so the result is absent rather than some number.
    EXPECT_FALSE(work_loudness(w));
    w.audio.push_back(track(60, -20.0));
    w.audio.push_back(track(60, -10.0));
    ASSERT_TRUE(work_loudness(w));
    EXPECT_NEAR(*work_loudness(w), -12.5964, 1e-4);  // not the mean -15 of the LUFS values

    // Short tracks, tracks without loudness and unmeasured files take no part.
    w.audio.push_back(track(9.9, 0.0));
    w.audio.push_back(track(600, std::nullopt));
    w.audio.push_back(AudioFile{});
    // The 9.9 s track is given 0 LUFS so that counting it would show: the result would rise to
    // about -8.96.
    EXPECT_NEAR(*work_loudness(w), -12.5964, 1e-4);

    // Duration weights: 30 s at -10 and 90 s at -20.
    Work weighted;
    weighted.audio.push_back(track(30, -10.0));
    weighted.audio.push_back(track(90, -20.0));
    // The energies sum to 3 + 0.9 over 120 s, which is 0.0325 or about -14.88. Without the weights
    // the answer would be -12.60 again.
    EXPECT_NEAR(*work_loudness(weighted), 10 * std::log10((30 * 0.1 + 90 * 0.01) / 120), 1e-9);

    Work only_short;
    only_short.audio.push_back(track(9.99, -20.0));
    only_short.audio.push_back(track(600, std::nullopt));
    // A track of 9.99 s is still too short and the long one has no loudness, so nothing is left
    // and the result is absent.
    EXPECT_FALSE(work_loudness(only_short));
}

// Settings act at the moment of adding: a disabled rule leaves no entry at all, and an override
// replaces whatever severity the caller passes. So the E and the W form of A1 both arrive as I,
// while A2, with no override, keeps its W.
TEST(AddStep, DropsDisabledRulesAndAppliesOverrides) {
    Settings s;
    s.rules_off << QStringLiteral("A9");
    s.severity.set(QStringLiteral("A1"), QStringLiteral("I"));
    std::vector<Finding> out;
    Adder add(s, out);
    add(QStringLiteral("W"), QStringLiteral("A9"), QStringLiteral("click"));
    add(QStringLiteral("E"), QStringLiteral("A1"), QStringLiteral("severe"), QStringLiteral("d"), QStringLiteral("f"),
        QStringLiteral("a.wav"), 1.5);
    add(QStringLiteral("W"), QStringLiteral("A1"), QStringLiteral("mild"));
    add(QStringLiteral("W"), QStringLiteral("A2"), QStringLiteral("peak"));
    // Four calls leave three entries because A9 is off. The size is asserted since the lines below
    // index by the order of adding.
    ASSERT_EQ(out.size(), std::size_t(3));
    EXPECT_EQ(out[0].sev, QStringLiteral("I"));
    EXPECT_EQ(out[0].title, QStringLiteral("severe"));
    EXPECT_EQ(out[0].detail, QStringLiteral("d"));
    EXPECT_EQ(out[0].fix, QStringLiteral("f"));
    EXPECT_EQ(out[0].rel, QStringLiteral("a.wav"));
    EXPECT_EQ(out[0].time, 1.5);
    EXPECT_FALSE(out[0].ignored);
    EXPECT_EQ(out[1].sev, QStringLiteral("I"));
    EXPECT_EQ(out[2].sev, QStringLiteral("W"));
    EXPECT_TRUE(out[2].detail.isEmpty());
    EXPECT_TRUE(out[2].rel.isEmpty());
    // An omitted time stays absent instead of becoming 0.0, which would change both the key and
    // the place in the sort.
    EXPECT_FALSE(out[2].time);
}

// Ignored state outranks severity, and severity outranks path; time and code are the other two
// keys. Paths compare in natural order, so 2.wav comes before 10.wav, but codes compare as text,
// so A10 comes before A2. An empty path and an absent time each sort first.
TEST(SortFindings, FiveKeysThenInsertionOrder) {
    const struct {
        const char* name;
        std::vector<Finding> in;
        QStringList expected;
    } cases[] = {
        {"ignored error after shown note",
         {finding(QStringLiteral("E"), QStringLiteral("A1"), QStringLiteral("a.wav"), std::nullopt, true),
          finding(QStringLiteral("I"), QStringLiteral("A12"))},
         {QStringLiteral("A12 "), QStringLiteral("A1 a.wav")}},
        {"severity before path",
         {finding(QStringLiteral("I"), QStringLiteral("A8"), QStringLiteral("a.wav")),
          finding(QStringLiteral("W"), QStringLiteral("A2"), QStringLiteral("b.wav")),
          finding(QStringLiteral("E"), QStringLiteral("A1"), QStringLiteral("c.wav"))},
         {QStringLiteral("A1 c.wav"), QStringLiteral("A2 b.wav"), QStringLiteral("A8 a.wav")}},
        {"work-level first, then natural order",
         {finding(QStringLiteral("W"), QStringLiteral("A2"), QStringLiteral("10.wav")),
          finding(QStringLiteral("W"), QStringLiteral("A2"), QStringLiteral("2.wav")),
          finding(QStringLiteral("W"), QStringLiteral("A4"))},
         {QStringLiteral("A4 "), QStringLiteral("A2 2.wav"), QStringLiteral("A2 10.wav")}},
        {"absent time before 0.0",
         {finding(QStringLiteral("W"), QStringLiteral("A7"), QStringLiteral("a.wav"), 0.0),
          finding(QStringLiteral("W"), QStringLiteral("A9"), QStringLiteral("a.wav"), 5.0),
          finding(QStringLiteral("W"), QStringLiteral("A10"), QStringLiteral("a.wav"))},
         {QStringLiteral("A10 a.wav"), QStringLiteral("A7 a.wav"), QStringLiteral("A9 a.wav")}},
        {"code as plain text",
         {finding(QStringLiteral("W"), QStringLiteral("A2"), QStringLiteral("a.wav")),
          finding(QStringLiteral("W"), QStringLiteral("A10"), QStringLiteral("a.wav")),
          finding(QStringLiteral("W"), QStringLiteral("F2"), QStringLiteral("a.wav")),
          finding(QStringLiteral("W"), QStringLiteral("F10"), QStringLiteral("a.wav"))},
         {QStringLiteral("A10 a.wav"), QStringLiteral("A2 a.wav"), QStringLiteral("F10 a.wav"),
          QStringLiteral("F2 a.wav")}},
    };
    for (const auto& c : cases) {
        std::vector<Finding> list = c.in;
        sort_findings(list);
        EXPECT_EQ(order_of(list), c.expected) << c.name;
    }

    // Equal in all five keys: the order of adding stands.
    std::vector<Finding> ties;
    // These differ in title alone, which is not a sort key, so a sort that is not stable could
    // shuffle them.
    for (const char* t : {"duplicates", "missing", "widths"}) {
        Finding f = finding(QStringLiteral("W"), QStringLiteral("F6"), QStringLiteral("SE"));
        f.title = QString::fromUtf8(t);
        ties.push_back(f);
    }
    sort_findings(ties);
    EXPECT_EQ(order_of(ties), (QStringList{QStringLiteral("duplicates"), QStringLiteral("missing"),
                                           QStringLiteral("widths")}));
}

// The whole run over a work built in memory. The file and version rules run
// too, so these tests look only at the audio findings they arrange.
namespace {

// Gives both channels the same plain levels and no offset, so that a test adds just the fault it
// is about.
AudioFile measured(const QString& rel, double seconds) {
    AudioFile f;
    f.rel = rel;
    f.path = QDir::toNativeSeparators(QStringLiteral("/w/") + rel);
    // The folder is everything before the last slash: "SE/1.wav" gives "SE", and a file at the top
    // gives an empty string.
    f.dir_rel = rel.contains(QLatin1Char('/')) ? rel.section(QLatin1Char('/'), 0, -2) : QString();
    f.size = 1000;
    TrackStats s;
    s.duration = seconds;
    s.sample_rate = 48000;
    s.channels = 2;
    s.ch_rms_db = {-20, -20};
    s.ch_peak_db = {-3, -3};
    s.dc = {0, 0};
    f.stats = s;
    return f;
}

// Keeps the order of the input, so positions in the result still show how the run sorted them.
std::vector<Finding> only(const std::vector<Finding>& list, const QString& code) {
    std::vector<Finding> out;
    for (const Finding& f : list)
        if (f.code == code) out.push_back(f);
    return out;
}

}  // namespace

// The same Work is run again and again while one Settings object gathers changes, so each step
// also holds what the steps before it set.
TEST(CheckRun, DisabledOverriddenAndIgnoredFindings) {
    Work w;
    w.path = QStringLiteral("/Works/ASMR");
    w.name = QStringLiteral("ASMR");
    w.analyzed = true;
    w.audio.push_back(measured(QStringLiteral("01.wav"), 120));
    w.audio.push_back(measured(QStringLiteral("02.wav"), 120));
    w.audio[0].stats->clip_runs = {{1.0, 9, 0}};   // the error form of A1
    w.audio[1].stats->clip_runs = {{2.0, 3, 1}};   // the warning form
    w.audio[0].stats->head_step_db = -1.0;             // A9 at 0.0
    w.audio[1].stats->head_step_db = -1.0;

    Settings s;
    std::vector<Finding> all = checks::run(w, s);
    // Without this check the severity loop below would pass on an empty list.
    ASSERT_EQ(only(all, QStringLiteral("A1")).size(), std::size_t(2));
    ASSERT_EQ(only(all, QStringLiteral("A9")).size(), std::size_t(2));

    s.severity.set(QStringLiteral("A1"), QStringLiteral("I"));
    // The filter returns copies, which matters here: the list returned by the run is a temporary
    // and may be gone before the loop body starts.
    for (const Finding& f : only(checks::run(w, s), QStringLiteral("A1"))) EXPECT_EQ(f.sev, QStringLiteral("I"));

    s.rules_off << QStringLiteral("A1");
    EXPECT_TRUE(only(checks::run(w, s), QStringLiteral("A1")).empty());

    // Ignoring under the lower-cased path; a key of another work has no effect.
    s.ignored.set(QStringLiteral("/works/asmr"), {QStringLiteral("A9|01.wav|0.0")});
    s.ignored.set(QStringLiteral("/works/other"), {QStringLiteral("A9|02.wav|0.0")});
    const std::vector<Finding> list = checks::run(w, s);
    const std::vector<Finding> a9 = only(list, QStringLiteral("A9"));
    ASSERT_EQ(a9.size(), std::size_t(2));
    // By path 01.wav would come first; it is second because the ignored state is compared before
    // the path.
    EXPECT_EQ(a9[0].rel, QStringLiteral("02.wav"));
    EXPECT_FALSE(a9[0].ignored);
    EXPECT_EQ(a9[1].rel, QStringLiteral("01.wav"));
    EXPECT_TRUE(a9[1].ignored);
    EXPECT_TRUE(list.back().ignored);  // ignored findings go last
    const Counts c = counts(list);
    // Exactly one finding is ignored, so the counts add up to one less than the list. Other rules
    // may report here too, hence the comparison with the list's size and not with a fixed number.
    EXPECT_EQ(c.e + c.w + c.i, int(list.size()) - 1);
}

// An ignore entry names a key, not one finding, so two findings with equal code, path and rounded
// time are both marked by a single entry.
TEST(CheckRun, FindingsSharingAKeyAreIgnoredTogether) {
    Work w;
    w.path = QStringLiteral("/w");
    w.audio.push_back(measured(QStringLiteral("a.wav"), 120));
    // Both clicks of a track shorter than 10 ms point at 0.0: one key.
    w.audio[0].stats->duration = 0.005;
    w.audio[0].stats->head_step_db = -1.0;
    w.audio[0].stats->tail_step_db = -1.0;
    Settings s;
    s.ignored.set(QStringLiteral("/w"), {QStringLiteral("A9|a.wav|0.0")});
    const std::vector<Finding> a9 = only(checks::run(w, s), QStringLiteral("A9"));
    ASSERT_EQ(a9.size(), std::size_t(2));
    EXPECT_TRUE(a9[0].ignored);
    EXPECT_TRUE(a9[1].ignored);
}

// These files carry an error and no stats, and the run must still return their F1 findings in
// order.
TEST(CheckRun, WorkWhoseFilesAllFailedGetsACompleteSortedList) {
    Work w;
    w.path = QStringLiteral("/w");
    w.name = QStringLiteral("w");
    w.analyzed = true;
    for (const char* rel : {"10.wav", "2.wav", "SE/1.wav"}) {
        AudioFile f;
        f.rel = QString::fromUtf8(rel);
        f.dir_rel = f.rel.contains(QLatin1Char('/')) ? QStringLiteral("SE") : QString();
        f.size = 44;
        f.error = QStringLiteral("デコードできません");
        w.audio.push_back(f);
    }
    const std::vector<Finding> list = checks::run(w, Settings{});
    const std::vector<Finding> f1 = only(list, QStringLiteral("F1"));
    ASSERT_EQ(f1.size(), std::size_t(3));
    // Natural order puts 2.wav before 10.wav, and the file in the SE folder comes after both.
    EXPECT_EQ(f1[0].rel, QStringLiteral("2.wav"));
    EXPECT_EQ(f1[2].rel, QStringLiteral("SE/1.wav"));
    // No audio finding can come from files without measurement or probe.
    for (const Finding& f : list) EXPECT_FALSE(f.code.startsWith(QLatin1Char('A'))) << f.key().toStdString();
    // Sorting the returned list again must change nothing, which shows that the run hands it back
    // already sorted.
    std::vector<Finding> resorted = list;
    sort_findings(resorted);
    EXPECT_EQ(order_of(resorted), order_of(list));
}
