// The folder scan: what becomes audio, an extra or junk, in which order, and
// how links, loops, empty and unreadable folders end up in the record.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <system_error>

#include "model/scan.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace sonaro;
using sonaro::test::write_file;

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

QString native(const QString& p) { return QDir::toNativeSeparators(p); }

QStringList audio_rels(const Work& w) {
    QStringList out;
    for (const AudioFile& a : w.audio) out << a.rel;
    return out;
}

const OtherFile* other(const Work& w, const QString& rel) {
    for (const OtherFile& o : w.others)
        if (o.rel == rel) return &o;
    return nullptr;
}

}  // namespace

TEST(Junk, NamesPrefixesAndExtensions) {
    struct Case {
        const char* name;
        bool is_dir;
        bool junk;
    };
    const Case cases[] = {
        {".DS_Store", false, true},     {"Thumbs.db", false, true},      {"THUMBS.DB", false, true},
        {"desktop.ini", false, true},   {"ehthumbs.db", false, true},    {".localized", true, true},
        {"__MACOSX", true, true},       {"__macosx", false, true},       {"~$メモ.docx", false, true},
        {"._01.wav", false, true},      {"._folder", true, true},        {"mix.reapeaks", false, true},
        {"backup.rpp-bak", false, true}, {"Project.RPP", false, true},   {"take.peak", false, true},
        {"x.aup3", false, true},        {"shortcut.lnk", false, true},   {"Song.logicx", true, true},
        {"Song.logicx", false, true},   {"project.rpp", true, false},    {"backup.bak", true, false},
        {"01.WAV", false, false},       {"cover.jpg", false, false},     {"readme.txt", false, false},
        {"01.aiff", false, false},      {"01.wma", false, false},        {"SE", true, false},
        {"_intro.wav", false, false},   {"~memo.txt", false, false},     {".hidden", false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(scan::is_junk(u(c.name), c.is_dir), c.junk) << c.name << " dir=" << c.is_dir;
}

TEST(Scan, ClassifiesEntriesOfOneFolder) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + u("/作品");
    for (const char* name : {".DS_Store", "Thumbs.db", "~$メモ.docx", "._01.wav", "mix.reapeaks", "backup.rpp-bak",
                             "Song.logicx", "01.WAV", "cover.jpg", "readme.txt", "01.aiff", "01.wma", "02.Flac"})
        write_file(root + QLatin1Char('/') + u(name), "data");
    write_file(root + u("/__MACOSX/._01.wav"), "x");
    write_file(root + u("/Song2.logicx/Alternatives/000/ProjectData"), "x");

    const Work w = scan::scan(root);
    EXPECT_EQ(audio_rels(w), (QStringList{u("01.WAV"), u("02.Flac")}));
    for (const char* junk : {".DS_Store", "Thumbs.db", "~$メモ.docx", "._01.wav", "mix.reapeaks", "backup.rpp-bak", "Song.logicx"}) {
        const OtherFile* o = other(w, u(junk));
        ASSERT_NE(o, nullptr) << junk;
        EXPECT_TRUE(o->junk) << junk;
        EXPECT_FALSE(o->is_dir) << junk;
        EXPECT_EQ(o->size, 4) << junk;
    }
    for (const char* extra : {"cover.jpg", "readme.txt", "01.aiff", "01.wma"}) {
        const OtherFile* o = other(w, u(extra));
        ASSERT_NE(o, nullptr) << extra;
        EXPECT_FALSE(o->junk) << extra;
    }
    for (const char* dir : {"__MACOSX", "Song2.logicx"}) {
        const OtherFile* o = other(w, u(dir));
        ASSERT_NE(o, nullptr) << dir;
        EXPECT_TRUE(o->junk);
        EXPECT_TRUE(o->is_dir);
        EXPECT_EQ(o->size, 0);
    }
    // A junk folder is not entered, so nothing of its content is listed.
    EXPECT_EQ(w.others.size(), 13u);
    EXPECT_TRUE(w.empty_dirs.isEmpty());
    EXPECT_TRUE(w.unreadable.isEmpty());
}

TEST(Scan, OrdersAudioByFolderThenName) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + u("/w");
    for (const char* rel : {"SE/10.wav", "SE/2.wav", "10.wav", "2.wav", "1.wav", "se2/1.mp3", "SE/1.wav", "Bonus/a.wav"})
        write_file(root + QLatin1Char('/') + u(rel), "x");

    const Work w = scan::scan(root);
    EXPECT_EQ(audio_rels(w), (QStringList{u("1.wav"), u("2.wav"), u("10.wav"), u("Bonus/a.wav"), u("SE/1.wav"), u("SE/2.wav"),
                                          u("SE/10.wav"), u("se2/1.mp3")}));
    const auto dirs = w.dirs();
    ASSERT_EQ(dirs.size(), 4u);
    EXPECT_EQ(dirs[0].dir_rel, QString());
    EXPECT_EQ(dirs[1].dir_rel, u("Bonus"));
    EXPECT_EQ(dirs[2].dir_rel, u("SE"));
    EXPECT_EQ(dirs[3].dir_rel, u("se2"));
    EXPECT_EQ(w.audio[4].path, native(root + u("/SE/1.wav")));
    EXPECT_EQ(w.audio[4].dir_rel, u("SE"));
    EXPECT_EQ(w.audio[0].dir_rel, QString());
}

