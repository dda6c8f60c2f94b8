// The one writer of outputs: what it refuses, what it keeps, what it
// cleans up, and what it makes of a full disk or a file swapped under it.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "files/output_file.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace sonaro;
using namespace sonaro::test;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// A file that cannot be opened comes back as a marker text instead of an empty array, so a missing
// target cannot pass for one with empty content and the failed comparison shows the reason.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Hidden and System widen the listing: without System, QDir leaves out links whose target is
// missing, and a leftover of that kind would go unnoticed. An empty list means that the folder
// holds no name the writer recognises as its own.
QStringList temp_files(const QString& dir) {
    QStringList out;
    for (const QString& n : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (files::is_temp_name(n)) out << n;
    return out;
}

}  // namespace

TEST(OutputFile, CommitReplacesAndAnUncommittedFileLeavesTheTargetAsItWas) {
    QTemporaryDir tmp;
    const QString target = tmp.filePath(s("検査レポート.html"));
    write_file(target, "old");
    {
        // The block exists for its end: the destructor runs there without a commit, and the two
        // checks after it look at what that left behind.
        files::OutputFile out(target, files::Replace::Allowed);
        EXPECT_TRUE(out.replaces());
        EXPECT_TRUE(files::is_temp_name(QFileInfo(out.temp_path()).fileName())) << out.temp_path().toStdString();
        // The temporary file has to lie in the target's own folder. The leftover checks in these
        // tests list just that folder, so a file made elsewhere would escape them.
        EXPECT_EQ(QFileInfo(out.temp_path()).absolutePath(), tmp.path());
        out.write(QByteArray("half"));
    }
    EXPECT_EQ(read_all(target), QByteArray("old"));
    EXPECT_EQ(temp_files(tmp.path()), QStringList());

    files::OutputFile out(target, files::Replace::Allowed);
    out.write(QByteArray("new"));
    EXPECT_EQ(out.size(), 3);
    out.commit();
    EXPECT_EQ(read_all(target), QByteArray("new"));
    // `out` is still alive here, so the temporary name must have gone through commit() itself and
    // not through the destructor. Hidden entries are listed too, which leaves room for the target
    // and nothing else.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{s("検査レポート.html")});
}

// Only a target the plan listed may be replaced; a file that takes the
// name later, before the file is made or while it is written, is kept.
TEST(OutputFile, AFileThatAppearsAtTheTargetIsReplacedOnlyWhenThePlanSaidSo) {
    // BeforeTheFile puts the foreign file in place before the constructor runs; WhileWriting puts
    // it there after the write but before commit().
    enum class When { BeforeTheFile, WhileWriting };
    const struct {
        files::Replace replace;
        When when;
        bool replaced;
    } cases[] = {
        {files::Replace::Never, When::BeforeTheFile, false},
        {files::Replace::Never, When::WhileWriting, false},
        {files::Replace::Allowed, When::BeforeTheFile, true},
        {files::Replace::Allowed, When::WhileWriting, true},
    };
    for (const auto& c : cases) {
        // The trace number packs both choices: the last digit is 0 for BeforeTheFile and 1 for
        // WhileWriting, and the part above it is the numeric value of `replace`.
        SCOPED_TRACE(int(c.replace) * 10 + int(c.when));
        QTemporaryDir tmp;
        const QString target = tmp.filePath(s("06.wav"));
        // Construction, writing and commit share one lambda because the refusal may come from the
        // constructor or from commit(), and the caller accepts either. When it throws, unwinding
        // destroys `out`, so the later look for temporary files sees the state after cleanup.
        const auto attempt = [&] {
            if (c.when == When::BeforeTheFile) write_file(target, "my own file");
            files::OutputFile out(target, c.replace);
            out.write(QByteArray("export"));
            if (c.when == When::WhileWriting) write_file(target, "my own file");
            out.commit();
        };
        if (c.replaced) {
            attempt();
            EXPECT_EQ(read_all(target), QByteArray("export"));
        } else {
            try {
                attempt();
                ADD_FAILURE() << "replaced";
            } catch (const SystemError& e) {
                // Both moments must give the same message, so the user reads one explanation
                // whichever step noticed the file.
                EXPECT_EQ(e.message(), files::appeared_message(target));
            }
            EXPECT_EQ(read_all(target), QByteArray("my own file"));
        }
        EXPECT_EQ(temp_files(tmp.path()), QStringList());
    }

    // What the plan saw is what it may replace, however the path is written.
    QTemporaryDir tmp;
    write_file(tmp.filePath(s("a.mp3")), "old");
    // Just a.mp3 exists when the set is built, so b.mp3 is asked about but not recorded as
    // replaceable.
    const files::Replaceable r =
        files::Replaceable::existing_among({tmp.filePath(s("a.mp3")), tmp.filePath(s("b.mp3"))});
    EXPECT_EQ(r.at(tmp.filePath(s("a.mp3"))), files::Replace::Allowed);
    // No folder x exists, so the lookup has to resolve "." and ".." in the path text; asking the
    // system to follow this path would fail on Linux.
    EXPECT_EQ(r.at(tmp.path() + s("/./x/../a.mp3")), files::Replace::Allowed);
    EXPECT_EQ(r.at(tmp.filePath(s("b.mp3"))), files::Replace::Never);
    // An empty set permits nothing: a caller that never recorded the existing files gets Never,
    // the answer that keeps them.
    EXPECT_EQ(files::Replaceable{}.at(tmp.filePath(s("a.mp3"))), files::Replace::Never);
}

