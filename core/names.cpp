/*
 * Builds lower-cased comparison keys from names and does simple text work on them. natural_less
 * makes a key for each side and orders the two through compare, while track_key and group_key both
 * go through norm, so a change to norm reaches both kinds of key.
 */
#include "core/names.h"

// Provisional bodies so that dependants link; replaced by the real rules.

namespace sonaro::names {

const std::vector<QString> FORMAT_NAMES = {
    QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("m4a"),  QStringLiteral("aac"),
    QStringLiteral("ogg"), QStringLiteral("opus"), QStringLiteral("alac"), QStringLiteral("aiff")};

int compare(const NaturalKey& a, const NaturalKey& b) {
    const size_t n = std::min(a.parts.size(), b.parts.size());
    for (size_t i = 0; i < n; ++i) {
        const int c = a.parts[i].compare(b.parts[i]);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    // All shared parts were equal here, so the shorter key sorts first, and 0 is left for keys of
    // equal length.
    return a.parts.size() < b.parts.size() ? -1 : (a.parts.size() > b.parts.size() ? 1 : 0);
}

NaturalKey natural_key(const QString& text) { return NaturalKey{{text.toLower()}}; }
bool natural_less(const QString& a, const QString& b) { return natural_key(a) < natural_key(b); }
// Gives the text after the last dot, without the dot: "A.FLAC" yields "flac", while "A" and "A."
// both yield an empty string.
QString ext_of(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}
QString safe_filename(const QString& text, const QString& fallback) { return text.isEmpty() ? fallback : text; }
QString work_name(const QString& abs_path) { return abs_path; }
QString norm(const QString& text) { return text.toLower(); }
QString track_key(const QString& file_name) { return norm(file_name); }
QString group_key(const QString& rel_folder) { return norm(rel_folder); }
bool is_format_part(const QString&) { return false; }
QString version_label(const QString& rel_folder) { return rel_folder; }

}  // namespace sonaro::names