TEST(Scan, EmptyMissingAndFileAsWorkFolder) {
    QTemporaryDir tmp;
    const QString empty = tmp.path() + u("/空の作品");
    ASSERT_TRUE(QDir().mkpath(empty));
    const Work e = scan::scan(empty);
    EXPECT_EQ(e.path, native(empty));
    EXPECT_EQ(e.name, u("空の作品"));
    EXPECT_TRUE(e.audio.empty());
    EXPECT_TRUE(e.others.empty());
    EXPECT_TRUE(e.empty_dirs.isEmpty());  // the work folder itself is never empty
    EXPECT_TRUE(e.unreadable.isEmpty());

    const Work missing = scan::scan(tmp.path() + u("/ない"));
    EXPECT_EQ(missing.name, u("ない"));
    EXPECT_EQ(missing.unreadable, QStringList{QStringLiteral(".")});
    EXPECT_TRUE(missing.audio.empty());

    write_file(tmp.path() + u("/file.wav"), "x");
    const Work file = scan::scan(tmp.path() + u("/file.wav"));
    EXPECT_EQ(file.unreadable, QStringList{QStringLiteral(".")});
    EXPECT_TRUE(file.audio.empty());
}

TEST(Scan, EmptyFoldersAreOnlyTrulyEmptyOnes) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + u("/w");
    ASSERT_TRUE(QDir().mkpath(root + u("/outer/inner")));
    ASSERT_TRUE(QDir().mkpath(root + u("/b_empty")));
    write_file(root + u("/junk_only/Thumbs.db"), "x");
    ASSERT_TRUE(QDir().mkpath(root + u("/a/__MACOSX")));

    const Work w = scan::scan(root);
    EXPECT_EQ(w.empty_dirs, (QStringList{u("b_empty"), u("outer/inner")}));
}

TEST(Scan, RelativePathBecomesAbsolute) {
    QTemporaryDir tmp;
    write_file(tmp.path() + u("/作品/01.wav"), "x");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    const Work w = scan::scan(u("./x/../作品/"));
    QDir::setCurrent(before);
    const QString expected = native(QDir(tmp.path()).absoluteFilePath(u("作品")));
    EXPECT_EQ(w.path, expected);
    EXPECT_EQ(w.name, u("作品"));
    ASSERT_EQ(w.audio.size(), 1u);
    EXPECT_EQ(w.audio[0].path, expected + QDir::separator() + u("01.wav"));
}

TEST(Scan, FilesPastTheOldPathLengthLimitAreFound) {
    // Nested folders of a long-titled work easily pass 260 characters; such
    // files must be listed, not silently dropped.
    QTemporaryDir tmp;
    const QString root = tmp.path() + u("/長いタイトルの作品");
    QString dir = root;
    for (int i = 0; i < 6; ++i) dir += QLatin1Char('/') + QString(50, QChar(u'a' + i));
    write_file(dir + u("/01_おやすみ.wav"), "12345");
    write_file(dir + u("/sub/02.flac"), "123");
    ASSERT_GT(dir.size(), 300);

    const Work w = scan::scan(root);
    EXPECT_TRUE(w.unreadable.isEmpty());
    ASSERT_EQ(w.audio.size(), 2u);
    EXPECT_EQ(w.audio[0].path, native(dir + u("/01_おやすみ.wav")));
    EXPECT_EQ(w.audio[0].size, 5);
    EXPECT_EQ(w.audio[1].size, 3);
    EXPECT_EQ(w.audio[1].dir_rel, QString(dir + u("/sub")).mid(root.size() + 1));
}

