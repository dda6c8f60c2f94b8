// Naming helpers: natural order, extensions, safe and work names, and the
// keys that match tracks and version folders across a work.

#include <gtest/gtest.h>

#include <QStringList>

#include "names/names.h"

using namespace sonaro::names;

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

QStringList sorted(QStringList list) {
    natural_sort(list, [](const QString& s) { return s; });
    return list;
}

}  // namespace

TEST(NaturalOrder, SortsMixedNamesStably) {
    const QStringList input = {u("track10.wav"),   u("Track2.wav"), u("track02b.wav"),
                               u("track1.wav"),    u("track 1.wav"), u("track１１.wav"),
                               u("_intro.wav"),    u("Intro.wav"),  u("track2.wav")};
    const QStringList expected = {u("_intro.wav"),   u("Intro.wav"),  u("track1.wav"),
                                  u("Track2.wav"),   u("track2.wav"), u("track02b.wav"),
                                  u("track10.wav"),  u("track１１.wav"), u("track 1.wav")};
    EXPECT_EQ(sorted(input), expected);
    // Equal keys keep their input order whichever comes first.
    EXPECT_EQ(sorted({u("track2.wav"), u("Track2.wav")}), (QStringList{u("track2.wav"), u("Track2.wav")}));
    EXPECT_EQ(sorted({u("a07"), u("a7"), u("A007")}), (QStringList{u("a07"), u("a7"), u("A007")}));
}

TEST(NaturalOrder, ComparesDigitRunsByValue) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"2", "10", -1},
        {"track7", "track07", 0},
        {"x0", "x", 1},  // a number piece after equal text makes the key longer
        {"a99999999999999999999999999999", "a100000000000000000000000000000", -1},
        {"a123456789012345678901234567891", "a123456789012345678901234567890", 1},
        {"v00000000000000000000000000000001", "v1", 0},
        {"٣", "12", -1},          // Arabic-Indic three
        {"第२章", "第10章", -1},  // Devanagari two
        {"\xF0\x90\x92\xA3", "4", -1},  // Osmanya three, outside the BMP
        {"x²", "x3", 1},          // a superscript is text, and sorts after digits
        {"①", "1", 1},           // so is a circled number
        {"\xEF\xBD\x9A", "\xF0\x9F\x98\x80", -1},  // U+FF5A before U+1F600 by code point
        {"A", "a", 0},
        {"", "", 0},
        {"", "0", -1},
    };
    for (const Case& c : cases) {
        const int got = compare(natural_key(u(c.a)), natural_key(u(c.b)));
        EXPECT_EQ(got, c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compare(natural_key(u(c.b)), natural_key(u(c.a))), -c.expected) << c.b << " vs " << c.a;
    }
    EXPECT_TRUE(natural_less(u("a2"), u("a10")));
    EXPECT_FALSE(natural_less(u("a10"), u("a2")));
}

TEST(NaturalOrder, KeyAlternatesTextAndNumber) {
    const NaturalKey k = natural_key(u("Disc01-Track002"));
    ASSERT_EQ(k.parts.size(), 5u);
    EXPECT_EQ(k.parts[0], U"disc");
    EXPECT_EQ(k.parts[1], U"1");
    EXPECT_EQ(k.parts[2], U"-track");
    EXPECT_EQ(k.parts[3], U"2");
    EXPECT_EQ(k.parts[4], U"");
    EXPECT_EQ(natural_key(u("7")).parts, (std::vector<std::u32string>{U"", U"7", U""}));
    EXPECT_EQ(natural_key(u("00")).parts, (std::vector<std::u32string>{U"", U"", U""}));
}

TEST(NaturalOrder, LowerCasesWithFullMapping) {
    // Full case mapping lower-cases İ to i plus a combining dot, and a capital
    // sigma at the end of a word to a final sigma.
    EXPECT_EQ(natural_key(u("İ")).parts[0], U"i\u0307");
    EXPECT_EQ(natural_key(u("ΟΔΟΣ")).parts[0], U"οδος");
    EXPECT_EQ(natural_key(u("ΣΑΣ x")).parts[0], U"σας x");
    // Case outside the letter categories (a roman numeral) makes the sigma
    // inner, and so does a word-inner quote mark that stands before a letter.
    EXPECT_EQ(natural_key(u("ΟΣⅫ")).parts[0], U"οσⅻ");
    EXPECT_EQ(natural_key(u("ΟΣ‘Α")).parts[0], U"οσ‘α");
    EXPECT_EQ(natural_key(u("\xF0\x90\x90\x80")).parts[0], U"\U00010428");  // Deseret, outside the BMP
}

TEST(Extension, FromNamesAndPaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"Track.WAV", "wav"},  {".DS_Store", ""},      {"archive.tar.gz", "gz"}, {"name.", ""},
        {"...wav", ""},        {"x.rpp-bak", "rpp-bak"}, {"a.b/file", ""},       {"a.b\\file", ""},
        {"dir/x.FLAC", "flac"}, {"", ""},              {"..x.Mp3", "mp3"},       {"曲.ＷＡＶ", "ｗａｖ"},
    };
    for (const auto& [name, ext] : cases) EXPECT_EQ(ext_of(u(name)), u(ext)) << name;
}

