// The name check: characters that break zips, Explorer or old unzip tools.

#include "checks/checks_names.h"

#include <algorithm>

#include "names/cp932_table.h"

namespace sonaro::checks {
namespace {

// Both ends are inclusive, so a single character is written with first equal to last.
struct Range {
    char32_t first, last;
};

constexpr Range MACHINE_DEP_RANGES[] = {
    {0x2460, 0x2473},  // circled numbers
    {0x2160, 0x217F},  // roman numerals
    {0x3200, 0x32FF},  // enclosed CJK letters
    {0x3300, 0x33FF},  // CJK squared words and units
    {0x2116, 0x2116},  // numero sign
    {0x2121, 0x2121},  // telephone sign
};

constexpr Range NAME_SPACES[] = {
    {0x0009, 0x000D}, {0x001C, 0x001F}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0},
    {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
    {0x3000, 0x3000},
};

template <std::size_t N>
bool in(const Range (&ranges)[N], char32_t c) {
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const Range& r) { return r.first <= c && c <= r.last; });
}

// The empty test must come first, since front() and back() are undefined on an empty string. An
// empty stem does occur: ".txt" has nothing before its dot.
bool edge_space(const std::u32string& s) {
    return !s.empty() && (is_name_space(s.front()) || is_name_space(s.back()));
}

}  // namespace

std::u32string code_points(const QString& text) {
    std::u32string out;
    // The UTF-16 length is an upper bound, as a surrogate pair shrinks to one code point.
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // The bounds test guards the read of text[i + 1], so a high surrogate at the very end
        // takes the other branch and is kept. The units D83D DE00 become the one value 1F600, and
        // the extra ++i steps over the second unit.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.push_back(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else {
            out.push_back(u);
        }
    }
    return out;
}

// Undoes code_points: a lone surrogate lies below 0x10000, so it passes through the single-unit
// branch unchanged.
QString from_code_points(const std::u32string& cps) {
    QString out;
    out.reserve(static_cast<qsizetype>(cps.size()));
    for (char32_t c : cps) {
        if (QChar::requiresSurrogates(c)) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(static_cast<char16_t>(c)));
        }
    }
    return out;
}

// Pairs surrogates by the same rule as code_points without building the string. The two must stay
// in step for this count to equal the size of that result.
qsizetype code_point_length(const QString& text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

bool is_name_space(char32_t c) { return in(NAME_SPACES, c); }

// The second loop stops at begin, so text made of white space alone ends with begin == end and
// gives an empty string. For U+3000, "a", U+0020 the bounds become 1 and 2, leaving "a".
QString trim_name_space(const QString& text) {
    std::u32string cps = code_points(text);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && is_name_space(cps[begin])) ++begin;
    while (end > begin && is_name_space(cps[end - 1])) --end;
    return from_code_points(cps.substr(begin, end - begin));
}

bool is_machine_dependent(char32_t c) { return in(MACHINE_DEP_RANGES, c); }

std::vector<std::pair<QString, QString>> name_problems(const QString& name) {
    const QString W = QStringLiteral("W"), I = QStringLiteral("I");
    std::vector<std::pair<QString, QString>> out;
    const std::u32string cps = code_points(name);

    // Splitting at the last dot exposes a space hidden by the extension: "a .wav" ends in "v", but
    // its stem "a " ends in a space. Without a dot the stem is the whole name.
    const std::size_t dot = cps.rfind(U'.');
    const std::u32string stem = dot == std::u32string::npos ? cps : cps.substr(0, dot);
    if (edge_space(stem) || edge_space(cps))
        out.emplace_back(W, QStringLiteral("名前の先頭か末尾に空白があります"));
    if (!cps.empty() && cps.back() == U'.')
        out.emplace_back(W, QStringLiteral("名前がピリオドで終わっています"));
    if (cps.find(U' ') != std::u32string::npos && cps.find(U'\u3000') != std::u32string::npos)
        out.emplace_back(W, QStringLiteral("全角スペースと半角スペースが混ざっています"));

    std::u32string seen, unrepresentable, machine_dep;
    for (char32_t c : cps) {
        // A repeated character is listed once, at its first appearance.
        if (seen.find(c) != std::u32string::npos) continue;
        seen.push_back(c);
        // The machine-dependent test is reached only by representable characters, so no character
        // appears in both messages.
        if (!cp932::representable(c)) unrepresentable.push_back(c);
        else if (is_machine_dependent(c)) machine_dep.push_back(c);
    }
    if (!unrepresentable.empty())
        out.emplace_back(W, QStringLiteral("Shift_JIS にない文字（") % from_code_points(unrepresentable) %
                                QStringLiteral("）。エクスプローラーの「zip に圧縮」が失敗したり、古い解凍ソフトで文字化けしたりします"));
    if (!machine_dep.empty())
        out.emplace_back(I, QStringLiteral("機種依存文字（") % from_code_points(machine_dep) %
                                QStringLiteral("）。今の Windows・Mac・スマホではほぼ問題ありません"));
    return out;
}

}  // namespace sonaro::checks
