#include "checks/findings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "names/names.h"

namespace sonaro {

namespace {

// The typographic minus for levels shown by fmt_db. fmt_fixed keeps the ASCII sign.
const QString MINUS = QStringLiteral("\u2212");

// Fixed-point text that does not depend on the C locale (the window program
// runs under the user's locale, which may use a decimal comma).
QString fixed(double value, int decimals) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // Very large values need more digits than the buffer holds (1e100 has 101 before the point),
    // and then Qt does the formatting.
    if (res.ec != std::errc()) return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

}  // namespace

// Severity and wording are left out, so an override or a changed text keeps the key. Times that
// round to the same tenth share one: 12.31 and 12.34 both give "12.3".
QString Finding::key() const {
    QString t;
    if (time) t = fixed(*time, 1);
    QString k = code + QLatin1Char('|') + rel + QLatin1Char('|') + t;
    if (note) k += QStringLiteral("|note");
    return k;
}

namespace checks {

// Adder does not read the severities here; the caller passes one per finding. A15, for example, is
// listed as W but also adds findings as I.
const std::vector<Rule> RULES = {
    {QStringLiteral("F1"), QStringLiteral("読み込めない・壊れている"), QStringLiteral("E")},
    {QStringLiteral("F2"), QStringLiteral("空・極端に短い音声"), QStringLiteral("E")},
    {QStringLiteral("F3"), QStringLiteral("ゴミファイル・空フォルダ"), QStringLiteral("E")},
    {QStringLiteral("F4"), QStringLiteral("ファイル名の文字"), QStringLiteral("W")},
    {QStringLiteral("F5"), QStringLiteral("パスが長すぎる"), QStringLiteral("W")},
    {QStringLiteral("F6"), QStringLiteral("トラック番号の欠番・重複・桁数"), QStringLiteral("W")},
    {QStringLiteral("F7"), QStringLiteral("版違いでトラックが足りない"), QStringLiteral("E")},
    {QStringLiteral("F8"), QStringLiteral("版違いで長さが違う"), QStringLiteral("W")},
    {QStringLiteral("F9"), QStringLiteral("中身が同じファイル"), QStringLiteral("W")},
    {QStringLiteral("F10"), QStringLiteral("形式の混在（周波数・ビット・チャンネル）"), QStringLiteral("W")},
    {QStringLiteral("F11"), QStringLiteral("モノラルの音声"), QStringLiteral("I")},
    {QStringLiteral("F12"), QStringLiteral("タグの不揃い"), QStringLiteral("I")},
    {QStringLiteral("A1"), QStringLiteral("音割れ"), QStringLiteral("E")},
    {QStringLiteral("A2"), QStringLiteral("トゥルーピーク超過"), QStringLiteral("W")},
    {QStringLiteral("A3"), QStringLiteral("トラック間の音量のばらつき"), QStringLiteral("W")},
    {QStringLiteral("A4"), QStringLiteral("作品全体の音量"), QStringLiteral("W")},
    {QStringLiteral("A5"), QStringLiteral("左右の音量差・片側無音"), QStringLiteral("I")},
    {QStringLiteral("A6"), QStringLiteral("位相の反転"), QStringLiteral("E")},
    {QStringLiteral("A7"), QStringLiteral("先頭・末尾の長い無音"), QStringLiteral("W")},
    {QStringLiteral("A8"), QStringLiteral("途中の長い無音"), QStringLiteral("I")},
    {QStringLiteral("A9"), QStringLiteral("先頭・末尾のプチノイズ"), QStringLiteral("W")},
    {QStringLiteral("A10"), QStringLiteral("DC オフセット"), QStringLiteral("W")},
    {QStringLiteral("A11"), QStringLiteral("ノイズフロア"), QStringLiteral("I")},
    {QStringLiteral("A12"), QStringLiteral("総再生時間"), QStringLiteral("I")},
    {QStringLiteral("A13"), QStringLiteral("下げられた音割れ"), QStringLiteral("W")},
    {QStringLiteral("A14"), QStringLiteral("ハムノイズ"), QStringLiteral("I")},
    {QStringLiteral("A15"), QStringLiteral("版違いのずれ"), QStringLiteral("W")},
    {QStringLiteral("A16"), QStringLiteral("つなぎ目のノイズ"), QStringLiteral("W")},
};

// The pointer refers into RULES, so callers do not own it. An unknown code gives null.
const Rule* rule(const QString& code) {
    for (const Rule& r : RULES)
        if (r.code == code) return &r;
    return nullptr;
}

int sev_order(const QString& sev) {
    if (sev == QLatin1String("E")) return 0;
    if (sev == QLatin1String("W")) return 1;
    if (sev == QLatin1String("I")) return 2;
    return 3;  // unknown codes last rather than mixed in with the known ones
}

QString sev_label(const QString& sev) {
    if (sev == QLatin1String("E")) return QStringLiteral("エラー");
    if (sev == QLatin1String("W")) return QStringLiteral("警告");
    if (sev == QLatin1String("I")) return QStringLiteral("情報");
    return sev;
}

QString fmt_time(std::optional<double> seconds) {
    // Absent, infinite and NaN times give an empty text; negative ones are clamped to 0:00.
    if (!seconds || !std::isfinite(*seconds)) return {};
    // Clamped far beyond any real track so the integer conversion stays defined.
    const double v = std::clamp(*seconds, 0.0, 1e15);
    const auto total = static_cast<long long>(std::floor(v));
    // Hours appear only when needed, and fractions are dropped: 65.9 gives "1:05", 3725 gives
    // "1:02:05".
    const long long h = total / 3600, m = (total % 3600) / 60, s = total % 60;
    auto two = [](long long x) { return QStringLiteral("%1").arg(x, 2, 10, QLatin1Char('0')); };
    if (h > 0) return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
    return QString::number(m) + QLatin1Char(':') + two(s);
}

QString fmt_db(std::optional<double> value, const QString& unit) {
    // An absent value reads as minus infinity, and so does any non-finite one, NaN included.
    if (!value || !std::isfinite(*value)) return MINUS + QStringLiteral("\u221E");
    QString text = fixed(*value, 1) + QLatin1Char(' ') + unit;
    text.replace(QLatin1Char('-'), MINUS);
    return text;
}

QString ch_name(int channel, int count) {
    // L and R apply to two-channel audio only; otherwise numbering starts at 1, so a mono file's
    // channel is "ch1".
    if (count == 2 && channel == 0) return QStringLiteral("L");
    if (count == 2 && channel == 1) return QStringLiteral("R");
    return QStringLiteral("ch") + QString::number(channel + 1);
}

QString fmt_fixed(double value, int decimals) { return fixed(value, decimals); }

// Lower-cased, so paths that differ only in case share one key.
QString work_key(const Work& work) { return work.path.toLower(); }

Counts counts(const std::vector<Finding>& findings) {
    Counts c;
    for (const Finding& f : findings) {
        if (f.ignored) continue;
        if (f.sev == QLatin1String("E")) ++c.e;
        else if (f.sev == QLatin1String("W")) ++c.w;
        else if (f.sev == QLatin1String("I")) ++c.i;
    }
    return c;
}

std::optional<double> work_loudness(const Work& work) {
    double energy = 0.0, seconds = 0.0;
    for (const AudioFile& f : work.audio) {
        if (!f.stats || !f.stats->lufs || !std::isfinite(*f.stats->lufs)) continue;
        const double d = f.stats->duration;
        // Written as a negated comparison so that a NaN duration is skipped as well.
        if (!(d >= MIN_SEC_FOR_LOUDNESS) || !std::isfinite(d)) continue;
        // Averages power weighted by duration, not the decibel figures. Two 60-second tracks at
        // -20 and -10 give (0.01 + 0.1) / 2 = 0.055, about -12.6, where a plain mean would give
        // -15.
        energy += d * std::pow(10.0, *f.stats->lufs / 10.0);
        seconds += d;
    }
    if (seconds <= 0.0) return std::nullopt;
    return 10.0 * std::log10(energy / seconds);
}

void Adder::operator()(const QString& sev, const QString& code, const QString& title, const QString& detail,
                       const QString& fix, const QString& rel, std::optional<double> time) {
    if (settings_.rules_off.contains(code)) return;
    Finding f;
    f.sev = sev;
    // An override counts only if it is a known letter; with anything else the caller's severity
    // stands.
    if (const QString* over = settings_.severity.find(code); over && sev_order(*over) < 3) f.sev = *over;
    f.code = code;
    f.title = title;
    f.detail = detail;
    f.fix = fix;
    f.rel = rel;
    f.time = time;
    out_.push_back(std::move(f));
}

// The severity override is not consulted, but a disabled rule stays silent here too. Path and time
// remain empty, so the key of an A11 note is "A11|||note".
void Adder::note(const QString& code, const QString& title, const QString& detail, const QString& fix) {
    if (settings_.rules_off.contains(code)) return;
    Finding f;
    f.sev = QStringLiteral("I");
    f.code = code;
    f.title = title;
    f.detail = detail;
    f.fix = fix;
    f.note = true;
    out_.push_back(std::move(f));
}

void sort_findings(std::vector<Finding>& findings) {
    // Sort an index with the natural keys computed once per finding: the
    // window re-runs this on every threshold change, over every work.
    struct SortKey {
        bool ignored;
        int sev;
        names::NaturalKey rel;
        double time;
    };
    std::vector<SortKey> keys;
    keys.reserve(findings.size());
    // Absent and NaN times become -1.0, which puts them ahead of a time of 0. A NaN left in would
    // break the consistent ordering that the sort requires.
    for (const Finding& f : findings)
        keys.push_back({f.ignored, sev_order(f.sev), names::natural_key(f.rel),
                        f.time && !std::isnan(*f.time) ? *f.time : -1.0});
    std::vector<std::size_t> order(findings.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Only indices move during the sort, so keys[a] and findings[a] keep describing the same
    // finding. Findings equal in all fields stay in the order they were added.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const SortKey& x = keys[a];
        const SortKey& y = keys[b];
        if (x.ignored != y.ignored) return !x.ignored;
        if (x.sev != y.sev) return x.sev < y.sev;
        if (const int c = compare(x.rel, y.rel); c != 0) return c < 0;
        if (x.time != y.time) return x.time < y.time;
        return findings[a].code < findings[b].code;
    });
    std::vector<Finding> sorted;
    sorted.reserve(findings.size());
    // Each index occurs once in order, so no finding is moved from twice.
    for (std::size_t i : order) sorted.push_back(std::move(findings[i]));
    findings = std::move(sorted);
}

}  // namespace checks
}  // namespace sonaro