TEST(SafeFilename, ReplacesAndTrims) {
    const std::pair<const char*, const char*> cases[] = {
        {"E:", "E"},
        {"._作品:名?_.", "作品_名"},
        {"...", "作品"},
        {"", "作品"},
        {"a\\b/c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {"tab\there\nx", "tab_here_x"},
        {"\xE3\x80\x80全角スペース\xE3\x80\x80", "\xE3\x80\x80全角スペース\xE3\x80\x80"},  // only ASCII blanks trim
        {" _. name . _", "name"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safe_filename(u(in)), u(out)) << in;
    EXPECT_EQ(safe_filename(u("___"), u("トラック")), u("トラック"));
}

TEST(WorkName, FromWindowsAndPosixPaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\作品\\星空の癒し\\", "星空の癒し"},
        {"D:\\作品\\星空の癒し", "星空の癒し"},
        {"E:\\", "E"},
        {"E:", "E"},
        {"E:/", "E"},
        {"\\\\nas\\audio", "nas_audio"},
        {"\\\\nas\\audio\\\\", "nas_audio"},
        {"\\\\nas\\audio\\works\\星空", "星空"},
        {"\\\\?\\C:\\", "C"},
        {"\\\\?\\UNC\\nas\\audio\\", "nas_audio"},
        {"/home/user/works/囁き/", "囁き"},
        {"/", "作品"},
        {"", "作品"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(work_name(u(in)), u(out)) << in;
}

TEST(Norm, FoldsWidthCaseAndWhiteSpace) {
    const std::pair<const char*, const char*> cases[] = {
        {"ＳＥ　あり", "seあり"},
        {"ｻｳﾝﾄﾞ", "サウンド"},
        {"Ⅻ", "xii"},
        {"a\tb\nc\rd\u2003e\u00A0f", "abcdef"},
        {"０２", "02"},
        {"（効果音無し）", "(効果音無し)"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(norm(u(in)), u(out)) << in;
}

TEST(TrackKey, MatchesVersionsOfOneTrack) {
    const std::pair<const char*, const char*> cases[] = {
        {"01_おやすみ(SEなし).wav", "01おやすみ"},
        {"01_おやすみ_SEあり.mp3", "01おやすみ"},
        {"01 おやすみ（効果音無し）.flac", "01おやすみ"},
        {"０２_耳かき.WAV", "02耳かき"},
        {"02_耳かき_withoutSE.m4a", "02耳かき"},
        {"Track01 BGM&SE off.wav", "track01"},
        {"01_おやすみ_SE・なし.wav", "01おやすみseなし"},  // a joiner before the off-word breaks the phrase
        {"wave_sound.wav", "esound"},
        {"03_ささやき_SE・BGMなし.wav", "03ささやき"},
        {"03_ささやき_SEBGM有り.wav", "03ささやき"},  // 有り goes whole, not only 有
        {"03 効果音付き.wav", "03"},
        {"04 ｳｨｽﾊﾟｰ ボイスのみ.ogg", "04ウィスパー"},
        {"05_SE無_BGM有.opus", "05"},
        {"name.", "name"},
        {".DS_Store", "dsstore"},
        {"Mix.WAV.bak", "mix"},
        {"wmp3av.flac", "wav"},  // removing mp3 joins a wav that was already removed
        {"seなしse", "se"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(track_key(u(in)), u(out)) << in;
}

TEST(VersionFolders, GroupKeyAndLabel) {
    struct Case {
        const char* rel;
        const char* group;
        const char* label;
    };
    const Case cases[] = {
        {"SEあり/WAV_48kHz_24bit", "", "SEあり"},
        {"SEなし/mp3_320kbps", "", "SEなし"},
        {"本編/SEあり/wav", "本編", "本編/SEあり"},
        {"本編/SEなし/mp3", "本編", "本編/SEなし"},
        {"【01】本編 SEあり", "本編", "【01】本編 SEあり"},
        {"02 本編（SE無し）", "本編", "02 本編（SE無し）"},
        {"ハイレゾ版 FLAC 96kHz", "", ""},
        {"SEあり_wav", "", "SEあり_wav"},
        {"Voice Only/WAV", "", "Voice Only"},
        {"2024 本編", "2024本編", "2024 本編"},
        {"(1)2本編", "2本編", "(1)2本編"},
        {"48kHz", "khz", "48kHz"},
        {"", "", ""},
        {"/本編//おまけ/", "本編/おまけ", "本編/おまけ"},
        {"01", "01", "01"},                       // the prefix alone stays
        {"1. FLAC 44.1kHz 16bit", "", ""},
        {"03_おまけ/mp3 version", "おまけ", "03_おまけ"},
        {"wav/SE", "se", "SE"},  // a bare SE is no phrase
    };
    for (const Case& c : cases) {
        EXPECT_EQ(group_key(u(c.rel)), u(c.group)) << c.rel;
        EXPECT_EQ(version_label(u(c.rel)), u(c.label)) << c.rel;
    }
}

TEST(VersionFolders, FormatOnlyFolder) {
    const std::pair<const char*, bool> cases[] = {
        {"wav", true},
        {"ＷＡＶ", true},
        {"WAV_48kHz_24bit", true},
        {"mp3_320kbps", true},
        {"ハイレゾ版 FLAC 96kHz", true},
        {"[2] flac", true},
        {"ハイレゾ版", false},  // no format word at all
        {"48kHz", false},
        {"SEあり_wav", false},  // a sound-effect word is more than a format
        {"wav 本編", false},
        {"", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_format_part(u(name)), expected) << name;
}
