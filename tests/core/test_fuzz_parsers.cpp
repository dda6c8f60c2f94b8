// Mutated settings files and mutated prober output thrown at the parsers:
// nothing may crash or hang, and what comes out must still follow the load
// rules. The seed is fixed and the number of rounds bounded, so a run is
// repeatable and takes a few seconds.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>
#include <cmath>
#include <random>
#include <vector>

#include "base/json.h"
#include "media/ffmpeg.h"
#include "model/work.h"
#include "settings/settings.h"

using namespace sonaro;

namespace {

// Pieces that the parsers treat specially, spliced into the texts.
const std::vector<QByteArray> TOKENS = {
    "NaN", "-NaN", "Infinity", "-Infinity", "Inf", "-Inf", "nan", "1e400", "-1e400", "9223372036854775807",
    "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "180.9", "-3.7", "0", "-0", "true",
    "false", "null", "\"\"", "\"A8\"", "\"E\"", "\"x\"", "{", "}", "[", "]", ",", ":", "\"", "\\u0000", "\\ud800",
    QByteArray("\0", 1), "\xEF\xBB\xBF", "\xFF", "\xC3", "\x82\xA0", "\"rules_off\"", "\"severity\"", "\"ignored\"",
    "\"thresholds\"", "\"trial\"", "\"streams\"", "\"format\"", "\"codec_type\": \"audio\"", "\"tags\"",
    "\"sample_rate\"", "\"channels\"", "[[[[[[[[", "]]]]]]]]", "{\"a\":{\"a\":{\"a\":"};

class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : rng_(seed) {}

    QByteArray mutate(const QByteArray& seed_text) {
        QByteArray t = seed_text;
        const int steps = 1 + pick(4);
        for (int i = 0; i < steps; ++i) {
            const int at = t.isEmpty() ? 0 : pick(static_cast<int>(t.size()) + 1);
            switch (pick(7)) {
            case 0:  // flip a byte
                if (!t.isEmpty()) t[at % t.size()] = static_cast<char>(pick(256));
                break;
            case 1:  // splice a token in
                t.insert(at, TOKENS[static_cast<std::size_t>(pick(static_cast<int>(TOKENS.size())))]);
                break;
            case 2:  // replace a stretch by a token
                t.replace(at, pick(12), TOKENS[static_cast<std::size_t>(pick(static_cast<int>(TOKENS.size())))]);
                break;
            case 3:  // drop a stretch
                t.remove(at, 1 + pick(20));
                break;
            case 4:  // repeat a stretch
                if (!t.isEmpty()) {
                    const int from = pick(static_cast<int>(t.size()));
                    t.insert(at, t.mid(from, 1 + pick(40)));
                }
                break;
            case 5:  // cut the end off
                t.truncate(at);
                break;
            default:  // a digit changed, so numbers wander
                if (!t.isEmpty()) t[at % t.size()] = static_cast<char>('0' + pick(10));
                break;
            }
        }
        return t;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::mt19937 rng_;
};

// The file that save writes for `s`; two records are the same exactly when
// these texts are (NaN thresholds compare unequal as numbers).
std::string text_of(const Settings& s) { return settings::serialize(s).toStdString(); }

void expect_follows_the_load_rules(const QByteArray& file, const Settings& s) {
    const QByteArray shown = file.toHex().left(400);
    // Only rule codes survive the clean-up, and only real grades.
    for (const QString& code : s.rules_off) EXPECT_TRUE(settings::RULE_CODES.contains(code)) << shown.constData();
    for (const auto& [code, grade] : s.severity.entries) {
        EXPECT_TRUE(settings::RULE_CODES.contains(code)) << shown.constData();
        EXPECT_TRUE(grade == u"E" || grade == u"W" || grade == u"I") << shown.constData();
    }
    // A text that is no JSON object gives the defaults.
    const std::optional<Json> doc = Json::parse(file);
    if (!doc || !doc->is_object()) {
        EXPECT_EQ(text_of(s), text_of(settings::DEFAULTS)) << shown.constData();
    }
    // What was loaded saves and loads back unchanged.
    EXPECT_EQ(text_of(settings::parse(QByteArray::fromStdString(text_of(s)))), text_of(s)) << shown.constData();
}

void expect_json_round_trips(const QByteArray& text) {
    const std::optional<Json> doc = Json::parse(text);
    if (!doc) return;
    const QByteArray once = doc->dump(false);
    const std::optional<Json> again = Json::parse(once);
    ASSERT_TRUE(again) << text.toHex().left(400).constData();
    EXPECT_EQ(again->dump(false), once);
}

const QByteArray SETTINGS_SEED = R"({
  "preset": "ASMR（耳元）",
  "thresholds": {"short_sec": 1.0, "path_len": 180, "clip_run": 3, "tp_max": -1.0, "silence_db": -60.0},
  "rules_off": ["A8", "A11"],
  "severity": {"A1": "W", "F1": "E"},
  "ignored": {"c:/作品": ["F1|a.wav|", "A2|b.wav|1:23"]},
  "export": {"formats": ["wav", "mp3"], "wav_bits": 24, "normalize": false, "target_lufs": -18.0},
  "trial": {"mode": "head", "head_sec": 60, "watermark_every": 60, "digest": false},
  "zip_limit_mb": 1200,
  "window_geometry": "1200x800"
})";

const QByteArray PROBE_SEED = R"({
    "streams": [
        {"index": 0, "codec_name": "mjpeg", "codec_type": "video"},
        {"index": 1, "codec_name": "flac", "codec_type": "audio", "sample_rate": "48000", "channels": 2,
         "bits_per_raw_sample": "24", "duration": "12.500000", "bit_rate": "1411200",
         "tags": {"TITLE": "曲", "title": "song", "ARTIST": "サークル"}}
    ],
    "format": {"filename": "/w/01.flac", "format_name": "flac", "duration": "12.500000", "bit_rate": "1400000",
               "tags": {"ALBUM": "作品", "title": "format title"}}
})";

}  // namespace

TEST(FuzzParsers, MutatedSettingsFilesFollowTheLoadRules) {
    Mutator m(20240611);
    for (int round = 0; round < 3000; ++round) {
        const QByteArray file = m.mutate(SETTINGS_SEED);
        const Settings s = settings::parse(file);
        expect_follows_the_load_rules(file, s);
        expect_json_round_trips(file);
        if (HasFailure()) break;  // one failing text is enough to show
    }
}

TEST(FuzzParsers, MutatedProbeOutputGivesARecordOrNone) {
    Mutator m(7);
    for (int round = 0; round < 6000; ++round) {
        const QByteArray output = m.mutate(PROBE_SEED);
        const std::optional<Probe> p = ffmpeg::detail::read_probe(output);
        expect_json_round_trips(output);
        if (!p) continue;
        // The record is always an audio stream and a format object, and
        // every value read from it stays within its fallbacks.
        EXPECT_EQ(p->stream.string_at(QStringLiteral("codec_type")), QStringLiteral("audio"));
        EXPECT_TRUE(p->format.is_object());
        AudioFile a;
        a.rel = QStringLiteral("01.flac");
        a.probe = *p;
        EXPECT_TRUE(a.format_label().startsWith(QStringLiteral("FLAC "))) << a.format_label().toStdString();
        (void)a.sample_rate();
        (void)a.bits();
        (void)a.channels();
        (void)a.codec();
        (void)a.duration();
        QStringList seen;
        for (const auto& [key, value] : a.tags()) {
            EXPECT_EQ(key, key.toLower());
            EXPECT_FALSE(seen.contains(key)) << key.toStdString();
            seen << key;
        }
        if (HasFailure()) break;
    }
}
