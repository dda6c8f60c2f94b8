/*
 * Checks what the deliver functions pick out of a work: the folders to export, the lossy folders
 * that merely duplicate them, the folder for a trial, the cover image and the title in a file
 * name. The folder tests build a Work in memory, with file() making the entries and a table row
 * pairing them with the expected answer. The cover test instead writes real files and sends them
 * through scan::scan first. Every loop pass builds its own input, so rows share no state and can
 * be added or reordered freely. Folders are named relative to the work, and an empty string stands
 * for the work folder itself.
 */
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "display/labels.h"
#include "model/scan.h"
#include "sources.h"
#include "test_support.h"

using namespace sonaro;

namespace {

// A probed file with the stream values the quality key reads; codec "" makes
// a file whose probe failed.
AudioFile file(const QString& rel, const char* codec, int rate = 48000, int bits = 24) {
    AudioFile a;
    a.rel = rel;
    // The prefix has to match the "/w" that the tests set as Work::path. No file is created there;
    // the folder tests rely on the fields filled in here.
    a.path = QStringLiteral("/w/") + rel;
    // Cuts off the last path section: "SEあり/mp3/01.mp3" gives "SEあり/mp3", and "01.wav", having no
    // slash, gives the empty string that means the work folder.
    a.dir_rel = rel.contains(QLatin1Char('/')) ? rel.section(QLatin1Char('/'), 0, -2) : QString();
    // With an empty codec the probe stays unset, which is different from a probe with empty
    // values: such a file cannot supply a quality key.
    if (*codec) {
        Probe p;
        p.stream.set(QStringLiteral("codec_name"), Json(codec));
        // Rate and bits are stored as text, 48000 as "48000". Lossy rows pass 0 bits.
        p.stream.set(QStringLiteral("sample_rate"), Json(QString::number(rate)));
        p.stream.set(QStringLiteral("bits_per_raw_sample"), Json(QString::number(bits)));
        a.probe = p;
    }
    return a;
}

}  // namespace

// Folders compete only within their version, and each version yields one winner. The key compares
// lossless first, then rate, then bits: b/wav at 44100 beats an MP3 at 96000, c/wav wins with 24
// bits over 16 at the same rate, and d/flac at 96000/16 beats 48000/24. Input order must not
// matter, which is why a/wav is listed before the expected a/flac and track10 before track9.
TEST(DefaultSources, BestFolderOfEachVersion) {
    const struct {
        const char* name;
        std::vector<AudioFile> audio;
        QStringList expected;
    } cases[] = {
        {"lossless beats lossy, versions kept apart",
         {file(QStringLiteral("SEあり/mp3/01.mp3"), "mp3", 48000, 0),
          file(QStringLiteral("SEあり/wav/01.wav"), "pcm_s24le"),
          file(QStringLiteral("SEなし/mp3/01.mp3"), "mp3", 44100, 0)},
         {QStringLiteral("SEあり/wav"), QStringLiteral("SEなし/mp3")}},
        {"equal keys: the first in natural order",
         {file(QStringLiteral("a/wav/01.wav"), "pcm_s24le"), file(QStringLiteral("a/flac/01.flac"), "flac")},
         {QStringLiteral("a/flac")}},
        {"lossless before rate, rate before bits",
         {file(QStringLiteral("b/mp3/01.mp3"), "mp3", 96000, 0), file(QStringLiteral("b/wav/01.wav"), "pcm_s16le", 44100, 16),
          file(QStringLiteral("c/flac/01.flac"), "flac", 48000, 16), file(QStringLiteral("c/wav/01.wav"), "pcm_s24le", 48000, 24),
          file(QStringLiteral("d/flac/01.flac"), "flac", 96000, 16), file(QStringLiteral("d/wav/01.wav"), "pcm_s24le", 48000, 24)},
         {QStringLiteral("b/wav"), QStringLiteral("c/wav"), QStringLiteral("d/flac")}},
        {"one lossy file makes the folder lossy",
         {file(QStringLiteral("e/flac/01.flac"), "flac", 96000, 24), file(QStringLiteral("e/flac/02.mp3"), "mp3", 96000, 0),
          file(QStringLiteral("e/wav/01.wav"), "pcm_s16le", 44100, 16)},
         {QStringLiteral("e/wav")}},
        {"the key comes from the first probed file; unprobed files do not count",
         {file(QStringLiteral("f/flac/01.flac"), ""), file(QStringLiteral("f/flac/02.flac"), "flac", 96000, 24),
          file(QStringLiteral("f/wav/01.wav"), "pcm_s24le", 48000, 24)},
         {QStringLiteral("f/flac")}},
        {"a version without any probed file is dropped; the work folder is \"\"",
         {file(QStringLiteral("01.wav"), "pcm_s16le"), file(QStringLiteral("broken/01.wav"), ""),
          file(QStringLiteral("g/wav/01.wav"), ""), file(QStringLiteral("g/mp3/01.mp3"), "mp3", 44100, 0)},
         {QString(), QStringLiteral("g/mp3")}},
        {"result in natural order",
         {file(QStringLiteral("track10/01.wav"), "pcm_s16le"), file(QStringLiteral("track9/01.wav"), "pcm_s16le")},
         {QStringLiteral("track9"), QStringLiteral("track10")}},
    };
    for (const auto& c : cases) {
        Work w;
        w.path = QStringLiteral("/w");
        w.audio = c.audio;
        // The list comparison covers order as well as content. EXPECT lets the remaining rows run
        // after a mismatch, and the streamed name tells which row failed.
        EXPECT_EQ(deliver::default_sources(w), c.expected) << c.name;
    }
}