TEST(OutputFile, NamesOfAnyLengthGetATemporaryNameThatFits) {
    QTemporaryDir tmp;
    // 80 three-byte characters: 240 bytes, near the limit of a file name.
    const QString name = QString(80, QChar(0x97F3)) + s(".mp3");
    files::OutputFile out(tmp.filePath(name), files::Replace::Allowed);
    // Nothing was written, and commit() still has to publish the file under its full name.
    out.commit();
    EXPECT_TRUE(QFileInfo(tmp.filePath(name)).isFile());
}

#ifndef _WIN32
TEST(OutputFile, TargetsThatAreNoFileOfTheirOwnAreRefusedUntouched) {
    QTemporaryDir tmp;
    const QString victim = tmp.filePath(s("work/readme.txt"));
    write_file(victim, "original");
    const QString link = tmp.filePath(s("link.html"));
    ASSERT_TRUE(QFile::link(victim, link));
    const QString dangling = tmp.filePath(s("dangling.html"));
    // "nowhere" is never created. A check that follows links would take this target for a free
    // name, so the link itself has to be examined.
    ASSERT_TRUE(QFile::link(tmp.filePath(s("nowhere")), dangling));
    const QString fifo = tmp.filePath(s("fifo.html"));
    // Opening a FIFO for writing normally blocks until a reader appears, so the kind of file must
    // be found out before such an open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString folder = tmp.filePath(s("folder.html"));
    write_file(folder + s("/inside.txt"), "keep");
    // The snapshot is compared after the loop, so a refusal that removed, replaced or added
    // something in the tree shows up even though the exception was right.
    const QStringList before = tree_snapshot(tmp.path());

    const struct {
        QString target;
        const char* says;
    } cases[] = {{link, "リンク"},
                 {dangling, "リンク"},
                 {fifo, "ふつうのファイルではありません"},
                 {folder, "フォルダ"},
                 {s("/dev/null"), "ふつうのファイルではありません"}};
    for (const auto& c : cases) {
        try {
            // Construction alone has to refuse, before a write or commit. Replacing is allowed
            // here, so the refusal must come from the kind of target and not from the rule about
            // existing files.
            files::OutputFile out(c.target, files::Replace::Allowed);
            ADD_FAILURE() << "accepted " << c.target.toStdString();
        } catch (const ValidationError& e) {
            EXPECT_TRUE(e.message().contains(s(c.says))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(c.target)) << e.message().toStdString();
        }
    }
    EXPECT_EQ(tree_snapshot(tmp.path()), before);
    struct stat st;
    // /dev/null lies outside the snapshot and is checked by itself: it must still be a character
    // device, not a regular file put in its place, which a run as root could do.
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(OutputFile, ATemporaryFileSwappedForALinkIsNotPublished) {
    QTemporaryDir tmp;
    const QString victim = tmp.filePath(s("work/02_main.wav"));
    write_file(victim, "master");
    const QString target = tmp.filePath(s("out.mp3"));
    write_file(target, "old");
    {
        files::OutputFile out(target, files::Replace::Allowed);
        out.write(QByteArray("new"));
        // Someone replaces the temporary file by a link into the work.
        ASSERT_TRUE(QFile::remove(out.temp_path()));
        // From here the temporary name leads to the victim, while `out` still belongs to the file
        // it created. commit() has to notice the difference, or the target would become a link
        // into the work.
        ASSERT_TRUE(QFile::link(victim, out.temp_path()));
        EXPECT_THROW(out.commit(), SystemError);
        // Neither the link's target nor the link is written through.
        QFile::remove(out.temp_path());
    }
    // Read after the block, so the destructor has run as well and must have left both files alone.
    EXPECT_EQ(read_all(victim), QByteArray("master"));
    EXPECT_EQ(read_all(target), QByteArray("old"));
}

TEST(OutputFile, TheToolPathNamesExactlyTheFileMadeEvenAfterASwap) {
    QTemporaryDir tmp;
    const QString victim = tmp.filePath(s("work/cover.jpg"));
    write_file(victim, "cover");
    files::OutputFile out(tmp.filePath(s("a.zip")), files::Replace::Allowed);
    const QString temp = out.temp_path();
    ASSERT_TRUE(QFile::remove(temp));
    ASSERT_TRUE(QFile::link(victim, temp));
    // A tool writing through the path it was given reaches our file, not the link.
    QProcess sh;
    sh.setProgram(s("/bin/sh"));
    // With sh -c the argument after the script becomes $0, so the path reaches the shell without
    // being pasted into the script text and needs no escaping.
    sh.setArguments({s("-c"), s("printf tool > \"$0\""), out.tool_path()});
    const int fd = out.tool_fd();
    // The modifier runs in the child between fork and exec. Setting the descriptor flags to 0
    // clears close-on-exec, so the descriptor stays open in the shell; the parent's own flags do
    // not change.
    sh.setChildProcessModifier([fd] { ::fcntl(fd, F_SETFD, 0); });
    sh.start();
    ASSERT_TRUE(sh.waitForFinished(10000));
    EXPECT_EQ(sh.exitCode(), 0);
    EXPECT_EQ(read_all(victim), QByteArray("cover"));
    // 4 is the length of "tool". The temporary name now leads to "cover", 5 bytes, so a size
    // looked up through that name would give the wrong number.
    EXPECT_EQ(out.size(), 4);
    QFile::remove(temp);
}

TEST(OutputFile, LeftoversOfKilledRunsGoButNotFilesInProgress) {
    QTemporaryDir tmp;
    const QString stale = tmp.filePath(s("01_体験版.mp3.sonaro-ab12cd34.part"));
    write_file(stale, "left by a killed run");
    // The temporary pattern stands in the middle of this name, which ends in .txt; matching must
    // cover the end of the name too.
    const QString lookalike = tmp.filePath(s("notes.sonaro-ab12cd34.part.txt"));
    write_file(lookalike, "the user's");
    const QString victim = tmp.filePath(s("victim.txt"));
    write_file(victim, "v");
    // The name fits the pattern but is a link. The sweep must neither remove it nor touch the file
    // behind it.
    const QString linked = tmp.filePath(s("x.sonaro-zzzzzzzz.part"));
    ASSERT_TRUE(QFile::link(victim, linked));

    // `running` stays open while `next` is constructed, so its temporary file has a holder at the
    // time of the second sweep, unlike the stale one.
    files::OutputFile running(tmp.filePath(s("02.mp3")), files::Replace::Allowed);
    // The next output into the folder clears what nobody holds.
    files::OutputFile next(tmp.filePath(s("03.mp3")), files::Replace::Allowed);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(running.temp_path()));
    EXPECT_TRUE(QFileInfo::exists(lookalike));
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    EXPECT_EQ(read_all(victim), QByteArray("v"));
}

