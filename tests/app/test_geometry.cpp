#include <gtest/gtest.h>

#include <QWidget>

#include "window/geometry.h"

using sonaro::gui::place_window;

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

TEST(PlaceWindow, FitsTheStoredOrDefaultSizeIntoTheFreeArea) {
    // 1280 × 720 less a 40 px task bar at the top.
    const QRect area(0, 40, 1280, 680);
    const struct {
        const char* stored;
        QRect expected;
        bool maximized;
    } cases[] = {
        {"", QRect(0, 40, 1280, 680), false},  // the default 1280x820 is taller than the area
        {"garbage", QRect(0, 40, 1280, 680), false},
        {"1000x600", QRect(140, 80, 1000, 600), false},        // a size alone is centred
        {"1000x600+10+60", QRect(10, 60, 1000, 600), false},   // kept where it was
        {"1000x600+500+20", QRect(280, 40, 1000, 600), false},  // pulled back inside
        {"1920x1080+0+0", QRect(0, 40, 1280, 680), false},     // saved on a larger screen
        {"1936x1056+-8+-8", QRect(0, 40, 1280, 680), false},   // maximised, as older versions saved it
        {"1000x600+10+60 max", QRect(10, 60, 1000, 600), true},
        {"0x0 max", QRect(0, 40, 1280, 680), true},
    };
    for (const auto& c : cases) {
        const auto place = place_window(QString::fromUtf8(c.stored), area);
        EXPECT_EQ(place.rect, c.expected) << c.stored;
        EXPECT_EQ(place.maximized, c.maximized) << c.stored;
    }
}

TEST(Geometry, MaximisedWindowComesBackMaximisedAtItsNormalSize) {
    QWidget w;
    sonaro::gui::restore_geometry(&w, QStringLiteral("900x650+30+40"), QSize(300, 200));
    w.showMaximized();
    ASSERT_TRUE(w.isMaximized());
    const QString text = sonaro::gui::geometry_text(&w);
    EXPECT_TRUE(text.endsWith(QStringLiteral(" max"))) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("900x650"))) << text.toStdString();

    QWidget again;
    sonaro::gui::restore_geometry(&again, text, QSize(300, 200));
    EXPECT_TRUE(again.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(again.size(), QSize(900, 650));
}
