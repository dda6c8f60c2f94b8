#include "names/names.h"

#include <QChar>
#include <QList>
#include <QStringList>
#include <array>
#include <string_view>

// Everything here works on code points (std::u32string), not on UTF-16 code
// units: digits and letters outside the Basic Multilingual Plane must keep
// their category, and lengths and positions are counted in code points.

namespace sonaro::names {

const std::vector<QString> FORMAT_NAMES = {
    QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("mp3"),  QStringLiteral("m4a"),  QStringLiteral("aac"),
    QStringLiteral("ogg"), QStringLiteral("opus"), QStringLiteral("alac"), QStringLiteral("aiff")};

namespace {

using U32 = std::u32string;
using U32View = std::u32string_view;

U32 u32(const QString& s) {
    U32 out;
    out.reserve(static_cast<size_t>(s.size()));
    for (char32_t c : s.toUcs4()) out.push_back(c);
    return out;
}

QString qs(U32View s) { return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())); }

// The vocabularies, as code points. They are all lower case and already in
// normal form, since they are matched against normalised text.
std::vector<U32> words(std::initializer_list<const char*> utf8) {
    std::vector<U32> out;
    for (const char* w : utf8) out.push_back(u32(QString::fromUtf8(w)));
    return out;
}

const std::vector<U32>& se_items() {
    static const auto v = words({"se", "効果音", "bgm", "環境音"});
    return v;
}
const std::vector<U32>& joiners() {
    static const auto v = words({"・", "&", "＆", "+", "＋", "/", "／", "_", "-"});
    return v;
}
const std::vector<U32>& off_words() {
    static const auto v = words({"なし", "無し", "無", "オフ", "off", "カット", "抜き"});
    return v;
}
const std::vector<U32>& off_alone() {
    static const auto v = words({"nose", "nobgm", "withoutse", "ボイスのみ", "声のみ", "voiceonly"});
    return v;
}
const std::vector<U32>& on_words() {
    static const auto v = words({"あり", "有り", "有", "on", "付き", "つき", "入り", "付"});
    return v;
}
const std::vector<U32>& on_alone() {
    static const auto v = words({"withse", "withbgm"});
    return v;
}
const std::vector<U32>& format_words() {
    static const std::vector<U32> v = [] {
        std::vector<U32> out;
        for (const QString& w : FORMAT_NAMES) out.push_back(u32(w));
        return out;
    }();
    return v;
}
const std::vector<U32>& units() {
    static const auto v = words({"khz", "hz", "kbps", "bps", "bit", "k"});
    return v;
}
const std::vector<U32>& qualifier_words() {
    static const auto v = words({"ハイレゾ", "hires", "highres", "高音質", "低音質", "圧縮", "非圧縮", "通常", "音源", "データ",
                                  "ファイル", "形式", "version", "ver", "版"});
    return v;
}

bool is_digit(char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; }

bool is_word(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

bool is_space(char32_t c) {
    if (QChar::category(c) == QChar::Separator_Space) return true;
    const auto dir = QChar::direction(c);
    return dir == QChar::DirWS || dir == QChar::DirB || dir == QChar::DirS;
}

// Final sigma needs the context that QString::toLower ignores: a capital
// sigma at the end of a word lower-cases to ς, as the full case mapping says.
bool case_ignorable(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        // The apostrophes, dots and colons that may stand inside a word.
        return c == U'\'' || c == U'.' || c == U':' || c == U'\u00B7' || c == U'\u0387' || c == U'\u055F' ||
               c == U'\u05F4' || c == U'\u2018' || c == U'\u2019' || c == U'\u2024' || c == U'\u2027' ||
               c == U'\uFE13' || c == U'\uFE52' || c == U'\uFE55' || c == U'\uFF07' || c == U'\uFF0E' ||
               c == U'\uFF1A';
    }
}