// Outputs made side by side in one folder: each one's sweep for leftovers
// meets the others' files the moment they are created, and must take none
// of them for a leftover.
TEST(OutputFile, OutputsMadeAtOnceInOneFolderKeepTheirFiles) {
    QTemporaryDir tmp;
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 300;
    std::atomic<int> lost{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < ROUNDS; ++r) {
                // Thread and round make each target unique, as in 3-17.wav, so no two outputs
                // compete for one name and a lost file can be blamed on a sweep. None is
                // committed: each is dropped at the end of its round, 2400 in all.
                files::OutputFile f(tmp.filePath(QStringLiteral("%1-%2.wav").arg(t).arg(r)), files::Replace::Allowed);
                if (!f.intact()) ++lost;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(lost.load(), 0);
    // After the joins all outputs have been destroyed, so their destructors must have cleared the
    // folder.
    EXPECT_EQ(temp_files(tmp.path()), QStringList());
}

// A full file system: tmpfs as root, else the test fails rather than pass
// without having tried.
TEST(OutputFile, AFullDiskIsNamedAndKeepsTheTarget) {
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(s("small"));
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=64k"), 0)
        << "a small tmpfs is needed to test a full disk (run as root)";
    // Declared after `tmp` and so destroyed before it: the file system is unmounted before
    // QTemporaryDir removes the folder, also when an assertion returns early.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount(path.constData()); }
    } unmount{QFile::encodeName(dir)};
    const QString target = dir + s("/r.html");
    write_file(target, "old report");
    {
        files::OutputFile out(target, files::Replace::Allowed);
        try {
            // 256 KiB is four times the disk. The error may surface in write() or, if data is
            // buffered, in commit(), so both stand inside the try.
            out.write(QByteArray(256 * 1024, 'x'));
            out.commit();
            ADD_FAILURE() << "256 KiB written to a 64 KiB disk";
        } catch (const SystemError& e) {
            EXPECT_EQ(e.message(), files::disk_full_message(target));
        }
    }
    EXPECT_EQ(read_all(target), QByteArray("old report"));
    EXPECT_EQ(temp_files(dir), QStringList());
}
#endif

