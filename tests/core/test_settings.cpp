/*
 * Checks how the settings record is read from JSON, repaired, written back, placed on disk and
 * changed by presets. Many tests start from the defaults, apply the expected differences and
 * compare whole records, so a field that changes by accident fails as well. Tests that touch the
 * disk first create a ProgramDirScope and then go through settings_path(), save() and load(),
 * while tests of pure parsing hand bytes straight to parse(). Bad input to a load costs values but
 * raises no error, whereas a save that cannot be done throws. Cases built on FIFOs and symbolic
 * links are compiled only off Windows.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "base/errors.h"
#include "settings/limits.h"
#include "settings/settings.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sonaro {
// Failures show the record as its file text.
void PrintTo(const Settings& s, std::ostream* os);
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Settings. Without it a failed comparison would print the record as raw bytes.
void PrintTo(const Settings& s, std::ostream* os) { *os << settings::serialize(s).toStdString(); }
}  // namespace sonaro

namespace {

using sonaro::Settings;
using sonaro::SystemError;
using sonaro::test::ProgramDirScope;
using sonaro::test::write_file;
namespace settings = sonaro::settings;

// Gives a marker text instead of an empty array when the file cannot be opened, so a missing file
// cannot pass for an empty one in a comparison.
QByteArray read_bytes(const QString& path) {
    // Opened without the Text flag, so line ends arrive as they are stored; the CRLF checks depend
    // on that.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
    return f.readAll();
}

// Names a file beside the program, wherever settings_dir() points at the moment. The placement
// tests use it to look into the program folder even when the settings belong in the user's folder.
QString program_file(const ProgramDirScope& dir, const char* name) {
    return QDir(dir.path()).filePath(QString::fromUtf8(name));
}

TEST(SettingsLoad, MissingFileGivesTheDefaults) {
    ProgramDirScope dir;
    const Settings s = settings::load();
    EXPECT_EQ(s, settings::DEFAULTS);
    // The literal pins the default preset itself: if DEFAULTS and load() changed together, the
    // comparison above would still pass.
    EXPECT_EQ(s.preset, QStringLiteral("ASMR（耳元）"));
}

TEST(SettingsLoad, ReadsTheFileInTheProgramFolder) {
    ProgramDirScope dir;
    write_file(settings::settings_path(), R"({"thresholds": {"path_len": 200.7}})");
    Settings expected = settings::DEFAULTS;
    expected.thresholds.path_len = 200;
    // 200.7 becomes 200 because path_len is an integer key, and every key that the file leaves out
    // has to stay at its default.
    EXPECT_EQ(settings::load(), expected);
}

// A settings file that is no regular file, or is too large, counts as
// unreadable: the defaults, at once.
TEST(SettingsLoad, OnlyARegularFileOfSaneSizeIsRead) {
    ProgramDirScope dir;
    // mkfifo and symlink take bytes, so the path is put into the file system's encoding first.
    const QByteArray path = QFile::encodeName(settings::settings_path());
#ifndef _WIN32
    // Before, the open of a FIFO without a writer waited for ever, and a
    // link to /dev/zero was read until memory ran out.
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    EXPECT_EQ(settings::load(), settings::DEFAULTS);
    // Each planted object has to go before the next one, since mkfifo and symlink fail on a name
    // that exists.
    ASSERT_TRUE(QFile::remove(settings::settings_path()));
    ASSERT_EQ(::symlink("/dev/zero", path.constData()), 0);
    EXPECT_EQ(settings::load(), settings::DEFAULTS);
    ASSERT_TRUE(QFile::remove(settings::settings_path()));
    // A link to a regular file is read.
    write_file(dir.path() + QStringLiteral("/real.json"), R"({"preset": "P"})");
    // The target is relative, so it is resolved against the folder that holds the link and not
    // against the working folder.
    ASSERT_EQ(::symlink("real.json", path.constData()), 0);
    EXPECT_EQ(settings::load().preset, QStringLiteral("P"));
    ASSERT_TRUE(QFile::remove(settings::settings_path()));
#endif
    // Valid JSON, but longer than any real settings file.
    QByteArray big = R"({"preset": "P", "window_geometry": ")";
    // The filler alone is MAX_FILE_BYTES long, so the keys and brackets around it push the file
    // over the bound.
    big += QByteArray(settings::MAX_FILE_BYTES, 'x') + R"("})";
    write_file(settings::settings_path(), big);
    EXPECT_EQ(settings::load(), settings::DEFAULTS);
    // The object takes 15 bytes and the padding MAX_FILE_BYTES - 20, so the file ends 5 bytes
    // under the bound and is read. Spaces after the object are legal JSON.
    write_file(settings::settings_path(), R"({"preset": "P"})" + QByteArray(settings::MAX_FILE_BYTES - 20, ' '));
    EXPECT_EQ(settings::load().preset, QStringLiteral("P"));
}

// Keys are looked up through an index: a file with a hundred thousand keys
// reads like a small one (bench_json measures the growth).
TEST(SettingsLoad, ManyKeysKeepOrderAndTheLastValue) {
    QByteArray text = R"({"preset": "P", "ignored": {)";
    constexpr int WORKS = 100000;
    for (int i = 0; i < WORKS; ++i) text += "\"c:/w" + QByteArray::number(i) + "\": [\"F1|a.wav|\"],";
    // The key c:/w0 comes a second time at the very end. It takes the later value, "F2|b.wav|",
    // but keeps its first place, so it is still at the front and the number of entries stays at
    // WORKS.
    text += R"("c:/w0": ["F2|b.wav|"]}, )";
    // These unknown keys stand between "ignored" and "zip_limit_mb", so the limit of 7 is reached
    // only if all of them are skipped.
    for (int i = 0; i < WORKS; ++i) text += "\"unknown" + QByteArray::number(i) + "\": 1, ";
    text += R"("zip_limit_mb": 7})";
    const Settings s = settings::parse(text);
    EXPECT_EQ(s.preset, QStringLiteral("P"));
    EXPECT_EQ(s.zip_limit_mb, 7);
    ASSERT_EQ(s.ignored.entries.size(), static_cast<std::size_t>(WORKS));
    EXPECT_EQ(s.ignored.entries.front().first, QStringLiteral("c:/w0"));
    EXPECT_EQ(s.ignored.entries.front().second, QStringList{QStringLiteral("F2|b.wav|")});
    // A repeated key that moved to the end would put c:/w0 here instead.
    EXPECT_EQ(s.ignored.entries.back().first, QStringLiteral("c:/w99999"));
}

// Only the latest works' choices of zip extras are kept: the file's last.
TEST(SettingsLoad, ZipExtrasKeepTheLatestWorks) {
    // Two works more than the bound, numbered from 0, so c:/w0 and c:/w1 have to fall out and
    // c:/w2 becomes the oldest one kept.
    const int works = static_cast<int>(settings::MAX_ZIP_EXTRAS_WORKS) + 2;
    QByteArray text = R"({"zip_extras": {)";
    for (int i = 0; i < works; ++i)
        text += (i ? "," : "") + QByteArray(R"("c:/w)") + QByteArray::number(i) + R"(": {"sales": []})";
    text += "}}";
    const Settings s = settings::parse(text);
    // The works in this file have nothing but an empty "sales" list and are counted all the same.
    // An object without any texts is still a choice here, unlike export fixes with every switch
    // off.
    ASSERT_EQ(s.zip_extras.entries.size(), settings::MAX_ZIP_EXTRAS_WORKS);
    EXPECT_EQ(s.zip_extras.entries.front().first, QStringLiteral("c:/w2"));
    EXPECT_EQ(s.zip_extras.entries.back().first, QStringLiteral("c:/w%1").arg(works - 1));
}

// One row of the parse table: the bytes to parse and the changes they should make to the defaults.
// A null expect means that the record stays at the defaults. The name becomes part of the test's
// name, so it has to be unique and made of letters, digits and underscores.
struct MergeCase {
    const char* name;
    // A QByteArray with an explicit length can hold NUL bytes, which a C string would end at. In
    // the row nul_after_the_object the JSON text is 22 bytes long, and the length 23 takes in the
    // NUL behind it.
    QByteArray file;
    std::function<void(Settings&)> expect;  // applied to the defaults
};

// Makes GoogleTest show the row's name as the parameter instead of the bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class SettingsMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(SettingsMerge, GivesTheExpectedRecord) {
    Settings expected = settings::DEFAULTS;
    // Calling an empty std::function throws, so rows with a null expect skip this step and are
    // compared with the bare defaults.
    if (GetParam().expect) GetParam().expect(expected);
    // No list for the replaced values is passed here; a value out of range, such as a
    // keep_silence_sec of -0.5, is put back all the same.
    EXPECT_EQ(settings::parse(GetParam().file), expected);
}

// A row names only a few keys, so comparing whole records also shows that the others keep their
// defaults. Where a good key follows a bad value, it tells a skipped value from a stopped merge:
// after a skip the good key is taken, after a stop it is not.
const MergeCase MERGE_CASES[] = {
    // Numbers take the key's type.
    {"integer_truncated_toward_zero", R"({"thresholds": {"path_len": 200.7, "clip_run": -3.7}})",
     [](Settings& s) {
         // The fraction is cut off, not rounded or floored: -3.7 gives -3, where flooring would
         // give -4.
         s.thresholds.path_len = 200;
         s.thresholds.clip_run = -3;
     }},
    {"integer_into_real", R"({"thresholds": {"tp_max": 2}, "export": {"target_lufs": -23}})",
     [](Settings& s) {
         s.thresholds.tp_max = 2.0;
         s.export_.target_lufs = -23.0;
     }},
    {"integer_range_edges",
     R"({"thresholds": {"path_len": -9223372036854775808, "clip_run": 9223372036854775807}})",
     [](Settings& s) {
         // These are the two ends of a signed 64-bit integer. The upper one, 9223372036854775807,
         // has no exact double and would round up to 2^63, which is out of range, so the digits
         // must not pass through a double on their way into the record.
         s.thresholds.path_len = std::numeric_limits<std::int64_t>::min();
         s.thresholds.clip_run = std::numeric_limits<std::int64_t>::max();
     }},
    {"watermark_every_truncated", R"({"trial": {"watermark_every": 90.9}})",
     [](Settings& s) { s.trial.watermark_every = 90.0; }},
    {"zero_and_negative_thresholds_taken", R"({"thresholds": {"short_sec": 0, "dev_err": -1.5}})",
     [](Settings& s) {
         // Zero and negative numbers are values like others; a 0 does not mean that the key is
         // unset.
         s.thresholds.short_sec = 0.0;
         s.thresholds.dev_err = -1.5;
     }},

    // A value of the wrong type keeps the default; later keys are still read.
    {"bool_from_number_refused", R"({"export": {"normalize": 1, "cover": false}})",
     [](Settings& s) { s.export_.cover = false; }},
    {"ffmpeg_meter_taken", R"({"ffmpeg_meter": true})", [](Settings& s) { s.ffmpeg_meter = true; }},
    {"ffmpeg_tools_taken", R"({"ffmpeg_tools": true})", [](Settings& s) { s.ffmpeg_tools = true; }},
    {"zip_split_size_taken", R"({"zip_split_size": false})", [](Settings& s) { s.zip_split_size = false; }},
    {"zip_split_size_from_number_refused", R"({"zip_split_size": 0, "zip_limit_mb": 5})",
     [](Settings& s) { s.zip_limit_mb = 5; }},
    {"ffmpeg_meter_from_text_refused", R"({"ffmpeg_meter": "yes", "zip_limit_mb": 5})",
     [](Settings& s) { s.zip_limit_mb = 5; }},
    {"number_from_bool_refused", R"({"thresholds": {"clip_run": true, "dc_pct": 1.5}})",
     [](Settings& s) { s.thresholds.dc_pct = 1.5; }},
    {"list_from_string_refused", R"({"rules_off": "A8", "export": {"formats": "flac"}})", nullptr},
    {"text_from_number_refused", R"({"preset": 5, "window_geometry": null, "trial": {"mode": ["whole"]}})",
     nullptr},
    {"record_from_non_object_refused", R"({"thresholds": [1, 2], "export": "wav", "trial": null})", nullptr},
    {"maps_from_non_object_refused", R"({"severity": ["A1", "W"], "ignored": "x", "zip_extras": ["c:/a"]})", nullptr},
    {"null_watermark_every_refused", R"({"trial": {"watermark_every": null, "digest": true}})",
     [](Settings& s) { s.trial.digest = true; }},

    // Texts and lists are taken as they stand (apart from the clean-up below).
    {"any_preset_text_and_formats", R"({"preset": "自作", "export": {"formats": ["flac", "wav", 3]}})",
     [](Settings& s) {
         // Loading takes any text as the preset, even one that apply_preset() would refuse. The 3
         // among the formats is no text and is dropped, while the two texts around it stay in
         // order.
         s.preset = QStringLiteral("自作");
         s.export_.formats = {QStringLiteral("flac"), QStringLiteral("wav")};
     }},

    // Clean-up of rule codes and grades.
    {"rules_off_keeps_codes_and_repeats", R"({"rules_off": ["A8", "F13", "A8", 8, "a8"]})",
     [](Settings& s) { s.rules_off = {QStringLiteral("A8"), QStringLiteral("A8")}; }},
    {"severity_keeps_codes_with_grades", R"({"severity": {"A1": "W", "A2": "X", "F13": "E", "A3": 1, "A4": "w"}})",
     [](Settings& s) { s.severity.set(QStringLiteral("A1"), QStringLiteral("W")); }},
    {"severity_keeps_file_order", R"({"severity": {"A2": "E", "F1": "I"}})",
     [](Settings& s) {
         s.severity.set(QStringLiteral("A2"), QStringLiteral("E"));
         s.severity.set(QStringLiteral("F1"), QStringLiteral("I"));
     }},
    {"ignored_keeps_texts_of_lists",
     R"({"ignored": {"c:/b": ["F1|a.wav|", 3, "A2|b.wav|1.5"], "c:/x": "F1|a.wav|", "c:/a": []}})",
     [](Settings& s) {
         // In c:/b the 3 is dropped and both texts stay. The work c:/x has a text where a list
         // belongs and is left out as a whole, whereas the empty list of c:/a still makes an
         // entry.
         s.ignored.set(QStringLiteral("c:/b"), {QStringLiteral("F1|a.wav|"), QStringLiteral("A2|b.wav|1.5")});
         s.ignored.set(QStringLiteral("c:/a"), {});
     }},

    // A work's zip extras: a choice that is no object is dropped; a list
    // that is missing or no list is empty, and keeps only its texts.
    {"zip_extras_keeps_texts_of_lists",
     R"({"zip_extras": {"c:/b": {"offered": ["a.txt", 3, "b/c.png"], "sales": "a.txt", "trial": ["a.txt"], "x": [1]},
                        "c:/x": ["a.txt"], "c:/a": {}}})",
     [](Settings& s) {
         // The three braces are the lists offered, sales and trial, in that order. "sales" holds a
         // text instead of a list and comes out empty, the 3 in "offered" is dropped, and the
         // unknown "x" has no effect.
         s.zip_extras.set(QStringLiteral("c:/b"), {{QStringLiteral("a.txt"), QStringLiteral("b/c.png")},
                                                   {},
                                                   {QStringLiteral("a.txt")}});
         // An empty object is a choice with three empty lists, so the work stays.
         s.zip_extras.set(QStringLiteral("c:/a"), {});
     }},

    // A work's export fixes: a choice that is no object is dropped, a switch
    // that is missing or no boolean is off, and a choice of no fix is not kept.
    {"export_fixes_by_work",
     R"({"export_fixes": {"c:/b": {"fix_hum": true, "trim_silence": "yes", "x": 1}, "c:/x": [true],
                          "c:/n": {"fix_dc": false}, "c:/a": {"fix_edges": true, "fix_dc": true}}})",
     [](Settings& s) {
         // The flags stand for edges, dc, hum and trim, in that order. It differs from the order
         // in the saved "export" object, where trim_silence comes before fix_hum, so take care
         // when writing these braces. Only hum is on here, because "yes" is no boolean.
         s.export_fixes.set(QStringLiteral("c:/b"), {false, false, true, false});
         s.export_fixes.set(QStringLiteral("c:/a"), {true, true, false, false});
     }},

    // Unknown keys are skipped without disturbing the known ones.
    {"unknown_keys_skipped", R"({"colour": "red", "thresholds": {"foo": 1, "lr_diff": 9.5}, "trial": {"bar": []}})",
     [](Settings& s) { s.thresholds.lr_diff = 9.5; }},

    // A number that cannot be converted stops the whole merge there.
    {"nan_for_integer_stops",
     R"({"preset": "P", "thresholds": {"dev_warn": 7.0, "path_len": NaN, "dc_pct": 2.0}, "zip_limit_mb": 5})",
     [](Settings& s) {
         // The merge follows the order of the file, not that of the record: dev_warn stands before
         // path_len in this text and is taken, although path_len comes first in the saved layout.
         // dc_pct and zip_limit_mb come after the NaN and keep their defaults.
         s.preset = QStringLiteral("P");
         s.thresholds.dev_warn = 7.0;
     }},
    {"huge_integer_stops", R"({"window_geometry": "g", "zip_limit_mb": 1e30, "preset": "P"})",
     [](Settings& s) { s.window_geometry = QStringLiteral("g"); }},
    {"just_past_int64_stops", R"({"trial": {"fade_in": 1.0, "head_sec": 9223372036854775808, "digest": true}})",
     [](Settings& s) { s.trial.fade_in = 1.0; }},
    {"infinite_watermark_every_stops",
     R"({"trial": {"watermark_every": Infinity, "mp3_kbps": 320}, "window_geometry": "g"})", nullptr},
    {"just_below_int64_stops", R"({"trial": {"fade_in": 1.0, "head_sec": -9223372036854775809, "digest": true}})",
     [](Settings& s) { s.trial.fade_in = 1.0; }},
    {"clean_up_runs_after_a_stop", R"({"rules_off": ["A8", "X"], "zip_limit_mb": -Infinity, "preset": "P"})",
     [](Settings& s) { s.rules_off = {QStringLiteral("A8")}; }},
    {"non_finite_for_a_real_does_not_stop", R"({"thresholds": {"tp_warn": Infinity}, "zip_limit_mb": 5})",
     [](Settings& s) {
         // A real can hold Infinity, so nothing has to be converted and the merge goes on to
         // zip_limit_mb.
         s.thresholds.tp_warn = std::numeric_limits<double>::infinity();
         s.zip_limit_mb = 5;
     }},

    // The fixes made while exporting: flags as flags, and a kept silence
    // that a track can have; anything else keeps the default.
    {"export_fixes_taken",
     R"({"export": {"fix_edges": true, "fix_dc": true, "trim_silence": true, "keep_silence_sec": 0, "fix_hum": true}})",
     [](Settings& s) {
         s.export_.fix_edges = s.export_.fix_dc = s.export_.trim_silence = s.export_.fix_hum = true;
         // 0 is the lower end of the range and is taken; the -0.5 of a later row is not.
         s.export_.keep_silence_sec = 0.0;
     }},
    {"export_fixes_of_wrong_type_refused",
     R"({"export": {"fix_edges": 1, "fix_dc": "yes", "trim_silence": null, "keep_silence_sec": "2", "fix_hum": 1}})",
     nullptr},
    {"keep_number_in_title_taken", R"({"export": {"keep_number_in_title": true}})",
     [](Settings& s) { s.export_.keep_number_in_title = true; }},
    {"keep_number_in_title_of_wrong_type_refused", R"({"export": {"keep_number_in_title": "yes"}})", nullptr},
    {"keep_silence_negative", R"({"export": {"keep_silence_sec": -0.5}})", nullptr},
    {"keep_silence_nan", R"({"export": {"keep_silence_sec": NaN, "fix_dc": true}})",
     [](Settings& s) { s.export_.fix_dc = true; }},
    {"keep_silence_infinite", R"({"export": {"keep_silence_sec": Infinity}})", nullptr},
    {"keep_silence_beyond_an_hour", R"({"export": {"keep_silence_sec": 1e300}})", nullptr},
    {"keep_silence_an_hour", R"({"export": {"keep_silence_sec": 3600, "trim_silence": true}})",
     [](Settings& s) {
         // 3600 is the upper end of the range and still taken, so the bound itself belongs to the
         // valid values.
         s.export_.keep_silence_sec = 3600.0;
         s.export_.trim_silence = true;
     }},

    // The trial's loudness, silence and tag choices: flags as flags, the
    // target as a real; anything else keeps the default.
    {"trial_choices_taken",
     R"({"trial": {"align_loudness": false, "target_lufs": -23, "skip_head_silence": false, "tags": false}})",
     [](Settings& s) {
         // These flags are on by default, so only false can show that the file was followed.
         s.trial.align_loudness = s.trial.skip_head_silence = s.trial.tags = false;
         s.trial.target_lufs = -23.0;
     }},
    {"trial_choices_of_wrong_type_refused",
     R"({"trial": {"align_loudness": 0, "target_lufs": "-14", "skip_head_silence": null, "tags": "no"}})", nullptr},

    // Anything but a JSON object in valid UTF-8 gives the defaults.
    {"top_level_array", R"([{"preset": "P"}])", nullptr},
    {"byte_order_mark", "\xEF\xBB\xBF{\"preset\": \"P\"}", nullptr},
    {"shift_jis_bytes", "{\"preset\": \"\x8A\xC2\x8B\xAB\x89\xB9\"}", nullptr},  // 環境音
    {"empty_file", "", nullptr},
    {"truncated_json", R"({"preset": "P", "zip_limit_mb": 5)", nullptr},
    // Only NaN, Infinity and -Infinity are numbers beyond standard JSON.
    {"minus_nan", R"({"preset": "P", "thresholds": {"tp_max": -NaN}})", nullptr},
    {"short_infinity", R"({"preset": "P", "thresholds": {"tp_max": Inf}})", nullptr},
    {"short_minus_infinity", R"({"preset": "P", "thresholds": {"tp_max": -Inf}})", nullptr},
    // A NUL byte is no end of the text.
    {"nul_after_the_object", QByteArray("{\"rules_off\": [\"A12\"]}\0", 23), nullptr},
    {"nul_inside_a_text", QByteArray("{\"preset\": \"P\0Q\"}", 17), nullptr},
};

// The function names each test after its row, as in
// Cases/SettingsMerge.GivesTheExpectedRecord/empty_file, so a single row can be picked with a
// filter. Without it the rows would be numbered, and adding one in the middle would rename those
// after it.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsMerge, testing::ValuesIn(MERGE_CASES),
                         [](const testing::TestParamInfo<MergeCase>& p) { return std::string(p.param.name); });

// A record that differs from the defaults in every field, with Japanese texts.
Settings edited_record() {
    // Each value set below has to be one that load() accepts. A value outside its range or choices
    // would be put back to its default, and the round trip through the file would fail.
    Settings s;
    s.preset = QStringLiteral("ボイスドラマ");
    s.thresholds.short_sec = 0.25;
    s.thresholds.path_len = 150;
    s.thresholds.clip_run = 5;
    s.thresholds.corr_min = -0.3;
    s.thresholds.noise_db = -50.1;
    s.rules_off = {QStringLiteral("F3"), QStringLiteral("A12")};
    s.severity.set(QStringLiteral("A4"), QStringLiteral("E"));
    s.severity.set(QStringLiteral("F1"), QStringLiteral("I"));
    // The backslashes in the path and the quotation marks in the second text must be escaped in
    // JSON, so the round trip covers escaping as well.
    s.ignored.set(QStringLiteral("c:\\作品\\はじめての耳かき"),
                  {QStringLiteral("A2|本編/01_導入.wav|1:23"), QStringLiteral("F5|特典/\"台本\".txt|")});
    s.export_.formats = {QStringLiteral("flac"), QStringLiteral("m4a")};
    s.export_.wav_bits = 16;
    s.export_.wav_rate = 44100;
    s.export_.flac_bits = 16;
    s.export_.flac_rate = 44100;
    s.export_.mp3_mode = QStringLiteral("v0");
    s.export_.layout = QStringLiteral("version");
    s.export_.normalize = true;
    s.export_.target_lufs = -16.5;
    s.export_.loudness = QStringLiteral("limiter");
    s.export_.tag_album = QStringLiteral("はじめての耳かき");
    s.export_.tag_artist = QStringLiteral("サークル・ソナロ");
    s.export_.cover = false;
    s.export_.fix_edges = true;
    s.export_.fix_dc = true;
    s.export_.trim_silence = true;
    s.export_.keep_silence_sec = 0.5;
    s.export_.fix_hum = true;
    s.trial.mode = QStringLiteral("whole");
    s.trial.head_sec = 90;
    s.trial.fade_in = 1.0;
    s.trial.fade_out = 3.5;
    s.trial.watermark = QStringLiteral("voice");
    s.trial.watermark_file = QStringLiteral("D:\\素材\\透かし.wav");
    // This has to be a whole number: loading cuts the fraction off watermark_every, so 30.5 would
    // come back as 30.
    s.trial.watermark_every = 30;
    s.trial.watermark_db = -12.0;
    s.trial.digest = true;
    s.trial.mp3_kbps = 320;
    s.trial.align_loudness = false;
    s.trial.target_lufs = -23.5;
    s.trial.loudness = QStringLiteral("album");
    s.trial.skip_head_silence = false;
    s.trial.tags = false;
    // 0 is a valid limit and has to come back as 0, not as the default of 1200.
    s.zip_limit_mb = 0;
    // The layout test shows the key absent while no work has a choice.
    s.zip_extras.set(QStringLiteral("c:\\作品\\はじめての耳かき"),
                     {{QStringLiteral("readme.txt"), QStringLiteral("おまけ\\壁紙.png")},
                      {QStringLiteral("readme.txt"), QStringLiteral("おまけ\\壁紙.png")},
                      {QStringLiteral("readme.txt")}});
    // At least one flag must be on, because a choice without any fix is dropped on loading and the
    // records would differ.
    s.export_fixes.set(QStringLiteral("c:\\作品\\はじめての耳かき"), {false, true, true, true});
    s.window_geometry = QStringLiteral("1200x800+10+20");
    s.ffmpeg_meter = true;  // written only when on; the layout test shows it absent when off
    s.ffmpeg_tools = true;
    return s;
}

// A work's fixes are its own: the next work starts with none, the most
// recent works are kept within the bound, and clearing every fix forgets it.
TEST(SettingsFixes, RememberedPerWorkWithinTheBound) {
    Settings s;
    settings::remember_fixes(s, QStringLiteral("c:/a"), {false, false, true, true});
    EXPECT_EQ(settings::remembered_fixes(s, QStringLiteral("c:/a")), (sonaro::ExportFixesChoice{false, false, true, true}));
    // A work without an entry gives a choice with every flag off, not an error.
    EXPECT_EQ(settings::remembered_fixes(s, QStringLiteral("c:/b")), sonaro::ExportFixesChoice{});
    settings::remember_fixes(s, QStringLiteral("c:/a"), {});
    EXPECT_TRUE(s.export_fixes.empty());
    // The loop includes the bound, so one work too many goes in and the first, c:/w0, is pushed
    // out.
    for (std::size_t i = 0; i <= settings::MAX_EXPORT_FIXES_WORKS; ++i)
        settings::remember_fixes(s, QStringLiteral("c:/w%1").arg(i), {true, false, false, false});
    settings::remember_fixes(s, QStringLiteral("c:/w1"), {true, true, false, false});  // used again: kept longest
    ASSERT_EQ(s.export_fixes.entries.size(), settings::MAX_EXPORT_FIXES_WORKS);
    // With c:/w0 pushed out and c:/w1 moved to the back by its second use, c:/w2 is the oldest.
    // Had c:/w1 been updated in place, it would still be at the front and be the next to go.
    EXPECT_EQ(s.export_fixes.entries.front().first, QStringLiteral("c:/w2"));
    EXPECT_EQ(s.export_fixes.entries.back().first, QStringLiteral("c:/w1"));
    sonaro::ExportSettings cfg;
    settings::apply_fixes(cfg, {true, false, true, false});
    // This ties the order of the flags to the named fields: the first and third flags are
    // fix_edges and fix_hum, the second and fourth fix_dc and trim_silence.
    EXPECT_TRUE(cfg.fix_edges && !cfg.fix_dc && cfg.fix_hum && !cfg.trim_silence);
    // fixes_of() is the reverse of apply_fixes(), so the flags read back from the record have to
    // be the ones put in.
    EXPECT_EQ(settings::fixes_of(cfg), (sonaro::ExportFixesChoice{true, false, true, false}));
}

TEST(SettingsSave, RoundTripsEveryFieldWithUnescapedText) {
    ProgramDirScope dir;
    const Settings s = edited_record();
    settings::save(s);
    EXPECT_EQ(settings::load(), s);

    const QByteArray file = read_bytes(settings::settings_path());
    // A file that starts with a byte order mark is not read and gives the defaults, so save() must
    // not write one.
    EXPECT_FALSE(file.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(file.contains(QStringLiteral("\"tag_artist\": \"サークル・ソナロ\"").toUtf8()));
    EXPECT_FALSE(file.contains("\\u"));
    // Every CRLF contains an LF, so equal counts mean that there is no bare LF.
    EXPECT_EQ(file.count("\n"), file.count("\r\n"));
    // No line break follows the closing brace.
    EXPECT_TRUE(file.endsWith("}"));
    EXPECT_FALSE(QFile::exists(program_file(dir, "settings.json.tmp")));
}

TEST(SettingsSave, WritesTheExactLayout) {
    ProgramDirScope dir;
    // One entry in each of the lists and maps set here shows how they are laid out; the rest are
    // defaults. Changing a default, the order of the keys or the way a number is written therefore
    // means changing the text below as well.
    Settings s;
    s.rules_off = {QStringLiteral("A8")};
    s.severity.set(QStringLiteral("A1"), QStringLiteral("W"));
    s.ignored.set(QStringLiteral("c:\\作品"), {QStringLiteral("A1|01.wav|0:05")});
    // A value with a fraction, since a whole one would appear without a decimal point for this
    // key.
    s.trial.watermark_every = 7.5;
    settings::save(s);

    // The keys zip_extras, export_fixes, ffmpeg_meter and ffmpeg_tools are absent while they hold
    // their defaults, whereas empty texts such as tag_album are written. Whole numbers show the
    // type of their key: 180 for the integer path_len, 1.0 for the real short_sec.
    QByteArray expected = R"({
  "preset": "ASMR（耳元）",
  "thresholds": {
    "short_sec": 1.0,
    "path_len": 180,
    "dur_diff_sec": 1.0,
    "clip_run": 3,
    "tp_max": -1.0,
    "tp_warn": 0.0,
    "dev_warn": 6.0,
    "dev_err": 12.0,
    "loud_max": -14.0,
    "loud_min": -32.0,
    "lr_diff": 15.0,
    "corr_min": -0.5,
    "fold_db": 4.5,
    "silence_db": -60.0,
    "edge_silence": 10.0,
    "mid_silence": 15.0,
    "click_db": -40.0,
    "dc_pct": 0.5,
    "noise_db": -55.0,
    "flat_count": 5,
    "hum_db": 10.0,
    "sync_ms": 200,
    "seam_db": -40.0
  },
  "rules_off": [
    "A8"
  ],
  "severity": {
    "A1": "W"
  },
  "ignored": {
    "c:\\作品": [
      "A1|01.wav|0:05"
    ]
  },
  "export": {
    "formats": [
      "wav",
      "mp3"
    ],
    "wav_bits": 0,
    "wav_rate": 0,
    "flac_bits": 0,
    "flac_rate": 0,
    "mp3_mode": "320",
    "layout": "format",
    "normalize": false,
    "target_lufs": -18.0,
    "loudness": "gain",
    "tag_album": "",
    "tag_artist": "",
    "cover": true,
    "fix_edges": false,
    "fix_dc": false,
    "trim_silence": false,
    "keep_silence_sec": 1.0,
    "fix_hum": false,
    "keep_number_in_title": false
  },
  "trial": {
    "mode": "head",
    "head_sec": 60,
    "fade_in": 0.5,
    "fade_out": 2.0,
    "watermark": "none",
    "watermark_file": "",
    "watermark_every": 7.5,
    "watermark_db": -6.0,
    "digest": false,
    "digest_part_sec": 0.0,
    "mp3_kbps": 192,
    "align_loudness": true,
    "target_lufs": -18.0,
    "loudness": "gain",
    "skip_head_silence": true,
    "tags": true
  },
  "zip_limit_mb": 1200,
  "zip_split_size": true,
  "window_geometry": ""
})";
    // A raw string has a plain LF at each line end, so they are turned into the CRLF that save()
    // writes before the bytes are compared.
    expected.replace("\n", "\r\n");
    EXPECT_EQ(read_bytes(settings::settings_path()), expected);
}

TEST(SettingsSave, WatermarkEveryIsWholeInTheFileAndTruncatedOnLoad) {
    ProgramDirScope dir;
    Settings s;
    s.trial.watermark_every = 45.0;
    // The field is a real, yet 45.0 goes out as 45, while other reals keep their point, as -1.0
    // for tp_max does.
    EXPECT_TRUE(settings::serialize(s).contains("\"watermark_every\": 45,"));
    s.trial.watermark_every = 45.5;
    settings::save(s);
    EXPECT_TRUE(read_bytes(settings::settings_path()).contains("\"watermark_every\": 45.5,"));
    // The file holds 45.5, but reading cuts it to 45.0. A fraction in this field therefore does
    // not survive a save and a load.
    EXPECT_EQ(settings::load().trial.watermark_every, 45.0);
}

TEST(SettingsSave, NonFiniteAndShortestRealsRoundTrip) {
    ProgramDirScope dir;
    Settings s;
    // Standard JSON has no form for these three values. The file spells them NaN, Infinity and
    // -Infinity, the same spellings that the parser takes, so writer and reader have to change
    // together.
    s.thresholds.tp_max = std::numeric_limits<double>::quiet_NaN();
    s.thresholds.loud_max = std::numeric_limits<double>::infinity();
    s.thresholds.loud_min = -std::numeric_limits<double>::infinity();
    // 0.1 has no exact binary form. The file has to hold the shortest digits that read back as the
    // same double, so "0.1" and not a long tail of decimals.
    s.thresholds.dc_pct = 0.1;
    s.thresholds.corr_min = 1e-300;
    s.export_.target_lufs = -0.0;
    settings::save(s);

    const QByteArray file = read_bytes(settings::settings_path());
    for (const char* text : {"\"tp_max\": NaN,", "\"loud_max\": Infinity,", "\"loud_min\": -Infinity,",
                             "\"dc_pct\": 0.1,", "\"corr_min\": 1e-300,"})
        EXPECT_TRUE(file.contains(text)) << text;

    // NaN is not equal to itself, so two records that hold one cannot be compared as a whole; the
    // fields are checked one by one.
    const Settings back = settings::load();
    EXPECT_TRUE(std::isnan(back.thresholds.tp_max));
    EXPECT_EQ(back.thresholds.loud_max, std::numeric_limits<double>::infinity());
    EXPECT_EQ(back.thresholds.loud_min, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(back.thresholds.dc_pct, 0.1);
    EXPECT_EQ(back.thresholds.corr_min, 1e-300);
    // -0.0 equals 0.0 in a comparison, so only the sign bit tells whether the sign came through
    // the file.
    EXPECT_TRUE(std::signbit(back.export_.target_lufs));
}

TEST(SettingsSave, UnknownKeysVanishAtTheNextSave) {
    ProgramDirScope dir;
    write_file(settings::settings_path(), R"({"colour": "red", "thresholds": {"foo": 1, "dc_pct": 1.5}})");
    // The record has no place for keys it does not know, so they are lost at this point and stay
    // in the file only until save() writes it anew.
    Settings s = settings::load();
    EXPECT_EQ(s.thresholds.dc_pct, 1.5);
    settings::save(s);
    const QByteArray file = read_bytes(settings::settings_path());
    EXPECT_FALSE(file.contains("colour"));
    EXPECT_FALSE(file.contains("foo"));
    EXPECT_TRUE(file.contains("\"dc_pct\": 1.5,"));
}

TEST(SettingsSave, ReplacesAnExistingFile) {
    ProgramDirScope dir;
    // The old file is 5002 bytes long. If it were overwritten without being cut off or replaced,
    // the rest of it would show in the byte comparison below.
    write_file(settings::settings_path(), QByteArray(5000, ' ') + "{}");
    Settings s;
    s.preset = QStringLiteral("環境音");
    settings::save(s);
    EXPECT_EQ(read_bytes(settings::settings_path()), settings::serialize(s));
    EXPECT_EQ(settings::load(), s);
}

// A hand-edited value that no dialog or option would take is never used:
// it is put back to its default and named, once, in file key order.
TEST(SettingsLoad, ValuesOutsideTheirRangesOrChoicesArePutBackAndNamed) {
    const struct {
        const char* file;
        // The names come as key（value） with full-width brackets, in the order of the saved layout
        // and not of the text at hand: the first case gives flac_rate before flac_bits, yet
        // flac_bits is named first.
        QStringList replaced;
        // Null means that the record equals the defaults. One bad entry spoils a whole list: the
        // formats "ogg" and "wav" go back to the default list together, and both stand in the
        // name.
        std::function<void(Settings&)> kept;  // what of the file is taken
    } cases[] = {
        {R"({"export": {"formats": ["flac"], "flac_rate": 7, "flac_bits": 64}})",
         {QStringLiteral("export.flac_bits（64）"), QStringLiteral("export.flac_rate（7）")},
         [](Settings& s) { s.export_.formats = {QStringLiteral("flac")}; }},
        {R"({"zip_limit_mb": 200000})", {QStringLiteral("zip_limit_mb（200000）")}, nullptr},
        {R"({"zip_limit_mb": -5})", {QStringLiteral("zip_limit_mb（-5）")}, nullptr},
        {R"({"zip_limit_mb": 0, "export": {"wav_rate": 44100, "flac_bits": 16}})", {},
         [](Settings& s) {
             // 0 is taken as a zip limit, in contrast to the -5 and 200000 of the cases before.
             s.zip_limit_mb = 0;
             s.export_.wav_rate = 44100;
             s.export_.flac_bits = 16;
         }},
        {R"({"export": {"formats": ["ogg", "wav"], "mp3_mode": "128", "layout": "flat", "target_lufs": -100,
                        "keep_silence_sec": -1}})",
         {QStringLiteral("export.formats（ogg,wav）"), QStringLiteral("export.mp3_mode（128）"),
          QStringLiteral("export.layout（flat）"), QStringLiteral("export.target_lufs（-100）"),
          QStringLiteral("export.keep_silence_sec（-1）")},
         nullptr},
        {R"({"trial": {"mode": "tail", "head_sec": 0, "fade_in": 61, "fade_out": -1, "watermark": "loud",
                       "watermark_every": 1, "watermark_db": 20, "digest_part_sec": 2, "mp3_kbps": 64,
                       "target_lufs": 0}})",
         {QStringLiteral("trial.mode（tail）"), QStringLiteral("trial.head_sec（0）"), QStringLiteral("trial.fade_in（61）"),
          QStringLiteral("trial.fade_out（-1）"), QStringLiteral("trial.watermark（loud）"),
          QStringLiteral("trial.watermark_every（1）"), QStringLiteral("trial.watermark_db（20）"),
          QStringLiteral("trial.digest_part_sec（2）"), QStringLiteral("trial.mp3_kbps（64）"),
          QStringLiteral("trial.target_lufs（0）")},
         nullptr},
        {R"({"trial": {"digest_part_sec": -5}})", {QStringLiteral("trial.digest_part_sec（-5）")}, nullptr},
        {R"({"export": {"loudness": "limit"}, "trial": {"loudness": "Album"}})",
         {QStringLiteral("export.loudness（limit）"), QStringLiteral("trial.loudness（Album）")}, nullptr},
        {R"({"export": {"loudness": "album"}, "trial": {"loudness": "limiter"}})", {},
         [](Settings& s) {
             // Choices are matched letter by letter: "album" and "limiter" are taken here, while
             // the row before shows "Album" and "limit" put back.
             s.export_.loudness = QStringLiteral("album");
             s.trial.loudness = QStringLiteral("limiter");
         }},
        {R"({"trial": {"watermark_every": 0, "watermark_db": -60, "head_sec": 3600, "mp3_kbps": 320,
                       "digest_part_sec": 3600}})", {},
         [](Settings& s) {
             // The valid values of two of these keys have a gap. For watermark_every 0 is taken
             // but 1 is put back, and for digest_part_sec the default of 0 stands while 2 is put
             // back and 3600 is taken. A single lower bound would not describe them.
             s.trial.digest_part_sec = 3600;
             s.trial.watermark_every = 0;
             s.trial.watermark_db = -60;
             s.trial.head_sec = 3600;
             s.trial.mp3_kbps = 320;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QStringList replaced;
        const Settings s = settings::parse(QByteArray(c.file), &replaced);
        EXPECT_EQ(replaced, c.replaced);
        Settings expected = settings::DEFAULTS;
        if (c.kept) c.kept(expected);
        EXPECT_EQ(s, expected);
    }
    // With nothing replaced the text is empty and lacks even the opening sentence; otherwise the
    // names follow that sentence, parted by 、.
    EXPECT_EQ(settings::replaced_values_text({}), QString());
    EXPECT_EQ(settings::replaced_values_text({QStringLiteral("zip_limit_mb（-5）"), QStringLiteral("trial.mode（x）")}),
              QStringLiteral("設定ファイルの次の値は使えないため、既定の値にしました：zip_limit_mb（-5）、trial.mode（x）"));

    // load() names them too; the file itself is left as it is.
    ProgramDirScope dir;
    write_file(settings::settings_path(), R"({"zip_limit_mb": -5})");
    QStringList replaced;
    EXPECT_EQ(settings::load(&replaced).zip_limit_mb, settings::DEFAULTS.zip_limit_mb);
    EXPECT_EQ(replaced, QStringList{QStringLiteral("zip_limit_mb（-5）")});
    // Loading only reads. The -5 stays in the file until a save() of the repaired record writes
    // the default in its place.
    EXPECT_EQ(read_bytes(settings::settings_path()), QByteArray(R"({"zip_limit_mb": -5})"));
}

#ifndef _WIN32
// Whatever is planted at the file's name or at a temporary name beside it,
// the settings never reach another file, a refused save leaves all as it
// was, and nothing waits on a FIFO.
TEST(SettingsSave, NeverWritesThroughWhatIsPlantedBesideOrAtTheFile) {
    // Saved means that save() returns and load() gives the same record back. Refused means that it
    // throws a UserError and the folder stays exactly as it was.
    enum class Outcome { Saved, Refused };
    const struct {
        const char* name;
        // Puts the obstacle into dir, the program folder. The file named by outside lies in
        // another folder and has to keep its content in every case.
        std::function<void(const QString& dir, const QString& outside)> plant;
        Outcome outcome;
    } cases[] = {
        {"a link at the old temporary name",
         [](const QString& dir, const QString& outside) {
             // Opening this fixed name for writing would follow the link into the outside file.
             // The save has to succeed without going through it.
             QFile::link(outside, QDir(dir).filePath(QStringLiteral("settings.json.tmp")));
         },
         Outcome::Saved},
        {"a link at a temporary name of the writer",
         [](const QString& dir, const QString& outside) {
             // The name ends in .part, and the check for left-over *.part files at the end of the
             // loop leaves links out, so this planted one is not counted.
             QFile::link(outside, QDir(dir).filePath(QStringLiteral("settings.json.sonaro-abcd1234.part")));
         },
         Outcome::Saved},
        {"a link at the file",
         [](const QString& dir, const QString& outside) {
             // save() refuses a link at the file's own name instead of following or replacing it,
             // although load() does read through a link to a regular file.
             QFile::link(outside, QDir(dir).filePath(QStringLiteral("settings.json")));
         },
         Outcome::Refused},
        {"a folder at the file",
         [](const QString& dir, const QString&) {
             // A file below settings.json turns that name into a folder, and one that is not
             // empty.
             write_file(QDir(dir).filePath(QStringLiteral("settings.json/keep.txt")), "kept");
         },
         Outcome::Refused},
        {"a FIFO at the file",
         [](const QString& dir, const QString&) {
             ::mkfifo(QFile::encodeName(QDir(dir).filePath(QStringLiteral("settings.json"))).constData(), 0644);
         },
         Outcome::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramDirScope dir;
        QTemporaryDir elsewhere;
        const QString outside = QDir(elsewhere.path()).filePath(QStringLiteral("secret.json"));
        write_file(outside, "not the settings");
        c.plant(dir.path(), outside);
        // Both snapshots are taken after the planting, so they include the obstacle, and any
        // difference later comes from the save.
        const QStringList outside_before = sonaro::test::tree_snapshot(elsewhere.path());
        const QStringList before = sonaro::test::tree_snapshot(dir.path());

        if (c.outcome == Outcome::Saved) {
            settings::save(edited_record());
            EXPECT_EQ(settings::load(), edited_record());
            EXPECT_EQ(QFileInfo(settings::settings_path()).isSymLink(), false);
        } else {
            try {
                settings::save(edited_record());
                // Reached only if save() returned. ADD_FAILURE does not leave the test, so the
                // checks of both folders below still run.
                ADD_FAILURE() << "save did not fail";
            } catch (const sonaro::UserError& e) {
                // The message has to name the file that is blocked. An exception of an unrelated
                // type is not caught here and fails the test by itself.
                EXPECT_TRUE(e.message().contains(QStringLiteral("settings.json"))) << e.what();
            }
            EXPECT_EQ(sonaro::test::tree_snapshot(dir.path()), before);
        }
        EXPECT_EQ(sonaro::test::tree_snapshot(elsewhere.path()), outside_before);
        EXPECT_EQ(read_bytes(outside), QByteArray("not the settings"));
        // No temporary file of the writer is left behind either way.
        EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::NoSymLinks).isEmpty());
    }
}
#endif

// Where settings.json is kept: the markers beside the program decide, and
// save and load both go there.
TEST(SettingsPlace, TheMarkersBesideTheProgramDecide) {
    // Program is the folder beside the program, User the folder given by set_user_dir_override().
    enum class Where { Program, User };
    const struct {
        const char* what;
        QStringList marker_files;
        // Folders that carry a marker's name. They do not count as markers, so the settings still
        // go to the user's folder.
        QStringList marker_folders;
        Where where;
    } cases[] = {
        {"installed", {}, {}, Where::User},
        {"portable", {QStringLiteral("portable")}, {}, Where::Program},
        {"a build", {QStringLiteral("build-tree")}, {}, Where::Program},
        {"a portable build", {QStringLiteral("build-tree"), QStringLiteral("portable")}, {}, Where::Program},
        {"a folder named portable", {}, {QStringLiteral("portable")}, Where::User},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramDirScope dir;
        // The scope comes with a "portable" marker in its folder, which is why tests that leave it
        // alone find their settings there. It has to go before the case plants its own markers.
        ASSERT_TRUE(QFile::remove(program_file(dir, "portable")));
        const QString user = QDir(dir.user_path()).filePath(QStringLiteral("sonaro"));
        // Points the user's folder into the scope's own tree. Only the path is set and no folder
        // is made, which the check for its existence below relies on.
        settings::set_user_dir_override(user);
        for (const QString& name : c.marker_files) write_file(QDir(dir.path()).filePath(name), {});
        for (const QString& name : c.marker_folders) ASSERT_TRUE(QDir(dir.path()).mkdir(name));

        // settings_dir() and settings_path() use the separators of the platform, so the expected
        // paths are converted before they are compared as texts.
        const QString expected = QDir::toNativeSeparators(c.where == Where::Program ? dir.path() : user);
        EXPECT_EQ(settings::settings_dir(), expected);
        EXPECT_EQ(settings::settings_path(), QDir::toNativeSeparators(QDir(expected).filePath(QStringLiteral("settings.json"))));
        Settings s;
        s.preset = QStringLiteral("ボイスドラマ");
        settings::save(s);
        EXPECT_EQ(read_bytes(QDir(expected).filePath(QStringLiteral("settings.json"))), settings::serialize(s));
        // The two checks together show that just one place was written: the program folder gets
        // the file only for Program, and the user's folder comes into being only for User.
        EXPECT_EQ(QFile::exists(program_file(dir, "settings.json")), c.where == Where::Program);
        EXPECT_EQ(QFileInfo::exists(user), c.where == Where::User);
        EXPECT_EQ(settings::load(), s);
    }
}

// An installed program's folder is made at the first save, with its missing
// parents; a file in its way is the usual save error, naming the folder.
TEST(SettingsPlace, SaveMakesTheUserFolder) {
    const struct {
        const char* what;
        const char* blocker;  // a file planted under the user path; none: nothing in the way
    } cases[] = {
        {"missing with its parent", nullptr},
        {"a file where a parent should be", "config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramDirScope dir;
        ASSERT_TRUE(QFile::remove(program_file(dir, "portable")));
        // Two levels are missing, config and sonaro, so the save has to make the parent too. A
        // file planted as "config" stands in the way of both.
        const QString user = QDir(dir.user_path()).filePath(QStringLiteral("config/sonaro"));
        settings::set_user_dir_override(user);
        if (c.blocker) write_file(QDir(dir.user_path()).filePath(QString::fromUtf8(c.blocker)), "in the way");

        if (!c.blocker) {
            settings::save(settings::DEFAULTS);
            EXPECT_EQ(read_bytes(QDir(user).filePath(QStringLiteral("settings.json"))),
                      settings::serialize(settings::DEFAULTS));
        } else {
            try {
                settings::save(settings::DEFAULTS);
                ADD_FAILURE() << "save did not fail";
            } catch (const SystemError& e) {
                // The message gives the whole folder that was wanted, config/sonaro, not just the
                // name of the file that blocks it.
                EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(user))) << e.what();
            }
            // The blocking file keeps its content; the save may not clear it away to make room for
            // the folder.
            EXPECT_EQ(read_bytes(QDir(dir.user_path()).filePath(QString::fromUtf8(c.blocker))), "in the way");
        }
        // This holds for the failed save too: settings that cannot go into the user's folder must
        // not land in the program folder instead.
        EXPECT_FALSE(QFile::exists(program_file(dir, "settings.json")));
    }
}

// The first start of an installed program copies the file that a portable
// copy or an older version left beside it, once, and only one that load
// would read; until then load reads that file.
TEST(SettingsTakeOver, CopiesAReadableFileIntoAnEmptyUserFolderOnce) {
    // The file beside the program and the user's own file name different presets, so the preset
    // that load() returns tells which of them was read.
    const QByteArray theirs = R"({"preset": "ボイスドラマ", "zip_limit_mb": 900})";
    const QByteArray mine = R"({"preset": "環境音"})";
    const struct {
        const char* what;
        // When true, the scope's marker stays in place and the program folder is itself the
        // settings folder.
        bool portable;
        // nullopt plants no file at all, which is not the same as planting an empty one.
        std::optional<QByteArray> beside;  // the file in the program folder
        std::optional<QByteArray> user;    // the file in the user's folder
        bool taken;
        const char* preset;  // what load reads, before and after
    } cases[] = {
        {"a file beside, none in the user folder", false, theirs, std::nullopt, true, "ボイスドラマ"},
        {"a file in the user folder already", false, theirs, mine, false, "環境音"},
        {"not JSON", false, QByteArray(R"({"preset": "ボイスドラマ")"), std::nullopt, false, "ASMR（耳元）"},
        {"JSON but no object", false, QByteArray(R"(["ボイスドラマ"])"), std::nullopt, false, "ASMR（耳元）"},
        {"too large", false, QByteArray(settings::MAX_FILE_BYTES + 1, ' '), std::nullopt, false, "ASMR（耳元）"},
        {"no file beside", false, std::nullopt, std::nullopt, false, "ASMR（耳元）"},
        {"a portable program", true, theirs, std::nullopt, false, "ボイスドラマ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramDirScope dir;
        // Without the marker the program counts as installed, and only then is there a separate
        // user folder to copy into.
        if (!c.portable) {
            ASSERT_TRUE(QFile::remove(program_file(dir, "portable")));
        }
        const QString user = QDir(dir.user_path()).filePath(QStringLiteral("sonaro"));
        settings::set_user_dir_override(user);
        const QString beside = program_file(dir, "settings.json");
        const QString own = QDir(user).filePath(QStringLiteral("settings.json"));
        if (c.beside) write_file(beside, *c.beside);
        if (c.user) write_file(own, *c.user);
        // Taken after the planting, because the program folder is only a source for an installed
        // program: neither load() nor the take-over may change anything in it.
        const QStringList program_before = sonaro::test::tree_snapshot(dir.path());

        EXPECT_EQ(settings::load().preset, QString::fromUtf8(c.preset));
        // The call may change which file is read but not what is read, so load() gives the same
        // preset on both sides of it.
        EXPECT_EQ(settings::take_over_program_folder_file(), c.taken);
        EXPECT_EQ(settings::load().preset, QString::fromUtf8(c.preset));
        EXPECT_EQ(sonaro::test::tree_snapshot(dir.path()), program_before) << "the program folder was written";
        if (c.taken) {
            // The file is copied byte for byte. Writing the parsed record instead would add the
            // missing keys and change the layout.
            EXPECT_EQ(read_bytes(own), *c.beside);
        } else if (c.user) {
            EXPECT_EQ(read_bytes(own), *c.user);
        } else {
            EXPECT_FALSE(QFileInfo::exists(user)) << "a folder was made for nothing";
        }

        if (!c.taken) continue;
        // Once: the user's own changes are not overwritten at the next start.
        Settings s = settings::load();
        s.preset = QStringLiteral("環境音");
        settings::save(s);
        EXPECT_FALSE(settings::take_over_program_folder_file());
        EXPECT_EQ(settings::load(), s);
        // The old file is still there with its old content, so the second call was refused because
        // of the user's own file and not for want of a source.
        EXPECT_EQ(read_bytes(beside), *c.beside);
    }
}

TEST(SettingsPreset, AmbientReplacesThresholdsAndRulesButKeepsTheRest) {
    Settings s = edited_record();
    // The ambient preset has no value of its own for dev_warn, so it has to go back to 6.0 and not
    // stay at 8.0.
    s.thresholds.dev_warn = 8.0;
    // Grades are no part of a preset, so this one has to survive the change.
    s.severity.set(QStringLiteral("A1"), QStringLiteral("W"));
    Settings expected = s;

    settings::apply_preset(s, QStringLiteral("環境音"));

    expected.preset = QStringLiteral("環境音");
    // A preset starts from the default thresholds and puts its own values on top; the thresholds
    // set in edited_record() are lost.
    expected.thresholds = sonaro::Thresholds{};
    expected.thresholds.loud_min = -40.0;
    expected.thresholds.edge_silence = 15.0;
    expected.thresholds.lr_diff = 20.0;
    // The list is replaced, not merged: the codes F3 and A12 from edited_record() are gone.
    expected.rules_off = {QStringLiteral("A8"), QStringLiteral("A11"), QStringLiteral("A14")};
    EXPECT_EQ(s, expected);
    EXPECT_EQ(s.thresholds.dev_warn, 6.0);
    EXPECT_EQ(*s.severity.find(QStringLiteral("A1")), QStringLiteral("W"));
}

TEST(SettingsPreset, EveryPresetMatchesItsTable) {
    struct Case {
        QString name;
        std::function<void(sonaro::Thresholds&)> overrides;
        QStringList rules_off;
    } cases[] = {
        {QStringLiteral("ASMR（耳元）"), [](sonaro::Thresholds&) {}, {}},
        {QStringLiteral("ボイスドラマ"),
         [](sonaro::Thresholds& t) {
             t.loud_max = -12.0;
             t.loud_min = -28.0;
             t.mid_silence = 30.0;
         },
         {}},
        {QStringLiteral("環境音"),
         [](sonaro::Thresholds& t) {
             t.loud_min = -40.0;
             t.edge_silence = 15.0;
             t.lr_diff = 20.0;
         },
         {QStringLiteral("A8"), QStringLiteral("A11"), QStringLiteral("A14")}},
    };
    // A preset added to PRESETS without a row here fails at once. It has to be an ASSERT, because
    // the loop below uses one index for both tables.
    ASSERT_EQ(settings::PRESETS.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(settings::PRESETS[i].name, cases[i].name);
        // Starting from an edited record lets a threshold or rule code that the preset failed to
        // reset show up.
        Settings s = edited_record();
        settings::apply_preset(s, cases[i].name);
        sonaro::Thresholds expected;
        cases[i].overrides(expected);
        EXPECT_EQ(s.thresholds, expected) << cases[i].name.toStdString();
        EXPECT_EQ(s.rules_off, cases[i].rules_off) << cases[i].name.toStdString();
    }
    // The first preset is the plain defaults.
    Settings s = edited_record();
    settings::apply_preset(s, settings::DEFAULTS.preset);
    EXPECT_EQ(s.thresholds, settings::DEFAULTS.thresholds);
}

TEST(SettingsPreset, UnknownNameThrowsAndChangesNothing) {
    Settings s = edited_record();
    // The record may hold this name, since loading takes any text as the preset, but
    // apply_preset() still refuses it.
    s.preset = QStringLiteral("自作");
    const Settings before = s;
    EXPECT_THROW(settings::apply_preset(s, QStringLiteral("自作")), std::invalid_argument);
    EXPECT_THROW(settings::apply_preset(s, QStringLiteral("ASMR(耳元)")), std::invalid_argument);  // ASCII brackets
    // The name has to be checked before any field is changed; otherwise the caller would be left
    // with part of a preset.
    EXPECT_EQ(s, before);
}

TEST(SettingsThresholds, TableMatchesTheRecord) {
    // The order is that of the "thresholds" object in the saved file. Entries are matched by
    // position, so a key that is added, moved or removed has to be changed here as well.
    const char* keys[] = {"short_sec", "path_len",   "dur_diff_sec", "clip_run",     "tp_max",      "tp_warn",
                          "dev_warn",  "dev_err",    "loud_max",     "loud_min",     "lr_diff",     "corr_min",    "fold_db",
                          "silence_db", "edge_silence", "mid_silence", "click_db", "dc_pct", "noise_db",
                          "flat_count", "hum_db", "sync_ms", "seam_db"};
    ASSERT_EQ(settings::THRESHOLDS.size(), std::size(keys));
    const sonaro::Thresholds defaults;
    for (size_t i = 0; i < std::size(keys); ++i) {
        const auto& def = settings::THRESHOLDS[i];
        EXPECT_STREQ(def.key, keys[i]);
        const QString key = QString::fromLatin1(def.key);
        // These four keys are the ones saved without a decimal point; the others in the table are
        // reals.
        EXPECT_EQ(def.integer, key == u"path_len" || key == u"clip_run" || key == u"flat_count" || key == u"sync_ms")
            << def.key;
        // The defaults stand in two places, in the table and in a fresh Thresholds, and this check
        // keeps them equal.
        EXPECT_EQ(settings::threshold(defaults, key), def.default_value) << def.key;
    }
    // An unknown key gives an empty optional and not 0, which could not be told from a real value
    // such as the default 0.0 of tp_warn.
    EXPECT_EQ(settings::threshold(defaults, QStringLiteral("nope")), std::nullopt);
}

TEST(SettingsThresholds, SetByKeyTruncatesIntegersAndRefusesWhatTheyCannotHold) {
    sonaro::Thresholds t;
    // -150.9 is cut toward zero to -150, as in parse(); rounding would give -151.
    EXPECT_TRUE(settings::set_threshold(t, QStringLiteral("path_len"), -150.9));
    EXPECT_EQ(t.path_len, -150);
    EXPECT_TRUE(settings::set_threshold(t, QStringLiteral("dc_pct"), 0.75));
    EXPECT_EQ(t.dc_pct, 0.75);
    EXPECT_FALSE(settings::set_threshold(t, QStringLiteral("clip_run"), std::nan("")));
    // 1e19 lies above the 64-bit maximum of about 9.22e18. Converting such a double to the integer
    // is undefined behaviour in C++, so it has to be refused before the conversion.
    EXPECT_FALSE(settings::set_threshold(t, QStringLiteral("clip_run"), 1e19));
    // Both refusals leave the value as it was, here the default of 3.
    EXPECT_EQ(t.clip_run, 3);
    EXPECT_FALSE(settings::set_threshold(t, QStringLiteral("nope"), 1.0));
}

}  // namespace