// A lossy folder is dropped when the lossless folders already hold its tracks. In the first row
// MP3 has 01 and 02, both found in 本編/SEあり, so it goes; in the third it has 03 while the masters
// stop at 02, so it stays a source. Matching works by number or, where there is none, by name. A
// folder that is a version of its own stays even when its numbers match.
TEST(DefaultSources, LossyCopiesOfTheMastersAreLeftOut) {
    const auto wav = [](const char* rel) { return file(QString::fromUtf8(rel), "pcm_s24le"); };
    const auto mp3 = [](const char* rel) { return file(QString::fromUtf8(rel), "mp3", 44100, 0); };
    const struct {
        const char* name;
        std::vector<AudioFile> audio;
        QStringList sources;
        QStringList copies;
    } cases[] = {
        {"an MP3 folder of the same numbers beside two WAV versions",
         {mp3("MP3/01_はじめに.mp3"), mp3("MP3/02_耳かき.mp3"), wav("本編/SEあり/01_はじめに.wav"),
          wav("本編/SEあり/02_耳かき.wav"), wav("本編/SEなし/01_はじめに.wav")},
         {QStringLiteral("本編/SEあり"), QStringLiteral("本編/SEなし")},
         {QStringLiteral("MP3")}},
        {"same names without numbers; the copy's folder words are the masters'",
         {mp3("mp3/本編/はじめに.mp3"), wav("本編/SEあり/はじめに.wav")},
         {QStringLiteral("本編/SEあり")},
         {QStringLiteral("mp3/本編")}},
        {"a track the masters lack keeps the lossy folder",
         {mp3("MP3/01.mp3"), mp3("MP3/03.mp3"), wav("本編/01.wav"), wav("本編/02.wav")},
         {QStringLiteral("MP3"), QStringLiteral("本編")},
         {}},
        {"a version of its own is no copy, whatever its numbers",
         {mp3("SEなし/01.mp3"), wav("SEあり/01.wav")},
         {QStringLiteral("SEあり"), QStringLiteral("SEなし")},
         {}},
        {"without a lossless folder nothing is left out",
         {mp3("MP3/01.mp3")},
         {QStringLiteral("MP3")},
         {}},
    };
    for (const auto& c : cases) {
        Work w;
        w.path = QStringLiteral("/w");
        w.audio = c.audio;
        // In each row a folder appears in exactly one of the two expected lists, so
        // default_sources and lossy_copies have to agree about what was left out.
        EXPECT_EQ(deliver::default_sources(w), c.sources) << c.name;
        QStringList copies;
        for (const deliver::LossyCopy& l : deliver::lossy_copies(w)) copies << l.dir_rel;
        EXPECT_EQ(copies, c.copies) << c.name;
    }
}

