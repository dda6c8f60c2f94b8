// Paths to work folders: a file for its folder, each folder once however it
// is spelled or reached, what names nothing reported, the order kept.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "model/intake.h"
#include "test_support.h"

using namespace sonaro;
using sonaro::test::write_file;

namespace {

// Expected folders go through this because the results are compared as exact strings in the
// platform's own separators. Expected problem paths do not: they must come back exactly as they
// were given.
QString native(const QString& p) { return QDir::toNativeSeparators(p); }

TEST(Intake, PathsBecomeEachFolderOnceInTheOrderGiven) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString a = tmp.path() + QStringLiteral("/作品 A"), b = tmp.path() + QStringLiteral("/b");
    write_file(a + QStringLiteral("/01.wav"), "x");
    write_file(b + QStringLiteral("/sub/02.wav"), "y");
    const QString link = tmp.path() + QStringLiteral("/link_to_a");
    // The result is kept instead of asserted, so a system that cannot make the link skips only the
    // link checks further down.
    const bool have_link = QFile::link(a, link);
    const QString missing = tmp.path() + QStringLiteral("/none");

    using Kind = intake::Problem::Kind;
    // Each row gives the input paths, then the folders and the problems expected from them, both
    // in order. In the row {b, a, b} the second b adds nothing and the first keeps its place, so
    // the result is b, a.
    const struct {
        const char* what;
        QStringList paths;
        QStringList folders;
        std::vector<std::pair<Kind, QString>> problems;
    } cases[] = {
        {"a file stands for its folder", {a + QStringLiteral("/01.wav")}, {native(a)}, {}},
        {"a file deeper down stands for its own folder, not the work's",
         {b + QStringLiteral("/sub/02.wav")}, {native(b + QStringLiteral("/sub"))}, {}},
        {"another spelling of the same folder counts once",
         {a, a + QStringLiteral("/"), b + QStringLiteral("/../作品 A/./"), a + QStringLiteral("/01.wav")}, {native(a)}, {}},
        {"the order given is kept", {b, a, b}, {native(b), native(a)}, {}},
        {"a missing path is reported and the rest still taken",
         {missing, a, QString()}, {native(a)}, {{Kind::Missing, missing}, {Kind::Missing, QString()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const intake::Folders got = intake::work_folders(c.paths);
        EXPECT_EQ(got.folders, c.folders);
        // This has to stop the test on a mismatch, since the loop below indexes got.problems up to
        // the expected count.
        ASSERT_EQ(got.problems.size(), c.problems.size());
        for (std::size_t i = 0; i < c.problems.size(); ++i) {
            EXPECT_EQ(got.problems[i].kind, c.problems[i].first);
            EXPECT_EQ(got.problems[i].path, c.problems[i].second);
        }
    }
    if (have_link) {
        // Reached through a link, the folder is the one named first, and the
        // link keeps its own spelling when it comes first.
        EXPECT_EQ(intake::work_folders({a, link}).folders, QStringList{native(a)});
        EXPECT_EQ(intake::work_folders({link, a}).folders, QStringList{native(link)});
    }
#ifndef _WIN32
    // The device exists but is neither a regular file nor a folder, so it is reported as Odd and
    // not as Missing, and the folder named after it is still taken.
    const intake::Folders dev = intake::work_folders({QStringLiteral("/dev/null"), a});
    EXPECT_EQ(dev.folders, QStringList{native(a)});
    ASSERT_EQ(dev.problems.size(), 1u);
    EXPECT_EQ(dev.problems[0].kind, Kind::Odd);
#endif
}

}  // namespace
