/*
 * Checks the JSON reader and writer through small texts, very large ones and values built in code.
 * Parsing yields an optional-like result, so the refusal tests only ask whether it is empty, while
 * the others assert it first and then look inside. Objects are read both as an ordered list of
 * members and by key, and the two views have to agree after duplicates. No state is shared between
 * the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"

using sonaro::Json;

TEST(Json, ParsesNonFiniteNumbersAndKeepsMemberOrder) {
    auto j = Json::parse(R"({"b": NaN, "a": Infinity, "c": -Infinity, "b": 2})");
    ASSERT_TRUE(j);
    const auto& o = j->as_object();
    // Four members are written but "b" comes twice, so three remain.
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].first, QStringLiteral("b"));
    EXPECT_EQ(o[0].second.as_int(), 2);  // last value, first place
    EXPECT_TRUE(std::isinf(o[1].second.as_number()));
    EXPECT_LT(o[2].second.as_number(), 0);
}

TEST(Json, RejectsBomInvalidUtf8AndTrailingText) {
    // In turn: a byte order mark before a valid object, continuation bytes with no lead byte
    // inside a string, text after a complete value, and no text at all.
    for (const QByteArray& bad : {QByteArray("\xEF\xBB\xBF{}"), QByteArray("{\"a\": \"\x82\xA0\"}"),
                                  QByteArray("{} x"), QByteArray("")}) {
        EXPECT_FALSE(Json::parse(bad)) << bad.toHex().toStdString();
    }
}

TEST(Json, RefusesNestingTooDeepToHandleButReadsOrdinaryDepths) {
    // A hand-edited or damaged settings file must not crash the program on
    // its stack; it is refused like any unreadable file.
    auto nested = [](int depth, char open, char close) -> QByteArray {
        // Depth 2 with brackets gives "[[]]", so the innermost container is empty.
        return QByteArray(depth, open) + QByteArray(depth, close);
    };
    EXPECT_FALSE(Json::parse(nested(200000, '[', ']')));
    // Objects are nested separately from arrays, each as the value of the one around it: two
    // levels would read {"a":{"a":1}}.
    QByteArray objects;
    for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
    objects += "1" + QByteArray(200000, '}');
    EXPECT_FALSE(Json::parse(objects));
    // The limit is exact: 256 open containers are read and one more is refused.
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
    // Comparing text also covers NaN, which would not equal itself as a number. Whole values keep
    // a ".0", as in "-14.0", so they still read as reals.
    for (const auto& c : cases) EXPECT_EQ(sonaro::format_real(c.value), QByteArray(c.text));

    Json o = Json::object();
    o.set(QStringLiteral("名"), Json(QStringLiteral("ASMR（耳元）\"")));
    o.set(QStringLiteral("l"), Json::array());
    // The whole output is pinned: two-space indent, the line ending passed in, an empty array kept
    // on one line, only the quote escaped, and no line break at the end.
    EXPECT_EQ(o.dump(true, "\r\n"), QByteArray("{\r\n  \"名\": \"ASMR（耳元）\\\"\",\r\n  \"l\": []\r\n}"));
}

TEST(Json, OnlyTheNonFiniteWordsItWritesAreNumbers) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"[NaN]", true},   {"[Infinity]", true}, {"[-Infinity]", true}, {"[-NaN]", false},
                 {"[Inf]", false},  {"[-Inf]", false},    {"[+NaN]", false},     {"[nan]", false},
                 {"[Infinit]", false}, {"[NaN, -NaN]", false}};
    // In the last row a valid NaN comes first, so one bad word later on must still refuse the
    // whole text.
    for (const Case& c : cases) EXPECT_EQ(Json::parse(c.text).has_value(), c.valid) << c.text;
    const auto j = Json::parse("[NaN, -Infinity]");
    ASSERT_TRUE(j);
    EXPECT_TRUE(std::isnan(j->as_array()[0].as_number()));
    EXPECT_EQ(j->as_array()[1].as_number(), -std::numeric_limits<double>::infinity());
}

// The explicit lengths are needed because a QByteArray made from a plain C string would end at the
// first NUL. The first text is 8 characters plus the NUL, hence 9.
TEST(Json, NulByteAnywhereMakesTheTextInvalid) {
    // The reader stops at a NUL as if the text ended there.
    for (const QByteArray& bad : {QByteArray("{\"a\": 1}\0", 9), QByteArray("{\"a\": 1}\0garbage", 16),
                                  QByteArray("{\"a\": \"x\0y\"}", 12), QByteArray("\0", 1)})
        EXPECT_FALSE(Json::parse(bad)) << bad.toHex().toStdString();
}

TEST(Json, LargeObjectsKeepOrderAndFindEveryKey) {
    // Past the size where the index takes over, in both parsing and set().
    constexpr int N = 50000;
    QByteArray text = "{";
    for (int i = 0; i < N; ++i) text += "\"k" + QByteArray::number(i) + "\": " + QByteArray::number(i) + ", ";
    // A second "k7" after all the others must replace the value at place 7 without adding a
    // member, so the size stays N.
    text += "\"k7\": \"again\"}";
    auto j = Json::parse(text);
    ASSERT_TRUE(j);
    const auto& o = j->as_object();
    ASSERT_EQ(o.size(), static_cast<std::size_t>(N));
    // Looks at a spread of members, about one in a thousand, by place and by key.
    for (int i = 0; i < N; i += 997) {
        const QString key = QStringLiteral("k%1").arg(i);
        EXPECT_EQ(o[static_cast<std::size_t>(i)].first, key);
        ASSERT_NE(j->find(key), nullptr) << i;
        if (i != 7) {
            EXPECT_EQ(j->find(key)->as_int(), i);
        }
    }
    EXPECT_EQ(j->string_at(QStringLiteral("k7")), QStringLiteral("again"));
    EXPECT_EQ(o[7].first, QStringLiteral("k7"));
    // Keys run from k0 to k49999, so this is the first one absent.
    EXPECT_EQ(j->find(QStringLiteral("k50000")), nullptr);

    Json built = Json::object();
    // Each key is set twice: "3" gets 3 and later 23, and keeps its place as the fourth member.
    for (int i = 0; i < 40; ++i) built.set(QString::number(i % 20), Json(i));
    ASSERT_EQ(built.as_object().size(), 20u);
    EXPECT_EQ(built.as_object()[3].first, QStringLiteral("3"));
    EXPECT_EQ(built.find(QStringLiteral("3"))->as_int(), 23);
    // Equal members in equal order compare equal, whatever the index holds.
    Json copy = Json::object();
    for (int i = 20; i < 40; ++i) copy.set(QString::number(i % 20), Json(i));
    EXPECT_EQ(built, copy);
}

TEST(Json, StopTestEndsTheParse) {
    QByteArray text = "[";
    for (int i = 0; i < 100000; ++i) text += "1,";
    text += "1]";
    int asked = 0;
    // The callback returns true on its fourth call. A count of exactly 4 shows that the parser
    // gives up at once and does not ask again.
    EXPECT_FALSE(Json::parse(text, [&] { return ++asked > 3; }));
    EXPECT_EQ(asked, 4);
    // The same text parses when the callback never asks to stop, so the failure above came from
    // the stop and not from the text.
    EXPECT_TRUE(Json::parse(text, [] { return false; }));
}
