// The archive set of a work: what the window and the command line plan,
// and how they write it (progress over all archives, cancellation).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "base/errors.h"
#include "model/scan.h"
#include "out_dir.h"
#include "test_support.h"
#include "zip_readers.h"
#include "zip_set.h"

using namespace sonaro;
using sonaro::test::tree_snapshot;
using sonaro::test::write_file;

namespace {

QStringList file_names(const std::vector<package::ArchivePlan>& plans) {
    QStringList out;
    for (const auto& p : plans) out << p.file_name;
    return out;
}

class ZipSet : public ::testing::Test {
protected:
    void SetUp() override {
        work_dir = QDir(tmp.path()).filePath(QStringLiteral("作品A"));
        write_file(work_dir + QStringLiteral("/01.wav"), QByteArray(100, 'w'));
        write_file(work_dir + QStringLiteral("/readme.txt"), "r");
        write_file(work_dir + QStringLiteral("/desktop.ini"), "junk");
        work = scan::scan(work_dir);
        base = deliver::default_out_dir(work);
        write_file(base + QStringLiteral("/販売用/wav/01.wav"), QByteArray(3000, 'a'));
        write_file(base + QStringLiteral("/販売用/mp3/01.mp3"), QByteArray(1000, 'b'));
        write_file(base + QStringLiteral("/体験版/t.mp3"), QByteArray(500, 'c'));
        before = tree_snapshot(work_dir);
    }
    void TearDown() override { EXPECT_EQ(tree_snapshot(work_dir), before); }

    deliver::ZipChoice choice(bool split = false, bool trial = true) const {
        deliver::ZipChoice c;
        c.sales = base + QStringLiteral("/販売用");
        c.split = split;
        if (trial) c.trial = base + QStringLiteral("/体験版");
        c.extras = deliver::work_extras(work);
        return c;
    }

    QTemporaryDir tmp;
    QString work_dir, base;
    Work work;
    QStringList before;
};

TEST_F(ZipSet, SalesArchivesThenTheTrialEachWithTheExtras) {
    ASSERT_EQ(deliver::work_extras(work).size(), 1u);  // readme.txt: no audio, no junk
    auto plans = deliver::zip_plans(work, choice());
    EXPECT_EQ(file_names(plans), (QStringList{QStringLiteral("作品A.zip"), QStringLiteral("作品A_体験版.zip")}));
    EXPECT_EQ(plans[1].entries.back().name, QStringLiteral("作品A_体験版/readme.txt"));

    plans = deliver::zip_plans(work, choice(true));
    EXPECT_EQ(file_names(plans), (QStringList{QStringLiteral("作品A_mp3.zip"), QStringLiteral("作品A_wav.zip"),
                                              QStringLiteral("作品A_体験版.zip")}));
    for (const auto& p : plans) EXPECT_TRUE(p.entries.back().name.endsWith(QStringLiteral("/readme.txt")));

    // Missing folders are left out; with neither there is no plan.
    deliver::ZipChoice none = choice(false, false);
    none.sales = base + QStringLiteral("/nothere");
    EXPECT_TRUE(deliver::zip_plans(work, none).empty());
    none.trial = base + QStringLiteral("/体験版");
    EXPECT_EQ(file_names(deliver::zip_plans(work, none)), QStringList{QStringLiteral("作品A_体験版.zip")});
}

TEST_F(ZipSet, LimitIsInMegabytesAndStrictlyAbove) {
    EXPECT_EQ(deliver::zip_limit_bytes(0), 0);
    EXPECT_EQ(deliver::zip_limit_bytes(1200), 1200LL * 1024 * 1024);
    EXPECT_FALSE(deliver::over_zip_limit(5000, 0));
    EXPECT_FALSE(deliver::over_zip_limit(4000, 4000));
    EXPECT_TRUE(deliver::over_zip_limit(4001, 4000));
    // 作品A.zip holds 3000 + 1000 + 1 bytes; the trial 501.
    const auto plans = deliver::zip_plans(work, choice());
    EXPECT_EQ(deliver::over_limit(plans, 4000), QStringList{QStringLiteral("作品A.zip")});
    EXPECT_EQ(deliver::over_limit(plans, 500), (QStringList{QStringLiteral("作品A.zip"), QStringLiteral("作品A_体験版.zip")}));
    EXPECT_TRUE(deliver::over_limit(plans, 0).isEmpty());
}

TEST_F(ZipSet, WritesEveryArchiveWithProgressOverAll) {
    const QString out = QDir(tmp.path()).filePath(QStringLiteral("new/deeper"));
    const auto plans = deliver::zip_plans(work, choice(true));
    std::vector<std::pair<double, QString>> seen;
    QStringList heard;
    const deliver::ZipResult result = deliver::write_zips(
        plans, out, nullptr, [&](double r, const QString& t) { seen.emplace_back(r, t); },
        [&](const deliver::MadeZip& m) { heard << m.name; });
    EXPECT_TRUE(result.failed.empty());
    const auto& made = result.made;
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(heard, file_names(plans));
    for (const auto& m : made) {
        EXPECT_EQ(m.size, QFileInfo(out + QLatin1Char('/') + m.name).size());
        sonaro::test::expect_unzip_ok(out + QLatin1Char('/') + m.name);
    }
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);
    EXPECT_DOUBLE_EQ(seen.back().first, 1.0);
    EXPECT_EQ(seen.front().second, QStringLiteral("作品A_mp3.zip  作品A_mp3/01.mp3"));
    EXPECT_EQ(seen.back().second, QStringLiteral("作品A_体験版.zip  作品A_体験版/readme.txt"));
    EXPECT_EQ(deliver::made_label(made[0]), QStringLiteral("作品A_mp3.zip（%1）").arg(package::human(made[0].size)));
}