// Cased also covers characters with case outside the letter categories:
// roman numerals, circled and squared letters, modifier and ordinal letters.
bool cased(char32_t c) {
    const auto cat = QChar::category(c);
    if (cat == QChar::Letter_Uppercase || cat == QChar::Letter_Lowercase || cat == QChar::Letter_Titlecase) return true;
    static constexpr std::array<std::pair<char32_t, char32_t>, 27> other{{
        {0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},   {0x02E0, 0x02E4},
        {0x0345, 0x0345},   {0x037A, 0x037A},   {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},   {0x1D9B, 0x1DBF},
        {0x2071, 0x2071},   {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2160, 0x217F},   {0x24B6, 0x24E9},
        {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F},
        {0x10780, 0x10780}, {0x10783, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1F130, 0x1F149},
        {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
    }};
    for (const auto& [lo, hi] : other)
        if (c >= lo && c <= hi) return true;
    return false;
}

QString lower(const QString& text) {
    if (!text.contains(QChar(0x03A3))) return text.toLower();
    U32 s = u32(text);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != U'\u03A3') continue;
        size_t b = i;
        while (b > 0 && case_ignorable(s[b - 1])) --b;
        const bool after_cased = b > 0 && cased(s[b - 1]);
        size_t f = i + 1;
        while (f < s.size() && case_ignorable(s[f])) ++f;
        const bool before_cased = f < s.size() && cased(s[f]);
        if (after_cased && !before_cased) s[i] = U'\u03C2';
    }
    return qs(s).toLower();
}

bool starts(U32View s, size_t pos, U32View word) { return s.substr(pos, word.size()) == word; }

// The first word of the list that stands at pos; its length, or 0.
size_t match_any(U32View s, size_t pos, const std::vector<U32>& words) {
    for (const U32& w : words)
        if (starts(s, pos, w)) return w.size();
    return 0;
}

// An SE chain at pos followed directly by one of the end words; the end of
// the whole phrase, or 0. The chain is greedy and gives back items only
// when the end word would otherwise not match.
size_t chain_then(U32View s, size_t pos, const std::vector<U32>& end_words) {
    const size_t item = match_any(s, pos, se_items());
    if (item == 0) return 0;
    const size_t after = pos + item;
    // Try to extend the chain first, with or without one joiner.
    if (const size_t j = match_any(s, after, joiners()); j != 0)
        if (const size_t end = chain_then(s, after + j, end_words); end != 0) return end;
    if (const size_t end = chain_then(s, after, end_words); end != 0) return end;
    if (const size_t w = match_any(s, after, end_words); w != 0) return after + w;
    return 0;
}

U32 strip_phrases(U32View s, const std::vector<U32>& end_words, const std::vector<U32>& alone) {
    U32 out;
    size_t pos = 0;
    while (pos < s.size()) {
        if (const size_t end = chain_then(s, pos, end_words); end != 0) {
            pos = end;
        } else if (const size_t w = match_any(s, pos, alone); w != 0) {
            pos += w;
        } else {
            out.push_back(s[pos++]);
        }
    }
    return out;
}

U32 strip_se(U32View s) {
    const U32 off = strip_phrases(s, off_words(), off_alone());
    return strip_phrases(off, on_words(), on_alone());
}

// Removes every occurrence of word, left to right, without looking again at
// the text that a removal joins together.
U32 remove_all(U32View s, U32View word) {
    U32 out;
    size_t pos = 0;
    while (pos < s.size()) {
        if (starts(s, pos, word)) {
            pos += word.size();
        } else {
            out.push_back(s[pos++]);
        }
    }
    return out;
}

bool has_format_word(U32View s) {
    for (const U32& w : format_words())
        if (s.find(w) != U32View::npos) return true;
    return false;
}

U32 remove_format_words(U32 s) {
    for (const U32& w : format_words()) s = remove_all(s, w);
    return s;
}

// A number with an optional decimal part, directly followed by a unit.
size_t number_with_unit(U32View s, size_t pos) {
    size_t i = pos;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == pos) return 0;
    if (i + 1 < s.size() && s[i] == U'.' && is_digit(s[i + 1])) {
        size_t j = i + 1;
        while (j < s.size() && is_digit(s[j])) ++j;
        if (const size_t u = match_any(s, j, units()); u != 0) return j + u - pos;
    }
    if (const size_t u = match_any(s, i, units()); u != 0) return i + u - pos;
    return 0;
}

U32 remove_qualifiers(U32View s) {
    U32 out;
    size_t pos = 0;
    while (pos < s.size()) {
        if (const size_t n = number_with_unit(s, pos); n != 0) {
            pos += n;
        } else if (const size_t w = match_any(s, pos, qualifier_words()); w != 0) {
            pos += w;
        } else {
            out.push_back(s[pos++]);
        }
    }
    return out;
}