#ifndef _WIN32

namespace {

namespace fs = std::filesystem;

fs::path fs_path(const QString& p) { return fs::path(QFile::encodeName(p).toStdString()); }

QStringList other_rels(const Work& w) {
    QStringList out;
    for (const OtherFile& o : w.others) out << o.rel;
    return out;
}

QString arg_value(const QString& prefix) {
    for (const QString& a : QCoreApplication::arguments())
        if (a.startsWith(prefix)) return a.mid(prefix.size());
    return QString();
}

const char* const TREE_FLAG = "--scan-tree=";

// A tree with a link loop, a link to a folder, an unreadable folder, zero-byte
// files, junk at every level and names in several scripts.
void make_tree(const QString& root) {
    write_file(root + u("/01.wav"), "abc");
    write_file(root + u("/2.wav"), "abcd");
    write_file(root + u("/10.wav"), "abcde");
    write_file(root + u("/silence.wav"), "");
    write_file(root + u("/empty.txt"), "");
    write_file(root + u("/cover.jpg"), "jpeg");
    write_file(root + u("/.DS_Store"), "ds");
    write_file(root + u("/Thumbs.db"), "t");
    write_file(root + u("/__MACOSX/._01.wav"), "x");
    write_file(root + u("/SEあり/01_おやすみ.wav"), "0123456789");
    write_file(root + u("/SEあり/._01_おやすみ.wav"), "x");
    write_file(root + u("/SEあり/Song.logicx/data"), "x");
    write_file(root + u("/SEあり/Ελληνικά/τραγούδι.flac"), "fl");
    write_file(root + u("/SEあり/Ελληνικά/mix.reapeaks"), "r");
    write_file(root + u("/SEあり/عربي/صوت.mp3"), "mp");
    write_file(root + u("/SEあり/عربي/~$メモ.docx"), "m");
    write_file(root + u("/鍵/secret.wav"), "s");
    write_file(root + u("/😀絵文字/🎧.opus"), "op");
    write_file(root + u("/😀絵文字/desktop.ini"), "d");
    ASSERT_TRUE(QDir().mkpath(root + u("/SEあり/空")));
    ASSERT_TRUE(QDir().mkpath(root + u("/only_empty/inner")));
    // Relative link targets, so that the link sizes below do not depend on
    // where the temporary folder is.
    std::error_code ec;
    fs::create_directory_symlink(fs_path(u("SEあり")), fs_path(root + u("/bonus")), ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::create_directory_symlink(fs_path(u("..")), fs_path(root + u("/SEあり/loop")), ec);
    ASSERT_FALSE(ec) << ec.message();
}

void expect_tree(const QString& root) {
    // Only meaningful when this process really cannot list the folder.
    std::error_code ec;
    fs::directory_iterator locked(fs_path(root + u("/鍵")), ec);
    ASSERT_TRUE(ec) << "the folder 鍵 is readable for this process";

    const Work w = scan::scan(root);
    EXPECT_EQ(w.path, root);
    EXPECT_EQ(w.name, u("作品"));
    EXPECT_EQ(audio_rels(w), (QStringList{u("01.wav"), u("2.wav"), u("10.wav"), u("silence.wav"), u("SEあり/01_おやすみ.wav"),
                                          u("SEあり/Ελληνικά/τραγούδι.flac"), u("SEあり/عربي/صوت.mp3"), u("😀絵文字/🎧.opus")}));
    for (const AudioFile& a : w.audio) {
        EXPECT_EQ(a.path, root + QLatin1Char('/') + a.rel);
        EXPECT_EQ(a.size, QFileInfo(a.path).size()) << a.rel.toStdString();
    }
    EXPECT_EQ(w.audio[3].size, 0);
    EXPECT_EQ(w.audio[5].dir_rel, u("SEあり/Ελληνικά"));

    EXPECT_EQ(other_rels(w), (QStringList{u(".DS_Store"), u("__MACOSX"), u("bonus"), u("cover.jpg"), u("empty.txt"),
                                          u("SEあり/._01_おやすみ.wav"), u("SEあり/loop"), u("SEあり/Song.logicx"),
                                          u("SEあり/Ελληνικά/mix.reapeaks"), u("SEあり/عربي/~$メモ.docx"), u("Thumbs.db"),
                                          u("😀絵文字/desktop.ini")}));
    // Links are extras of their own size (the length of the target text),
    // never walked.
    const OtherFile* bonus = other(w, u("bonus"));
    ASSERT_NE(bonus, nullptr);
    EXPECT_FALSE(bonus->junk);
    EXPECT_FALSE(bonus->is_dir);
    EXPECT_EQ(bonus->size, QByteArray("SEあり").size());
    const OtherFile* loop = other(w, u("SEあり/loop"));
    ASSERT_NE(loop, nullptr);
    EXPECT_FALSE(loop->junk);
    EXPECT_EQ(loop->size, 2);
    EXPECT_EQ(other(w, u("empty.txt"))->size, 0);

    const auto extras = w.extras();
    QStringList extra_rels;
    for (const OtherFile* o : extras) extra_rels << o->rel;
    EXPECT_EQ(extra_rels, (QStringList{u("bonus"), u("cover.jpg"), u("empty.txt"), u("SEあり/loop")}));

    EXPECT_EQ(w.empty_dirs, (QStringList{u("only_empty/inner"), u("SEあり/空")}));
    EXPECT_EQ(w.unreadable, QStringList{u("鍵")});
}

}  // namespace

TEST(Scan, TreeWithLinkLoopUnreadableFolderAndManyScripts) {
    if (const QString given = arg_value(QString::fromLatin1(TREE_FLAG)); !given.isEmpty()) {
        // The unprivileged re-run started below.
        expect_tree(given);
        return;
    }

    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path() + u("/作品");
    make_tree(root);
    if (HasFatalFailure()) return;
    const QByteArray locked = QFile::encodeName(root + u("/鍵"));
    ASSERT_EQ(::chmod(locked.constData(), 0), 0);
    struct Unlock {
        QByteArray path;
        ~Unlock() { ::chmod(path.constData(), 0755); }  // so that the temporary folder can be removed
    } unlock{locked};

    if (::geteuid() != 0) {
        expect_tree(root);
        return;
    }

    // Root lists any folder whatever its permissions, so the scan runs again
    // as an unprivileged user, in a copy of this program that it can reach.
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
    const QString self = tmp.path() + u("/test_scan_copy");
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), self));
    ASSERT_EQ(::chmod(QFile::encodeName(self).constData(), 0755), 0);

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"), self,
                 QStringLiteral("--gtest_filter=Scan.TreeWithLinkLoopUnreadableFolderAndManyScripts"),
                 QString::fromLatin1(TREE_FLAG) + root});
    if (!child.waitForStarted(10000)) GTEST_SKIP() << "setpriv is needed to test an unreadable folder as root";
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // It must have run the test, not skipped or filtered it away.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
}

