#pragma once
// Pure text functions on names: natural order, extensions, safe file names,
// work names, normalisation, track keys, version group keys and labels.
// Nothing here touches the disk. Lengths and positions are code points.

#include <QString>
#include <string>
#include <vector>

namespace sonaro::names {

// A natural-order key: text, number, text, ..., text. Numbers are kept as
// their digit strings ("0"-"9", without leading zeros) so that any length
// compares by value; texts as code points so that they compare by code point.
struct NaturalKey {
    std::vector<std::u32string> parts;  // even index: lower-cased text, odd: digits
    friend int compare(const NaturalKey& a, const NaturalKey& b);
    friend bool operator<(const NaturalKey& a, const NaturalKey& b) { return compare(a, b) < 0; }
    friend bool operator==(const NaturalKey& a, const NaturalKey& b) { return compare(a, b) == 0; }
};

NaturalKey natural_key(const QString& text);
// True when a sorts before b in natural order.
bool natural_less(const QString& a, const QString& b);

// Stable sort of any random-access range by natural order of proj(element).
// Each key is computed once.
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
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

template <class Range, class Proj>
void sonaro::names::natural_sort(Range& range, Proj proj) {
    using Value = std::decay_t<decltype(*range.begin())>;
    std::vector<std::pair<NaturalKey, std::size_t>> keys;
    std::size_t i = 0;
    for (auto it = range.begin(); it != range.end(); ++it) keys.emplace_back(natural_key(proj(*it)), i++);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Value> sorted;
    sorted.reserve(keys.size());
    for (const auto& k : keys) sorted.push_back(std::move(*(range.begin() + static_cast<std::ptrdiff_t>(k.second))));
    auto out = range.begin();
    for (Value& v : sorted) *out++ = std::move(v);
}
