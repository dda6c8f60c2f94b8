// Values derived from the work record: what the probe says about a file,
// with the fall-backs for missing or malformed prober output, and the
// version folders and groups of a work.

#include <gtest/gtest.h>

#include "model/work.h"

using namespace sonaro;

namespace {

// The literals in this test hold Japanese folder and label text, so they are decoded explicitly as
// UTF-8 before they are compared with QString values.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// An audio file whose probe record is the given JSON {"format": ..., "stream": ...}.
AudioFile probed(const char* rel, const char* probe_json) {
    AudioFile a;
    a.rel = u(rel);
    const auto j = Json::parse(QByteArray(probe_json));
    EXPECT_TRUE(j.has_value()) << probe_json;
    Probe p;
    // A section absent from the JSON leaves that part of the Probe as constructed, so a case can
    // give only "stream" and still count as probed.
    if (const Json* f = j->find(QStringLiteral("format"))) p.format = *f;
    if (const Json* s = j->find(QStringLiteral("stream"))) p.stream = *s;
    a.probe = p;
    return a;
}

// An unprobed file with just its paths set. The folder "SEあり" and the name "01.wav" give rel
// "SEあり/01.wav"; an empty folder gives the bare name, without a leading slash, which is how a file
// directly in the work folder is written.
AudioFile in_dir(const char* dir_rel, const char* name) {
    AudioFile a;
    a.dir_rel = u(dir_rel);
    a.rel = a.dir_rel.isEmpty() ? u(name) : a.dir_rel + QLatin1Char('/') + u(name);
    return a;
}

}  // namespace

// The label starts with the upper-cased file extension, not the codec, so AAC in an .m4a reads
// "M4A". After it come the sample rate, then a bit depth for lossless codecs or a bit rate for the
// others, and last the channels: a word for one or two, a number with "ch" for 0 or 6.
TEST(AudioFileValues, FormatLabel) {
    struct Case {
        const char* rel;
        const char* probe;  // nullptr: not probed
        const char* label;
    };
    // The rate keeps its decimals, so 22050 gives 22.05kHz and 11025 gives 11.025kHz, while an
    // unreadable "abc" gives 0kHz. The bit rate is cut to whole thousands, not rounded: 127999
    // gives 127kbps. With no usable depth or bit rate, the slash and what follows it are dropped,
    // as in the Opus row.
    const Case cases[] = {
        {"a/01.flac", nullptr, "FLAC"},
        {"01.flac",
         R"({"format":{},"stream":{"codec_name":"flac","sample_rate":"44100","channels":1,"bits_per_raw_sample":"16"}})",
         "FLAC 44.1kHz / 16bit モノラル"},
        {"01.m4a", R"({"format":{"bit_rate":"999"},"stream":{"codec_name":"aac","sample_rate":"48000","channels":2,"bit_rate":"256000"}})",
         "M4A 48kHz / 256kbps ステレオ"},
        // no stream bit rate: the format section's
        {"01.m4a", R"({"format":{"bit_rate":"256000"},"stream":{"codec_name":"aac","sample_rate":"48000","channels":2}})",
         "M4A 48kHz / 256kbps ステレオ"},
        {"01.mp3", R"({"format":{"bit_rate":"320000"},"stream":{"codec_name":"mp3","sample_rate":"44100","channels":2,"bit_rate":""}})",
         "MP3 44.1kHz / 320kbps ステレオ"},
        // a stream bit rate that is there but no number hides the format's
        {"01.mp3", R"({"format":{"bit_rate":"320000"},"stream":{"codec_name":"mp3","sample_rate":"44100","channels":2,"bit_rate":"N/A"}})",
         "MP3 44.1kHz ステレオ"},
        {"01.ogg", R"({"format":{},"stream":{"codec_name":"vorbis","sample_rate":"22050","channels":2,"bit_rate":"127999"}})",
         "OGG 22.05kHz / 127kbps ステレオ"},
        // lossless without a bit depth: no second element
        {"01.flac", R"({"format":{},"stream":{"codec_name":"flac","sample_rate":"96000","channels":6}})", "FLAC 96kHz 6ch"},
        {"01.wav", R"({"format":{},"stream":{"codec_name":"pcm_s24le","sample_rate":"48000","channels":2,"bits_per_raw_sample":"","bits_per_sample":24}})",
         "WAV 48kHz / 24bit ステレオ"},
        {"01.wav", R"({"format":{},"stream":{"codec_name":"pcm_f32le","sample_rate":"11025","channels":2,"bits_per_sample":32}})",
         "WAV 11.025kHz / 32bit ステレオ"},
        {"01.wav", R"({"format":{},"stream":{"codec_name":"pcm_s16le","sample_rate":"abc","channels":2,"bits_per_sample":16}})",
         "WAV 0kHz / 16bit ステレオ"},
        {"01.wav", R"({"format":{},"stream":{}})", "WAV 0kHz 0ch"},
        {"x/Track.Opus", R"({"format":{},"stream":{"codec_name":"opus","sample_rate":"48000","channels":2}})",
         "OPUS 48kHz ステレオ"},
    };
    for (const Case& c : cases) {
        AudioFile a;
        if (c.probe) {
            a = probed(c.rel, c.probe);
        } else {
            // With no probe set at all, the label is the extension alone. That differs from a
            // probe with an empty stream, which still prints its zeros as "WAV 0kHz 0ch".
            a.rel = u(c.rel);
        }
        EXPECT_EQ(a.format_label(), u(c.label)) << c.rel << " " << (c.probe ? c.probe : "");
    }
}