TEST(OutputFile, FoldersMadeForARunAreRemovedWhenLeftEmpty) {
    QTemporaryDir tmp;
    write_file(tmp.filePath(s("out/keep.txt")), "k");
    files::MadeFolders made;
    made.make(tmp.filePath(s("out/販売用/wav/SEあり")));
    made.make(tmp.filePath(s("out/販売用/mp3")));
    write_file(tmp.filePath(s("out/販売用/mp3/01.mp3")), "x");
    // Removal has to go from the deepest folder up: wav becomes empty only once SEあり is gone. mp3
    // stays because of the file in it, and so does its parent.
    made.remove_empty();
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(s("out/販売用/wav"))));
    EXPECT_TRUE(QFileInfo::exists(tmp.filePath(s("out/販売用/mp3/01.mp3"))));
    EXPECT_TRUE(QFileInfo::exists(tmp.filePath(s("out/keep.txt"))));
    write_file(tmp.filePath(s("a file")), "in the way");
    // The parent here is a regular file, so the folder cannot be made and make() has to throw
    // instead of going on without it.
    EXPECT_THROW(made.make(tmp.filePath(s("a file/sub"))), SystemError);
}

// The first number counts files replaced, the second those kept because their new version could
// not be made. A count of zero drops its sentence, and two zeros give an empty text.
TEST(OutputFile, TallyText) {
    EXPECT_EQ(files::tally_text({}), QString());
    EXPECT_EQ(files::tally_text({2, 0}), s("前からあった 2 個を新しいものに置き換えました。"));
    EXPECT_EQ(files::tally_text({0, 1}), s("作れなかった 1 個は前のファイルをそのまま残しました。"));
}
