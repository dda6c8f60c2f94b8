#include "numbers.h"

#include <QChar>
#include <QRegularExpression>
#include <charconv>
#include <cmath>
#include <string>

namespace sonaro {

std::optional<double> num(const QString& text, NumKind kind) {
    QString t = text.trimmed();
    t.replace(QChar(0x2212), QLatin1Char('-'));
    // Digits of any script become ASCII digits; every other character must
    // already be ASCII (a full-width point or sign is not accepted).
    std::string ascii;
    for (const char32_t c : t.toUcs4()) {
        if (c < 0x80) {
            ascii.push_back(static_cast<char>(c));
        } else if (QChar::category(c) == QChar::Number_DecimalDigit) {
            ascii.push_back(static_cast<char>('0' + QChar::digitValue(c)));
        } else {
            return std::nullopt;
        }
    }
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression real(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const QString q = QString::fromLatin1(ascii);
    if (!(kind == NumKind::Integer ? integer : real).match(q).hasMatch()) return std::nullopt;
    const char* first = ascii.data();
    if (*first == '+') ++first;  // from_chars takes no plus sign
    double value = 0.0;
    const auto res = std::from_chars(first, ascii.data() + ascii.size(), value);
    if (res.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    if (kind == NumKind::Integer && std::fabs(value) > 9007199254740992.0) return std::nullopt;
    return value;
}

double round2(double v) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    if (r.ec != std::errc()) return v;
    double out = v;
    std::from_chars(buf, r.ptr, out);
    return out;
}

double floor2(double v) {
    const double r = round2(v);
    // The nearest hundredth lies within half of one, so one step down is
    // below `v`.
    return r > v ? round2(r - 0.01) : r;
}

QString shortest_text(double v) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc() || !std::isfinite(v)) return QString::number(v);
    QString text = QString::fromLatin1(buf, r.ptr - buf);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

}  // namespace sonaro