TEST(AudioFileValues, NumbersFallBackOnMissingOrMalformedValues) {
    AudioFile none;
    none.rel = QStringLiteral("dir/sub/01.wav");
    EXPECT_EQ(none.name(), QStringLiteral("01.wav"));
    // Without a probe, stream() still yields an empty object, and the values read from it come out
    // as zero or empty.
    EXPECT_TRUE(none.stream().is_object());
    EXPECT_TRUE(none.stream().as_object().empty());
    EXPECT_EQ(none.codec(), QString());
    EXPECT_FALSE(none.lossless());
    EXPECT_EQ(none.sample_rate(), 0);
    EXPECT_EQ(none.channels(), 0);
    EXPECT_EQ(none.bits(), 0);
    EXPECT_EQ(none.duration(), 0.0);
    EXPECT_TRUE(none.tags().empty());

    // Each value is unusable in its own way. "44100.5" is not a whole number and gives 0, not
    // 44100; "nan" must not pass as a duration, although many number parsers accept it. The codec
    // stays readable on purpose: for a lossy one, bits() would be 0 whatever the depth fields
    // held.
    const AudioFile bad = probed("01.flac", R"({"format":{"duration":"N/A"},"stream":{"codec_name":"flac",
        "sample_rate":"44100.5","channels":null,"bits_per_raw_sample":"x","bits_per_sample":0,"duration":"nan"}})");
    EXPECT_TRUE(bad.lossless());
    EXPECT_EQ(bad.sample_rate(), 0);
    EXPECT_EQ(bad.channels(), 0);
    EXPECT_EQ(bad.bits(), 0);
    EXPECT_EQ(bad.probe_duration(), 0.0);

    // The stream's duration first, else the format's.
    EXPECT_DOUBLE_EQ(probed("a.wav", R"({"format":{"duration":"9.5"},"stream":{"duration":"12.250000"}})").probe_duration(), 12.25);
    // An unreadable stream duration gives way to the format's 9.5, unlike the bit rate in the
    // label, where a stream value of "N/A" hides the format's.
    EXPECT_DOUBLE_EQ(probed("a.wav", R"({"format":{"duration":"9.5"},"stream":{"duration":"N/A"}})").probe_duration(), 9.5);
    EXPECT_DOUBLE_EQ(probed("a.wav", R"({"format":{"duration":"9.5"},"stream":{}})").probe_duration(), 9.5);

    // Bits only for lossless codecs; a zero raw depth gives way to the other.
    EXPECT_EQ(probed("a.mp3", R"({"stream":{"codec_name":"mp3","bits_per_raw_sample":"16"}})").bits(), 0);
    EXPECT_EQ(probed("a.wav", R"({"stream":{"codec_name":"pcm_s16le","bits_per_raw_sample":"0","bits_per_sample":16}})").bits(), 16);
    // The codec decides, not the extension: ALAC in an .m4a keeps its 24 bits.
    EXPECT_EQ(probed("a.m4a", R"({"stream":{"codec_name":"alac","bits_per_raw_sample":"24"}})").bits(), 24);

    // The match is case-sensitive, so "FLAC" is not lossless, and "pcm" alone lacks the underscore
    // and sample format that the accepted PCM names carry.
    const std::pair<const char*, bool> codecs[] = {{"pcm_s16le", true}, {"pcm_f32be", true}, {"flac", true},
                                                   {"alac", true},      {"ape", true},       {"tta", true},
                                                   {"wavpack", true},   {"mp3", false},      {"aac", false},
                                                   {"FLAC", false},     {"pcm", false},      {"", false}};
    for (const auto& [codec, lossless] : codecs) {
        // The file name stays a.wav for every codec, so a result of false for mp3 shows that the
        // extension has no say.
        const QByteArray json = QByteArray(R"({"stream":{"codec_name":")") + codec + R"("}})";
        EXPECT_EQ(probed("a.wav", json.constData()).lossless(), lossless) << codec;
    }
}

TEST(AudioFileValues, DurationPrefersTheMeasurement) {
    AudioFile a = probed("a.wav", R"({"format":{},"stream":{"duration":"10.0"}})");
    EXPECT_DOUBLE_EQ(a.duration(), 10.0);
    // The optional stats must hold a value before its duration can be written. From then on
    // duration() returns the measured 9.75 and no longer the probe's 10.0, while probe_duration()
    // keeps reporting the probe.
    a.stats = TrackStats{};
    a.stats->duration = 9.75;
    EXPECT_DOUBLE_EQ(a.duration(), 9.75);
    EXPECT_DOUBLE_EQ(a.probe_duration(), 10.0);
}

