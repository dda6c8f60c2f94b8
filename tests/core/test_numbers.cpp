/*
 * Runs tables of typed text through the number reader, and tables of values through the rounding
 * to hundredths. The reader answers with a value or with nothing, and its kind decides whether a
 * point or an exponent is allowed. Both roundings are judged by the double actually stored, not by
 * its product with 100, which can land on the wrong side of a hundredth.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "base/numbers.h"

using sonaro::num;
using sonaro::NumKind;

// Blanks around the number are dropped, and digits of other scripts count as digits, but the point
// must be the ASCII one. The integer kind refuses a point or an exponent even where the value is
// whole, as in 180.0. It also refuses anything past 2^53 = 9007199254740992, even the next even
// number, which a double could still hold.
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
    // Refused text compares as an empty optional, so a wrong zero would not pass for a refusal.
    for (const auto& c : cases) EXPECT_EQ(num(c.text, c.kind), c.want) << c.text.toStdString();
}

TEST(Numbers, HundredthsFollowTheExactValue) {
    const struct {
        double v;
        double round, floor;
    } cases[] = {
        {2.004, 2.0, 2.0},
        {-2.004, -2.0, -2.01},
        {0.125, 0.12, 0.12},    // an exact tie goes to even
        {0.375, 0.38, 0.37},
        {-0.125, -0.12, -0.13},
        {1.115, 1.11, 1.11},    // just below the tie, though 1.115 * 100 is 111.5
        {2.3, 2.3, 2.3},        // 2.3 * 100 lies below 230: no cent lost
        {-1.0 - -3.3, 2.3, 2.3},
        {3.005, 3.0, 3.0},
        {-3.005, -3.0, -3.01},
        {12.345678, 12.35, 12.34},
    };
    for (const auto& c : cases) {
        // Results must equal the double nearest to the written decimal, so no tolerance is given.
        EXPECT_EQ(sonaro::round2(c.v), c.round) << c.v;
        EXPECT_EQ(sonaro::floor2(c.v), c.floor) << c.v;
        // Holds for negative values too: -3.005 gives -3.01, which lies below it.
        EXPECT_LE(sonaro::floor2(c.v), c.v) << c.v;
    }
    // NaN never equals itself, so it cannot stand in the table above.
    EXPECT_TRUE(std::isnan(sonaro::round2(std::nan(""))));
    EXPECT_TRUE(std::isinf(sonaro::floor2(-std::numeric_limits<double>::infinity())));
}