namespace {

const char* const SEARCH_FLAG = "--scan-no-search=";

// Runs one test of this program again as an unprivileged user, in a copy of
// the program that user can reach, with `flag` followed by `root`.
void run_unprivileged(const QString& tmp, const char* test, const char* flag, const QString& root) {
    ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 0755), 0);
    const QString self = tmp + u("/test_scan_copy");
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), self));
    ASSERT_EQ(::chmod(QFile::encodeName(self).constData(), 0755), 0);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                 self, QStringLiteral("--gtest_filter=") + QString::fromLatin1(test), QString::fromLatin1(flag) + root});
    if (!child.waitForStarted(10000)) GTEST_SKIP() << "setpriv is needed to test permissions as root";
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
}

// 作品 can be listed but not searched, and so can its subfolder 台本.
void expect_unsearchable(const QString& parent) {
    const QString root = parent + u("/作品");
    std::error_code ec;
    (void)fs::file_size(fs_path(root + u("/01.wav")), ec);
    ASSERT_TRUE(ec) << "the folder can be searched by this process";
    const Work w = scan::scan(root);
    EXPECT_TRUE(w.audio.empty());
    EXPECT_TRUE(w.others.empty());
    EXPECT_EQ(w.unreadable, QStringList{u(".")});

    // The subfolder's entries cannot be examined, the rest can.
    const Work open = scan::scan(parent + u("/開く"));
    EXPECT_EQ(audio_rels(open), QStringList{u("01.wav")});
    EXPECT_EQ(open.unreadable, QStringList{u("台本")});
}

}  // namespace

