// The track list for the shop page: which tracks, titles, numbers, lengths
// and loudness per version folder, and its CSV and HTML read back by
// Python's own readers.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <optional>

#include "deliver/list_readers.h"
#include "test_support.h"
#include "track_list.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it must live in QString's own
// namespace. The Qt macros open that namespace when Qt was built with one and expand to nothing
// otherwise. With it, failures show readable text instead of a list of characters.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace sonaro;
using namespace sonaro::test;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// A checked track without a file behind it: WAV 48 kHz / 24 bit stereo, or
// MP3 at 192 kbps, by its extension.
AudioFile track(const char* rel, double seconds, std::optional<double> lufs = -20.0) {
    AudioFile f;
    f.rel = s(rel);
    f.dir_rel = f.rel.contains(QLatin1Char('/')) ? f.rel.section(QLatin1Char('/'), 0, -2) : QString();
    Probe p;
    // The match is case-sensitive, so a name ending in ".MP3" would be built as a WAV.
    const bool mp3 = f.rel.endsWith(QLatin1String(".mp3"));
    p.stream.set(s("codec_name"), mp3 ? s("mp3") : s("pcm_s24le"));
    p.stream.set(s("sample_rate"), s("48000"));
    p.stream.set(s("channels"), 2);
    // Set for MP3 as well, yet the expected MP3 format shows 192kbps and no bit depth.
    p.stream.set(s("bits_per_sample"), 24);
    if (mp3) p.stream.set(s("bit_rate"), s("192000"));
    // The length is stored twice, here and in the stats below. A test can therefore clear the
    // stats and still have a track of known length.
    p.stream.set(s("duration"), QString::number(seconds, 'f', 6));
    f.probe = p;
    TrackStats st;
    st.duration = seconds;
    st.sample_rate = 48000;
    st.channels = 2;
    st.lufs = lufs;
    f.stats = st;
    return f;
}

Work work_of(std::vector<AudioFile> audio) {
    Work w;
    w.name = s("星空の囁き");
    w.path = s("/w");
    w.audio = std::move(audio);
    w.analyzed = true;
    return w;
}

// Joins number and title, as in "3 おまけ", so that one list comparison checks both along with the
// track order.
QStringList titles(const deliver::FolderList& f) {
    QStringList out;
    for (const deliver::TrackLine& t : f.tracks) out << QString::number(t.number) + QLatin1Char(' ') + t.title;
    return out;
}

}  // namespace