// The note names the master the copy duplicates, not merely the first
// lossless folder (a bonus that sorts first shares a number at most).
TEST(DefaultSources, ALossyCopyIsNamedAfterTheFolderItCopies) {
    const auto wav = [](const char* rel, double sec) {
        AudioFile a = file(QString::fromUtf8(rel), "pcm_s24le");
        // Dereferencing the probe needs a non-empty codec, since file() leaves it unset otherwise.
        // The length goes into the format section as text, 300 as "300".
        a.probe->format.set(QStringLiteral("duration"), Json(QString::number(sec)));
        return a;
    };
    const auto mp3 = [](const char* rel, double sec) {
        AudioFile a = file(QString::fromUtf8(rel), "mp3", 44100, 0);
        a.probe->format.set(QStringLiteral("duration"), Json(QString::number(sec)));
        return a;
    };
    // Both rows put a wrong candidate first in folder order. おまけ shares number 01 but runs 300
    // seconds against 60 and has no 02. In the second row both versions have the right numbers, so
    // lengths decide: 61 and 602 match SEなし exactly, while SEあり is off by 6 and 12 seconds.
    const struct {
        const char* name;
        std::vector<AudioFile> audio;
        QString covered_by;
    } cases[] = {
        {"a bonus first in order",
         {wav("おまけ/01_フリートーク.wav", 300), mp3("MP3/01_はじめに.mp3", 60), mp3("MP3/02_耳かき.mp3", 600),
          wav("本編/SEあり/01_はじめに.wav", 60), wav("本編/SEあり/02_耳かき.wav", 600)},
         QStringLiteral("本編/SEあり")},
        {"two versions: the one of the copy's lengths",
         {mp3("MP3/01_はじめに.mp3", 61), mp3("MP3/02_耳かき.mp3", 602), wav("本編/SEあり/01_はじめに.wav", 55),
          wav("本編/SEあり/02_耳かき.wav", 590), wav("本編/SEなし/01_はじめに.wav", 61),
          wav("本編/SEなし/02_耳かき.wav", 602)},
         QStringLiteral("本編/SEなし")},
    };
    for (const auto& c : cases) {
        // The checks below don't print the row name themselves, so the trace adds it to any
        // failure.
        SCOPED_TRACE(c.name);
        Work w;
        w.path = QStringLiteral("/w");
        w.audio = c.audio;
        const std::vector<deliver::LossyCopy> copies = deliver::lossy_copies(w);
        // ASSERT rather than EXPECT, because copies[0] is read next and would be out of range on
        // an empty result. A failure here also ends the test before later rows.
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].dir_rel, QStringLiteral("MP3"));
        EXPECT_EQ(copies[0].covered_by, c.covered_by);
        // Looks only for the bracketed folder name, in the form display::folder_text gives it, so
        // the rest of the note's wording can change without breaking this test.
        EXPECT_TRUE(deliver::lossy_copy_note(copies[0]).contains(QStringLiteral("「") + display::folder_text(c.covered_by) + QStringLiteral("」")))
            << deliver::lossy_copy_note(copies[0]).toStdString();
    }
}

// Ranking differs from default_sources. A bonus folder comes last even at 96000 lossless against a
// 44100 MP3, and a folder with a sibling version beats a lone one of higher rate. After that
// lossless, rate and natural order decide. Bits do not count: the work folder at 48000/16 wins
// over a/ at 48000/24 because it sorts first. The optional matters, as an empty string means the
// work folder and nullopt means no candidate.
TEST(DefaultTrialSource, LosslessThenRateThenFolderOrder) {
    const struct {
        const char* name;
        std::vector<AudioFile> audio;
        std::optional<QString> expected;
    } cases[] = {
        {"lossless before an earlier lossy folder",
         {file(QStringLiteral("MP3/01.mp3"), "mp3", 48000, 0), file(QStringLiteral("本編/01.wav"), "pcm_s24le", 44100, 24)},
         QStringLiteral("本編")},
        {"the higher rate among lossless folders",
         {file(QStringLiteral("a/01.wav"), "pcm_s24le", 44100, 24), file(QStringLiteral("b/01.flac"), "flac", 96000, 24)},
         QStringLiteral("b")},
        {"equal: the first in natural order, the work folder included",
         {file(QStringLiteral("01.wav"), "pcm_s16le", 48000, 16), file(QStringLiteral("a/01.wav"), "pcm_s24le", 48000, 24)},
         QString()},
        {"nothing probed", {file(QStringLiteral("a/01.wav"), "")}, std::nullopt},
        // The work itself, not its extras: a bonus that sorts first, or has
        // the better quality, is not the trial.
        {"the main versions before a bonus that sorts first",
         {file(QStringLiteral("おまけ/01_フリートーク.wav"), "pcm_s24le"),
          file(QStringLiteral("本編/SEあり/01_はじめに.wav"), "pcm_s24le"),
          file(QStringLiteral("本編/SEなし/01_はじめに.wav"), "pcm_s24le")},
         QStringLiteral("本編/SEあり")},
        {"a bonus of higher quality, in any script or case",
         {file(QStringLiteral("Bonus/01.flac"), "flac", 96000, 24), file(QStringLiteral("特典音声/01.flac"), "flac", 96000, 24),
          file(QStringLiteral("ＯＭＡＫＥ/01.wav"), "pcm_s24le", 96000, 24), file(QStringLiteral("main/01.mp3"), "mp3", 44100, 0)},
         QStringLiteral("main")},
        {"a folder that a version pairs with before one alone",
         {file(QStringLiteral("a/01.wav"), "pcm_s24le", 96000, 24), file(QStringLiteral("b/SEあり/01.wav"), "pcm_s16le", 44100, 16),
          file(QStringLiteral("b/SEなし/01.wav"), "pcm_s16le", 44100, 16)},
         QStringLiteral("b/SEあり")},
        {"a bonus alone is still a trial",
         {file(QStringLiteral("おまけ/01.wav"), "pcm_s24le")}, QStringLiteral("おまけ")},
    };
    for (const auto& c : cases) {
        Work w;
        w.path = QStringLiteral("/w");
        w.audio = c.audio;
        EXPECT_EQ(deliver::default_trial_source(w), c.expected) << c.name;
    }
}

