/*
 * Exercises the zip packager end to end on real folder trees built in temporary directories. Each
 * tree goes through collecting, then planning into one or several archives, then writing, and the
 * resulting names, left-out links, dates and bytes are compared with exact expected lists. Those
 * lists are ordered, so they check sorting as well as content. Snapshots of the source folders,
 * taken before a run and compared after it, show that packing changes nothing it reads. Fixture
 * steps that assert inside helpers end only the helper, so some tests check for a fatal failure
 * before going on.
 */
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>


#include "base/errors.h"
#include "zip.h"
#include "test_support.h"
#include "zip_readers.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace sonaro;
using sonaro::test::tree_snapshot;
using sonaro::test::write_file;
using sonaro::test::expect_unzip_ok;
using sonaro::test::make_sparse;
using sonaro::test::read_back;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// Expected paths go through this because entries and reported links carry native separators, while
// the tests build paths with forward slashes.
QString native(const QString& p) { return QDir::toNativeSeparators(p); }

QStringList names_of(const std::vector<zip::Entry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << e.name;
    return out;
}

// A file that cannot be opened gives an empty array rather than a test failure, so the mismatch
// shows up in the caller's comparison.
QByteArray sha1_of_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return h.result().toHex();
}

// Repeatable noise from a xorshift generator: the same seed gives the same bytes, and the result
// barely compresses. The added 1 gives seed 0 a nonzero start, which matters because a zero state
// would stay zero and fill the array with zeros.
QByteArray bytes(qint64 n, unsigned seed) {
    QByteArray b(n, Qt::Uninitialized);
    unsigned x = seed * 2654435761u + 1;
    for (char& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return b;
}

// Call this after the content is written, since a later write would move the time again. ReadWrite
// opens the file without truncating it, and setFileTime needs an open file.
void set_mtime(const QString& path, const QDateTime& t) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(t, QFileDevice::FileModificationTime));
}

QStringList part_files(const QString& folder) {
    // Hidden is included so that a leftover whose name starts with a dot is found too.
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

// One line per archive: its file name and its entries' names.
QStringList describe(const std::vector<zip::ArchivePlan>& plans) {
    QStringList out;
    // Archives and entries keep their planned order, so comparing these lines also checks the
    // order.
    for (const auto& p : plans) out << p.file_name + QStringLiteral(": ") + names_of(p.entries).join(QStringLiteral(" | "));
    return out;
}

}  // namespace

TEST(Package, HumanSizes) {
    // The unit is picked before rounding: 1024 * 1024 - 1 bytes is still under a megabyte, and
    // 1023.999 KB prints as "1024.0 KB". 1200 MB is 1.17 GB and prints as "1.2 GB". GB is the
    // largest unit, so 5 * 1024 GB stays "5120.0 GB".
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1024 * 1024 - 1, "1024.0 KB"},
        {1024 * 1024, "1.0 MB"},
        {1200LL * 1024 * 1024, "1.2 GB"},
        {5LL * 1024 * 1024 * 1024 * 1024, "5120.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(zip::human(c.bytes), u(c.text)) << c.bytes;
}

// ---- collecting ---------------------------------------------------------

