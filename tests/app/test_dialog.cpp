/*
 * Checks the shared dialog pieces: wheel steps, the overwrite question, path wrapping, scroll
 * areas, the dialog frame and the folder picker. Small helpers are called directly with tables of
 * inputs and results, while widgets are shown, given synthetic events and then measured. Message
 * boxes and pickers are replaced by handlers that record what was asked and return a prepared
 * answer, so a test goes on without a user. Those handlers are set through free functions and
 * outlive a statement, so each test that sets one clears it before its captured locals go;
 * MessageLog does so in its destructor.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "app_test_util.h"
#include "dialogs/dialog.h"
#include "dialogs/pickers.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::gui;

TEST(DialogWheel, WholeUnitsTowardMinusInfinity) {
    // The result is the floor of -delta / 120, so half notches are not symmetric: 60 gives
    // floor(-0.5) = -1, while -60 gives floor(0.5) = 0.
    const std::pair<int, int> cases[] = {{120, -1}, {-120, 1}, {240, -2}, {60, -1}, {-60, 0}, {0, 0}};
    for (const auto& [delta, units] : cases) EXPECT_EQ(detail::wheel_units(delta), units) << delta;
}

TEST(DialogConfirm, ListsEightThenTheRest) {
    QTemporaryDir tmp;
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        const QString p = tmp.filePath(QStringLiteral("f%1.mp3").arg(i));
        test::write_file(p, "x");
        paths << p;
    }
    // Ten of these eleven paths exist. The missing one must not be counted, which is why the text
    // below says 2 more (10 - 8) and not 3.
    paths << tmp.filePath(QStringLiteral("missing.mp3"));
    test::MessageLog log;
    log.answer = false;
    EXPECT_FALSE(confirm_files(nullptr, paths, files::Replaceable::existing_among(paths)));
    ASSERT_EQ(log.entries.size(), 1u);
    const QStringList lines = log.entries[0].text.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.first(), QStringLiteral("次のファイルはすでにあり、上書きされます："));
    // The folder once, then the files relative to it.
    EXPECT_EQ(lines.at(1), detail::wrap_path(QDir::toNativeSeparators(tmp.path())) + QStringLiteral(" の中"));
    QStringList names;
    for (int i = 0; i < 8; ++i) names << QStringLiteral("f%1.mp3").arg(i);
    EXPECT_EQ(lines.mid(2, 8), names);
    EXPECT_EQ(lines.at(10), QStringLiteral("…ほか 2 個"));
    EXPECT_EQ(lines.at(11), QString());
    EXPECT_EQ(lines.at(12), QStringLiteral("続けますか？"));

    log.entries.clear();
    log.answer = true;
    // Exactly eight existing files need no line for the rest. Heading, folder, eight names, a
    // blank line and the question make 12 lines, hence 8 + 3 line breaks.
    EXPECT_TRUE(confirm_files(nullptr, paths.mid(0, 8), files::Replaceable::existing_among(paths.mid(0, 8))));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_FALSE(log.entries[0].text.contains(QStringLiteral("ほか")));
    EXPECT_EQ(log.entries[0].text.count(QLatin1Char('\n')), 8 + 3);

    log.entries.clear();
    // Nothing would be overwritten, so the answer is yes without a question. The empty log proves
    // it, as the handler would have said yes too.
    EXPECT_TRUE(confirm_files(nullptr, {tmp.filePath(QStringLiteral("none"))}, files::Replaceable::existing_among({tmp.filePath(QStringLiteral("none"))})));
    EXPECT_TRUE(log.entries.empty());
}

TEST(DialogConfirm, NamesFilesBelowTheFolderThatHoldsThemAll) {
    QTemporaryDir tmp;
    const QString a = tmp.filePath(QStringLiteral("out/wav/01.wav"));
    const QString b = tmp.filePath(QStringLiteral("out/mp3/01.mp3"));
    // Only the first file is written. The folder in the message still comes from both paths: from
    // the existing file alone it would be out/wav, and the name just 01.wav.
    test::write_file(a, "x");
    test::MessageLog log;
    EXPECT_TRUE(confirm_files(nullptr, {a, b}, files::Replaceable::existing_among({a, b})));
    ASSERT_EQ(log.entries.size(), 1u);
    const QStringList lines = log.entries[0].text.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("out の中"))) << lines.at(1).toStdString();
    EXPECT_EQ(lines.at(2), QDir::toNativeSeparators(QStringLiteral("wav/01.wav")));
}

TEST(DialogConfirm, LongPathsBreakAfterASeparator) {
    const struct {
        const char* path;
        // The width a line may fill, its separator included: "/aaaa/bbbb/" is exactly 11 columns
        // and stays on one line, and "C:\作品\" is 3 + 4 + 1 = 8.
        int columns;
        const char* expected;
    } cases[] = {
        {"/short/path.wav", 64, "/short/path.wav"},
        {"/aaaa/bbbb/cccc.wav", 11, "/aaaa/bbbb/\ncccc.wav"},
        {"/aaaa/bbbb/cccc.wav", 6, "/aaaa/\nbbbb/\ncccc.wav"},
        {"/averyveryverylongname/x", 6, "/\naveryveryverylongname/\nx"},  // a long name stays whole
        {"C:\\作品\\販売用", 8, "C:\\作品\\\n販売用"},                       // wide characters count two
        {"", 10, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::wrap_path(QString::fromUtf8(c.path), c.columns), QString::fromUtf8(c.expected)) << c.path;
}

TEST(DialogScrollArea, FitsShortListsAndScrollsLongOnes) {
    QWidget host;
    auto* lay = new QVBoxLayout(&host);
    auto fill = [&](int n) {
        auto [area, inner] = scroll_area(&host);
        auto* col = new QVBoxLayout(inner);
        for (int i = 0; i < n; ++i) col->addWidget(new QCheckBox(QStringLiteral("項目 %1").arg(i), inner));
        lay->addWidget(area);
        return std::pair{area, inner};
    };
    auto [short_area, short_inner] = fill(3);
    auto [long_area, long_inner] = fill(40);
    host.show();
    // The layout settles while events are processed; the heights below are meaningful only after
    // that.
    QApplication::processEvents();
    EXPECT_EQ(short_area->height(), short_inner->sizeHint().height());
    // Laid out at full size, not squeezed into a stale one.
    for (QCheckBox* box : short_inner->findChildren<QCheckBox*>()) EXPECT_EQ(box->height(), box->sizeHint().height());
    // A long list stops growing at 170 pixels and scrolls from there on.
    EXPECT_EQ(long_area->height(), 170);
    EXPECT_GT(long_inner->sizeHint().height(), 170);

    QScrollBar* bar = long_area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Sends the event straight to the viewport, with delta as the vertical angle in eighths of a
    // degree, 120 to a notch.
    auto wheel = [&](int delta) {
        const QPointF pos(5, 5);
        QWheelEvent e(pos, long_area->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(long_area->viewport(), &e);
    };
    wheel(-120);
    EXPECT_EQ(bar->value(), bar->singleStep());
    // The rounding of wheel_units seen from outside: -60 is 0 units and leaves the bar one step
    // down, whereas 60 is -1 unit and takes it back to 0.
    wheel(-60);
    EXPECT_EQ(bar->value(), bar->singleStep());
    wheel(60);
    EXPECT_EQ(bar->value(), 0);
}

TEST(DialogFrame, EscapeDestroysTheDialog) {
    QWidget parent;
    // The QPointer turns null when the dialog is destroyed, which is how the test tells destroyed
    // from merely hidden.
    QPointer<Dialog> d = new Dialog(&parent, QStringLiteral("題"));
    bool ok_ran = false;
    d->buttons(QStringLiteral("作成"), [&] { ok_ran = true; });
    d->modal();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("題"));
    EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(d->isVisible());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(d, &esc);
    // Destruction may come only after the key event has returned, so events are processed until
    // the pointer is null.
    EXPECT_TRUE(test::wait_until([&] { return d.isNull(); }, 5000));
    EXPECT_FALSE(ok_ran);
}

TEST(DialogFrame, BrowseDirNormalisesTheChosenFolder) {
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath(QStringLiteral("a/b")));
    QLineEdit entry;
    entry.setText(tmp.path());
    PickerRequest seen;
    set_picker_handler([&](QWidget*, const PickerRequest& r) -> QString {
        seen = r;
        // Dot segments and a trailing slash, which must be gone from the text that reaches the
        // entry.
        return tmp.path() + QStringLiteral("/a/./b/../b/");
    });
    browse_dir(nullptr, &entry, QStringLiteral("出力先"));
    EXPECT_EQ(seen.kind, PickerKind::Folder);
    EXPECT_EQ(seen.start, tmp.path());
    EXPECT_EQ(entry.text(), QDir::toNativeSeparators(tmp.path() + QStringLiteral("/a/b")));

    // Cancelling leaves the text; a start that is no folder is not offered.
    set_picker_handler([&](QWidget*, const PickerRequest& r) {
        seen = r;
        return QString();
    });
    entry.setText(tmp.filePath(QStringLiteral("nothing here")));
    browse_dir(nullptr, &entry, QStringLiteral("出力先"));
    EXPECT_EQ(entry.text(), tmp.filePath(QStringLiteral("nothing here")));
    EXPECT_TRUE(seen.start.isEmpty());
    // The handler refers to locals of this test, so it must not stay set after they are gone.
    set_picker_handler({});
}
