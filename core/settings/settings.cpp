#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "base/errors.h"
#include "base/json.h"
#include "files/output_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "settings/limits.h"
#include "settings/user_folder.h"

namespace sonaro::settings {

namespace {

QString& base_dir_override_value() {
    static QString dir;
    return dir;
}

QString& user_dir_override_value() {
    static QString dir;
    return dir;
}

QString settings_file_name() { return QStringLiteral("settings.json"); }

// A file of this name beside the programs says where settings.json is kept.
bool has_marker(const QString& program_dir, const char* name) {
    return QFileInfo(QDir(program_dir).filePath(QString::fromLatin1(name))).isFile();
}

// Neither a build ("build-tree", left by CMake) nor a portable copy
// ("portable", shipped in the zip).
bool installed(const QString& program_dir) {
    return !has_marker(program_dir, "build-tree") && !has_marker(program_dir, "portable");
}

QString program_folder_file() { return QDir::toNativeSeparators(QDir(base_dir()).filePath(settings_file_name())); }

// The file's content, by the load rules: only a regular file of sane size
// is read, so a FIFO or a link to a device counts as unreadable rather than
// blocking the start or being read without end.
std::optional<QByteArray> read_file(const QString& path) {
    QFile f;
    if (!platform::open_regular_file(f, platform::to_fs_path(path))) return std::nullopt;
    QByteArray content = f.read(MAX_FILE_BYTES + 1);
    if (f.error() != QFileDevice::NoError || content.size() > MAX_FILE_BYTES) return std::nullopt;
    return content;
}

// The file load would read: an installed program's own, else, until the
// window has taken it over, the one left in the program folder.
QString file_to_read() {
    const QString own = settings_path();
    if (platform::path_kind(own) != platform::PathKind::Missing || !installed(base_dir())) return own;
    return program_folder_file();
}

// `watermark_every` is a whole number in the file, but the trial dialog may
// hold a fraction until the program ends, so the record keeps a real.
template <class R>
struct WholeReal {
    double R::*member;
};

template <class R>
using FieldMember = std::variant<bool R::*, std::int64_t R::*, double R::*, QString R::*, QStringList R::*, WholeReal<R>>;

template <class R>
struct Field {
    const char* key;
    FieldMember<R> member;
};

// The tables give the file's key order; they are the one place that ties a
// file key to a record field.
const std::vector<Field<Thresholds>>& threshold_fields() {
    static const std::vector<Field<Thresholds>> fields{
        {"short_sec", &Thresholds::short_sec},   {"path_len", &Thresholds::path_len},
        {"dur_diff_sec", &Thresholds::dur_diff_sec}, {"clip_run", &Thresholds::clip_run},
        {"tp_max", &Thresholds::tp_max},         {"tp_warn", &Thresholds::tp_warn},
        {"dev_warn", &Thresholds::dev_warn},     {"dev_err", &Thresholds::dev_err},
        {"loud_max", &Thresholds::loud_max},     {"loud_min", &Thresholds::loud_min},
        {"lr_diff", &Thresholds::lr_diff},       {"corr_min", &Thresholds::corr_min},
        {"fold_db", &Thresholds::fold_db},
        {"silence_db", &Thresholds::silence_db}, {"edge_silence", &Thresholds::edge_silence},
        {"mid_silence", &Thresholds::mid_silence}, {"click_db", &Thresholds::click_db},
        {"dc_pct", &Thresholds::dc_pct},         {"noise_db", &Thresholds::noise_db},
        {"flat_count", &Thresholds::flat_count}, {"hum_db", &Thresholds::hum_db},
        {"sync_ms", &Thresholds::sync_ms},       {"seam_db", &Thresholds::seam_db},
    };
    return fields;
}

const std::vector<Field<ExportSettings>>& export_fields() {
    static const std::vector<Field<ExportSettings>> fields{
        {"formats", &ExportSettings::formats},       {"wav_bits", &ExportSettings::wav_bits},
        {"wav_rate", &ExportSettings::wav_rate},     {"flac_bits", &ExportSettings::flac_bits},
        {"flac_rate", &ExportSettings::flac_rate},   {"mp3_mode", &ExportSettings::mp3_mode},
        {"layout", &ExportSettings::layout},         {"normalize", &ExportSettings::normalize},
        {"target_lufs", &ExportSettings::target_lufs}, {"loudness", &ExportSettings::loudness},
        {"tag_album", &ExportSettings::tag_album},
        {"tag_artist", &ExportSettings::tag_artist}, {"cover", &ExportSettings::cover},
        {"fix_edges", &ExportSettings::fix_edges},   {"fix_dc", &ExportSettings::fix_dc},
        {"trim_silence", &ExportSettings::trim_silence}, {"keep_silence_sec", &ExportSettings::keep_silence_sec},
        {"fix_hum", &ExportSettings::fix_hum},       {"keep_number_in_title", &ExportSettings::keep_number_in_title},
    };
    return fields;
}

const std::vector<Field<TrialSettings>>& trial_fields() {
    static const std::vector<Field<TrialSettings>> fields{
        {"mode", &TrialSettings::mode},
        {"head_sec", &TrialSettings::head_sec},
        {"fade_in", &TrialSettings::fade_in},
        {"fade_out", &TrialSettings::fade_out},
        {"watermark", &TrialSettings::watermark},
        {"watermark_file", &TrialSettings::watermark_file},
        {"watermark_every", WholeReal<TrialSettings>{&TrialSettings::watermark_every}},
        {"watermark_db", &TrialSettings::watermark_db},
        {"digest", &TrialSettings::digest},
        {"digest_part_sec", &TrialSettings::digest_part_sec},
        {"mp3_kbps", &TrialSettings::mp3_kbps},
        {"align_loudness", &TrialSettings::align_loudness},
        {"target_lufs", &TrialSettings::target_lufs},
        {"loudness", &TrialSettings::loudness},
        {"skip_head_silence", &TrialSettings::skip_head_silence},
        {"tags", &TrialSettings::tags},
    };
    return fields;
}

// The lists of one work's choice of zip extras, in file order.
struct ZipExtrasList {
    const char* key;
    QStringList ZipExtrasChoice::*member;
};
const ZipExtrasList ZIP_EXTRAS_LISTS[] = {
    {"offered", &ZipExtrasChoice::offered},
    {"sales", &ZipExtrasChoice::sales},
    {"trial", &ZipExtrasChoice::trial},
};

// The switches of one work's choice of export fixes, by their keys in the
// file (the `export` record's own names).
struct FixSwitch {
    const char* key;
    bool ExportFixesChoice::*member;
    bool ExportSettings::*setting;
};
const FixSwitch FIX_SWITCHES[] = {
    {"fix_edges", &ExportFixesChoice::fix_edges, &ExportSettings::fix_edges},
    {"fix_dc", &ExportFixesChoice::fix_dc, &ExportSettings::fix_dc},
    {"fix_hum", &ExportFixesChoice::fix_hum, &ExportSettings::fix_hum},
    {"trim_silence", &ExportFixesChoice::trim_silence, &ExportSettings::trim_silence},
};

// Truncation toward zero into the integer type; nullopt when the value is not
// finite or does not fit. A real that reads as -2^63 may stand for any
// number within a thousand or so of it, -9223372036854775809 among them, so
// only an integer (read exactly) may hold the lowest value.
std::optional<std::int64_t> to_int(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    if (t <= -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> json_to_int(const Json& v) {
    if (v.is_int()) return v.as_int();
    return to_int(v.as_number());
}

// A value of the wrong JSON type is skipped (true); a number that cannot be
// converted stops the whole merge (false).
bool take(bool& dst, const Json& v) {
    if (v.is_bool()) dst = v.as_bool();
    return true;
}

bool take(std::int64_t& dst, const Json& v) {
    if (!v.is_number()) return true;
    const auto i = json_to_int(v);
    if (!i) return false;
    dst = *i;
    return true;
}

bool take(double& dst, const Json& v) {
    if (v.is_number()) dst = v.as_number();
    return true;
}

bool take(QString& dst, const Json& v) {
    if (v.is_string()) dst = v.as_string();
    return true;
}

// A list of texts cannot hold anything else; other elements are dropped.
QStringList strings_of(const Json& v) {
    QStringList out;
    for (const Json& e : v.as_array())
        if (e.is_string()) out << e.as_string();
    return out;
}

bool take(QStringList& dst, const Json& v) {
    if (v.is_array()) dst = strings_of(v);
    return true;
}

template <class R>
bool merge_record(R& record, const std::vector<Field<R>>& fields, const Json& obj) {
    for (const Json::Member& m : obj.as_object()) {
        const QString& key = m.first;
        const Json& value = m.second;  // named, not a structured binding: the lambda captures it
        const Field<R>* field = nullptr;
        for (const auto& f : fields)
            if (key == QLatin1String(f.key)) field = &f;
        if (!field) continue;
        const bool ok = std::visit(
            [&](auto member) -> bool {
                if constexpr (std::is_same_v<decltype(member), WholeReal<R>>) {
                    if (!value.is_number()) return true;
                    const auto i = json_to_int(value);
                    if (!i) return false;
                    record.*(member.member) = static_cast<double>(*i);
                    return true;
                } else {
                    return take(record.*member, value);
                }
            },
            field->member);
        if (!ok) return false;
    }
    return true;
}

// A whole value is written as an integer, which reads back exactly (also
// -2^63, which a real could not show to be in range).
Json real_or_whole(double d) {
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return Json(static_cast<std::int64_t>(d));
    return Json(d);
}

template <class R>
Json record_json(const R& record, const std::vector<Field<R>>& fields) {
    Json out = Json::object();
    for (const auto& f : fields) {
        Json value = std::visit(
            [&](auto member) -> Json {
                if constexpr (std::is_same_v<decltype(member), WholeReal<R>>) {
                    return real_or_whole(record.*(member.member));
                } else if constexpr (std::is_same_v<decltype(member), QStringList R::*>) {
                    Json::Array a;
                    for (const QString& s : record.*member) a.emplace_back(s);
                    return Json(std::move(a));
                } else {
                    return Json(record.*member);
                }
            },
            f.member);
        out.as_object().emplace_back(QString::fromLatin1(f.key), std::move(value));
    }
    return out;
}

// Returns false when a failed number conversion stopped the merge.
bool merge_top(Settings& s, const Json& obj) {
    for (const auto& [key, value] : obj.as_object()) {
        bool ok = true;
        if (key == u"preset") {
            ok = take(s.preset, value);
        } else if (key == u"thresholds") {
            if (value.is_object()) ok = merge_record(s.thresholds, threshold_fields(), value);
        } else if (key == u"rules_off") {
            ok = take(s.rules_off, value);
        } else if (key == u"severity") {
            if (value.is_object()) {
                // The object's keys are unique already, so the entries are
                // appended without a search. Anything but a text is no grade;
                // the clean-up would drop it anyway.
                s.severity = {};
                for (const auto& [code, grade] : value.as_object())
                    if (grade.is_string()) s.severity.entries.emplace_back(code, grade.as_string());
            }
        } else if (key == u"ignored") {
            if (value.is_object()) {
                s.ignored = {};
                // Finding keys are texts: a work whose value is no list is
                // dropped, and a list keeps only its texts.
                for (const auto& [work, keys] : value.as_object())
                    if (keys.is_array()) s.ignored.entries.emplace_back(work, strings_of(keys));
            }
        } else if (key == u"export") {
            if (value.is_object()) ok = merge_record(s.export_, export_fields(), value);
        } else if (key == u"trial") {
            if (value.is_object()) ok = merge_record(s.trial, trial_fields(), value);
        } else if (key == u"zip_limit_mb") {
            ok = take(s.zip_limit_mb, value);
        } else if (key == u"zip_split_size") {
            ok = take(s.zip_split_size, value);
        } else if (key == u"zip_extras") {
            if (value.is_object()) {
                // A work whose value is no object is dropped; a list that is
                // missing or no list reads as empty and keeps only its texts.
                s.zip_extras = {};
                for (const auto& [work, lists] : value.as_object()) {
                    if (!lists.is_object()) continue;
                    ZipExtrasChoice c;
                    for (const ZipExtrasList& l : ZIP_EXTRAS_LISTS)
                        if (const Json* list = lists.as_object().find(QString::fromLatin1(l.key)); list && list->is_array())
                            c.*l.member = strings_of(*list);
                    s.zip_extras.entries.emplace_back(work, std::move(c));
                }
                auto& e = s.zip_extras.entries;
                if (e.size() > MAX_ZIP_EXTRAS_WORKS)
                    e.erase(e.begin(), e.end() - static_cast<std::ptrdiff_t>(MAX_ZIP_EXTRAS_WORKS));
            }
        } else if (key == u"export_fixes") {
            if (value.is_object()) {
                // A work whose value is no object is dropped; a switch that
                // is missing or no boolean reads as off.
                s.export_fixes = {};
                for (const auto& [work, switches] : value.as_object()) {
                    if (!switches.is_object()) continue;
                    ExportFixesChoice c;
                    for (const FixSwitch& f : FIX_SWITCHES)
                        if (const Json* v = switches.as_object().find(QString::fromLatin1(f.key)); v && v->is_bool())
                            c.*f.member = v->as_bool();
                    if (c != ExportFixesChoice{}) s.export_fixes.entries.emplace_back(work, c);
                }
                auto& e = s.export_fixes.entries;
                if (e.size() > MAX_EXPORT_FIXES_WORKS)
                    e.erase(e.begin(), e.end() - static_cast<std::ptrdiff_t>(MAX_EXPORT_FIXES_WORKS));
            }
        } else if (key == u"window_geometry") {
            ok = take(s.window_geometry, value);
        } else if (key == u"ffmpeg_meter") {
            ok = take(s.ffmpeg_meter, value);
        } else if (key == u"ffmpeg_tools") {
            ok = take(s.ffmpeg_tools, value);
        }
        if (!ok) return false;
    }
    return true;
}

void clean_up(Settings& s) {
    QStringList codes;
    for (const QString& c : s.rules_off)
        if (RULE_CODES.contains(c)) codes << c;
    s.rules_off = codes;

    static const QStringList grades{QStringLiteral("E"), QStringLiteral("W"), QStringLiteral("I")};
    OrderedMap<QString> severity;
    for (const auto& [code, grade] : s.severity.entries)
        if (RULE_CODES.contains(code) && grades.contains(grade)) severity.entries.emplace_back(code, grade);
    s.severity = std::move(severity);
}

}  // namespace

const QStringList RULE_CODES{
    QStringLiteral("F1"),  QStringLiteral("F2"),  QStringLiteral("F3"),  QStringLiteral("F4"),
    QStringLiteral("F5"),  QStringLiteral("F6"),  QStringLiteral("F7"),  QStringLiteral("F8"),
    QStringLiteral("F9"),  QStringLiteral("F10"), QStringLiteral("F11"), QStringLiteral("F12"),
    QStringLiteral("A1"),  QStringLiteral("A2"),  QStringLiteral("A3"),  QStringLiteral("A4"),
    QStringLiteral("A5"),  QStringLiteral("A6"),  QStringLiteral("A7"),  QStringLiteral("A8"),
    QStringLiteral("A9"),  QStringLiteral("A10"), QStringLiteral("A11"), QStringLiteral("A12"),
    QStringLiteral("A13"), QStringLiteral("A14"), QStringLiteral("A15"), QStringLiteral("A16"),
};

const std::vector<ThresholdDef> THRESHOLDS = [] {
    std::vector<ThresholdDef> defs;
    const Thresholds d;
    for (const auto& f : threshold_fields()) {
        if (const auto* m = std::get_if<std::int64_t Thresholds::*>(&f.member))
            defs.push_back({f.key, true, static_cast<double>(d.**m)});
        else
            defs.push_back({f.key, false, d.*std::get<double Thresholds::*>(f.member)});
    }
    return defs;
}();

const std::vector<Preset> PRESETS{
    {QStringLiteral("ASMR（耳元）"), {}, {}},
    {QStringLiteral("ボイスドラマ"),
     {{QStringLiteral("loud_max"), -12.0}, {QStringLiteral("loud_min"), -28.0}, {QStringLiteral("mid_silence"), 30.0}},
     {}},
    {QStringLiteral("環境音"),
     {{QStringLiteral("loud_min"), -40.0}, {QStringLiteral("edge_silence"), 15.0}, {QStringLiteral("lr_diff"), 20.0}},
     {QStringLiteral("A8"), QStringLiteral("A11"), QStringLiteral("A14")}},
};

const Settings DEFAULTS{};

std::optional<double> threshold(const Thresholds& t, const QString& key) {
    for (const auto& f : threshold_fields()) {
        if (key != QLatin1String(f.key)) continue;
        if (const auto* m = std::get_if<std::int64_t Thresholds::*>(&f.member)) return static_cast<double>(t.**m);
        return t.*std::get<double Thresholds::*>(f.member);
    }
    return std::nullopt;
}

bool set_threshold(Thresholds& t, const QString& key, double value) {
    for (const auto& f : threshold_fields()) {
        if (key != QLatin1String(f.key)) continue;
        if (const auto* m = std::get_if<std::int64_t Thresholds::*>(&f.member)) {
            const auto i = to_int(value);
            if (!i) return false;
            t.**m = *i;
        } else {
            t.*std::get<double Thresholds::*>(f.member) = value;
        }
        return true;
    }
    return false;
}

QString base_dir() {
    if (!base_dir_override_value().isEmpty()) return base_dir_override_value();
    // sonaro and sonaro-cli are built into one folder together with their
    // resources, so the executable's folder serves in the build tree too.
    if (QCoreApplication::instance()) {
        // Probe threads look tools up here at the same time; Qt fills its
        // own cache of this path without a lock, so read it once, under the
        // thread-safe initialisation of a local static.
        static const QString app_dir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
        return app_dir;
    }
    return QDir::toNativeSeparators(QDir::currentPath());
}

analyze::MeasureWay measure_way(const Settings& s) {
    return {s.ffmpeg_meter ? analyze::Meter::FFmpeg : analyze::Meter::Own,
            s.ffmpeg_tools ? analyze::Decoding::Tools : analyze::Decoding::Worker};
}

void set_base_dir_override(const QString& dir) { base_dir_override_value() = dir; }

QString settings_dir() {
    const QString program = base_dir();
    return QDir::toNativeSeparators(installed(program) ? user_dir() : program);
}

QString settings_path() { return QDir::toNativeSeparators(QDir(settings_dir()).filePath(settings_file_name())); }

QString user_dir() {
    if (!user_dir_override_value().isEmpty()) return user_dir_override_value();
    return system_user_folder();
}

void set_user_dir_override(const QString& dir) { user_dir_override_value() = dir; }

bool take_over_program_folder_file() {
    if (!installed(base_dir())) return false;
    const QString target = settings_path();
    if (platform::path_kind(target) != platform::PathKind::Missing) return false;
    // A file that load would not read at all is no settings to keep.
    const std::optional<QByteArray> content = read_file(program_folder_file());
    if (!content) return false;
    if (const std::optional<Json> root = Json::parse(*content); !root || !root->is_object()) return false;
    try {
        files::MadeFolders().make(settings_dir());
        // Never over a file that appeared in the user's folder meanwhile.
        files::OutputFile out(target, files::Replace::Never);
        out.write(*content);
        out.commit();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QByteArray serialize(const Settings& s) {
    Json root = Json::object();
    auto& o = root.as_object();
    o.emplace_back(QStringLiteral("preset"), Json(s.preset));
    o.emplace_back(QStringLiteral("thresholds"), record_json(s.thresholds, threshold_fields()));
    Json::Array rules;
    for (const QString& c : s.rules_off) rules.emplace_back(c);
    o.emplace_back(QStringLiteral("rules_off"), Json(std::move(rules)));
    Json severity = Json::object();
    for (const auto& [code, grade] : s.severity.entries) severity.as_object().emplace_back(code, Json(grade));
    o.emplace_back(QStringLiteral("severity"), std::move(severity));
    Json ignored = Json::object();
    for (const auto& [work, keys] : s.ignored.entries) {
        Json::Array a;
        for (const QString& k : keys) a.emplace_back(k);
        ignored.as_object().emplace_back(work, Json(std::move(a)));
    }
    o.emplace_back(QStringLiteral("ignored"), std::move(ignored));
    o.emplace_back(QStringLiteral("export"), record_json(s.export_, export_fields()));
    o.emplace_back(QStringLiteral("trial"), record_json(s.trial, trial_fields()));
    o.emplace_back(QStringLiteral("zip_limit_mb"), Json(s.zip_limit_mb));
    o.emplace_back(QStringLiteral("zip_split_size"), Json(s.zip_split_size));
    // Only choices that differ from the defaults are kept: usually none, and
    // then the file does not show the key.
    if (!s.zip_extras.empty()) {
        Json zip_extras = Json::object();
        for (const auto& [work, c] : s.zip_extras.entries) {
            Json lists = Json::object();
            for (const ZipExtrasList& l : ZIP_EXTRAS_LISTS) {
                Json::Array a;
                for (const QString& rel : c.*l.member) a.emplace_back(rel);
                lists.as_object().emplace_back(QString::fromLatin1(l.key), Json(std::move(a)));
            }
            zip_extras.as_object().emplace_back(work, std::move(lists));
        }
        o.emplace_back(QStringLiteral("zip_extras"), std::move(zip_extras));
    }
    if (!s.export_fixes.empty()) {
        Json fixes = Json::object();
        for (const auto& [work, c] : s.export_fixes.entries) {
            Json switches = Json::object();
            for (const FixSwitch& f : FIX_SWITCHES) switches.as_object().emplace_back(QString::fromLatin1(f.key), Json(c.*f.member));
            fixes.as_object().emplace_back(work, std::move(switches));
        }
        o.emplace_back(QStringLiteral("export_fixes"), std::move(fixes));
    }
    o.emplace_back(QStringLiteral("window_geometry"), Json(s.window_geometry));
    // A switch for comparisons, not for daily use: a file that never had it
    // on does not show it.
    if (s.ffmpeg_meter) o.emplace_back(QStringLiteral("ffmpeg_meter"), Json(true));
    if (s.ffmpeg_tools) o.emplace_back(QStringLiteral("ffmpeg_tools"), Json(true));
    return root.dump(true, "\r\n");
}

Settings parse(const QByteArray& file_content, QStringList* replaced) {
    Settings s = DEFAULTS;
    const std::optional<Json> root = Json::parse(file_content);
    // A failed conversion keeps what was taken before it, so the clean-up
    // runs either way.
    if (root && root->is_object()) merge_top(s, *root);
    clean_up(s);
    const QStringList put_back = hold_to_limits(s);
    if (replaced) *replaced = put_back;
    return s;
}

Settings load(QStringList* replaced) {
    if (replaced) replaced->clear();
    const std::optional<QByteArray> content = read_file(file_to_read());
    return content ? parse(*content, replaced) : DEFAULTS;
}

void save(const Settings& s) {
    // Through the one writer, like every file the program makes: a link or
    // a planted file at a temporary name never receives the settings, and
    // "settings.json" changes only in the final rename. The file is the
    // program's own, so an existing one is always replaced. The user's
    // folder of an installed program is made at its first save.
    files::MadeFolders().make(settings_dir());
    files::OutputFile out(settings_path(), files::Replace::Allowed);
    out.write(serialize(s));
    out.commit();
}

ExportFixesChoice remembered_fixes(const Settings& s, const QString& work_key) {
    const ExportFixesChoice* c = s.export_fixes.find(work_key);
    return c ? *c : ExportFixesChoice{};
}

void remember_fixes(Settings& s, const QString& work_key, const ExportFixesChoice& c) {
    s.export_fixes.erase(work_key);
    if (c == ExportFixesChoice{}) return;
    // Most recent last, so that the bound drops the works not exported for longest.
    auto& e = s.export_fixes.entries;
    e.emplace_back(work_key, c);
    if (e.size() > MAX_EXPORT_FIXES_WORKS)
        e.erase(e.begin(), e.end() - static_cast<std::ptrdiff_t>(MAX_EXPORT_FIXES_WORKS));
}

void apply_fixes(ExportSettings& cfg, const ExportFixesChoice& c) {
    for (const FixSwitch& f : FIX_SWITCHES) cfg.*f.setting = c.*f.member;
}

ExportFixesChoice fixes_of(const ExportSettings& cfg) {
    ExportFixesChoice c;
    for (const FixSwitch& f : FIX_SWITCHES) c.*f.member = cfg.*f.setting;
    return c;
}

void apply_preset(Settings& s, const QString& name) {
    for (const Preset& p : PRESETS) {
        if (p.name != name) continue;
        Thresholds t;
        for (const auto& [key, value] : p.overrides) set_threshold(t, key, value);
        s.preset = name;
        s.thresholds = t;
        s.rules_off = p.rules_off;
        return;
    }
    throw std::invalid_argument("no such preset: " + name.toStdString());
}

}  // namespace sonaro::settings