U32 remove_non_word(U32View s) {
    U32 out;
    for (char32_t c : s)
        if (is_word(c)) out.push_back(c);
    return out;
}

bool is_one_of(char32_t c, U32View set) { return set.find(c) != U32View::npos; }

// A track or folder number at the start of a folder name: (01), 【02】, 3_.
// Of all prefixes of that shape, the longest that a non-digit follows goes.
U32 remove_leading_number(U32View s) {
    static constexpr U32View open = U"([【（";
    static constexpr U32View close = U")]】）";
    static constexpr U32View seps = U"._-・:：";
    size_t best = 0;
    auto consider = [&](size_t end) {
        if (end < s.size() && !is_digit(s[end])) best = std::max(best, end);
    };
    const size_t start = (!s.empty() && is_one_of(s[0], open)) ? 1 : 0;
    for (size_t opened = 0; opened <= start; ++opened) {
        const size_t d0 = opened;  // with or without the opening bracket
        for (size_t n = 1; n <= 3 && d0 + n <= s.size() && is_digit(s[d0 + n - 1]); ++n) {
            const size_t digits_end = d0 + n;
            for (size_t closed = 0; closed <= 1; ++closed) {
                size_t e = digits_end;
                if (closed) {
                    if (e >= s.size() || !is_one_of(s[e], close)) continue;
                    ++e;
                }
                consider(e);
                while (e < s.size() && is_one_of(s[e], seps)) consider(++e);
            }
        }
    }
    return U32(s.substr(best));
}

bool is_sep(char32_t c) { return c == U'/' || c == U'\\'; }

// Index of the dot that begins the extension of the last path component,
// or npos. Dots that only lead the name (.DS_Store, ...wav) do not count.
size_t ext_dot(U32View s) {
    size_t start = 0;
    for (size_t i = s.size(); i > 0; --i)
        if (is_sep(s[i - 1])) {
            start = i;
            break;
        }
    const size_t dot = s.rfind(U'.');
    if (dot == U32View::npos || dot < start) return U32View::npos;
    size_t first_other = start;
    while (first_other < s.size() && s[first_other] == U'.') ++first_other;
    return dot < first_other ? U32View::npos : dot;
}

U32 norm_u32(const QString& text) { return u32(norm(text)); }

U32 folder_part_key(const QString& folder_name) {
    U32 s = remove_leading_number(norm_u32(folder_name));
    s = strip_se(s);
    s = remove_format_words(std::move(s));
    s = remove_qualifiers(s);
    return remove_non_word(s);
}

QStringList pieces(const QString& rel_folder) { return rel_folder.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

// The drive or share prefix of a Windows path, read as text so that it works
// on any platform: "E:", "\\server\share", "\\?\E:", "\\?\UNC\server\share".
qsizetype drive_prefix_len(const QString& p) {
    auto sep = [&](qsizetype i) { return i < p.size() && (p[i] == QLatin1Char('\\') || p[i] == QLatin1Char('/')); };
    auto next_sep = [&](qsizetype from) {
        while (from < p.size() && !sep(from)) ++from;
        return from;
    };
    if (sep(0) && sep(1)) {
        qsizetype server = 2;
        // Device paths: \\?\ and \\.\ followed by a drive or by UNC\.
        if (p.size() > 3 && (p[2] == QLatin1Char('?') || p[2] == QLatin1Char('.')) && sep(3)) {
            if (p.size() >= 6 && p[5] == QLatin1Char(':') && p[4].isLetter()) return 6;
            if (p.mid(4, 3).compare(QLatin1String("UNC"), Qt::CaseInsensitive) == 0 && sep(7)) {
                server = 8;
            } else {
                return next_sep(4);
            }
        }
        if (sep(server)) return 0;
        const qsizetype server_end = next_sep(server);
        if (server_end >= p.size()) return 0;
        const qsizetype share = server_end + 1;
        if (sep(share) || share >= p.size()) return 0;
        return next_sep(share);
    }
    if (p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].unicode() < 128 && p[0].isLetter()) return 2;
    return 0;
}

}  // namespace

