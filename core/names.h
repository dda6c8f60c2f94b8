#pragma once
// Pure text functions on names: natural order, extensions, safe file names,
// work names, normalisation, track keys, version group keys and labels.
// Nothing here touches the disk. Lengths and positions are code points.

#include <QString>
#include <variant>
#include <vector>

namespace sonaro::names {

// A natural-order key: text, number, text, ..., text. Numbers are kept as
// their digit strings without leading zeros so any length compares by value.
struct NaturalKey {
    std::vector<QString> parts;  // even index: lower-cased text, odd: digits
    friend int compare(const NaturalKey& a, const NaturalKey& b);
    friend bool operator<(const NaturalKey& a, const NaturalKey& b) { return compare(a, b) < 0; }
    friend bool operator==(const NaturalKey& a, const NaturalKey& b) { return compare(a, b) == 0; }
};

NaturalKey natural_key(const QString& text);
// True when a sorts before b in natural order.
bool natural_less(const QString& a, const QString& b);

// Stable sort of any range by natural order of proj(element).
template <class Range, class Proj>
void natural_sort(Range& range, Proj proj);

QString ext_of(const QString& name_or_rel);
QString safe_filename(const QString& text, const QString& fallback = QStringLiteral("作品"));
QString work_name(const QString& abs_path);
QString norm(const QString& text);
QString track_key(const QString& file_name);
QString group_key(const QString& rel_folder);
bool is_format_part(const QString& folder_name);
QString version_label(const QString& rel_folder);

extern const std::vector<QString> FORMAT_NAMES;

}  // namespace sonaro::names

#include <algorithm>

template <class Range, class Proj>
void sonaro::names::natural_sort(Range& range, Proj proj) {
    std::stable_sort(range.begin(), range.end(), [&](const auto& a, const auto& b) {
        return natural_key(proj(a)) < natural_key(proj(b));
    });
}