#ifndef _WIN32
namespace {

// Marks the child process of the Tree test and carries the path of the folder tree that its parent
// has already built.
const char* const COLLECT_FLAG = "--collect-tree=";

// Returns the rest of the first argument that starts with the prefix. A missing argument and one
// with nothing after the prefix both give an empty string.
QString arg_value(const QString& prefix) {
    for (const QString& a : QCoreApplication::arguments())
        if (a.startsWith(prefix)) return a.mid(prefix.size());
    return QString();
}

// Mixes six files that must be collected with junk, links, a pipe and an unfinished output. The
// file under 鍵 is written while that folder is still open; the caller locks it afterwards. The
// assertions return only from here, so the caller has to check for a fatal failure.
void make_collect_tree(const QString& root) {
    for (const char* f : {"10.txt", "2.txt", "Thumbs.db", "desktop.ini", "._2.txt", "x.bak", ".DS_Store", "b/1.wav",
                          "a10/x.txt", "a2/y.txt", "a2/sub/z.txt", "__MACOSX/junk.txt", "proj.logicx/data.txt",
                          "鍵/hidden.txt", "b/2.wav.sonaro-ab12cd34.part"})
        write_file(root + QLatin1Char('/') + u(f), "x");
    ASSERT_TRUE(QFile::link(root + u("/a2"), root + u("/link_to_a2")));
    ASSERT_TRUE(QFile::link(root + u("/2.txt"), root + u("/link_file.txt")));
    // The target is never created, which leaves a dangling link that must still be reported.
    ASSERT_TRUE(QFile::link(root + u("/gone.txt"), root + u("/broken.txt")));
    ASSERT_TRUE(QFile::link(u("/etc/hostname"), root + u("/a10/outside.txt")));
    ASSERT_TRUE(QFile::link(root + u("/a2/y.txt"), root + u("/._y.txt")));  // junk: left out unnamed
    // A named pipe with an ordinary text name: opening it for reading would wait for a writer, so
    // the walk has to skip it by file type and not by name.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + u("/pipe.txt")).constData(), 0644), 0);
}

// The expected order is natural, so 2.txt comes before 10.txt and a2 before a10, and a folder's
// own files come before its subfolders. Links follow the same walk: those in the root first, then
// a10/outside.txt.
void expect_collected(const QString& root) {
    QStringList links;
    const auto entries = zip::collect(root, &links);
    EXPECT_EQ(names_of(entries),
              (QStringList{u("2.txt"), u("10.txt"), u("a2/y.txt"), u("a2/sub/z.txt"), u("a10/x.txt"), u("b/1.wav")}));
    // An entry's name is its path relative to the root with forward slashes; joining the two must
    // give back the file's native path.
    for (const auto& e : entries) EXPECT_EQ(e.path, native(root + QLatin1Char('/') + e.name));
    // Links are never packed, wherever they lead, and each is named.
    EXPECT_EQ(links, (QStringList{native(root + u("/broken.txt")), native(root + u("/link_file.txt")),
                                  native(root + u("/link_to_a2")), native(root + u("/a10/outside.txt"))}));
}

}  // namespace

// Order, junk, links left out and named, things that are not files, outputs
// in progress, and a folder that cannot be listed.
TEST(PackageCollect, Tree) {
    // This has to come before any setup: the child runs the same test and must examine the
    // parent's tree, not build another one.
    if (const QString given = arg_value(QString::fromLatin1(COLLECT_FLAG)); !given.isEmpty()) {
        expect_collected(given);  // the unprivileged re-run started below
        return;
    }
    QTemporaryDir tmp;
    const QString root = tmp.path() + u("/販売用");
    make_collect_tree(root);
    if (HasFatalFailure()) return;
    const QByteArray locked = QFile::encodeName(root + u("/鍵"));
    ASSERT_EQ(::chmod(locked.constData(), 0), 0);
    // Reopens the folder on every way out, including a failed assertion. It is declared after tmp
    // and so destroyed first, which lets the temporary directory list and delete the folder's
    // contents.
    struct Unlock {
        QByteArray path;
        ~Unlock() { ::chmod(path.constData(), 0755); }
    } unlock{locked};

    // Permission bits do not stop root, so mode 0 makes the folder unreadable only for an ordinary
    // user. That user can run the check directly.
    if (::geteuid() != 0) {
        expect_collected(root);
    } else {
        // Root lists any folder, so the walk runs again as nobody, in a copy
        // of this program that nobody can reach.
        ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
        const QString self = tmp.path() + u("/test_copy");
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), self));
        ASSERT_EQ(::chmod(QFile::encodeName(self).constData(), 0755), 0);
        QProcess child;
        // Both output streams are merged so that the failure messages below show everything the
        // child printed.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                     self, QStringLiteral("--gtest_filter=PackageCollect.Tree"), QString::fromLatin1(COLLECT_FLAG) + root});
        ASSERT_TRUE(child.waitForStarted(10000)) << "setpriv is needed to test an unreadable folder as root";
        // If the time runs out, the assertion returns and the QProcess destructor kills the child
        // before the folder is unlocked.
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // A zero exit code alone is not enough, because a filter that matches no test also
        // succeeds. The text proves that one test really ran.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
    }
}
#endif  // _WIN32