int compare(const NaturalKey& a, const NaturalKey& b) {
    const size_t n = std::min(a.parts.size(), b.parts.size());
    for (size_t i = 0; i < n; ++i) {
        const std::u32string& x = a.parts[i];
        const std::u32string& y = b.parts[i];
        int c = 0;
        if (i % 2 == 1 && x.size() != y.size()) {
            c = x.size() < y.size() ? -1 : 1;  // digits without leading zeros
        } else {
            c = x.compare(y);  // code point order, for text and equal-length digits
        }
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (a.parts.size() == b.parts.size()) return 0;
    return a.parts.size() < b.parts.size() ? -1 : 1;
}

NaturalKey natural_key(const QString& text) {
    NaturalKey key;
    const U32 s = u32(text);
    size_t pos = 0;
    while (true) {
        const size_t text_start = pos;
        while (pos < s.size() && !is_digit(s[pos])) ++pos;
        key.parts.push_back(u32(lower(qs(U32View(s).substr(text_start, pos - text_start)))));
        if (pos >= s.size()) break;
        std::u32string digits;
        for (; pos < s.size() && is_digit(s[pos]); ++pos) {
            const char32_t d = U'0' + static_cast<char32_t>(QChar::digitValue(s[pos]));
            if (digits.empty() && d == U'0') continue;
            digits.push_back(d);
        }
        key.parts.push_back(std::move(digits));
    }
    return key;
}

bool natural_less(const QString& a, const QString& b) { return natural_key(a) < natural_key(b); }

QString ext_of(const QString& name_or_rel) {
    const U32 s = u32(name_or_rel);
    const size_t dot = ext_dot(s);
    if (dot == U32::npos) return QString();
    return lower(qs(U32View(s).substr(dot + 1)));
}

QString safe_filename(const QString& text, const QString& fallback) {
    static const QString bad = QStringLiteral("\\/:*?\"<>|");
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() < 0x20 || bad.contains(c)) c = QLatin1Char('_');
    auto trimmed = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('.') || c == QLatin1Char('_'); };
    qsizetype b = 0;
    qsizetype e = out.size();
    while (b < e && trimmed(out[b])) ++b;
    while (e > b && trimmed(out[e - 1])) --e;
    out = out.mid(b, e - b);
    return out.isEmpty() ? fallback : out;
}

QString work_name(const QString& abs_path) {
    QString p = abs_path;
    while (!p.isEmpty() && (p.endsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('\\')))) p.chop(1);
    const qsizetype drive = drive_prefix_len(p);
    QString last = p.mid(drive);
    const qsizetype cut = std::max(last.lastIndexOf(QLatin1Char('/')), last.lastIndexOf(QLatin1Char('\\')));
    last = last.mid(cut + 1);
    if (!last.isEmpty()) return last;
    // The root of a drive or share: name it after the drive or the share,
    // read from the path as it was given.
    QString prefix = abs_path.left(drive_prefix_len(abs_path));
    for (const char* device : {"\\\\?\\UNC\\", "\\\\.\\UNC\\", "\\\\?\\", "\\\\.\\"}) {
        if (prefix.startsWith(QLatin1String(device), Qt::CaseInsensitive)) {
            prefix = prefix.mid(qsizetype(qstrlen(device)));
            break;
        }
    }
    return safe_filename(prefix);
}

QString norm(const QString& text) {
    const U32 s = u32(text.normalized(QString::NormalizationForm_KC));
    U32 kept;
    kept.reserve(s.size());
    for (char32_t c : s)
        if (!is_space(c)) kept.push_back(c);
    return lower(qs(kept));
}

QString track_key(const QString& file_name) {
    U32 s = u32(file_name);
    if (const size_t dot = ext_dot(s); dot != U32::npos) s.resize(dot);
    U32 k = u32(norm(qs(s)));
    k = strip_se(k);
    k = remove_format_words(std::move(k));
    return qs(remove_non_word(k));
}

QString group_key(const QString& rel_folder) {
    QStringList keys;
    for (const QString& piece : pieces(rel_folder)) {
        const U32 k = folder_part_key(piece);
        if (!k.empty()) keys << qs(k);
    }
    return keys.join(QLatin1Char('/'));
}

bool is_format_part(const QString& folder_name) {
    U32 s = remove_leading_number(norm_u32(folder_name));
    if (!has_format_word(s)) return false;
    s = remove_format_words(std::move(s));
    s = remove_qualifiers(s);
    return remove_non_word(s).empty();
}

QString version_label(const QString& rel_folder) {
    QStringList kept;
    for (const QString& piece : pieces(rel_folder))
        if (!is_format_part(piece)) kept << piece;
    return kept.join(QLatin1Char('/'));
}

}  // namespace sonaro::names
