#pragma once
// Numbers as people type them, into a dialog's entry or onto the command
// line: both read them the same way.

#include <QString>
#include <optional>

namespace sonaro {

enum class NumKind { Integer, Real };

// The text as a number: white space around it and the true minus sign "−"
// are accepted, and so are the decimal digits of any script; an integer has
// no point or exponent. Absent when the text is no such number or the value
// is not finite. Integers are exact up to 2^53, which every integer setting
// stays under.
std::optional<double> num(const QString& text, NumKind kind = NumKind::Real);

// To hundredths, as gains reach the tools and the dialog's cells hold times.
// Ties to even on the exact binary value, as printf and to_chars read it, so
// a value never disagrees with its two-decimal text (times 100 first, 1.115,
// just below the tie, would round up); only values such as 0.125 tie at all.
double round2(double v);
// The largest hundredth at or below `v`, for a gain held under a ceiling.
double floor2(double v);

// The shortest decimal that reads back as `v`, in plain notation with at
// least one digit after the point (3.5, -2.25, 10.0), whatever the locale:
// numbers in a filter graph that a person can check by eye.
QString shortest_text(double v);

}  // namespace sonaro
