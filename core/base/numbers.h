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

}  // namespace sonaro