// ---- planning -----------------------------------------------------------

TEST(PackagePlan, Cases) {
    QTemporaryDir tmp;
    const QString sales = tmp.path() + u("/out/販売用");
    const QString work = tmp.path() + u("/作品");
    // Each file holds one byte, which makes the total size checked at the end equal to the number
    // of packed entries.
    for (const char* f : {"README.txt", "wav/10.wav", "wav/2.wav", "mp3/01.mp3", "Thumbs.db"})
        write_file(sales + QLatin1Char('/') + u(f), "x");
    const QString junk_only = tmp.path() + u("/junk_only");
    for (const char* f : {"Thumbs.db", "desktop.ini", "__MACOSX/x.wav"}) write_file(junk_only + QLatin1Char('/') + u(f), "x");
    for (const char* f : {"cover.jpg", "readme.txt", "テキスト/あとがき.txt"}) write_file(work + QLatin1Char('/') + u(f), "x");
    // Name clashes ignore case and are settled per archive. readme.txt yields to README.txt where
    // the two meet, but in a split plan it still goes into the mp3 and wav archives, which have no
    // such file.
    const std::vector<zip::Extra> extras = {
        {native(work + u("/cover.jpg")), u("cover.jpg"), work},
        {native(work + u("/readme.txt")), u("readme.txt"), work},  // loses to the sales README.txt
        {native(work + u("/テキスト/あとがき.txt")), u("テキスト/あとがき.txt"), work},
        {native(work + u("/gone.png")), u("gone.png"), work},  // no longer there
    };
    const QStringList work_before = tree_snapshot(work);

    // The cleaned base name serves as both the archive name and its top folder, so the colon
    // becomes an underscore in both. A base with nothing usable left, such as " ._. ", falls back
    // to 作品.
    const struct {
        const char* label;
        QString folder;
        QString base;
        // When split, each top folder becomes an archive and its name moves out of the entry path:
        // mp3/01.mp3 becomes 作品_mp3/01.mp3. Extras are repeated in every archive but do not create
        // one by themselves, so a folder with only junk gives an empty plan.
        bool split;
        QStringList expected;
    } cases[] = {
        {"one archive", sales, u("作品:完全版"), false,
         {u("作品_完全版.zip: 作品_完全版/README.txt | 作品_完全版/mp3/01.mp3 | 作品_完全版/wav/2.wav | "
            "作品_完全版/wav/10.wav | 作品_完全版/cover.jpg | 作品_完全版/テキスト/あとがき.txt")}},
        {"split: loose files first, then top folders in natural order", sales, u("作品"), true,
         {u("作品.zip: 作品/README.txt | 作品/cover.jpg | 作品/テキスト/あとがき.txt"),
          u("作品_mp3.zip: 作品_mp3/01.mp3 | 作品_mp3/cover.jpg | 作品_mp3/readme.txt | 作品_mp3/テキスト/あとがき.txt"),
          u("作品_wav.zip: 作品_wav/2.wav | 作品_wav/10.wav | 作品_wav/cover.jpg | 作品_wav/readme.txt | "
            "作品_wav/テキスト/あとがき.txt")}},
        {"only junk: the extras alone", junk_only, u("作品"), false,
         {u("作品.zip: 作品/cover.jpg | 作品/readme.txt | 作品/テキスト/あとがき.txt")}},
        {"only junk, split: nothing", junk_only, u("作品"), true, {}},
        {"no folder", QString(), u("作品"), false,
         {u("作品.zip: 作品/cover.jpg | 作品/readme.txt | 作品/テキスト/あとがき.txt")}},
        {"missing folder, split", tmp.path() + u("/nothing"), u("作品"), true, {}},
        {"a base name of dots, spaces and underscores", junk_only, u(" ._. "), false,
         {u("作品.zip: 作品/cover.jpg | 作品/readme.txt | 作品/テキスト/あとがき.txt")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(zip::plan(c.folder, extras, c.base, c.split)), c.expected) << c.label;

    // The entry that wins a name clash is the folder's own file.
    const auto plans = zip::plan(sales, extras, u("作品"), false);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].entries[0].path, native(sales + u("/README.txt")));
    // Four files from the folder plus cover.jpg and あとがき.txt, one byte each. The losing readme.txt
    // and the absent gone.png add nothing.
    EXPECT_EQ(zip::total_size(plans[0].entries), 6);
    EXPECT_EQ(tree_snapshot(work), work_before);
}

