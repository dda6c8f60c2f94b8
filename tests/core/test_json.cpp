#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"

using sonaro::Json;

TEST(Json, ParsesNonFiniteNumbersAndKeepsMemberOrder) {
    auto j = Json::parse(R"({"b": NaN, "a": Infinity, "c": -Infinity, "b": 2})");
    ASSERT_TRUE(j);
    const auto& o = j->as_object();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].first, QStringLiteral("b"));
    EXPECT_EQ(o[0].second.as_int(), 2);  // last value, first place
    EXPECT_TRUE(std::isinf(o[1].second.as_number()));
    EXPECT_LT(o[2].second.as_number(), 0);
}

TEST(Json, RejectsBomInvalidUtf8AndTrailingText) {
    for (const QByteArray& bad : {QByteArray("\xEF\xBB\xBF{}"), QByteArray("{\"a\": \"\x82\xA0\"}"),
                                  QByteArray("{} x"), QByteArray("")}) {
        EXPECT_FALSE(Json::parse(bad)) << bad.toHex().toStdString();
    }
}

TEST(Json, RefusesNestingTooDeepToHandleButReadsOrdinaryDepths) {
    // A hand-edited or damaged settings file must not crash the program on
    // its stack; it is refused like any unreadable file.
    auto nested = [](int depth, char open, char close) -> QByteArray {
        return QByteArray(depth, open) + QByteArray(depth, close);
    };
    EXPECT_FALSE(Json::parse(nested(200000, '[', ']')));
    QByteArray objects;
    for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
    objects += "1" + QByteArray(200000, '}');
    EXPECT_FALSE(Json::parse(objects));
    EXPECT_FALSE(Json::parse(nested(257, '[', ']')));
    EXPECT_TRUE(Json::parse(nested(256, '[', ']')));
}

TEST(Json, WritesShortestRealsAndUnescapedText) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{-14.0, "-14.0"}, {0.5, "0.5"}, {0.1, "0.1"}, {1e-05, "1e-05"},
                 {std::numeric_limits<double>::quiet_NaN(), "NaN"},
                 {std::numeric_limits<double>::infinity(), "Infinity"},
                 {-std::numeric_limits<double>::infinity(), "-Infinity"}};
    for (const auto& c : cases) EXPECT_EQ(sonaro::format_real(c.value), QByteArray(c.text));

    Json o = Json::object();
    o.set(QStringLiteral("名"), Json(QStringLiteral("ASMR（耳元）\"")));
    o.set(QStringLiteral("l"), Json::array());
    EXPECT_EQ(o.dump(true, "\r\n"), QByteArray("{\r\n  \"名\": \"ASMR（耳元）\\\"\",\r\n  \"l\": []\r\n}"));
}