TEST(TrackList, TitlesNumbersLengthsAndLoudnessPerFolder) {
    AudioFile unreadable = track("WAV/SEあり/05_壊れ.wav", 10);
    // Probe kept, stats gone: the track drops out of its folder's list but its 10 seconds still
    // count towards the work's length.
    unreadable.stats.reset();
    unreadable.error = s("読めません");
    AudioFile broken_only = track("壊れ/x.wav", 10);
    // The reverse case: stats without a probe. As the only file in 壊れ, it makes the whole folder
    // disappear from the list.
    broken_only.probe.reset();
    const Work w = work_of({
        track("WAV/SEあり/01_はじめに.wav", 59.6, -18.04),
        track("WAV/SEあり/2人の夜.wav", 0.4),  // digits run into a word: kept, and still its number
        track("WAV/SEあり/おまけ.wav", 125.0, std::nullopt),  // silent: no loudness
        unreadable,
        track("WAV/SEなし/01 - はじめに.wav", 61.0, -23.96),
        track("MP3/SEあり/01_はじめに.mp3", 59.6),
        broken_only,
    });

    // A number inside the name is used even when the title keeps it, so 2人の夜 is track 2. おまけ has
    // none and takes its place in the folder, 3.
    const struct {
        const char* name;
        bool keep_number;
        const char* folder;
        QStringList titles;
    } cases[] = {
        {"numbers go, the place numbers an unnumbered track", false, "WAV/SEあり",
         {s("1 はじめに"), s("2 2人の夜"), s("3 おまけ")}},
        {"the export's choice keeps them", true, "WAV/SEあり",
         {s("1 01_はじめに"), s("2 2人の夜"), s("3 おまけ")}},
        {"separators after the number go too", false, "WAV/SEなし", {s("1 はじめに")}},
        {"a lossy folder is a version folder as well", false, "MP3/SEあり", {s("1 はじめに")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const deliver::TrackList list = deliver::track_list(w, c.keep_number);
        const auto it = std::find_if(list.folders.begin(), list.folders.end(),
                                     [&](const deliver::FolderList& f) { return f.dir_rel == s(c.folder); });
        // Must stop here on a missing folder, since the next line dereferences the iterator.
        ASSERT_NE(it, list.folders.end());
        EXPECT_EQ(titles(*it), c.titles);
    }

    const deliver::TrackList list = deliver::track_list(w);
    // Natural order; a folder of nothing usable is left out.
    ASSERT_EQ(list.folders.size(), 3u);
    // MP3 comes first although its track was passed in after the WAV ones.
    EXPECT_EQ(list.folders[0].dir_rel, s("MP3/SEあり"));
    EXPECT_EQ(list.folders[1].dir_rel, s("WAV/SEあり"));
    EXPECT_EQ(list.folders[2].dir_rel, s("WAV/SEなし"));
    EXPECT_EQ(list.folders[0].format, s("MP3 48kHz / 192kbps ステレオ"));
    EXPECT_EQ(list.folders[1].format, s("WAV 48kHz / 24bit ステレオ"));

    const deliver::FolderList& main = list.folders[1];
    ASSERT_EQ(main.tracks.size(), 3u) << "the unreadable track is not one the export writes";
    // Rounded to one decimal: −18.04 gives −18.0, and −23.96 further down gives −24.0. The sign is
    // the typographic minus, so an ASCII hyphen in the expected text would fail.
    EXPECT_EQ(main.tracks[0].loudness, s("−18.0 LUFS"));
    EXPECT_EQ(main.tracks[2].loudness, s("−∞"));
    EXPECT_EQ(list.folders[2].tracks[0].loudness, s("−24.0 LUFS"));
    // A short track shows as 0:00 but counts whole: 59.6 + 0.4 is a minute,
    // not the 0:59 of the lengths as shown.
    EXPECT_EQ(main.tracks[0].length, s("0:59"));
    EXPECT_EQ(main.tracks[1].length, s("0:00"));
    // 59.6 + 0.4 + 125.0 = 185 seconds, or 3:05. The unreadable track's 10 seconds are missing
    // here but bring the work's length to 195, or 3:15.
    EXPECT_DOUBLE_EQ(main.seconds, 185.0);
    EXPECT_EQ(main.length, s("3:05"));
    // The work's length is the window's: its longest version's, the probed
    // track that could not be measured counted as well.
    EXPECT_EQ(list.length, s("3:15"));

    // Takes the first seven lines, the last being the blank one after the folder total; hence the
    // trailing newline in the expected text. Numbers are padded to two digits here.
    EXPECT_EQ(deliver::track_list_text(list).section(QLatin1Char('\n'), 0, 6),
              s("星空の囁き\n総再生時間：3:15\n\n■ MP3/SEあり（MP3 48kHz / 192kbps ステレオ）\n"
                "01. はじめに　0:59　−20.0 LUFS\n計 0:59（1 トラック）\n"));
}

TEST(TrackList, MixedFormatsAndTheWorkFolderItself) {
    AudioFile mono = track("02_b.wav", 3);
    // Only the probe is changed and the stats still say two channels, so the expected モノラル shows
    // that the format is read from the probe. Formats are listed once each, in order of
    // appearance, although two tracks are stereo.
    mono.probe->stream.set(s("channels"), 1);
    const deliver::TrackList list = deliver::track_list(work_of({track("01_a.wav", 3), mono, track("03_c.wav", 3)}));
    ASSERT_EQ(list.folders.size(), 1u);
    EXPECT_EQ(list.folders[0].heading, s("（作品フォルダ）"));
    EXPECT_EQ(list.folders[0].format, s("WAV 48kHz / 24bit ステレオ、WAV 48kHz / 24bit モノラル"));
    EXPECT_TRUE(deliver::track_list(work_of({})).folders.empty());
}

TEST(TrackList, CsvAndHtmlReadBackAsWritten) {
    // Names a spreadsheet or a page could take for something else.
    const char* const hostile[] = {
        "01_a, \"b\".wav",
        "02_<b>太字 & 'x'.wav",
        "03_=HYPERLINK(\"http:\").wav",
        "04_+1.wav",
    };
    std::vector<AudioFile> audio;
    // The joined string is a temporary that lives until the end of this statement; track() has
    // copied it into a QString by then.
    for (const char* name : hostile) audio.push_back(track((std::string("本編/") + name).c_str(), 90.5));
    Work w = work_of(std::move(audio));
    w.name = s("作品 <i>&</i>");
    const deliver::TrackList list = deliver::track_list(w);
    QTemporaryDir tmp;

    const QString csv = tmp.filePath(s("list.csv"));
    write_file(csv, deliver::track_list_file(list, deliver::ListFormat::Csv));
    const std::vector<QStringList> rows = read_list(s("csv"), csv);
    // Header plus four tracks. A quote or comma escaped wrongly would change the rows or their
    // cells, and the indexing below needs the count to hold.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (QStringList{s("フォルダ"), s("形式"), s("番号"), s("曲名"), s("ファイル"), s("長さ"),
                                    s("秒"), s("ラウドネス")}));
    // The length is cut to whole seconds, 1:30, while the seconds column keeps 90.500. The number
    // is unpadded, unlike in the HTML.
    EXPECT_EQ(rows[1], (QStringList{s("本編"), s("WAV 48kHz / 24bit ステレオ"), s("1"), s("a, \"b\""),
                                    s("本編/01_a, \"b\".wav"), s("1:30"), s("90.500"), s("−20.0 LUFS")}));
    EXPECT_EQ(rows[2][3], s("<b>太字 & 'x'"));
    // Kept from being read as a formula.
    EXPECT_EQ(rows[3][3], s("'=HYPERLINK(\"http:\")"));
    // The file name starts with a digit; only cutting "04_" brings the plus sign to the front. The
    // apostrophe therefore has to be decided on the finished title, not on the file name.
    EXPECT_EQ(rows[4][3], s("'+1"));

    const QString html = tmp.filePath(s("list.html"));
    write_file(html, deliver::track_list_file(list, deliver::ListFormat::Html));
    const std::vector<QStringList> cells = read_list(s("html"), html);
    ASSERT_EQ(cells.size(), 7u);  // heading, header row, four tracks, total
    EXPECT_EQ(cells[0], (QStringList{s("h3"), s("本編")}));
    EXPECT_EQ(cells[1], (QStringList{s("tr"), s("No."), s("曲名"), s("長さ"), s("ラウドネス")}));
    EXPECT_EQ(cells[2], (QStringList{s("tr"), s("01"), s("a, \"b\""), s("1:30"), s("−20.0 LUFS")}));
    EXPECT_EQ(cells[3][2], s("<b>太字 & 'x'"));
    // Four times 90.5 is 362 seconds, 6:02; adding the lengths as shown would give 6:00.
    EXPECT_EQ(cells[6], (QStringList{s("tr"), QString(), s("計（4 トラック）"), s("6:02"), QString()}));
    // The work's name is in none of the cells read back, so its escaping is checked on the raw
    // page.
    EXPECT_TRUE(deliver::track_list_html(list).contains(s("作品 &lt;i&gt;&amp;&lt;/i&gt;")));
}

TEST(TrackList, TextKeepsControlCharactersOutOfItsLines) {
    // A line feed would split the track's line in two, and the escape sequence would clear a
    // terminal that prints the text.
    const deliver::TrackList list = deliver::track_list(work_of({track("01_a\nb\x1b[2J.wav", 3)}));
    const QStringList lines = deliver::track_list_text(list).split(QLatin1Char('\n'));
    // Looks for a complete line, so the title must stay in one piece, with each control character
    // written out as \x and two hex digits.
    EXPECT_TRUE(lines.contains(s("01. a\\x0ab\\x1b[2J　0:03　−20.0 LUFS"))) << lines.join(QLatin1Char('|')).toStdString();
}
