/*
 * Runs one table of typed texts through `num` and compares each result with an exact double, or
 * with nullopt where the text must be refused. Each row names a kind because the same text can
 * pass as one and fail as the other: "1e3" is 1000 as Real and nothing as Integer. The rows do not
 * depend on each other, and a mismatch does not stop the rest.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/numbers.h"

using sonaro::num;
using sonaro::NumKind;

// Integer goes by spelling as well as value, so "180.0" is refused although it is whole. The upper
// limit tested is 2^53 = 9007199254740992. The refused 9007199254740994 has an exact double of its
// own, so it must fail on the range and not on rounding. Overflow such as "1e999" gives nullopt,
// not infinity.
TEST(Numbers, ReadsNumbersAsPeopleTypeThem) {
    const struct {
        QString text;
        NumKind kind;
        std::optional<double> want;
    } cases[] = {
        {QStringLiteral("  -3.5 "), NumKind::Real, -3.5},
        {QStringLiteral("−14"), NumKind::Real, -14.0},
        {QStringLiteral("−14"), NumKind::Integer, -14.0},
        {QStringLiteral("−18.5"), NumKind::Real, -18.5},
        {QStringLiteral("12"), NumKind::Integer, 12.0},
        {QStringLiteral("+7"), NumKind::Integer, 7.0},
        {QStringLiteral("1.5"), NumKind::Integer, std::nullopt},
        {QStringLiteral("180.0"), NumKind::Integer, std::nullopt},
        {QStringLiteral("1e3"), NumKind::Integer, std::nullopt},
        {QStringLiteral("1e3"), NumKind::Real, 1000.0},
        {QStringLiteral("1E-3"), NumKind::Real, 0.001},
        {QStringLiteral("-1e308"), NumKind::Real, -1e308},  // finite: a range refuses it, not the reader
        {QStringLiteral("1e-9"), NumKind::Real, 1e-9},
        {QStringLiteral(".5"), NumKind::Real, 0.5},
        {QStringLiteral("5."), NumKind::Real, 5.0},
        {QString(), NumKind::Real, std::nullopt},
        {QStringLiteral("   "), NumKind::Real, std::nullopt},
        {QStringLiteral("abc"), NumKind::Real, std::nullopt},
        {QStringLiteral("."), NumKind::Real, std::nullopt},
        {QStringLiteral("1e"), NumKind::Real, std::nullopt},
        {QStringLiteral("e5"), NumKind::Real, std::nullopt},
        {QStringLiteral("0x10"), NumKind::Real, std::nullopt},
        {QStringLiteral("1,5"), NumKind::Real, std::nullopt},
        {QStringLiteral("１２"), NumKind::Integer, 12.0},      // full-width digits
        {QStringLiteral("１４"), NumKind::Real, 14.0},
        {QStringLiteral("−１８"), NumKind::Real, -18.0},       // true minus and full-width digits
        {QStringLiteral("١٢٫٥"), NumKind::Real, std::nullopt},  // Arabic decimal separator is no point
        {QStringLiteral("١٢"), NumKind::Integer, 12.0},        // Arabic-Indic digits
        {QStringLiteral("１．５"), NumKind::Real, std::nullopt}, // full-width point
        {QStringLiteral("－3"), NumKind::Real, std::nullopt},    // full-width minus
        {QStringLiteral("nan"), NumKind::Real, std::nullopt},
        {QStringLiteral("NaN"), NumKind::Real, std::nullopt},
        {QStringLiteral("inf"), NumKind::Real, std::nullopt},
        {QStringLiteral("-infinity"), NumKind::Real, std::nullopt},
        {QStringLiteral("1e999"), NumKind::Real, std::nullopt},
        {QStringLiteral("- 3"), NumKind::Real, std::nullopt},
        {QStringLiteral("\u3000-0.5\t"), NumKind::Real, -0.5},  // ideographic space around it
        {QStringLiteral("9007199254740992"), NumKind::Integer, 9007199254740992.0},
        {QStringLiteral("9007199254740994"), NumKind::Integer, std::nullopt},  // past exact integers
    };
    // Optionals are compared directly: an expected nullopt matches only an empty result, so a
    // refusal reported as 0 would fail.
    for (const auto& c : cases) EXPECT_EQ(num(c.text, c.kind), c.want) << c.text.toStdString();
}
