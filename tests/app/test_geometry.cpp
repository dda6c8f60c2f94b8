#include <gtest/gtest.h>

#include <QWidget>

#include "window/geometry.h"

using sonaro::gui::fit_geometry;

TEST(FitGeometry, KeepsVisibleWindowsAndReducesOffScreenOnesToTheirSize) {
    const QSize screen(1920, 1080);
    const struct {
        const char* stored;
        const char* expected;
    } cases[] = {
        {"1280x820+100+50", "1280x820+100+50"},
        {"1280x820+1830+50", "1280x820"},   // x beyond the screen width less 100
        {"1280x820+1820+50", "1280x820+1820+50"},
        {"1280x820+-1100+50", "1280x820+-1100+50"},
        {"1280x820+-1200+50", "1280x820"},  // less than 100 px left on screen
        {"1936x1056+-8+-8", "1920x1056"},   // y < 0: size clamped to the screen
        {"1280x820--8+0", "1280x820--8+0"},  // −8 is on screen: unchanged
        {"1280x820+100+981", "1280x820"},   // y beyond the screen height less 100
        {"800x600", "800x600"},             // a size alone stays
        {"", ""},
        {"garbage", "garbage"},
        {"1280x820+10", "1280x820+10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_geometry(QString::fromUtf8(c.stored), screen), QString::fromUtf8(c.expected)) << c.stored;
    }
}

TEST(FitGeometry, ReadsBothDoubleSignFormsAsNegative) {
    const QSize screen(1920, 1080);
    // −1200 is off to the left whichever way the doubled sign is written.
    EXPECT_EQ(fit_geometry(QStringLiteral("1280x820+-1200+50"), screen), QStringLiteral("1280x820"));
    EXPECT_EQ(fit_geometry(QStringLiteral("1280x820--1200+50"), screen), QStringLiteral("1280x820"));
    EXPECT_EQ(fit_geometry(QStringLiteral("1280x820-1200+50"), screen), QStringLiteral("1280x820"));
    EXPECT_EQ(fit_geometry(QStringLiteral("1280x820+50+-8"), screen), QStringLiteral("1280x820"));
}

TEST(Geometry, AppliedTextComesBackAsStored) {
    QWidget w;
    ASSERT_TRUE(sonaro::gui::apply_geometry(&w, QStringLiteral("1000x700+30+40")));
    EXPECT_EQ(sonaro::gui::geometry_text(&w), QStringLiteral("1000x700+30+40"));
    ASSERT_TRUE(sonaro::gui::apply_geometry(&w, QStringLiteral("900x650")));
    EXPECT_EQ(w.size(), QSize(900, 650));
    EXPECT_FALSE(sonaro::gui::apply_geometry(&w, QStringLiteral("wide")));
    EXPECT_FALSE(sonaro::gui::apply_geometry(&w, QStringLiteral("0x0")));
}
