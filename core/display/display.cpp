/*
 * Turns track records, findings and counts into the short strings shown to the user. The functions
 * keep no state of their own. Those that take an AudioFile first test that its probe or
 * measurement exists and only then pass the value on to a formatter, so a file that has neither
 * can be given without a check by the caller.
 */
#include "display/display.h"

#include <algorithm>
#include <cmath>

namespace sonaro::display {

QString level_text(std::optional<double> value, const QString& unit) { return checks::fmt_db(value, unit); }

QString time_text(std::optional<double> seconds) { return checks::fmt_time(seconds); }

QString lr_text(const TrackStats& s) {
    if (s.channels != 2 || s.ch_rms_db.size() != 2) return {};
    const double l = s.ch_rms_db[0], r = s.ch_rms_db[1];
    if (!std::isfinite(l) || !std::isfinite(r) || std::abs(l) >= 900 || std::abs(r) >= 900) return {};
    // Rounded before the sign is chosen, so that sign and digits agree: −20.02 against −20.00
    // gives −0.02, which rounds to −0.0 and must read as zero.
    double d = std::round((l - r) * 10.0) / 10.0;
    if (d == 0.0) d = 0.0;  // "+0.0", never "-0.0"
    const QString digits = checks::fmt_fixed(d, 1);
    return d < 0.0 ? digits : QLatin1Char('+') + digits;
}

QString lr_text(const AudioFile& file) { return file.stats ? lr_text(*file.stats) : QString(); }

QString format_text(const AudioFile& file) {
    if (file.probe) return file.format_label();
    if (!file.error.isEmpty()) return QStringLiteral("読込不可");
    return {};
}

QString duration_text(const AudioFile& file) { return file.probe ? time_text(file.duration()) : QString(); }

QString severity_text(const Finding& f) {
    return checks::sev_label(f.sev) + (f.ignored ? QStringLiteral("（無視）") : QString());
}

QString target_text(const Finding& f) { return f.rel.isEmpty() ? QStringLiteral("（作品全体）") : f.rel; }

std::optional<double> total_running_time(const Work& work) {
    std::optional<double> longest;
    // value_or() lets the first folder seed the maximum.
    for (const auto& [dir, seconds] : work.running_times()) longest = std::max(longest.value_or(seconds), seconds);
    return longest;
}

QString verdict_text(const checks::Counts& c) {
    // Errors hide warnings: 2 errors and 5 warnings read "✕ エラー 2".
    if (c.e > 0) return QStringLiteral("✕ エラー %1").arg(c.e);
    if (c.w > 0) return QStringLiteral("⚠ 警告 %1").arg(c.w);
    return QStringLiteral("✓ 問題なし");
}

QString printable(const QString& text) {
    const auto is_control = [](char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); };
    if (std::none_of(text.begin(), text.end(), [&](QChar c) { return is_control(c.unicode()); })) return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        // Two hex digits are enough because is_control() accepts nothing above 0x9f; a line feed
        // becomes "\x0a".
        if (is_control(c.unicode())) out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else out += c;
    }
    return out;
}

QString app_title() { return QStringLiteral("ソナロ " SONARO_VERSION); }

QString about_text() {
    return app_title() + QStringLiteral(
               "\n販売前の音声作品（ASMR・ボイスドラマ・環境音）の検査\n"
               "ライセンス: GNU General Public License バージョン 3 以降（GPL-3.0-or-later）\n"
               "このプログラムはフリーソフトウェアです。GPL の条件のもとで再配布・改変できます。無保証です。\n"
               "条文はプログラムのフォルダの LICENSE にあります。\n");
}

QStringList capped(const QStringList& lines, qsizetype max) {
    if (lines.size() <= max) return lines;
    // The counting line comes on top of max: 13 lines with a max of 10 give 11, the last being "ほか
    // 3 件".
    QStringList out = lines.first(max);
    out << QStringLiteral("ほか %1 件").arg(lines.size() - max);
    return out;
}

}  // namespace sonaro::display