// A folder with read but without search permission lists its names, but no
// entry can be examined. Before, such a work was checked with no entry and
// no finding at all; now the folder is unreadable, as one that cannot be
// listed.
TEST(Scan, FolderThatCanBeListedButNotSearchedIsUnreadable) {
    if (const QString given = arg_value(QString::fromLatin1(SEARCH_FLAG)); !given.isEmpty()) {
        expect_unsearchable(given);
        return;
    }
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    write_file(tmp.path() + u("/作品/01.wav"), "abc");
    write_file(tmp.path() + u("/作品/cover.jpg"), "jpeg");
    write_file(tmp.path() + u("/開く/01.wav"), "abc");
    write_file(tmp.path() + u("/開く/台本/notes.txt"), "x");
    const QByteArray work = QFile::encodeName(tmp.path() + u("/作品"));
    const QByteArray sub = QFile::encodeName(tmp.path() + u("/開く/台本"));
    ASSERT_EQ(::chmod(work.constData(), 0444), 0);
    ASSERT_EQ(::chmod(sub.constData(), 0444), 0);
    struct Unlock {
        QByteArray a, b;
        ~Unlock() {
            ::chmod(a.constData(), 0755);
            ::chmod(b.constData(), 0755);
        }
    } unlock{work, sub};
    if (::geteuid() != 0) {
        expect_unsearchable(tmp.path());
        return;
    }
    run_unprivileged(tmp.path(), "Scan.FolderThatCanBeListedButNotSearchedIsUnreadable", SEARCH_FLAG, tmp.path());
}

// A file whose path is longer than the system takes is still recorded (and
// so reported), with its size read through its folder.
TEST(Scan, FileWithAPathTooLongForTheSystemIsRecorded) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + u("/作品");
    // Each level is created from the one above, since the whole path soon
    // passes what a single call takes.
    ASSERT_TRUE(QDir().mkpath(root));
    int dir = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    QString rel;
    const QByteArray level(200, 'd');
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(::mkdirat(dir, level.constData(), 0755), 0);
        const int next = ::openat(dir, level.constData(), O_RDONLY | O_DIRECTORY);
        ::close(dir);
        ASSERT_GE(next, 0);
        dir = next;
        rel += QString::fromLatin1(level) + QLatin1Char('/');
    }
    const QByteArray name = QByteArray(200, 'f') + ".wav";
    const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT, 0644);
    ::close(dir);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    ::close(fd);
    ASSERT_GT((root + QLatin1Char('/') + rel).size() + name.size(), 4096);

    const Work w = scan::scan(root);
    ASSERT_EQ(w.audio.size(), 1u);
    EXPECT_EQ(w.audio[0].rel, rel + QString::fromLatin1(name));
    EXPECT_EQ(w.audio[0].size, 5);
    EXPECT_TRUE(w.unreadable.isEmpty());
    // Remove the tree level by level, for the same reason.
    std::error_code ec;
    fs::remove_all(fs_path(root), ec);
}

// A name is kept as the system gives it: the text shows a leading U+FEFF
// and U+FFFD for bytes that are not UTF-8, and the record keeps the exact
// path to open.
TEST(Scan, NamesKeepTheirBytes) {
    QTemporaryDir tmp;
    const QByteArray folder = QFile::encodeName(tmp.path());
    for (const QByteArray& name : {QByteArray("\xEF\xBB\xBF" "01.wav"), QByteArray("\x82\xA0.wav"), QByteArray("\x82\xA0")}) {
        const int fd = ::open(QByteArray(folder + '/' + name).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const Work w = scan::scan(tmp.path());
    ASSERT_EQ(w.audio.size(), 2u);
    for (const AudioFile& a : w.audio) {
        EXPECT_TRUE(fs::exists(a.fs_path)) << a.rel.toStdString();
        EXPECT_EQ(a.fs_path.parent_path(), fs_path(tmp.path()));
    }
    QStringList rels = audio_rels(w);
    EXPECT_TRUE(rels.contains(QStringLiteral("\uFEFF01.wav"))) << rels.join(u' ').toStdString();
    ASSERT_EQ(w.others.size(), 1u);
    EXPECT_EQ(w.others[0].rel, u("\uFFFD\uFFFD"));
}

#endif  // _WIN32