TEST(AudioFileValues, TagsMergeStreamOverFormatWithLowerCaseKeys) {
    const AudioFile a = probed("a.mp3", R"({
        "format":{"tags":{"TITLE":"format title","Artist":"A","album":"X","ALBUM":"Y"}},
        "stream":{"tags":{"title":"stream title","Artist":"B","encoder":"Lavf"}}})");
    // The comparison covers order too. Keys stand where they first appear and later values replace
    // earlier ones in place: "TITLE" opens the list and takes the stream's text, "ALBUM"
    // overwrites "album" with Y, and "encoder", found only in the stream, comes last.
    const std::vector<std::pair<QString, QString>> expected = {
        {QStringLiteral("title"), QStringLiteral("stream title")},
        {QStringLiteral("artist"), QStringLiteral("B")},
        {QStringLiteral("album"), QStringLiteral("Y")},
        {QStringLiteral("encoder"), QStringLiteral("Lavf")},
    };
    EXPECT_EQ(a.tags(), expected);
    EXPECT_TRUE(probed("a.mp3", R"({"format":{"tags":{}},"stream":{}})").tags().empty());
    // Tags that are a string or an array instead of an object count as no tags.
    EXPECT_TRUE(probed("a.mp3", R"({"format":{"tags":"oops"},"stream":{"tags":[1]}})").tags().empty());
}

TEST(WorkValues, DirsGroupsAndExtras) {
    Work w;
    // The order of `audio` as the scan leaves it; dirs re-orders folders only.
    for (const auto& [dir, name] : std::vector<std::pair<const char*, const char*>>{
             {"", "00.wav"},
             {"SEあり", "01.wav"},
             {"SEあり", "02.wav"},
             {"本編/SEなし/mp3", "b.mp3"},
             {"SEなし", "01.wav"},
             {"本編/SEあり/wav", "a.wav"},
             {"bonus10", "x.wav"},
             {"bonus9", "y.wav"},
             {"本編/SEなし/mp3", "a.mp3"},
         })
        w.audio.push_back(in_dir(dir, name));

    const auto dirs = w.dirs();
    std::vector<QString> keys;
    for (const VersionDir& d : dirs) keys.push_back(d.dir_rel);
    // Numbers in names sort by value, so bonus9 precedes bonus10, although plain text order would
    // reverse them. The work folder's empty path comes first.
    EXPECT_EQ(keys, (std::vector<QString>{u(""), u("bonus9"), u("bonus10"), u("SEあり"), u("SEなし"), u("本編/SEあり/wav"),
                                          u("本編/SEなし/mp3")}));
    ASSERT_EQ(dirs[3].files.size(), 2u);
    // The folders point into w.audio instead of holding copies, so the vector must not grow or be
    // reordered while dirs is in use. Index 0 is 00.wav in the work folder, hence 1 and 2 here.
    EXPECT_EQ(dirs[3].files[0], &w.audio[1]);
    EXPECT_EQ(dirs[3].files[1], &w.audio[2]);
    ASSERT_EQ(dirs[6].files.size(), 2u);
    EXPECT_EQ(dirs[6].files[0]->name(), u("b.mp3"));  // the order of `audio`, not re-sorted
    EXPECT_EQ(dirs[6].files[1]->name(), u("a.mp3"));

    const auto groups = w.groups();
    // Seven folders give just two groups: bonus9 and bonus10 have no counterpart to be compared
    // with and appear in neither.
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 3u);  // the work folder, SEあり and SEなし share the empty key
    EXPECT_EQ(groups[0][0].dir_rel, u(""));
    EXPECT_EQ(groups[0][1].dir_rel, u("SEあり"));
    EXPECT_EQ(groups[0][2].dir_rel, u("SEなし"));
    // These two share a group although both the version folder and the format folder below it
    // differ; what they have in common is 本編.
    ASSERT_EQ(groups[1].size(), 2u);
    EXPECT_EQ(groups[1][0].dir_rel, u("本編/SEあり/wav"));
    EXPECT_EQ(groups[1][1].dir_rel, u("本編/SEなし/mp3"));
    EXPECT_EQ(groups[1][1].files.size(), 2u);

    // The two entries with true as their fourth value are left out of the extras, whether the
    // fifth is true, as for __MACOSX, or false, as for .DS_Store. The rest keep their order, so
    // the second extra is element 3 of w.others, again by address.
    w.others = {OtherFile{u("cover.jpg"), {}, 10, false, false}, OtherFile{u("__MACOSX"), {}, 0, true, true},
                OtherFile{u(".DS_Store"), {}, 6, true, false}, OtherFile{u("readme.txt"), {}, 3, false, false}};
    const auto extras = w.extras();
    ASSERT_EQ(extras.size(), 2u);
    EXPECT_EQ(extras[0], &w.others[0]);
    EXPECT_EQ(extras[1], &w.others[3]);

    // A work without audio has no folders at all, not one entry for the empty work folder.
    EXPECT_TRUE(Work{}.dirs().empty());
    EXPECT_TRUE(Work{}.groups().empty());
}
