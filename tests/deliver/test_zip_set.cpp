// The archive set of a work: what the window and the command line plan,
// and how they write it (progress over all archives, cancellation).

#include <QDir>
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
    const auto made = deliver::write_zips(
        plans, out, nullptr, [&](double r, const QString& t) { seen.emplace_back(r, t); },
        [&](const deliver::MadeZip& m) { heard << m.name; });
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
