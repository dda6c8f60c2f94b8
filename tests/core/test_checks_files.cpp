/*
 * Pins down, case by case, what the file-level checks report for a work folder, and the character
 * repertoire and name rules they rest on. Small builders make AudioFile and Work values in memory,
 * so no real audio or directory is needed, and file_findings runs checks::file_checks on them
 * through an Adder that fills a vector. Most FileChecks tests then narrow that vector to one rule
 * code and compare severity, title, detail, fix and rel word for word, so changing a message means
 * changing its test. The order of findings is part of the contract as well: the tests compare by
 * index, and one test near the end runs the stages together and checks the sequence of codes.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "checks/checks_files.h"
#include "checks/checks_names.h"
#include "names/cp932_table.h"
#include "checks/findings.h"

using namespace sonaro;

namespace {

// Builds a file that has been listed but not analysed: no stats, probe, hash or error are set. The
// default size is non-zero so that the empty-file finding stays quiet unless a test passes 0.
AudioFile audio(const QString& rel, qint64 size = 1000) {
    AudioFile f;
    f.rel = rel;
    f.path = QStringLiteral("/w/") + rel;
    f.size = size;
    // Everything before the last slash is the folder, so "d①/s♡/a.wav" gives "d①/s♡". A file
    // directly in the work folder gives an empty dir_rel, which the per-folder checks label as the
    // top of the work.
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    f.dir_rel = slash < 0 ? QString() : rel.left(slash);
    return f;
}

// Adds measured stats but no probe, so the length check can judge the file while the format, mono
// and tag checks have nothing to compare.
AudioFile measured(const QString& rel, double duration) {
    AudioFile f = audio(rel);
    TrackStats s;
    s.duration = duration;
    f.stats = s;
    return f;
}

// A probed file as the prober describes it; the codec decides losslessness.
AudioFile probed(const QString& rel, int rate, int channels, const char* codec = "pcm_s16le",
                 const char* raw_bits = "", Json::Object tags = {}) {
    // No stats are attached, so a probed file is silent in the length check, however short a real
    // one might be.
    AudioFile f = audio(rel);
    Probe p;
    // The value types matter here: the sample rate and raw bit depth are stored as strings and the
    // channel count as a number. An empty raw_bits stands for a stream that states no depth, which
    // keeps the depth comparison out of tests about something else.
    p.stream = Json(Json::Object{{QStringLiteral("codec_name"), Json(codec)},
                                 {QStringLiteral("sample_rate"), Json(QString::number(rate))},
                                 {QStringLiteral("channels"), Json(channels)},
                                 {QStringLiteral("bits_per_raw_sample"), Json(raw_bits)},
                                 {QStringLiteral("tags"), Json(std::move(tags))}});
    f.probe = p;
    return f;
}

// The work name counts towards path length. The default has two characters, so with the separator
// it adds 3 to each relative path; the path tests rely on that sum.
Work work_of(std::vector<AudioFile> files, const QString& name = QStringLiteral("作品")) {
    Work w;
    w.path = QStringLiteral("/w");
    w.name = name;
    w.audio = std::move(files);
    return w;
}

// Runs the whole set of file checks with default Settings, so no rule is switched off and no
// severity is overridden. The thresholds are passed to file_checks on their own, which lets a test
// change a limit without touching the settings. Stages other than the one under test run too,
// hence the frequent with_code filter.
std::vector<Finding> file_findings(const Work& w, const Thresholds& t = {}) {
    Settings s;
    std::vector<Finding> out;
    checks::Adder add(s, out);
    checks::file_checks(w, t, add);
    return out;
}

// Keeps the original order, so tests can still index into the filtered list and check which
// finding came first.
std::vector<Finding> with_code(const std::vector<Finding>& all, const QString& code) {
    std::vector<Finding> out;
    for (const Finding& f : all)
        if (f.code == code) out.push_back(f);
    return out;
}

// Reduces findings to their codes, both for the sequence test and as the failure message when a
// count is wrong, where a bare number would not show which finding was extra.
QStringList codes(const std::vector<Finding>& all) {
    QStringList out;
    for (const Finding& f : all) out << f.code;
    return out;
}

}  // namespace

// ---- code page 932 repertoire ----

TEST(Cp932Table, HoldsTheWindowsRepertoireInSortedRanges) {
    // The sum guards the table as a whole: a lost or widened range changes the total even if none
    // of the sample characters in the next test falls inside it.
    std::size_t total = 0;
    for (std::size_t i = 0; i < cp932::RANGE_COUNT; ++i) {
        const auto& r = cp932::RANGES[i];
        ASSERT_LE(r.first, r.last);
        if (i > 0) {
            // The comparison is strict against last + 1, so ranges that merely touch also fail.
            // For example, 10-20 followed by 21-30 must be stored as the single range 10-30, while
            // 10-20 followed by 22-30 is allowed.
            ASSERT_GT(r.first, cp932::RANGES[i - 1].last + 1) << "ranges must be sorted and merged";
        }
        // Both ends are inclusive, so a range holding one character adds 1.
        total += r.last - r.first + 1;
    }
    EXPECT_EQ(total, 9408u);  // 9,402 decoded characters plus 6 the encoder accepts
}

TEST(Cp932Table, AcceptsExactlyTheExpectedCharacters) {
    // The samples sit where a wrong table would show: U+E757 is in and U+E758 is out, the
    // look-alikes U+301C and U+FF5E are both in, and code points above U+FFFF are refused rather
    // than cut down to 16 bits.
    struct Case {
        char32_t cp;
        bool representable;
    } cases[] = {
        {U'A', true},      {0x0000, true},    {0x0080, true},   {U'ｱ', true},     {U'あ', true},
        {0x301C, true},    {0xFF5E, true},    {0x00A2, true},   {0x00A3, true},   {0x00AC, true},
        {0x2016, true},    {0x2212, true},    {U'①', true},     {U'Ⅰ', true},     {0x2170, true},
        {0xE000, true},    {0xE757, true},    {U'髙', true},    {U'﨑', true},     {0x3000, true},
        {0x00A5, false},   {0x00E9, false},   {0x2014, false},  {0x2122, false},  {0x2661, false},
        {0x3094, false},   {0x3099, false},   {0x32FF, false},  {0xE758, false},  {0x00A0, false},
        {0x1F600, false},  {0x20B9F, false},  {0xFFFF, false},  {0x10FFFF, false},
    };
    // A failing code point is printed in hex so that it can be looked up in this table directly.
    for (const auto& c : cases)
        EXPECT_EQ(cp932::representable(c.cp), c.representable) << std::hex << static_cast<unsigned>(c.cp);
}

// ---- the name check ----

TEST(NameCheck, ReportsEachProblemInOrder) {
    using P = std::vector<std::pair<QString, QString>>;
    const QString SPACE = QStringLiteral("名前の先頭か末尾に空白があります");
    const QString PERIOD = QStringLiteral("名前がピリオドで終わっています");
    const QString MIXED = QStringLiteral("全角スペースと半角スペースが混ざっています");
    // The message quotes the offending characters themselves, so the cases below also fix how they
    // are collected: each character once, in order of first appearance.
    auto unrep = [](const QString& chars) -> QString {
        return QStringLiteral("Shift_JIS にない文字（") + chars +
               QStringLiteral("）。エクスプローラーの「zip に圧縮」が失敗したり、古い解凍ソフトで文字化けしたりします");
    };
    auto machine = [](const QString& chars) -> QString {
        return QStringLiteral("機種依存文字（") + chars + QStringLiteral("）。今の Windows・Mac・スマホではほぼ問題ありません");
    };
    const QString W = QStringLiteral("W"), I = QStringLiteral("I");
    // Spaces count at either end of the full name and also just before the extension, as in "a
    // .wav". A tab inside the name is not a half-width space for the mixing rule, and U+00A0 earns
    // two problems because it is both white space and outside the code page. In "①②①♡.wav" the
    // unrepresentable ♡ is reported first as a warning, then ①② as information, with the second ①
    // dropped. A combining U+3099 is reported as it stands and is not composed with the letter
    // before it.
    struct Case {
        QString name;
        P expected;
    } cases[] = {
        {QStringLiteral("01_おやすみ.wav"), {}},
        {QStringLiteral("a .wav"), {{W, SPACE}}},
        {QStringLiteral(" a.wav"), {{W, SPACE}}},
        {QStringLiteral("a.wav "), {{W, SPACE}}},
        {QStringLiteral(" a .wav "), {{W, SPACE}}},  // one problem for several ends
        {QStringLiteral("a.wav."), {{W, PERIOD}}},
        {QStringLiteral("a\tb.wav\u3000"), {{W, SPACE}}},
        {QStringLiteral("a b\u3000c.wav"), {{W, MIXED}}},
        {QStringLiteral(" a.wav."), {{W, SPACE}, {W, PERIOD}}},
        {QStringLiteral("\u200Ba.wav"), {{W, unrep(QStringLiteral("\u200B"))}}},  // zero width is no space
        {QStringLiteral("\u00A0a.wav"), {{W, SPACE}, {W, unrep(QStringLiteral("\u00A0"))}}},
        {QStringLiteral("①②①♡.wav"), {{W, unrep(QStringLiteral("♡"))}, {I, machine(QStringLiteral("①②"))}}},
        {QStringLiteral("波〜～.wav"), {}},
        {QStringLiteral("㋿.wav"), {{W, unrep(QStringLiteral("㋿"))}}},
        {QStringLiteral("か\u3099.wav"), {{W, unrep(QStringLiteral("\u3099"))}}},
        {QStringLiteral("№1℡Ⅲ㈱㌔.wav"), {{I, machine(QStringLiteral("№℡Ⅲ㈱㌔"))}}},
        {QStringLiteral("café😀—.wav"), {{W, unrep(QStringLiteral("é😀—"))}}},
        {QStringLiteral("−¢£¬‖.wav"), {}},
        {QStringLiteral(".wav"), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(checks::name_problems(c.name), c.expected) << c.name.toStdString();
}

// Lengths are in code points, not UTF-16 units: "a😀b" takes four QChars but counts as 3. A
// surrogate without its partner counts as one code point and keeps its value, so the damaged name
// has length 2.
TEST(NameCheck, CountsCodePointsAndKeepsLoneSurrogates) {
    EXPECT_EQ(checks::code_point_length(QStringLiteral("a😀b")), 3);
    QString broken = QStringLiteral("a");
    broken.append(QChar(0xD800));
    EXPECT_EQ(checks::code_point_length(broken), 2);
    EXPECT_EQ(checks::code_points(broken), std::u32string(U"a\xD800"));
    // A damaged name is reported, not silently repaired into U+FFFD.
    ASSERT_EQ(checks::name_problems(broken).size(), 1u);
    // The message must carry the raw surrogate, which shows that the character survives the trip
    // from QString to code points and back.
    EXPECT_TRUE(checks::name_problems(broken)[0].second.contains(QChar(0xD800)));
}

// ---- stage 1: reading, truncation, length ----

TEST(FileChecks, ReportsUnreadableTruncatedAndShortFiles) {
    // Both conditions hold for this file, yet only the zero-byte finding is expected: an empty
    // file is not also reported as unreadable.
    AudioFile empty = audio(QStringLiteral("empty.wav"), 0);
    empty.error = QStringLiteral("読めません");  // the analysis also fails on it
    AudioFile broken = audio(QStringLiteral("broken.wav"));
    broken.error = QStringLiteral("デコードできません");
    // With neither stats nor an error there is nothing to judge, so this file must yield no
    // finding at all.
    AudioFile unmeasured = audio(QStringLiteral("later.wav"));

    AudioFile cut = probed(QStringLiteral("cut.wav"), 48000, 2);
    // The claimed duration comes from the probe and the real one from the stats. Both are shown as
    // minutes and whole seconds, cut down rather than rounded: 125.0 becomes 2:05 and 61.7 becomes
    // 1:01.
    cut.probe->stream.set(QStringLiteral("duration"), Json("125.0"));
    TrackStats s;
    s.duration = 61.7;
    s.truncated = true;
    // The truncated file has decode errors too, but no separate finding for these 3 is expected,
    // since truncation already covers them. Broken samples are a different fault and are still
    // reported, after the truncation. The glitchy file below shows that decode errors are reported
    // when the file is not cut short.
    s.decode_errors = 3;
    s.nonfinite = 2;
    cut.stats = s;

    AudioFile glitchy = measured(QStringLiteral("glitchy.wav"), 30.0);
    glitchy.stats->decode_errors = 4;
    AudioFile tiny = measured(QStringLiteral("tiny.wav"), 0.5);
    // Exactly one second is long enough under the default thresholds, while half a second is not,
    // so the default limit lies above 0.5 and no higher than 1.0.
    AudioFile fine = measured(QStringLiteral("fine.wav"), 1.0);

    const auto found = file_findings(work_of({empty, broken, unmeasured, cut, glitchy, tiny, fine}));
    struct Expected {
        const char* code;
        QString title, detail, fix, rel;
        // Only the truncation has a position. It is the exact decoded length, 61.7, and not the
        // whole seconds shown in the text.
        std::optional<double> time;
    } expected[] = {
        {"F2", QStringLiteral("空のファイル（0 バイト）"), {}, QStringLiteral("書き出しをやり直してください。"),
         QStringLiteral("empty.wav"), {}},
        {"F1", QStringLiteral("ファイルを読み込めません"), QStringLiteral("デコードできません"),
         QStringLiteral("書き出しをやり直してください。コピーの途中で壊れた可能性もあります。"), QStringLiteral("broken.wav"), {}},
        {"F1", QStringLiteral("途中までしか読めません"), QStringLiteral("ファイルの情報では 2:05 ありますが、1:01 で途切れています。"),
         QStringLiteral("書き出しをやり直してください。"), QStringLiteral("cut.wav"), 61.7},
        {"F1", QStringLiteral("壊れたサンプル（NaN・無限大）が 2 個"),
         QStringLiteral("32bit float の音声に、数値として壊れたデータが入っています。プレイヤーによっては大きなノイズや無音になります。"),
         QStringLiteral("プラグインの不具合の可能性があります。書き出しをやり直してください。"), QStringLiteral("cut.wav"), {}},
        {"F1", QStringLiteral("デコード時にエラーが 4 件"), QStringLiteral("壊れたフレームがあり、再生中にノイズや音飛びが出る恐れがあります。"),
         QStringLiteral("書き出しをやり直してください。"), QStringLiteral("glitchy.wav"), {}},
        {"F2", QStringLiteral("極端に短い音声（0.50 秒）"), {}, QStringLiteral("書き出し範囲の指定ミスがないか確認してください。"),
         QStringLiteral("tiny.wav"), {}},
    };
    // The loop below indexes both lists by the same i, so a differing count has to stop the test
    // here.
    ASSERT_EQ(found.size(), std::size(expected)) << codes(found).join(QLatin1Char(' ')).toStdString();
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].sev, QStringLiteral("E"));
        EXPECT_EQ(found[i].code, QString::fromLatin1(expected[i].code));
        EXPECT_EQ(found[i].title, expected[i].title);
        EXPECT_EQ(found[i].detail, expected[i].detail);
        EXPECT_EQ(found[i].fix, expected[i].fix);
        EXPECT_EQ(found[i].rel, expected[i].rel);
        EXPECT_EQ(found[i].time, expected[i].time);
    }
}

// The limit is exclusive: with 5.0 seconds set, 4.999 is reported and 5.0 is not. The comparison
// uses the unrounded value, which is why a reported file can show the same figure as the limit.
TEST(FileChecks, ShortLimitFollowsTheThreshold) {
    Thresholds t;
    t.short_sec = 5.0;
    const auto found = file_findings(work_of({measured(QStringLiteral("a.wav"), 4.999), measured(QStringLiteral("b.wav"), 5.0)}), t);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, QStringLiteral("極端に短い音声（5.00 秒）"));  // 4.999 rounds for display only
    EXPECT_EQ(found[0].rel, QStringLiteral("a.wav"));
}

// ---- stages 2 to 4: unreadable folders, junk, empty folders ----

TEST(FileChecks, ReportsUnreadableFoldersJunkAndEmptyFolders) {
    Work w = work_of({});
    // A "." stands for the work folder itself and is expected back as an empty rel, the same form
    // other findings use for the top of the work.
    w.unreadable = QStringList{QStringLiteral("."), QStringLiteral("locked")};
    // The first flag marks junk and the second a folder; together they choose between the
    // junk-folder and junk-file titles. The readme has neither flag and must produce no finding.
    w.others = {
        {QStringLiteral("__MACOSX"), QStringLiteral("/w/__MACOSX"), 0, true, true},
        {QStringLiteral("readme.txt"), QStringLiteral("/w/readme.txt"), 10, false, false},
        {QStringLiteral("sub/.DS_Store"), QStringLiteral("/w/sub/.DS_Store"), 10, true, false},
    };
    // An empty folder shares the junk code but is only information, and it comes after the junk
    // entries whatever its name.
    w.empty_dirs = QStringList{QStringLiteral("bonus/empty")};
    const auto found = file_findings(w);

    struct Expected {
        const char* sev;
        const char* code;
        QString title;
        QString rel;
    } expected[] = {
        {"E", "F1", QStringLiteral("フォルダを開けません"), QString()},
        {"E", "F1", QStringLiteral("フォルダを開けません"), QStringLiteral("locked")},
        {"E", "F3", QStringLiteral("ゴミフォルダ"), QStringLiteral("__MACOSX")},
        {"E", "F3", QStringLiteral("ゴミファイル"), QStringLiteral("sub/.DS_Store")},
        {"I", "F3", QStringLiteral("空のフォルダ"), QStringLiteral("bonus/empty")},
    };
    ASSERT_EQ(found.size(), std::size(expected)) << codes(found).join(QLatin1Char(' ')).toStdString();
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].sev, QString::fromLatin1(expected[i].sev));
        EXPECT_EQ(found[i].code, QString::fromLatin1(expected[i].code));
        EXPECT_EQ(found[i].title, expected[i].title);
        EXPECT_EQ(found[i].rel, expected[i].rel);
    }
    EXPECT_EQ(found[0].detail, QStringLiteral("アクセスが拒否されたため、このフォルダの中は検査していません。"));
    EXPECT_EQ(found[0].fix, QStringLiteral("フォルダのアクセス権を確かめてから、もう一度検査してください。"));
    EXPECT_EQ(found[2].detail,
              QStringLiteral("Mac・Windows・DAW が自動で作るファイルです。購入者の手元に届くと不信感につながります。"));
    EXPECT_EQ(found[2].fix, QStringLiteral("販売用のフォルダから削除してください（ソナロの zip 機能は自動で除外します）。"));
    EXPECT_EQ(found[4].detail, QString());
    EXPECT_EQ(found[4].fix, QStringLiteral("不要なら削除してください。"));
}

// ---- stage 5: names of files, extras and folders ----

TEST(FileChecks, ChecksNamesOfFilesThenExtrasThenTheirFoldersOnce) {
    // Two files share "d①/s♡" and the extra below also lies under "d①", yet each folder is
    // expected once. The audio names themselves are plain, so the findings come only from the
    // extra and the folders.
    Work w = work_of({audio(QStringLiteral("d①/s♡/a.wav")), audio(QStringLiteral("d①/s♡/b.wav")), audio(QStringLiteral("x.wav"))});
    w.others = {
        {QStringLiteral("d①/e♡.txt"), QStringLiteral("/w/d①/e♡.txt"), 1, false, false},
        {QStringLiteral("j♡/._x♡"), QStringLiteral("/w/j♡/._x♡"), 1, true, false},  // junk: no name check
        {QStringLiteral("k♡"), QStringLiteral("/w/k♡"), 0, true, true},
    };
    // Neither this empty folder nor the parent of the junk file above appears in the expected
    // list: the folders checked are those leading to audio files and ordinary extras.
    w.empty_dirs = QStringList{QStringLiteral("空♡")};
    const auto found = with_code(file_findings(w), QStringLiteral("F4"));

    struct Expected {
        const char* sev;
        QString title, rel, chars;
    } expected[] = {
        {"W", QStringLiteral("ファイル名の文字"), QStringLiteral("d①/e♡.txt"), QStringLiteral("♡")},
        {"I", QStringLiteral("機種依存文字"), QStringLiteral("d①"), QStringLiteral("①")},
        {"W", QStringLiteral("ファイル名の文字"), QStringLiteral("d①/s♡"), QStringLiteral("♡")},
    };
    ASSERT_EQ(found.size(), std::size(expected));
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].sev, QString::fromLatin1(expected[i].sev));
        EXPECT_EQ(found[i].title, expected[i].title);
        EXPECT_EQ(found[i].rel, expected[i].rel);
        EXPECT_TRUE(found[i].detail.contains(QStringLiteral("（") + expected[i].chars + QStringLiteral("）")));
        EXPECT_EQ(found[i].fix, QStringLiteral("名前を変えてください。"));
    }
}

// ---- stage 6: path length ----

TEST(FileChecks, PathLengthCountsCodePointsFromTheWorkName) {
    // Each 𝄞 is one code point but two UTF-16 units.
    auto rel_of = [](int code_points) {
        QString rel;
        for (int i = 0; i < code_points - 4; ++i) rel.append(QStringLiteral("𝄞"));
        rel.append(QStringLiteral(".wav"));
        return rel;
    };
    // The counted length is work name + separator + rel. With the two-character name, 177 gives 2
    // + 1 + 177 = 180, which passes, and 178 gives 181, which is reported. In the last case 190,
    // 178 and 190 are all over, so the single finding counts 3, quotes 193 and points at index 1.
    struct Case {
        std::vector<int> lengths;  // rel lengths of audio files
        int too_long;
        int longest;
        int longest_index;
    } cases[] = {
        {{177}, 0, 0, 0},
        {{178}, 1, 181, 0},
        {{100, 190, 178, 190}, 3, 193, 1},  // ties go to the first
    };
    for (const auto& c : cases) {
        std::vector<AudioFile> files;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            QString rel = QString::number(i);
            rel.append(QLatin1Char('/'));
            // The index and slash take two code points, so they are taken off here to make the
            // whole rel come out at the listed length. The index also keeps paths of equal length
            // distinct, so the tie case can tell which file was picked.
            rel.append(rel_of(c.lengths[i] - 2));
            files.push_back(audio(rel));
        }
        const auto found = with_code(file_findings(work_of(files, QStringLiteral("作品"))), QStringLiteral("F5"));
        if (c.too_long == 0) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].sev, QStringLiteral("W"));
        EXPECT_EQ(found[0].title, QStringLiteral("パスが長すぎるファイルが %1 件").arg(c.too_long));
        EXPECT_EQ(found[0].detail, QStringLiteral("作品フォルダ名を含めて %1 文字あります。購入者の解凍先によっては Windows の "
                                                  "260 文字制限に触れ、解凍できません。")
                                       .arg(c.longest));
        EXPECT_EQ(found[0].fix, QStringLiteral("作品フォルダ名やファイル名を短くしてください。"));
        EXPECT_EQ(found[0].rel, files[static_cast<std::size_t>(c.longest_index)].rel);
    }
}

TEST(FileChecks, PathLengthCountsExtrasButNotJunk) {
    Work w = work_of({audio(QStringLiteral("a.wav"))}, QStringLiteral("ab"));
    const QString long_name = QString(QLatin1Char('x')).repeated(200);
    // Both names exceed the limit (2 + 1 + 204 = 207), so only the junk flag separates them. The
    // absolute path is left empty and the finding still appears: the length comes from the work
    // name and rel.
    w.others = {{long_name + QStringLiteral(".tmp"), {}, 1, true, false}, {long_name + QStringLiteral(".txt"), {}, 1, false, false}};
    const auto found = with_code(file_findings(w), QStringLiteral("F5"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, QStringLiteral("パスが長すぎるファイルが 1 件"));
    EXPECT_EQ(found[0].rel, long_name + QStringLiteral(".txt"));
}

// ---- stage 7: track numbering ----

TEST(FileChecks, TrackNumbering) {
    struct Expected {
        QString title, detail, fix;
    };
    auto dup = [](int n, const QString& names) {
        return Expected{QStringLiteral("トラック番号 %1 が重複").arg(n), names, QStringLiteral("番号を振り直してください。")};
    };
    // The doubled brackets are intended: the label for the top folder carries its own pair and the
    // title adds another. A subfolder gives a single pair, as the next test shows.
    auto gap = [](const QString& missing) {
        return Expected{QStringLiteral("トラック番号の欠番（（作品フォルダ直下））"), QStringLiteral("抜けている番号：") + missing,
                        QStringLiteral("トラックの入れ忘れか、番号の振り間違いがないか確認してください。")};
    };
    const Expected WIDTH{QStringLiteral("番号の桁数が不揃いで並び順が崩れます（（作品フォルダ直下））"),
                         QStringLiteral("「1_」と「10_」のように桁数が違うと、名前順に並べるプレイヤーで 10 が 2 より先に来ます。"),
                         QStringLiteral("「01_」「02_」のように桁数をそろえてください。")};
    QStringList twenty_five_gap{QStringLiteral("1_a.wav"), QStringLiteral("27_b.wav")};
    // The list of missing numbers stops after twenty and ends in an ellipsis. With tracks 1 and 27
    // the numbers 2 to 26 are missing, 25 in all, so 2 to 21 are shown.
    QStringList first_twenty;
    for (int n = 2; n <= 21; ++n) first_twenty << QString::number(n);

    // Files with the same stem count as one track, so only differing stems clash, and a duplicate
    // lists one file per stem. Gaps are counted from 1 even when the first track is higher: 3 and
    // 4 lack 1 and 2. Above a highest number of 200 gaps are not reported. The width finding needs
    // a name order that really breaks the numeric order, so "1_a" beside "01_b" does not raise it,
    // but "10_c" sorting before "2_b" does. Within a folder the order is duplicate, gap, width.
    struct Case {
        QStringList names;
        std::vector<Expected> expected;
    } cases[] = {
        {{QStringLiteral("01_a.wav"), QStringLiteral("01_a.mp3")}, {}},  // the same track in two formats
        {{QStringLiteral("01_a.wav"), QStringLiteral("01_b.wav")}, {dup(1, QStringLiteral("01_a.wav、01_b.wav"))}},
        {{QStringLiteral("1_a.wav"), QStringLiteral("1_a.mp3"), QStringLiteral("01_b.wav"), QStringLiteral("2_c.wav")},
         {dup(1, QStringLiteral("1_a.wav、01_b.wav"))}},
        {{QStringLiteral("1.wav"), QStringLiteral("2.wav"), QStringLiteral("5.wav")}, {gap(QStringLiteral("3、4"))}},
        {{QStringLiteral("0.wav"), QStringLiteral("2.wav")}, {gap(QStringLiteral("1"))}},
        {{QStringLiteral("3.wav"), QStringLiteral("4.wav")}, {gap(QStringLiteral("1、2"))}},
        {{QStringLiteral("1.wav"), QStringLiteral("201.wav")}, {}},
        {{QStringLiteral("1_a.wav"), QStringLiteral("200_b.wav")},  // exactly at the limit
         {gap(first_twenty.join(QStringLiteral("、")) + QStringLiteral("…"))}},
        {twenty_five_gap, {gap(first_twenty.join(QStringLiteral("、")) + QStringLiteral("…"))}},
        {{QStringLiteral("1_a.wav"), QStringLiteral("2_b.wav"), QStringLiteral("10_c.wav")},
         {gap(QStringLiteral("3、4、5、6、7、8、9")), WIDTH}},
        {{QStringLiteral("01_a.wav"), QStringLiteral("02_b.wav"), QStringLiteral("10_c.wav")}, {gap(QStringLiteral("3、4、5、6、7、8、9"))}},
        {{QStringLiteral("1_a.wav"), QStringLiteral("1_b.wav"), QStringLiteral("10_c.wav")},
         {dup(1, QStringLiteral("1_a.wav、1_b.wav")), gap(QStringLiteral("2、3、4、5、6、7、8、9")), WIDTH}},
        {{QStringLiteral("007_x.wav"), QStringLiteral("1234_x.wav"), QStringLiteral("x01.wav")}, {}},  // one numbered file
        {{QStringLiteral("０１_a.wav"), QStringLiteral("０３_b.wav")}, {gap(QStringLiteral("2"))}},     // full-width digits
        {{QStringLiteral("intro.wav"), QStringLiteral("1_a.wav"), QStringLiteral("2_b.wav")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.join(QLatin1Char(' ')).toStdString());
        std::vector<AudioFile> files;
        for (const QString& n : c.names) files.push_back(audio(n));
        const auto found = with_code(file_findings(work_of(files)), QStringLiteral("F6"));
        // A fatal assertion leaves the whole test, so cases after a wrong count are not run; the
        // trace above names the case that stopped it.
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].sev, QStringLiteral("W"));
            EXPECT_EQ(found[i].title, c.expected[i].title);
            EXPECT_EQ(found[i].detail, c.expected[i].detail);
            EXPECT_EQ(found[i].fix, c.expected[i].fix);
            // Numbering findings concern a folder, so rel is the folder and not a file, which is
            // empty for the top level used here.
            EXPECT_EQ(found[i].rel, QString());
            EXPECT_FALSE(found[i].time);
        }
    }
}

TEST(FileChecks, TrackNumberingIsPerFolderWithItsLabel) {
    // Track 1 exists in both folders, so pooling the numbers would report a duplicate and hide the
    // missing 2. The last file has its digit after letters and does not count as numbered.
    const auto found = with_code(file_findings(work_of({audio(QStringLiteral("SEあり/1.wav")), audio(QStringLiteral("SEあり/3.wav")),
                                                        audio(QStringLiteral("SEなし/1.wav")), audio(QStringLiteral("SEなし/2.wav")),
                                                        audio(QStringLiteral("top1.wav"))})),
                                 QStringLiteral("F6"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, QStringLiteral("トラック番号の欠番（SEあり）"));
    EXPECT_EQ(found[0].rel, QStringLiteral("SEあり"));

    // Tracks 1 to 10 and 20 leave 11 to 19 missing, which accounts for the first of the two
    // findings. By name, 10 sorts before 1 and 20 before 2, so the order is broken in more than
    // one place.
    const auto width = with_code(file_findings(work_of({audio(QStringLiteral("a/1_x.wav")), audio(QStringLiteral("a/2_x.wav")),
                                                        audio(QStringLiteral("a/10_x.wav")), audio(QStringLiteral("a/3_x.wav")),
                                                        audio(QStringLiteral("a/4_x.wav")), audio(QStringLiteral("a/5_x.wav")),
                                                        audio(QStringLiteral("a/6_x.wav")), audio(QStringLiteral("a/7_x.wav")),
                                                        audio(QStringLiteral("a/8_x.wav")), audio(QStringLiteral("a/9_x.wav")),
                                                        audio(QStringLiteral("a/20_x.wav"))})),
                                 QStringLiteral("F6"));
    // Several disorders in one folder still give one width finding.
    ASSERT_EQ(width.size(), 2u);
    EXPECT_EQ(width[1].title, QStringLiteral("番号の桁数が不揃いで並び順が崩れます（a）"));
}

// ---- stage 8: identical content ----

TEST(FileChecks, IdenticalContentWithinOneVersionGroupOnly) {
    // Sets the hash by hand, because equality of content is judged on this string alone. Files
    // without a hash never match each other: the first FileChecks test passes seven of them and
    // expects no such finding.
    auto hashed = [](const QString& rel, const char* sha1) {
        AudioFile f = audio(rel);
        f.sha1 = QString::fromLatin1(sha1);
        return f;
    };
    // The with-SE, without-SE and wav folders count as variants of one group, so the three "aa"
    // files are reported together under the first path. The two "bb" files lie in different groups
    // and must stay silent, since the same track may be repeated there on purpose.
    const auto found = with_code(file_findings(work_of({
                                     hashed(QStringLiteral("SEあり/01.wav"), "aa"),
                                     hashed(QStringLiteral("SEあり/02.wav"), "bb"),
                                     hashed(QStringLiteral("SEなし/01.wav"), "aa"),
                                     hashed(QStringLiteral("おまけ/01.wav"), "bb"),  // another group
                                     audio(QStringLiteral("SEなし/02.wav")),           // never hashed
                                     hashed(QStringLiteral("wav/03.wav"), "aa"),
                                 })),
                                 QStringLiteral("F9"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sev, QStringLiteral("W"));
    EXPECT_EQ(found[0].title, QStringLiteral("中身がまったく同じファイルが 3 個"));
    EXPECT_EQ(found[0].detail, QStringLiteral("SEあり/01.wav、SEなし/01.wav、wav/03.wav。SE なし版に SE あり版をそのまま入れた、"
                                              "などの取り違えの疑いがあります。"));
    EXPECT_EQ(found[0].fix, QStringLiteral("正しいファイルに差し替えてください。"));
    EXPECT_EQ(found[0].rel, QStringLiteral("SEあり/01.wav"));
}

// ---- stage 9: formats, mono, tags ----

TEST(FileChecks, MixedFormats) {
    // Values are listed once each in ascending order, whatever the file order: 24 before 16 reads
    // "16 bit / 24 bit". Rates are written in kHz without trailing zeros, so 22050 becomes 22.05
    // and 48000 becomes 48. Depth is compared for lossless codecs only, which is why the two mp3
    // files give nothing. Several differences in one folder are joined into one finding, and the
    // unprobed file in the last case is ignored.
    struct Case {
        std::vector<AudioFile> files;
        QString detail;  // empty: no finding
    } cases[] = {
        {{probed(QStringLiteral("a.wav"), 44100, 2), probed(QStringLiteral("b.wav"), 48000, 2), probed(QStringLiteral("c.wav"), 44100, 2)},
         QStringLiteral("サンプリング周波数 44.1 kHz / 48 kHz")},
        {{probed(QStringLiteral("a.wav"), 22050, 2), probed(QStringLiteral("b.wav"), 96000, 2)},
         QStringLiteral("サンプリング周波数 22.05 kHz / 96 kHz")},
        {{probed(QStringLiteral("a.flac"), 48000, 2, "flac", "24"), probed(QStringLiteral("b.flac"), 48000, 2, "flac", "16"),
          probed(QStringLiteral("c.wav"), 48000, 2, "pcm_s16le", "")},  // no depth given: left out
         QStringLiteral("ビット深度 16 bit / 24 bit")},
        {{probed(QStringLiteral("a.mp3"), 48000, 2, "mp3", "16"), probed(QStringLiteral("b.mp3"), 48000, 2, "mp3", "24")}, QString()},
        {{probed(QStringLiteral("a.wav"), 48000, 6), probed(QStringLiteral("b.wav"), 48000, 2)}, QStringLiteral("チャンネル数 2 / 6")},
        {{probed(QStringLiteral("a.flac"), 44100, 2, "flac", "16"), probed(QStringLiteral("b.flac"), 48000, 6, "flac", "24"),
          audio(QStringLiteral("c.wav"))},
         QStringLiteral("サンプリング周波数 44.1 kHz / 48 kHz、ビット深度 16 bit / 24 bit、チャンネル数 2 / 6")},
    };
    for (const auto& c : cases) {
        const auto found = with_code(file_findings(work_of(c.files)), QStringLiteral("F10"));
        if (c.detail.isEmpty()) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].sev, QStringLiteral("W"));
        EXPECT_EQ(found[0].title, QStringLiteral("形式が混在しています（（作品フォルダ直下））"));
        EXPECT_EQ(found[0].detail, c.detail + QStringLiteral("。書き出し設定の取り違えの疑いがあります。"));
        EXPECT_EQ(found[0].fix, QStringLiteral("同じ設定で書き出し直してください。"));
        EXPECT_EQ(found[0].rel, QString());
    }
}

TEST(FileChecks, MonoFilesListTenNames) {
    std::vector<AudioFile> files{probed(QStringLiteral("v/00.wav"), 48000, 2)};
    // The number is padded to two digits, giving 01 to 11. Eleven mono files is the smallest count
    // that passes the ten-name limit and brings out the ellipsis, while the title still gives the
    // full count.
    for (int i = 1; i <= 11; ++i) files.push_back(probed(QStringLiteral("v/%1.wav").arg(i, 2, 10, QLatin1Char('0')), 48000, 1));
    auto found = with_code(file_findings(work_of(files)), QStringLiteral("F11"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sev, QStringLiteral("I"));
    EXPECT_EQ(found[0].title, QStringLiteral("モノラルの音声が 11 個（v）"));
    EXPECT_EQ(found[0].detail, QStringLiteral("バイノーラル作品なら書き出し設定の誤りの疑いがあります：01.wav、02.wav、03.wav、04.wav、"
                                              "05.wav、06.wav、07.wav、08.wav、09.wav、10.wav…"));
    EXPECT_EQ(found[0].fix, QStringLiteral("意図したものなら問題ありません。"));
    EXPECT_EQ(found[0].rel, QStringLiteral("v/01.wav"));

    // Leaves the stereo file and two mono ones, so the list is complete and must end without an
    // ellipsis.
    files.resize(3);
    found = with_code(file_findings(work_of(files)), QStringLiteral("F11"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].detail, QStringLiteral("バイノーラル作品なら書き出し設定の誤りの疑いがあります：01.wav、02.wav"));
}

TEST(FileChecks, TagConsistency) {
    auto tagged = [](const QString& rel, Json::Object tags) {
        return probed(rel, 48000, 2, "mp3", "", std::move(tags));
    };
    auto tag = [](const char* key, const char* value) { return Json::Member{QString::fromUtf8(key), Json(value)}; };
    const QString TRACK_TITLE = QStringLiteral("トラック番号のタグが一部だけ入っています（（作品フォルダ直下））");
    const QString ALBUM_TITLE = QStringLiteral("アルバム名のタグが食い違っています（（作品フォルダ直下））");
    // Keys match regardless of case, and a track tag with an empty value counts as missing. Album
    // names are trimmed before comparison, full-width space included, and blank ones are ignored.
    // Otherwise they are compared exactly, so "b" and "B" differ; the distinct names are listed in
    // code point order, giving B, b, 星空.
    struct Case {
        std::vector<AudioFile> files;
        std::vector<std::pair<QString, QString>> expected;  // (title, detail)
    } cases[] = {
        {{tagged(QStringLiteral("a.mp3"), {tag("track", "1")}), tagged(QStringLiteral("b.mp3"), {tag("track", "2")})}, {}},
        {{tagged(QStringLiteral("a.mp3"), {tag("TRACK", "1")}), tagged(QStringLiteral("b.mp3"), {tag("track", "")})},
         {{TRACK_TITLE, QString()}}},
        {{tagged(QStringLiteral("a.mp3"), {tag("track", "1")}), audio(QStringLiteral("b.mp3"))}, {}},  // unprobed files take no part
        {{tagged(QStringLiteral("a.mp3"), {tag("album", "A")}), tagged(QStringLiteral("b.mp3"), {tag("album", "A")}),
          tagged(QStringLiteral("c.mp3"), {tag("album", " A\u3000")})},
         {}},
        {{tagged(QStringLiteral("a.mp3"), {tag("album", "b")}), tagged(QStringLiteral("b.mp3"), {tag("album", "B")}),
          tagged(QStringLiteral("c.mp3"), {tag("album", "  ")}), tagged(QStringLiteral("d.mp3"), {tag("album", "星空")})},
         {{ALBUM_TITLE, QStringLiteral("B / b / 星空")}}},
    };
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        SCOPED_TRACE(n);
        const auto found = with_code(file_findings(work_of(cases[n].files)), QStringLiteral("F12"));
        ASSERT_EQ(found.size(), cases[n].expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].sev, QStringLiteral("I"));
            EXPECT_EQ(found[i].title, cases[n].expected[i].first);
            EXPECT_EQ(found[i].detail, cases[n].expected[i].second);
            EXPECT_EQ(found[i].fix, QStringLiteral("ソナロの書き出しでタグをそろえられます。"));
            EXPECT_EQ(found[i].rel, QString());
        }
    }
}

// ---- the order of the stages ----

TEST(FileChecks, StagesRunInTheirOrder) {
    // One small work trips each stage. The empty file gives the first finding; the next two differ
    // in sample rate, channels and track tag but share a hash; the ♡ fails the name check; and
    // with 00, 1 and 3 present, track 2 is missing.
    AudioFile empty = audio(QStringLiteral("z/00_empty.wav"), 0);
    AudioFile a = probed(QStringLiteral("z/1 ♡.wav"), 44100, 1);
    a.sha1 = QStringLiteral("same");
    AudioFile b = probed(QStringLiteral("z/3.wav"), 48000, 2, "pcm_s16le", "", {{QStringLiteral("track"), Json("3")}});
    b.sha1 = QStringLiteral("same");
    // The name alone is 200 characters, over the 180 allowed, so the path finding does not depend
    // on the file names.
    Work w = work_of({empty, a, b}, QString(QLatin1Char('w')).repeated(200));
    w.unreadable = QStringList{QStringLiteral("locked")};
    w.others = {{QStringLiteral("Thumbs.db"), {}, 1, true, false}};
    w.empty_dirs = QStringList{QStringLiteral("empty")};

    const auto found = file_findings(w);
    // The third and fourth entries share a code but come from different stages: junk first, then
    // the empty folder.
    EXPECT_EQ(codes(found), (QStringList{QStringLiteral("F2"), QStringLiteral("F1"), QStringLiteral("F3"), QStringLiteral("F3"),
                                         QStringLiteral("F4"), QStringLiteral("F5"), QStringLiteral("F6"), QStringLiteral("F9"),
                                         QStringLiteral("F10"), QStringLiteral("F11"), QStringLiteral("F12")}));
}

TEST(FileChecks, GoThroughTheAddStep) {
    // The file breaks two rules, an empty file and a bad character in its name. Switching off the
    // name rule must drop that finding entirely, and the override must replace the error severity
    // the check itself assigns, so one finding is left and its severity is changed. This shows
    // that the checks report through the Adder, where the settings take effect.
    Settings s;
    s.rules_off = QStringList{QStringLiteral("F4")};
    s.severity.set(QStringLiteral("F2"), QStringLiteral("I"));
    std::vector<Finding> out;
    checks::Adder add(s, out);
    checks::file_checks(work_of({audio(QStringLiteral("♡.wav"), 0)}), s.thresholds, add);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].code, QStringLiteral("F2"));
    EXPECT_EQ(out[0].sev, QStringLiteral("I"));
}