#ifndef _WIN32
// Where the file system allows names that one safe name covers, a split
// plan must not give two archives the same file name.
TEST(PackagePlan, SplitNamesNeverCollide) {
    QTemporaryDir tmp;
    // Both a:b and a_b clean to a_b, so the second gets _2. The folder named _ adds nothing to the
    // base and would share 作品.zip with the loose top.txt, so it becomes 作品_2. The suffix appears
    // in the top folder inside the archive as well.
    for (const char* f : {"a:b/1.txt", "a_b/2.txt", "_/3.txt", "top.txt"}) write_file(tmp.filePath(u(f)), "x");
    EXPECT_EQ(describe(zip::plan(tmp.path(), {}, u("作品"), true)),
              (QStringList{u("作品.zip: 作品/top.txt"), u("作品_2.zip: 作品_2/3.txt"), u("作品_a_b.zip: 作品_a_b/1.txt"),
                           u("作品_a_b_2.zip: 作品_a_b_2/2.txt")}));
}
#endif

#ifndef _WIN32
// A link, in the folder or among the extras, never brings a file from
// elsewhere into an archive; each is named once per plan.
TEST(PackagePlan, LinksAreLeftOutAndNamed) {
    QTemporaryDir tmp;
    const QString sales = tmp.path() + u("/販売用");
    const QString work = tmp.path() + u("/作品");
    // The target lies outside both source folders, so its content could reach an archive only by
    // following a link.
    const QString secret = tmp.path() + u("/secret.txt");
    write_file(secret, "secret");
    for (const char* f : {"1.txt", "wav/2.wav"}) write_file(sales + QLatin1Char('/') + u(f), "x");
    write_file(work + u("/readme.txt"), "r");
    ASSERT_TRUE(QFile::link(secret, sales + u("/wav/evil.wav")));
    ASSERT_TRUE(QFile::link(secret, work + u("/notes.txt")));
    const std::vector<zip::Extra> extras = {{native(work + u("/readme.txt")), u("readme.txt"), work},
                                                {native(work + u("/notes.txt")), u("notes.txt"), work}};
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split);
        // A fresh list for each mode keeps links reported by one plan from counting for the other.
        QStringList links;
        const auto plans = zip::plan(sales, extras, u("作品"), split, &links);
        const QStringList expected =
            split ? QStringList{u("作品.zip: 作品/1.txt | 作品/readme.txt"),
                                u("作品_wav.zip: 作品_wav/2.wav | 作品_wav/readme.txt")}
                  : QStringList{u("作品.zip: 作品/1.txt | 作品/wav/2.wav | 作品/readme.txt")};
        EXPECT_EQ(describe(plans), expected);
        // A link in the folder is reported by its full native path, an extra by its name in the
        // archive. In the split plan notes.txt is a candidate for two archives and still appears
        // once.
        EXPECT_EQ(links, (QStringList{native(sales + u("/wav/evil.wav")), u("notes.txt")}));
    }
}
#endif

