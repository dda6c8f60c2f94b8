// Archives cut to stay within the upload limit: which files go into which
// part, and the written parts read back by Python's zipfile and unzip, each
// no larger than the limit.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

#include "files/output_file.h"
#include "model/scan.h"
#include "out_dir.h"
#include "test_support.h"
#include "zip_prepare.h"
#include "zip_readers.h"
#include "zip_set.h"

using namespace sonaro;
using sonaro::test::noise;
using sonaro::test::tree_snapshot;
using sonaro::test::write_file;

namespace {

// Builds small work folders, plans and writes their zip archives and reads these back, to pin down
// how an upload limit cuts a set of files into parts. The first test runs a table of cases through
// prepare_zip and then write_zips, comparing the planned names first and the written files after.
// A map from entry name to source path, filled while the files are made, lets each entry read back
// be checked by SHA-1 against the file it came from. The second test sets the size estimate,
// archive_bound, against what zip::write returns.
constexpr qint64 KB = 1024;
constexpr qint64 MB = 1024 * 1024;

// The hex digits are lowercase, as Python's hexdigest gives them in read_back, so the two hashes
// compare as plain bytes. A file that does not open is reported as a failure here, and the run
// goes on.
QByteArray sha1_of(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
}

struct File {
    // UTF-8 path below the sales or trial folder; a slash in it makes a subfolder.
    const char* rel;
    qint64 size;
};

struct Archive {
    const char* name;
    // Full entry names, top folder included. The order is compared too, so a part holding the
    // right files in the wrong order fails.
    QStringList entries;  // in order
    // True for a part that stands in the plan under its name but must end as a failure with no
    // file written.
    bool unfit = false;
};

// 作品A/ holds one audio file and readme.txt, the one extra; its output
// folder the sales files (and a trial folder) of the case.
TEST(ZipSplit, ArchivesStayWithinTheLimitFilesWholeFoldersTogether) {
    const QString readme = QStringLiteral("作品A/readme.txt");
    // Puts the archive's top folder before each name. An archive split off by folder has a top of
    // its own: 01.mp3 under 作品A_mp3 becomes 作品A_mp3/01.mp3.
    auto names = [](std::initializer_list<const char*> rels, const QString& top = QStringLiteral("作品A")) {
        QStringList out;
        for (const char* r : rels) out << top + QLatin1Char('/') + QString::fromUtf8(r);
        return out;
    };
    // Most sizes are chosen against 1 MB = 1,048,576 bytes: three files of 300 KB make 921,600
    // bytes and fit with their headers, a fourth makes 1,228,800 and does not. In the two cases
    // just under the limit, the three files and the 7 bytes of readme.txt sum to 1,048,074, which
    // leaves 502 bytes for the headers of four entries; the last file must therefore move to a
    // second part.
    const struct {
        const char* what;
        std::vector<File> sales;
        std::vector<File> trial;
        // 0 stands for no limit, and the size check on the written files is then skipped.
        std::int64_t limit_mb;
        bool split;
        // In the order of the plan, sales before trial. This is not always the order by name:
        // 作品A_wav_1_2.zip is expected before 作品A_wav_1.zip.
        std::vector<Archive> want;
    } cases[] = {
        {"within the limit: one archive of the usual name",
         {{"01.wav", 300 * KB}, {"02.wav", 300 * KB}}, {}, 1, false,
         {{"作品A.zip", names({"01.wav", "02.wav", "readme.txt"})}}},
        {"two archives",
         {{"01.wav", 300 * KB}, {"02.wav", 300 * KB}, {"03.wav", 300 * KB}, {"04.wav", 300 * KB}}, {}, 1, false,
         {{"作品A_1.zip", names({"01.wav", "02.wav", "03.wav"})}, {"作品A_2.zip", names({"04.wav", "readme.txt"})}}},
        {"three archives, in natural order",
         {{"1.flac", 300 * KB}, {"2.flac", 300 * KB}, {"3.flac", 300 * KB}, {"4.flac", 300 * KB},
          {"5.flac", 300 * KB}, {"6.flac", 300 * KB}, {"10.flac", 300 * KB}},
         {}, 1, false,
         {{"作品A_1.zip", names({"1.flac", "2.flac", "3.flac"})},
          {"作品A_2.zip", names({"4.flac", "5.flac", "6.flac"})},
          {"作品A_3.zip", names({"10.flac", "readme.txt"})}}},
        {"no limit: one archive however large",
         {{"01.wav", 300 * KB}, {"02.wav", 300 * KB}, {"03.wav", 300 * KB}, {"04.wav", 300 * KB}}, {}, 0, false,
         {{"作品A.zip", names({"01.wav", "02.wav", "03.wav", "04.wav", "readme.txt"})}}},
        // a would leave room for b/01, but b goes whole into the next part.
        {"a folder that fits into a part of its own is not cut",
         {{"a/01.wav", 300 * KB}, {"a/02.wav", 300 * KB}, {"b/01.wav", 300 * KB}, {"b/02.wav", 300 * KB},
          {"c/01.wav", 300 * KB}},
         {}, 1, false,
         {{"作品A_1.zip", names({"a/01.wav", "a/02.wav"})},
          {"作品A_2.zip", names({"b/01.wav", "b/02.wav", "c/01.wav", "readme.txt"})}}},
        {"a folder too big for one part spreads, its subfolders kept together",
         {{"big/01.wav", 300 * KB}, {"big/x/01.wav", 300 * KB}, {"big/x/02.wav", 300 * KB},
          {"big/y/01.wav", 300 * KB}, {"big/y/02.wav", 300 * KB}},
         {}, 1, false,
         {{"作品A_1.zip", names({"big/01.wav", "big/x/01.wav", "big/x/02.wav"})},
          {"作品A_2.zip", names({"big/y/01.wav", "big/y/02.wav", "readme.txt"})}}},
        {"a file alone over the limit fails its part; the others are written",
         {{"01.wav", 300 * KB}, {"02.wav", 1100 * KB}, {"03.wav", 300 * KB}}, {}, 1, false,
         {{"作品A_1.zip", names({"01.wav"})},
          {"作品A_2.zip", names({"02.wav"}), true},
          {"作品A_3.zip", names({"03.wav", "readme.txt"})}}},
        // The sum of the sizes is within the limit; with the headers and
        // deflate's few bytes for data it cannot shrink, it is not.
        {"deflated noise just under the limit",
         {{"x1.bin", 349000}, {"x2.bin", 349000}, {"x3.bin", 350076 - 9}}, {}, 1, false,
         {{"作品A_1.zip", names({"x1.bin", "x2.bin"})}, {"作品A_2.zip", names({"x3.bin", "readme.txt"})}}},
        {"stored files just under the limit",
         {{"01.wav", 349000}, {"02.wav", 349000}, {"03.wav", 350076 - 9}}, {}, 1, false,
         {{"作品A_1.zip", names({"01.wav", "02.wav"})}, {"作品A_2.zip", names({"03.wav", "readme.txt"})}}},
        {"split by folder, then the one over the limit by size",
         {{"mp3/01.mp3", 300 * KB}, {"wav/01.wav", 300 * KB}, {"wav/02.wav", 300 * KB}, {"wav/03.wav", 300 * KB},
          {"wav/04.wav", 300 * KB}},
         {}, 1, true,
         {{"作品A_mp3.zip", names({"01.mp3", "readme.txt"}, QStringLiteral("作品A_mp3"))},
          {"作品A_wav_1.zip", names({"01.wav", "02.wav", "03.wav"}, QStringLiteral("作品A_wav"))},
          {"作品A_wav_2.zip", names({"04.wav", "readme.txt"}, QStringLiteral("作品A_wav"))}}},
        {"a part's name taken by a top folder's archive",
         {{"wav/01.wav", 300 * KB}, {"wav/02.wav", 300 * KB}, {"wav/03.wav", 300 * KB}, {"wav/04.wav", 300 * KB},
          {"wav_1/01.wav", 10 * KB}},
         {}, 1, true,
         {{"作品A_wav_1_2.zip", names({"01.wav", "02.wav", "03.wav"}, QStringLiteral("作品A_wav"))},
          {"作品A_wav_2.zip", names({"04.wav", "readme.txt"}, QStringLiteral("作品A_wav"))},
          {"作品A_wav_1.zip", names({"01.wav", "readme.txt"}, QStringLiteral("作品A_wav_1"))}}},
        {"the trial keeps its name while within the limit",
         {{"01.wav", 600 * KB}, {"02.wav", 600 * KB}}, {{"01.mp3", 600 * KB}}, 1, false,
         {{"作品A_1.zip", names({"01.wav"})},
          {"作品A_2.zip", names({"02.wav", "readme.txt"})},
          {"作品A_体験版.zip", names({"01.mp3", "readme.txt"}, QStringLiteral("作品A_体験版"))}}},
        {"a trial over the limit is cut by the same rule",
         {{"01.wav", 100 * KB}}, {{"01.mp3", 600 * KB}, {"02.mp3", 600 * KB}}, 1, false,
         {{"作品A.zip", names({"01.wav", "readme.txt"})},
          {"作品A_体験版_1.zip", names({"01.mp3"}, QStringLiteral("作品A_体験版"))},
          {"作品A_体験版_2.zip", names({"02.mp3", "readme.txt"}, QStringLiteral("作品A_体験版"))}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString work_dir = tmp.filePath(QStringLiteral("作品A"));
        // This audio file belongs to the work itself and is in no expected archive under its own
        // content; entries called 01.wav come from the output folder.
        write_file(work_dir + QStringLiteral("/01.wav"), QByteArray(100, 'w'));
        write_file(work_dir + QStringLiteral("/readme.txt"), "read me");
        const Work work = scan::scan(work_dir);
        const QString base = deliver::default_out_dir(work);
        // Every file, by its name in the archive.
        std::map<QString, QString> sources;
        // Has to be set before make runs, which copies this path for every other top folder.
        sources[readme] = work_dir + QStringLiteral("/readme.txt");
        // A file of the folder split by top folder lies below that folder's archive.
        const auto make = [&](const std::vector<File>& files, const QString& folder, const QString& top, bool split) {
            for (const File& f : files) {
                const QString rel = QString::fromUtf8(f.rel);
                const QString path = base + QLatin1Char('/') + folder + QLatin1Char('/') + rel;
                write_file(path, noise(f.size, path));
                // With split, the first folder of the path merges into the top: wav/01.wav becomes
                // 作品A_wav/01.wav, while without it the name is 作品A/wav/01.wav.
                const QString name = split ? top + QLatin1Char('_') + rel : top + QLatin1Char('/') + rel;
                sources[name] = path;
                // Each top folder has its own readme.txt entry, all from the one source file.
                // section takes what stands before the first slash, such as 作品A_wav.
                sources[name.section(QLatin1Char('/'), 0, 0) + QStringLiteral("/readme.txt")] = sources[readme];
            }
        };
        make(c.sales, QStringLiteral("販売用"), QStringLiteral("作品A"), c.split);
        // The trial is never split by top folder, even in a case that splits the sales files.
        make(c.trial, QStringLiteral("体験版"), QStringLiteral("作品A_体験版"), false);
        // Taken after the last fixture file is written, so that a later difference can only come
        // from planning or writing. The zips go to a folder beside the work folder and do not show
        // up in it.
        const QStringList before = tree_snapshot(work_dir);

        zip::ZipChoice choice;
        choice.sales = base + QStringLiteral("/販売用");
        // Without trial files the folder was never made, so the choice keeps its default.
        if (!c.trial.empty()) choice.trial = base + QStringLiteral("/体験版");
        choice.split = c.split;
        choice.extras = zip::work_extras(work);
        choice.trial_extras = choice.extras;
        choice.limit = zip::zip_limit_bytes(c.limit_mb);
        // Asks for cutting by size. The plan is then expected to list nothing in over, even where
        // one file alone exceeds the limit; that part shows up in unfit instead.
        choice.split_size = true;
        const QString out = tmp.filePath(QStringLiteral("zips"));
        const zip::ZipPlan plan = zip::prepare_zip(work, choice, out);
        // Fatal, since the rest needs a plan. The message is only evaluated when the check fails,
        // which is when refusal holds a value to dereference.
        ASSERT_FALSE(plan.refusal) << plan.refusal->message.toStdString();
        EXPECT_TRUE(plan.over.isEmpty()) << plan.over.join(QLatin1Char(' ')).toStdString();

        QStringList want_names, want_made, want_unfit;
        for (const Archive& a : c.want) {
            // Goes into want_names whether unfit or not: the plan numbers the failing part too, so
            // 02.wav alone over the limit takes _2 and 03.wav goes on to _3.
            want_names << QString::fromUtf8(a.name);
            (a.unfit ? want_unfit : want_made) << QString::fromUtf8(a.name);
        }
        QStringList planned;
        for (const auto& a : plan.archives) planned << a.file_name;
        ASSERT_EQ(planned, want_names);
        // The part that cannot be made is neither a target nor asked about.
        EXPECT_EQ(plan.targets.size(), want_made.size());
        QStringList unfit;
        for (const zip::FailedZip& f : plan.unfit) unfit << f.name;
        EXPECT_EQ(unfit, want_unfit);

        // The whole plan is passed, unfit part included; write_zips has to report that part in
        // failed and still write the ones after it.
        const zip::ZipResult result = zip::write_zips(plan.archives, out, plan.replaceable, nullptr);
        QStringList made, failed;
        for (const zip::MadeZip& m : result.made) made << m.name;
        EXPECT_EQ(made, want_made);
        for (const zip::FailedZip& f : result.failed) {
            failed << f.name;
            for (const Archive& a : c.want) {
                if (f.name != QString::fromUtf8(a.name)) continue;
                // The message names the source file on disk, not its entry name. An unfit part
                // holds just the oversized file, so its first entry is the one to look up.
                EXPECT_EQ(f.message, QStringLiteral("「%1」は 1 つで上限（1.0 MB）を超えるため、zip に入れられません")
                                         .arg(QDir::toNativeSeparators(sources[a.entries.value(0)])));
            }
        }
        EXPECT_EQ(failed, want_unfit);
        // Nothing else in the folder: no partial file, nothing for the unfit part.
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  [&] {
                      // Sorted as a copy, because the directory listing comes by name while
                      // want_made keeps the order of the plan.
                      QStringList sorted = want_made;
                      sorted.sort();
                      return sorted;
                  }());

        for (const Archive& a : c.want) {
            if (a.unfit) continue;
            SCOPED_TRACE(a.name);
            const QString path = out + QLatin1Char('/') + QString::fromUtf8(a.name);
            if (c.limit_mb > 0) {
                EXPECT_LE(QFileInfo(path).size(), c.limit_mb * MB);
            }
            // Its fatal checks only leave the helper, so the comparison below still runs for a
            // broken archive.
            test::expect_unzip_ok(path);
            QStringList seen_names;
            for (const test::Seen& s : test::read_back(path)) {
                seen_names << s.name;
                // An entry the case never made finds no source: the map yields an empty path, and
                // sha1_of fails on opening it.
                EXPECT_EQ(s.sha1, sha1_of(sources[s.name])) << s.name.toStdString();
            }
            // Catches entries that are missing, extra or out of order, which the hash check alone
            // would let through.
            EXPECT_EQ(seen_names, a.entries);
        }
        EXPECT_EQ(tree_snapshot(work_dir), before) << "the work folder was written";
    }
}

// The estimate is an upper bound of what is written, and a close one:
// stored and deflated, empty, long and Japanese names, data that deflate
// shrinks and data it cannot.
TEST(ZipSplit, TheEstimateBoundsTheWrittenArchiveClosely) {
    QTemporaryDir tmp;
    // Writes the content below in/ and returns the entry for it, named under 作品/ in the archive.
    // The files stay until the test ends, so the entries of all cases can be made before the loop
    // starts.
    const auto entry = [&](const QString& rel, const QByteArray& content) {
        const QString path = tmp.filePath(QStringLiteral("in/") + rel);
        write_file(path, content);
        return zip::Entry{path, QStringLiteral("作品/") + rel, tmp.filePath(QStringLiteral("in")), rel};
    };
    // 12 characters of 3 bytes, five times, plus .txt make 184 bytes of UTF-8. A zip stores each
    // name twice, in the local header and in the central directory, so in the case of 200 files of
    // 100 bytes the names outweigh the contents. The file name still fits the usual 255 bytes of a
    // file system.
    const QString long_name = QStringLiteral("とても長い名前のファイル").repeated(5) + QStringLiteral(".txt");
    // Text shrinks, so its bound, the size it has before, is no close one.
    const struct {
        const char* what;
        std::vector<zip::Entry> entries;
        // False skips only the closeness check; the bound itself must hold for every case.
        bool close = true;
    } cases[] = {
        {"nothing", {}},
        {"one empty file, deflated", {entry(QStringLiteral("empty.txt"), {})}},
        {"stored noise", {entry(QStringLiteral("a.wav"), noise(200 * KB, QStringLiteral("a")))}},
        {"deflated noise", {entry(QStringLiteral("a.bin"), noise(700 * KB, QStringLiteral("b")))}},
        {"deflated text", {entry(QStringLiteral("a.txt"), QByteArray(300 * KB, 'a'))}, false},
        {"many small files with long names",
         [&] {
             std::vector<zip::Entry> many;
             for (int i = 0; i < 200; ++i)
                 many.push_back(entry(QStringLiteral("多/%1_").arg(i) + long_name, noise(100, QString::number(i))));
             return many;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        // Every case writes to the same path, so replacing the archive of the case before has to
        // be allowed.
        const qint64 written = zip::write(path, files::Replace::Allowed, c.entries);
        const qint64 bound = zip::archive_bound(c.entries);
        // The side that matters for the limit: an estimate below the real size could let a part
        // grow past it.
        EXPECT_LE(written, bound);
        // Close enough that no part is started for headers it never gets.
        if (c.close) {
            // The slack grows with the number of entries: 200 bytes for the empty archive, 400 for
            // one entry, 40,200 for the 200 small files.
            EXPECT_LE(bound - written, 200 + 200 * static_cast<qint64>(c.entries.size())) << bound << " " << written;
        }
    }
}

}  // namespace