// An archive whose file went missing after planning is listed with its
// error; the archives after it are still written and heard of at once.
TEST_F(ZipSet, AFailedArchiveDoesNotStopTheOthers) {
    const QString out = QDir(tmp.path()).filePath(QStringLiteral("out"));
    const auto plans = deliver::zip_plans(work, choice(true));
    ASSERT_EQ(file_names(plans), (QStringList{QStringLiteral("作品A_mp3.zip"), QStringLiteral("作品A_wav.zip"),
                                              QStringLiteral("作品A_体験版.zip")}));
    const QString gone = QDir::toNativeSeparators(base + QStringLiteral("/販売用/mp3/01.mp3"));
    ASSERT_TRUE(QFile::remove(gone));
    QStringList heard;
    const deliver::ZipResult result =
        deliver::write_zips(plans, out, nullptr, {}, [&](const deliver::MadeZip& m) { heard << m.name; });
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].name, QStringLiteral("作品A_mp3.zip"));
    EXPECT_TRUE(result.failed[0].message.contains(gone)) << result.failed[0].message.toStdString();
    const QStringList made = {QStringLiteral("作品A_wav.zip"), QStringLiteral("作品A_体験版.zip")};
    EXPECT_EQ(heard, made);
    ASSERT_EQ(result.made.size(), 2u);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name), made);  // no partial file either
    for (const QString& name : made) sonaro::test::expect_unzip_ok(out + QLatin1Char('/') + name);
}