// ---- writing ------------------------------------------------------------

TEST(PackageWrite, IndependentReadersSeeNamesMethodsFlagsDatesAndBytes) {
    QTemporaryDir tmp;
    const QString sales = tmp.path() + u("/販売用");
    const QString work = tmp.path() + u("/作品");
    const QString out = tmp.path() + u("/出力");
    // The output folder must exist first, since writing does not create it.
    QDir().mkpath(out);
    test::write_wav(sales + u("/01 はじまり.wav"), 44100, 2, 44100, test::sine(0.5, 440, 44100));
    write_file(sales + u("/SONG.MP3"), bytes(300000, 1));
    write_file(sales + u("/cover.jpg"), bytes(5000, 2));
    write_file(sales + u("/booklet.pdf"), bytes(5000, 3));
    write_file(sales + u("/bonus.zip"), bytes(5000, 4));
    // These 20000 equal bytes and the 12000 bytes of repeated lines in readme.txt are what
    // deflating can shrink; the size check further down relies on them.
    write_file(sales + u("/art.psd"), QByteArray(20000, 'p'));
    write_file(sales + u("/readme.txt"), QByteArray("line\r\n").repeated(2000));
    write_file(sales + u("/old.txt"), "1970");
    write_file(sales + u("/future.txt"), "2200");
    write_file(sales + u("/サブ/トラック.flac"), bytes(70000, 5));
    write_file(work + u("/あとがき.txt"), u("ありがとうございました").toUtf8());
    // Times are set after all the content is written. Zip dates run from 1980 to 2107 in
    // two-second steps, so 1970 and 2200 are clamped to the ends of that range and 23:59:59 is
    // stored as 23:59:58.
    set_mtime(sales + u("/readme.txt"), QDateTime(QDate(2023, 4, 5), QTime(6, 7, 8)));
    set_mtime(sales + u("/old.txt"), QDateTime(QDate(1970, 6, 1), QTime(12, 0, 0)));
    set_mtime(sales + u("/future.txt"), QDateTime(QDate(2200, 1, 1), QTime(0, 0, 0)));
    set_mtime(sales + u("/SONG.MP3"), QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)));
    const QStringList sales_before = tree_snapshot(sales);
    const QStringList work_before = tree_snapshot(work);

    const auto plans = zip::plan(sales, {{native(work + u("/あとがき.txt")), u("あとがき.txt"), work}}, u("作品"));
    ASSERT_EQ(plans.size(), 1u);
    const QString zip = out + QLatin1Char('/') + plans[0].file_name;
    std::vector<std::pair<double, QString>> reports;
    // The local variable zip does not get in the way of the namespace, because a name before :: is
    // looked up only among namespaces and types. The null pointer means the write cannot be
    // cancelled.
    const qint64 size = zip::write(zip, files::Replace::Allowed, plans[0].entries, nullptr,
                                       [&](double r, const QString& name) { reports.emplace_back(r, name); });
    EXPECT_EQ(size, QFileInfo(zip).size());
    EXPECT_TRUE(part_files(out).isEmpty());
    expect_unzip_ok(zip);

    // Rows follow the planned order, with the extra last, because they are matched by index with
    // both the entries read back and the plan.
    const struct {
        const char* name;
        int method;  // 0 stored, 8 deflated
        const char* date;  // empty: the file's own time is not fixed here
    } expected[] = {
        {"作品/01 はじまり.wav", 0, ""},
        {"作品/art.psd", 8, ""},
        {"作品/bonus.zip", 0, ""},
        {"作品/booklet.pdf", 0, ""},
        {"作品/cover.jpg", 0, ""},
        {"作品/future.txt", 8, "2107-12-31 23:59:58"},
        {"作品/old.txt", 8, "1980-01-01 00:00:00"},
        {"作品/readme.txt", 8, "2023-04-05 06:07:08"},
        {"作品/SONG.MP3", 0, "2024-12-31 23:59:58"},
        {"作品/サブ/トラック.flac", 0, ""},
        {"作品/あとがき.txt", 8, ""},
    };
    const auto seen = read_back(zip);
    // These two checks must stop the test on a mismatch, as the loop indexes all three lists with
    // the same counter.
    ASSERT_EQ(seen.size(), std::size(expected));
    ASSERT_EQ(plans[0].entries.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        const QString name = u(expected[i].name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(seen[i].name, name);
        EXPECT_EQ(seen[i].method, expected[i].method);
        // The UTF-8 flag is expected exactly when a name has a character outside ASCII. Every name
        // here starts with 作品/, so each entry must carry it.
        bool ascii = true;
        for (QChar c : name) ascii = ascii && c.unicode() < 0x80;
        EXPECT_EQ(seen[i].utf8, !ascii);
        if (*expected[i].date) {
            EXPECT_EQ(seen[i].date, u(expected[i].date));
        }
        // The digest is compared with the source file named in the plan, which ties each archive
        // entry to the right input and not just to some valid content.
        EXPECT_EQ(seen[i].sha1, sha1_of_file(plans[0].entries[i].path));
        EXPECT_EQ(seen[i].size, QFileInfo(plans[0].entries[i].path).size());
    }
    // The deflated text really shrank.
    EXPECT_LT(size, zip::total_size(plans[0].entries) - 20000);

    // Progress: one report per entry here, weighted by bytes, ending at 1.
    ASSERT_EQ(reports.size(), plans[0].entries.size());
    qint64 done = 0;
    const double total = static_cast<double>(zip::total_size(plans[0].entries));
    for (size_t i = 0; i < reports.size(); ++i) {
        // The running sum includes the entry being reported, so a report describes the state after
        // that entry. With sizes of 100 and 300 bytes the ratios would be 0.25 and then 1.0.
        done += QFileInfo(plans[0].entries[i].path).size();
        EXPECT_DOUBLE_EQ(reports[i].first, static_cast<double>(done) / total);
        EXPECT_EQ(reports[i].second, plans[0].entries[i].name);
    }
    EXPECT_DOUBLE_EQ(reports.back().first, 1.0);

    EXPECT_EQ(tree_snapshot(sales), sales_before);
    EXPECT_EQ(tree_snapshot(work), work_before);
}

