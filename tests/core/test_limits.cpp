/*
 * Runs a table of values through the limits of the settings fields, checking for each that
 * allows() and refusal() agree. A value inside gives an empty refusal, and one outside gives the
 * field's full message, whichever side it falls on. Most rows test both ends of the range and
 * values just beyond them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "settings/limits.h"

namespace settings = sonaro::settings;

TEST(Limits, EachFieldTakesItsRangeAndNamesItOutside) {
    // NaN compares false with everything, so a check written only as "below the minimum or above
    // the maximum" would let it through; the rows that list it require a refusal.
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    // The interval row has a gap in its range: 0 is allowed, also as -0.0, but 1e-9 and 4.99 are
    // refused, and values count again from 5.
    const struct {
        const char* field;
        const settings::Limit& limit;
        std::vector<double> inside, outside;
        QString message;
    } cases[] = {
        {"target", settings::TARGET_LUFS, {-40, -18, -5}, {-40.01, -4.99, 0, -1e308, NaN},
         QStringLiteral("音量そろえの目標は −40 から −5 LUFS までの数字で入れてください。")},
        {"kept silence", settings::KEEP_SILENCE_SEC, {0, 1, 3600}, {-0.01, 3600.01, NaN},
         QStringLiteral("残す無音の秒数は 0 から 3600 までの数字で入れてください。")},
        {"head", settings::TRIAL_HEAD_SEC, {1, 60, 3600}, {0, 0.99, 3600.5, -5, NaN},
         QStringLiteral("冒頭の秒数は 1 から 3600 までの数字で入れてください。")},
        {"fade in", settings::FADE_IN_SEC, {0, 0.5, 60}, {-0.1, 60.1, NaN},
         QStringLiteral("フェードインの秒数は 0 から 60 までの数字で入れてください。")},
        {"fade out", settings::FADE_OUT_SEC, {0, 2, 60}, {-0.1, 60.1, 1e300},
         QStringLiteral("フェードアウトの秒数は 0 から 60 までの数字で入れてください。")},
        {"interval", settings::WATERMARK_EVERY_SEC, {0, -0.0, 5, 60, 3600}, {1e-9, 4.99, 3600.01, -5, NaN},
         QStringLiteral("透かしの間隔は 0（透かしなし）か 5 から 3600 までの秒数で入れてください。")},
        {"watermark gain", settings::WATERMARK_DB, {-60, -6, 12}, {-60.1, 12.1, 1000, NaN},
         QStringLiteral("透かしの音量は −60 から +12 dB までの数字で入れてください。")},
        {"zip limit", settings::ZIP_LIMIT_MB, {0, 1200, 100000}, {-1, 100001, NaN},
         QStringLiteral("zip の上限は 0 から 100000 までの整数で入れてください。")},
    };
    for (const auto& c : cases) {
        // Names the field in any failure, since the checks themselves print only the value.
        SCOPED_TRACE(c.field);
        for (double v : c.inside) {
            EXPECT_TRUE(c.limit.allows(v)) << v;
            EXPECT_EQ(c.limit.refusal(v), QString()) << v;
        }
        for (double v : c.outside) {
            EXPECT_FALSE(c.limit.allows(v)) << v;
            EXPECT_EQ(c.limit.refusal(v), c.message) << v;
        }
    }
}
