/*
 * Answers questions about a scanned work from its audio records: format, length and tags per file,
 * and folders, version groups and running times for the whole. Values come from the probe's JSON
 * through the tolerant readers below, which turn a missing or malformed value into nullopt, zero
 * or empty text. Folder grouping starts in dirs(), on which both groups() and running_times()
 * build. The results of dirs(), groups() and extras() point into the Work's own vectors, so they
 * hold only while the Work lives and those vectors stay unchanged.
 */
#include "model/work.h"

#include <QHash>
#include <cmath>
#include <limits>

#include "names/names.h"

// The probe record holds the prober's JSON as it came, so every value read
// from it is checked for its type and falls back rather than failing.

namespace sonaro {

namespace {

// A decimal integer, written as text ("44100", " 48000 ", "+2") or as a
// whole JSON number; nullopt for anything else or a value out of range.
std::optional<std::int64_t> integer(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_int()) return v->as_int();
    if (v->is_real()) {
        const double d = v->as_number();
        // The bound lies below 2^63 (about 9.22e18), so the cast cannot overflow, which would be
        // undefined behaviour.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18) return static_cast<std::int64_t>(d);
        return std::nullopt;
    }
    if (!v->is_string()) return std::nullopt;
    const QString s = v->as_string().trimmed();
    qsizetype i = 0;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) ++i;
    // Rejects empty text and a lone sign.
    if (i == s.size()) return std::nullopt;
    // Once only ASCII digits remain after the sign, the conversion below can fail only for a value
    // outside 64 bits.
    for (qsizetype j = i; j < s.size(); ++j)
        if (s[j] < QLatin1Char('0') || s[j] > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qlonglong n = s.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

// A value outside int becomes 0, the same as a missing one, so callers need to test for just one
// "unknown".
int int_or_zero(const Json* v) {
    const auto n = integer(v);
    if (!n || *n > std::numeric_limits<int>::max() || *n < std::numeric_limits<int>::min()) return 0;
    return static_cast<int>(*n);
}

// A real written as text ("123.456000") or as a JSON number. Only finite
// values count: the prober writes "N/A" for unknown values, and a NaN or
// infinite duration would spread into every time computed from it.
std::optional<double> real(const Json* v) {
    if (!v) return std::nullopt;
    double d = 0.0;
    if (v->is_number()) {
        d = v->as_number();
    } else if (v->is_string()) {
        bool ok = false;
        d = v->as_string().trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// Null, arrays and objects give empty text, so such a tag keeps its key in the list.
QString tag_text(const Json& v) {
    if (v.is_string()) return v.as_string();
    if (v.is_int()) return QString::number(v.as_int());
    if (v.is_real()) return QString::fromUtf8(format_real(v.as_number()));
    if (v.is_bool()) return v.as_bool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

}  // namespace

// Takes the part after the last slash: "disc1/01.wav" gives "01.wav", and a path without a slash
// is returned whole.
QString AudioFile::name() const { return rel.section(QLatin1Char('/'), -1); }

// The result is an object even without a usable probe, so callers can look up keys without
// checking first.
Json AudioFile::stream() const {
    if (!probe || !probe->stream.is_object()) return Json::object();
    return probe->stream;
}

QString AudioFile::codec() const {
    if (!probe) return QString();
    return probe->stream.string_at(QStringLiteral("codec_name"));
}

const QStringList LOSSLESS_CODECS = {QStringLiteral("ape"), QStringLiteral("tta"), QStringLiteral("alac"),
                                     QStringLiteral("flac"), QStringLiteral("wavpack")};

// An unprobed file has an empty codec name and therefore counts as not lossless.
bool AudioFile::lossless() const {
    const QString c = codec();
    return c.startsWith(QLatin1String("pcm_")) || LOSSLESS_CODECS.contains(c);
}

int AudioFile::sample_rate() const {
    if (!probe) return 0;
    return int_or_zero(probe->stream.find(QStringLiteral("sample_rate")));
}

int AudioFile::channels() const {
    if (!probe) return 0;
    return int_or_zero(probe->stream.find(QStringLiteral("channels")));
}

// The raw sample depth goes first because a decoder may hold samples in a wider container, such as
// 24 bits in 32. Zero means lossy, unprobed or not stated.
int AudioFile::bits() const {
    if (!probe || !lossless()) return 0;
    if (const int raw = int_or_zero(probe->stream.find(QStringLiteral("bits_per_raw_sample"))); raw != 0) return raw;
    return int_or_zero(probe->stream.find(QStringLiteral("bits_per_sample")));
}

// The length measured by decoding takes precedence over the one the prober reports.
double AudioFile::duration() const { return stats ? stats->duration : probe_duration(); }

// The stream's own duration is tried first; if it is absent or unreadable, such as "N/A", the
// container's is used, and 0 stands for unknown.
double AudioFile::probe_duration() const {
    if (!probe) return 0.0;
    if (const auto d = real(probe->stream.find(QStringLiteral("duration")))) return *d;
    if (const auto d = real(probe->format.find(QStringLiteral("duration")))) return *d;
    return 0.0;
}

QString AudioFile::format_label() const {
    const QString ext = names::ext_of(name()).toUpper();
    if (!probe) return ext;

    QStringList elements;
    // Six significant digits without trailing zeros: 44100 gives "44.1kHz" and 48000 gives
    // "48kHz".
    elements << QString::number(sample_rate() / 1000.0, 'g', 6) + QStringLiteral("kHz");
    if (lossless()) {
        if (const int b = bits(); b != 0) elements << QString::number(b) + QStringLiteral("bit");
    } else {
        const Json* rate = probe->stream.find(QStringLiteral("bit_rate"));
        // A null or empty rate counts as absent, so the container's overall rate is used instead.
        const bool stream_has_rate = rate && !(rate->is_null() || (rate->is_string() && rate->as_string().isEmpty()));
        if (!stream_has_rate) rate = probe->format.find(QStringLiteral("bit_rate"));
        if (const auto bps = integer(rate)) {
            // Rounds down for negative values too, where plain division would round towards zero:
            // 320999 gives 320, and -1500 gives -(2499 / 1000) = -2.
            const std::int64_t k = *bps >= 0 ? *bps / 1000 : -((-*bps + 999) / 1000);
            elements << QString::number(k) + QStringLiteral("kbps");
        }
    }

    const int ch = channels();
    QString channel_word;
    if (ch == 1) {
        channel_word = QStringLiteral("モノラル");
    } else if (ch == 2) {
        channel_word = QStringLiteral("ステレオ");
    } else {
        channel_word = QString::number(ch) + QStringLiteral("ch");
    }
    return ext + QLatin1Char(' ') + elements.join(QStringLiteral(" / ")) + QLatin1Char(' ') + channel_word;
}

std::vector<std::pair<QString, QString>> AudioFile::tags() const {
    if (!probe) return {};
    // Merge with the exact keys first: a stream tag replaces the format tag
    // of the same key in its place.
    Json merged = Json::object();
    // The format section must come first, since the later section overrides the earlier one.
    for (const Json* section : {&probe->format, &probe->stream}) {
        const Json* t = section->find(QStringLiteral("tags"));
        if (!t || !t->is_object()) continue;
        for (const auto& [key, value] : t->as_object()) merged.set(key, value);
    }
    // Then fold the case of the keys: the later of two equal keys wins, at
    // the place of the first.
    std::vector<std::pair<QString, QString>> out;
    QHash<QString, size_t> index;
    for (const auto& [key, value] : merged.as_object()) {
        const QString lower = key.toLower();
        // With a format tag TITLE=A and a stream tag title=B, both keys survive the exact merge,
        // and this step leaves one entry, title=B, where TITLE stood.
        if (const auto it = index.constFind(lower); it != index.constEnd()) {
            out[*it].second = tag_text(value);
        } else {
            index.insert(lower, out.size());
            out.emplace_back(lower, tag_text(value));
        }
    }
    return out;
}

std::vector<VersionDir> Work::dirs() const {
    std::vector<VersionDir> out;
    QHash<QString, size_t> index;
    for (const AudioFile& a : audio) {
        auto it = index.constFind(a.dir_rel);
        if (it == index.constEnd()) {
            it = index.insert(a.dir_rel, out.size());
            out.push_back(VersionDir{a.dir_rel, {}});
        }
        out[*it].files.push_back(&a);
    }
    // Sorting has to wait until the files are assigned, because the index holds positions in the
    // unsorted list.
    names::natural_sort(out, [](const VersionDir& d) { return d.dir_rel; });
    return out;
}

// Folders whose paths give the same group key are versions of one another. Groups appear in the
// order of their first folder in dirs(), and the folders inside keep that order as well.
std::vector<std::vector<VersionDir>> Work::groups() const {
    std::vector<std::vector<VersionDir>> lists;
    QHash<QString, size_t> index;
    for (VersionDir& d : dirs()) {
        const QString key = names::group_key(d.dir_rel);
        auto it = index.constFind(key);
        if (it == index.constEnd()) {
            it = index.insert(key, lists.size());
            lists.emplace_back();
        }
        lists[*it].push_back(std::move(d));
    }
    std::vector<std::vector<VersionDir>> out;
    // A folder alone under its key has nothing to be compared with, so its list is dropped.
    for (auto& list : lists)
        if (list.size() >= 2) out.push_back(std::move(list));
    return out;
}

// Files that are neither audio nor junk; junk folders are already excluded by their junk flag.
std::vector<const OtherFile*> Work::extras() const {
    std::vector<const OtherFile*> out;
    for (const OtherFile& o : others)
        if (!o.junk && !o.is_dir) out.push_back(&o);
    return out;
}

// A folder whose files are all unprobed is still listed, with a time of 0.
std::vector<std::pair<QString, double>> Work::running_times() const {
    std::vector<std::pair<QString, double>> out;
    for (const VersionDir& d : dirs()) {
        double sum = 0.0;
        for (const AudioFile* f : d.files) {
            if (!f->probe) continue;
            const double dur = f->duration();
            // Probe durations are already finite, but a measured one comes straight from the
            // stats; a single NaN would spoil the folder's whole sum.
            if (std::isfinite(dur)) sum += dur;
        }
        out.emplace_back(d.dir_rel, sum);
    }
    return out;
}

}  // namespace sonaro