namespace {

// Writes the plans one after another into `out`, as the zip task does; the
// error of the archive that failed, if any, goes to the caller.
void write_all(const std::vector<zip::ArchivePlan>& plans, const QString& out, const CancelEvent* cancel,
               const std::function<void(size_t, double, const QString&)>& progress) {
    // An exception from one archive ends the loop: archives already written stay, and later ones
    // are not started. The index tells the callback which archive a ratio belongs to, since each
    // archive counts from zero again.
    for (size_t i = 0; i < plans.size(); ++i)
        zip::write(out + QLatin1Char('/') + plans[i].file_name, files::Replace::Allowed, plans[i].entries, cancel,
                       [&](double r, const QString& name) { progress(i, r, name); });
}

}  // namespace

TEST(PackageWrite, CancelInSecondArchiveKeepsFirstAndOldArchive) {
    QTemporaryDir tmp;
    const QString sales = tmp.path() + u("/販売用");
    const QString out = tmp.path() + u("/出力");
    write_file(sales + u("/a/1.wav"), bytes(100000, 1));
    // 100 MiB without the disk space to match. A small file is reported only when finished, which
    // would be too late to show a cancel in the middle.
    make_sparse(sales + u("/b/1.wav"), 100LL << 20);  // large enough to report within the file
    write_file(sales + u("/b/2.wav"), bytes(1000, 2));
    // Has the name the second archive will use, so the write meets an existing file that it may
    // replace.
    write_file(out + u("/作品_b.zip"), "an archive from an earlier run");
    if (HasFatalFailure()) return;
    const QStringList before = tree_snapshot(sales);

    const auto plans = zip::plan(sales, {}, u("作品"), true);
    // The callback below picks the second archive by index, so the order of the plans must be
    // certain first.
    ASSERT_EQ(describe(plans), (QStringList{u("作品_a.zip: 作品_a/1.wav"), u("作品_b.zip: 作品_b/1.wav | 作品_b/2.wav")}));
    CancelEvent cancel;
    QStringList second_reports;
    EXPECT_THROW(write_all(plans, out, &cancel,
                           [&](size_t i, double r, const QString& name) {
                               // Reports from the first archive are ignored so that it completes.
                               // The first report from the second one sets the cancel while most
                               // of the large file is still unread.
                               if (i == 1) {
                                   second_reports << name;
                                   EXPECT_LT(r, 1.0);
                                   cancel.set();
                               }
                           }),
                 Cancelled);
    // The cancel took hold inside the large file, not after it.
    EXPECT_EQ(second_reports, QStringList{u("作品_b/1.wav")});
    // The exact list also shows that no partial file is left beside the archives.
    EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{u("作品_a.zip"), u("作品_b.zip")}));
    expect_unzip_ok(out + u("/作品_a.zip"));
    QFile old(out + u("/作品_b.zip"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The earlier archive must survive byte for byte, although replacing it was allowed: an
    // unfinished write may not touch its destination.
    EXPECT_EQ(old.readAll(), QByteArray("an archive from an earlier run"));
    EXPECT_EQ(tree_snapshot(sales), before);
}

TEST(PackageWrite, FailuresLeaveNoPartialFileAndTheOldArchive) {
    QTemporaryDir tmp;
    const QString sales = tmp.path() + u("/販売用");
    const QString out = tmp.path() + u("/出力");
    write_file(sales + u("/a/1.txt"), "one");
    // This 3 MiB file comes before the one that will vanish, so the archive fails only after a
    // good deal of data has been handled.
    write_file(sales + u("/b/1.txt"), bytes(3 << 20, 1));
    write_file(sales + u("/b/2.txt"), "two");
    write_file(out + u("/作品_b.zip"), "an archive from an earlier run");
    const auto plans = zip::plan(sales, {}, u("作品"), true);
    ASSERT_EQ(plans.size(), 2u);

    // A file that vanished after planning fails its own archive only.
    ASSERT_TRUE(QFile::remove(sales + u("/b/2.txt")));
    // Taken after the removal, because the comparison at the end must cover only what writing
    // does.
    const QStringList before = tree_snapshot(sales);
    try {
        write_all(plans, out, nullptr, [](size_t, double, const QString&) {});
        ADD_FAILURE() << "no error";
    } catch (const SystemError& e) {
        // The error has to name the file that could not be read, in native form, so that a user
        // can find it.
        EXPECT_TRUE(e.message().contains(native(sales + u("/b/2.txt")))) << e.message().toStdString();
    }
    EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{u("作品_a.zip"), u("作品_b.zip")}));
    expect_unzip_ok(out + u("/作品_a.zip"));
    QFile old(out + u("/作品_b.zip"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("an archive from an earlier run"));
    EXPECT_EQ(tree_snapshot(sales), before);

    // An output folder that does not exist: nothing is made anywhere.
    const QString missing = tmp.path() + u("/no/such/folder");
    // The first plan's source file still exists, so the output folder is the only possible cause
    // of this error.
    EXPECT_THROW(zip::write(missing + u("/x.zip"), files::Replace::Allowed, plans[0].entries), SystemError);
    // Checks the topmost missing folder, which would exist if even part of the path had been
    // created.
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + u("/no")));
}