// The archives may not go into a folder being packed, where each run would
// pack the archives of the one before.
TEST_F(ZipSet, RefusesAnOutputFolderInsideAPackedOne) {
    const QString sales = base + QStringLiteral("/販売用"), trial = base + QStringLiteral("/体験版");
#ifndef _WIN32
    const QString link = QDir(tmp.path()).filePath(QStringLiteral("to_sales"));
    ASSERT_TRUE(QFile::link(sales, link));
#endif
    const struct {
        const char* what;
        QString out;
        bool trial_chosen;
        bool refused;
    } cases[] = {
        {"the sales folder", sales, true, true},
        {"below it, not made yet", sales + QStringLiteral("/zips/new"), true, true},
        {"the trial folder", trial, true, true},
        {"the trial folder, not packed", trial, false, false},
        {"below the trial folder, letter case aside", base + QStringLiteral("/体験版/ZIPS"), true, true},
        {"the folder that holds both", base, true, false},
        {"a folder beside them", base + QStringLiteral("/zips"), true, false},
#ifndef _WIN32
        {"the sales folder through a link", link + QStringLiteral("/x"), true, true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const deliver::ZipChoice ch = choice(false, c.trial_chosen);
        if (c.refused) {
            try {
                deliver::check_zip_out_dir(ch, c.out);
                ADD_FAILURE() << "not refused";
            } catch (const ValidationError& e) {
                EXPECT_TRUE(e.message().contains(QStringLiteral("zip にする"))) << e.message().toStdString();
            }
        } else {
            EXPECT_NO_THROW(deliver::check_zip_out_dir(ch, c.out));
        }
    }
    // A sales folder that does not exist is not packed, so it refuses nothing.
    deliver::ZipChoice missing = choice(false, false);
    missing.sales = base + QStringLiteral("/nothere");
    EXPECT_NO_THROW(deliver::check_zip_out_dir(missing, missing.sales));
}

#ifndef _WIN32
// A link in the work is never offered as an extra, and a link among the
// chosen extras (made after the offer) is left out and named once although
// two archives would have held it.
TEST_F(ZipSet, LinksInTheWorkAreNeverPacked) {
    const QString secret = QDir(tmp.path()).filePath(QStringLiteral("secret.txt"));
    write_file(secret, "secret");
    ASSERT_TRUE(QFile::link(secret, work_dir + QStringLiteral("/notes.txt")));
    work = scan::scan(work_dir);
    before = tree_snapshot(work_dir);

    QStringList links;
    const auto extras = deliver::work_extras(work, &links);
    ASSERT_EQ(extras.size(), 1u);
    EXPECT_EQ(extras[0].rel, QStringLiteral("readme.txt"));
    EXPECT_EQ(links, QStringList{QStringLiteral("notes.txt")});

    deliver::ZipChoice c = choice();
    c.extras.push_back({QDir::toNativeSeparators(work_dir + QStringLiteral("/notes.txt")), QStringLiteral("notes.txt")});
    QStringList left_out;
    const auto plans = deliver::zip_plans(work, c, &left_out);
    EXPECT_EQ(left_out, QStringList{QStringLiteral("notes.txt")});
    ASSERT_EQ(plans.size(), 2u);
    for (const auto& p : plans)
        for (const auto& e : p.entries) EXPECT_FALSE(e.name.endsWith(QStringLiteral("notes.txt"))) << e.name.toStdString();
}
#endif

TEST_F(ZipSet, CancelDuringTheSecondArchiveKeepsTheFirst) {
    const QString out = QDir(tmp.path()).filePath(QStringLiteral("out"));
    const auto plans = deliver::zip_plans(work, choice(true));
    CancelEvent cancel;
    QStringList heard;
    EXPECT_THROW(deliver::write_zips(
                     plans, out, &cancel,
                     [&](double, const QString& t) {
                         if (t.startsWith(QStringLiteral("作品A_wav.zip"))) cancel.set();
                     },
                     [&](const deliver::MadeZip& m) { heard << m.name; }),
                 Cancelled);
    EXPECT_EQ(heard, QStringList{QStringLiteral("作品A_mp3.zip")});
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{QStringLiteral("作品A_mp3.zip")});

    // Cancelled before it starts: not even the folder is made.
    const QString out2 = QDir(tmp.path()).filePath(QStringLiteral("out2"));
    EXPECT_THROW(deliver::write_zips(plans, out2, &cancel), Cancelled);
    EXPECT_FALSE(QFileInfo::exists(out2));
}

TEST_F(ZipSet, AFolderThatCannotBeMadeFailsWithItsName) {
    write_file(QDir(tmp.path()).filePath(QStringLiteral("file")), "x");
    const QString out = QDir(tmp.path()).filePath(QStringLiteral("file/sub"));
    try {
        deliver::write_zips(deliver::zip_plans(work, choice()), out, nullptr);
        FAIL() << "no error";
    } catch (const SystemError& e) {
        EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(out)));
    }
}

}  // namespace
