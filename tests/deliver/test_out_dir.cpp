/*
 * Pins down where outputs may be written: the default folder is a sibling of the work's folder,
 * and a place within the work is refused. The inside test goes by where a path really leads,
 * through links and ".." and even for folders not made yet, not by its text alone. check_out_dir
 * applies this rule and reports a breach as a ValidationError.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "base/errors.h"
#include "out_dir.h"
#include "test_support.h"

using namespace sonaro;

namespace {

// Fills in only the path and the name and creates nothing; a test that needs the folder on disk
// makes it.
Work work_at(const QString& path) {
    Work w;
    w.path = QDir::toNativeSeparators(path);
    w.name = QDir(path).dirName();
    return w;
}

}  // namespace

TEST(OutDir, DefaultIsBesideTheWork) {
    QTemporaryDir tmp;
    const Work w = work_at(tmp.filePath(QStringLiteral("作品A")));
    EXPECT_EQ(deliver::default_out_dir(w), QDir::toNativeSeparators(tmp.filePath(QStringLiteral("作品A_ソナロ出力"))));
}

TEST(OutDir, InsideTest) {
    QTemporaryDir tmp;
    const QString work = tmp.filePath(QStringLiteral("work"));
    QDir().mkpath(work + QStringLiteral("/sub"));
    QDir().mkpath(tmp.filePath(QStringLiteral("elsewhere")));
    // link_in lies outside and leads in, link_out lies inside and leads out: the place a link
    // points to decides.
    ASSERT_TRUE(QFile::link(work + QStringLiteral("/sub"), tmp.filePath(QStringLiteral("link_in"))));
    ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("elsewhere")), work + QStringLiteral("/link_out")));
    // "/sub/../.." climbs from work/sub to the parent of work. work2 merely begins with the same
    // letters, so a bare prefix comparison would get it wrong.
    const struct {
        QString path;
        bool inside;
    } cases[] = {
        {work, true},
        {work + QStringLiteral("/"), true},
        {work + QStringLiteral("/sub"), true},
        {work + QStringLiteral("/not/made/yet"), true},
        {work + QStringLiteral("/sub/../.."), false},
        {tmp.filePath(QStringLiteral("work2")), false},
        {tmp.filePath(QStringLiteral("work_ソナロ出力")), false},
        {tmp.filePath(QStringLiteral("WORK/x")), true},  // letter case does not count
        {tmp.filePath(QStringLiteral("link_in/new")), true},
        {work + QStringLiteral("/link_out"), false},  // a link out of the work is not the work
        {tmp.path(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deliver::inside(c.path, work), c.inside) << c.path.toStdString();
}

TEST(OutDir, CheckRefusesWithTheMessage) {
    QTemporaryDir tmp;
    const Work w = work_at(tmp.filePath(QStringLiteral("work")));
    QDir().mkpath(w.path);
    EXPECT_NO_THROW(deliver::check_out_dir(w, deliver::default_out_dir(w)));
    try {
        deliver::check_out_dir(w, w.path + QStringLiteral("/out"));
        FAIL() << "not refused";
    } catch (const ValidationError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("出力先が作品フォルダの中です。原本を守るため、作品フォルダの外を選んでください。"));
    }
}