// Keywords are ranked, and a better one wins over an earlier file: cover before jacket, ジャケット
// before 表紙. A keyword in the folder name is enough, as in Cover/front.JPG. Without a keyword img9
// comes before img10, which plain string order would reverse.
TEST(FindCover, KeywordOrderThenFirstImage) {
    const struct {
        const char* name;
        QStringList files;
        QString expected;  // rel path, or empty for none
    } cases[] = {
        {"keyword order beats file order",
         {QStringLiteral("a_jacket.png"), QStringLiteral("b_cover.jpg"), QStringLiteral("c表紙.jpeg")},
         QStringLiteral("b_cover.jpg")},
        {"upper case and folder names count",
         {QStringLiteral("art/01.png"), QStringLiteral("Cover/front.JPG")}, QStringLiteral("Cover/front.JPG")},
        {"Japanese keywords", {QStringLiteral("x.png"), QStringLiteral("表紙.png"), QStringLiteral("ジャケット.png")},
         QStringLiteral("ジャケット.png")},
        {"no keyword: the first image in natural order",
         {QStringLiteral("readme.txt"), QStringLiteral("img10.png"), QStringLiteral("img9.jpg")},
         QStringLiteral("img9.jpg")},
        {"only images count, junk never", {QStringLiteral("cover.txt"), QStringLiteral("cover.gif"), QStringLiteral("._cover.jpg")},
         QString()},
    };
    for (const auto& c : cases) {
        // A new directory per row, removed at the end of the pass, keeps one row's images from
        // being found by the next.
        QTemporaryDir tmp;
        const QString root = tmp.filePath(QStringLiteral("work"));
        // One byte of content is enough because the choice rests on names and extensions; none of
        // these files is a decodable image.
        for (const QString& f : c.files) test::write_file(root + QLatin1Char('/') + f, "x");
        // Taken before the scan, so the comparison at the end covers both scan::scan and
        // find_cover: neither may add, change or remove anything in the user's folder.
        const QStringList before = test::tree_snapshot(root);
        const Work w = scan::scan(root);
        const QString got = deliver::find_cover(w);
        // An expected "none" must stay empty; joining it to the root would give the folder's own
        // path. Results are compared with native separators, which matters on Windows.
        const QString want = c.expected.isEmpty() ? QString() : QDir::toNativeSeparators(root + QLatin1Char('/') + c.expected);
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(test::tree_snapshot(root), before) << c.name;
    }
}

TEST(TrackTitle, TheLeadingNumberAndItsSeparatorsGo) {
    const struct {
        const char* stem;
        const char* title;
    } cases[] = {
        {"01_はじめに", "はじめに"},
        {"01 - はじめに", "はじめに"},
        {"01.はじめに", "はじめに"},
        {"１２　はじめに", "はじめに"},
        {"3・耳かき", "耳かき"},
        {"01はじめに", "はじめに"},  // a padded number is one even without a separator
        {"2人の夜", "2人の夜"},      // a title that starts with a number
        {"100日後", "100日後"},
        {"2024_live", "2024_live"},  // four digits are no track number
        {"01", "01"},                // nothing would be left
        {"01_", "01_"},
        {"はじめに 01", "はじめに 01"},
        {"(01) はじめに", "(01) はじめに"},  // the track number is not read there either
    };
    for (const auto& c : cases) {
        const QString stem = QString::fromUtf8(c.stem);
        EXPECT_EQ(deliver::title_of(stem), QString::fromUtf8(c.title)) << c.stem;
        // With the second argument true the stem comes back unchanged, number and separators
        // included, for every row.
        EXPECT_EQ(deliver::title_of(stem, true), stem) << c.stem;
    }
}
