#pragma once
// The settings record, kept in "settings.json" (see settings_dir), with its
// defaults, rule thresholds and presets. Only the window thread touches
// the live record; background tasks get copies of the values they need.

#include <QString>
#include <QtGlobal>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/analyze_work.h"

namespace sonaro {

// A small map that remembers the order in which entries were added, as the
// settings file shows them.
template <class V>
struct OrderedMap {
    std::vector<std::pair<QString, V>> entries;

    const V* find(const QString& key) const {
        for (const auto& e : entries)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    V* find(const QString& key) {
        for (auto& e : entries)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    // Replaces the value in place when the key exists, else appends.
    void set(const QString& key, V value) {
        if (V* v = find(key)) *v = std::move(value);
        else entries.emplace_back(key, std::move(value));
    }
    bool erase(const QString& key) {
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->first == key) {
                entries.erase(it);
                return true;
            }
        return false;
    }
    bool empty() const { return entries.empty(); }
    friend bool operator==(const OrderedMap&, const OrderedMap&) = default;
};

struct Thresholds {
    double short_sec = 1.0;
    std::int64_t path_len = 180;
    double dur_diff_sec = 1.0;
    std::int64_t clip_run = 3;
    double tp_max = -1.0;
    double tp_warn = 0.0;
    double dev_warn = 6.0;
    double dev_err = 12.0;
    double loud_max = -14.0;
    double loud_min = -32.0;
    double lr_diff = 15.0;
    double corr_min = -0.5;
    double fold_db = 4.5;  // what a mono fold-down may lose in the low band
    double silence_db = -60.0;
    double edge_silence = 10.0;
    double mid_silence = 15.0;
    double click_db = -40.0;  // the smallest step into or out of silence that clicks
    double dc_pct = 0.5;
    double noise_db = -55.0;
    std::int64_t flat_count = 5;
    double hum_db = 10.0;
    std::int64_t sync_ms = 200;
    double seam_db = -40.0;  // the smallest step inside a track that clicks

    friend bool operator==(const Thresholds&, const Thresholds&) = default;
};

struct ExportSettings {
    QStringList formats{QStringLiteral("wav"), QStringLiteral("mp3")};
    // 0 keeps the source's (sales::KEEP_SOURCE): a 44.1 kHz/16-bit master is
    // not made into a 48 kHz/24-bit file unless the creator asks for one.
    std::int64_t wav_bits = 0;
    std::int64_t wav_rate = 0;
    std::int64_t flac_bits = 0;
    std::int64_t flac_rate = 0;
    QString mp3_mode = QStringLiteral("320");
    QString layout = QStringLiteral("format");
    bool normalize = false;
    double target_lufs = -18.0;
    // How the tracks reach the target: "gain" (one gain each, held under
    // the ceiling), "limiter" (a true-peak limiter takes the peaks that
    // hold the gain back) or "album" (one gain per version folder).
    QString loudness = QStringLiteral("gain");
    QString tag_album;
    QString tag_artist;
    bool cover = true;
    // Fixes made while exporting, each only to the tracks whose finding it
    // answers: fades (A9), DC removal (A10), shorter silence at the ends (A7)
    // with `keep_silence_sec` of it left in place, mains hum notched out
    // (A14).
    bool fix_edges = false;
    bool fix_dc = false;
    bool trim_silence = false;
    double keep_silence_sec = 1.0;
    bool fix_hum = false;
    // Titles keep the track number that leads the file name ("01_はじめに").
    bool keep_number_in_title = false;

    friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

struct TrialSettings {
    QString mode = QStringLiteral("head");
    std::int64_t head_sec = 60;
    double fade_in = 0.5;
    double fade_out = 2.0;
    QString watermark = QStringLiteral("none");
    QString watermark_file;
    // Stored as a whole number; the trial dialog may hold a fraction until the
    // program ends, so the live value is a real.
    double watermark_every = 60;
    double watermark_db = -6.0;
    bool digest = false;
    // Seconds of each excerpt, from its start, that the digest takes; 0: the
    // whole excerpt.
    double digest_part_sec = 0.0;
    std::int64_t mp3_kbps = 192;
    // Every excerpt and the digest's parts brought to one loudness (held
    // under -1 dBTP), so a quiet track does not sit beside a loud one.
    bool align_loudness = true;
    double target_lufs = -18.0;
    // As the export's: "gain", "limiter" or "album".
    QString loudness = QStringLiteral("gain");
    // Excerpts start after the silence that the rules report at a track's start.
    bool skip_head_silence = true;
    // Album, artist and cover as the export writes them.
    bool tags = true;

    friend bool operator==(const TrialSettings&, const TrialSettings&) = default;
};

// The extras ticked for one work's zip archives (rel paths), with those the
// work offered then: an extra that came later gets its default tick.
struct ZipExtrasChoice {
    QStringList offered;
    QStringList sales;
    QStringList trial;

    friend bool operator==(const ZipExtrasChoice&, const ZipExtrasChoice&) = default;
};

// The export's fixes ticked for one work. A fix answers the findings of
// the work it was ticked for; carried over to the next work, hum removal or
// trimming would change tracks nobody looked at.
struct ExportFixesChoice {
    bool fix_edges = false;
    bool fix_dc = false;
    bool fix_hum = false;
    bool trim_silence = false;

