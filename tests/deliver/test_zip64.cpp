// A stored entry over 4 GiB: its own test program, so that ctest runs it
// beside the others and it can be picked out ("-R zip64").

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

#include "zip.h"
#include "test_support.h"
#include "zip_readers.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

// Where a test may write a few GiB for a moment: a memory file system when
// it has room, which spares the disk and the time, else the temporary folder.
QString scratch_for_gib(qint64 gib) {
    const QStorageInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isValid() && !shm.isReadOnly() && shm.bytesAvailable() > (gib + 2) << 30) return shm.rootPath();
    return QDir::tempPath();
}

}  // namespace

// A stored entry over 4 GiB followed by one more entry, so that the entry's
// sizes and the next entry's offset both need ZIP64. The input is sparse;
// the archive is really written (a little over 4 GiB for a moment).
TEST(PackageZip64, StoredEntryOver4GiB) {
    QTemporaryDir tmp(scratch_for_gib(5) + QStringLiteral("/sonaro-zip64-XXXXXX"));
    ASSERT_TRUE(tmp.isValid());
    const QString sales = tmp.path() + QStringLiteral("/販売用");
    const qint64 big = (4LL << 30) + 12345;
    make_sparse(sales + QStringLiteral("/big.wav"), big);
    write_file(sales + QStringLiteral("/after.txt"), "after the big one");
    if (HasFatalFailure()) return;
    const QStringList before = tree_snapshot(sales);

    QElapsedTimer timer;
    timer.start();
    const auto plans = zip::plan(sales, {}, QStringLiteral("作品"));
    const QString zip = tmp.path() + QStringLiteral("/作品.zip");
    const qint64 size = zip::write(zip, files::Replace::Allowed, plans[0].entries);
    const qint64 write_ms = timer.elapsed();
    EXPECT_GT(size, big);
    expect_unzip_ok(zip);
    const auto seen = read_back(zip, false);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, QStringLiteral("作品/after.txt"));
    EXPECT_EQ(seen[1].name, QStringLiteral("作品/big.wav"));
    EXPECT_EQ(seen[1].size, big);
    EXPECT_EQ(seen[1].method, 0);
    std::cout << "[ timing   ] write " << write_ms << " ms, write and check " << timer.elapsed() << " ms\n";
    EXPECT_EQ(tree_snapshot(sales), before);
}