    friend bool operator==(const ExportFixesChoice&, const ExportFixesChoice&) = default;
};

struct Settings {
    QString preset = QStringLiteral("ASMR（耳元）");
    Thresholds thresholds;
    QStringList rules_off;
    OrderedMap<QString> severity;      // rule code -> "E", "W" or "I"
    OrderedMap<QStringList> ignored;   // work key -> finding keys
    ExportSettings export_;            // "export" in the file
    TrialSettings trial;
    std::int64_t zip_limit_mb = 1200;
    // Archives over the limit are cut into parts within it: a shop refuses
    // the upload otherwise, and an archive within the limit keeps its name.
    bool zip_split_size = true;
    OrderedMap<ZipExtrasChoice> zip_extras;  // work key -> choice; oldest first
    // Only works with some fix ticked; the `export` record's own fix fields
    // stay off.
    OrderedMap<ExportFixesChoice> export_fixes;  // work key -> choice; oldest first
    QString window_geometry;
    // Loudness and true peak from FFmpeg's loudness filter instead of our
    // meter: slower, kept for comparison. Written to the file only when on.
    bool ffmpeg_meter = false;
    // A prober and a decoder started for each file instead of our measuring
    // worker: the reference way, for comparison. Written only when on.
    bool ffmpeg_tools = false;

    friend bool operator==(const Settings&, const Settings&) = default;
};

namespace settings {

// One threshold: its key, whether it is a whole number, and where it lives.
struct ThresholdDef {
    const char* key;
    bool integer;
    double default_value;
};

// The thresholds in file order.
extern const std::vector<ThresholdDef> THRESHOLDS;
extern const QStringList RULE_CODES;

struct Preset {
    QString name;
    std::vector<std::pair<QString, double>> overrides;
    QStringList rules_off;
};
extern const std::vector<Preset> PRESETS;
extern const Settings DEFAULTS;

// Threshold value by key, as a double (integers converted); nullopt for an
// unknown key.
std::optional<double> threshold(const Thresholds& t, const QString& key);
// Sets a threshold by key; integer keys are truncated toward zero. False, and
// nothing changed, for an unknown key or a value that an integer key cannot
// hold (not finite, or outside the 64-bit range).
bool set_threshold(Thresholds& t, const QString& key, double value);

// The program folder: the executable's folder (in a build, the build's
// bin folder). Tests point it elsewhere with set_base_dir_override.
QString base_dir();
void set_base_dir_override(const QString& dir);  // empty restores the default

// The folder that holds settings.json: the program folder in a build (the
// marker file "build-tree" beside the programs) and in a portable copy (a
// file "portable" beside them); else, for an installed program, the user's
// folder. Made at the first save.
QString settings_dir();
QString settings_path();
// The user's folder of an installed program (%APPDATA%\Sonaro, or the XDG
// configuration folder's "sonaro"). Tests point it elsewhere.
QString user_dir();
void set_user_dir_override(const QString& dir);  // empty restores the default

// The window's first start as an installed program: a settings.json that a
// portable copy or an older version left in the program folder is copied
// into the user's folder, unless one is there already or load would not
// read it. The original stays: the program folder may be read-only. Returns
// whether it was copied; a failure is left to the first save to report.
bool take_over_program_folder_file();

// A longer settings file is not read (the defaults are used); a real one
// with thousands of ignored findings stays far below it.
constexpr qint64 MAX_FILE_BYTES = 4 * 1024 * 1024;

// The works whose choice of zip extras (of export fixes) is kept; the
// oldest go first.
constexpr std::size_t MAX_ZIP_EXTRAS_WORKS = 500;
constexpr std::size_t MAX_EXPORT_FIXES_WORKS = 500;

// The fixes ticked for the work with this key when it was last exported
// from the window; none for a work not seen.
ExportFixesChoice remembered_fixes(const Settings& s, const QString& work_key);
// Keeps `c` for the work (most recent last, within MAX_EXPORT_FIXES_WORKS);
// a choice of no fix is dropped instead.
void remember_fixes(Settings& s, const QString& work_key, const ExportFixesChoice& c);
// The choice into an export's settings, and back.
void apply_fixes(ExportSettings& cfg, const ExportFixesChoice& c);
ExportFixesChoice fixes_of(const ExportSettings& cfg);

// The longest silence an export may keep at a trimmed end; a loaded value
// outside 0 to this (or not a number) falls back to the default.
constexpr double MAX_KEEP_SILENCE_SEC = 3600.0;

// Values outside their ranges, or that no dialog offers, are put back to
// their defaults (see limits.h) and named in `replaced`, when given. An
// installed program without a file in the user's folder reads the one in
// the program folder, as the window takes it over.
Settings load(QStringList* replaced = nullptr);
// Throws SystemError with the system's message, ValidationError when a link,
// a device or a folder stands at the file's name; the old file stays intact.
void save(const Settings& s);
// Throws std::invalid_argument for a name that is no preset; s is unchanged.
void apply_preset(Settings& s, const QString& name);

// How the check measures by these settings.
analyze::MeasureWay measure_way(const Settings& s);

// The record as the file holds it, and back (used by load/save and tests).
QByteArray serialize(const Settings& s);
Settings parse(const QByteArray& file_content, QStringList* replaced = nullptr);

}  // namespace settings
}  // namespace sonaro
