// How sonaro-cli puts its outputs on the disk, end to end: links planted at
// temporary names and at the targets, a full disk, two runs into one
// folder, an interrupted and a killed run. Every file written is read back
// by ffprobe, unzip or Python, and the work folder never changes.

#include <gtest/gtest.h>

#ifdef __linux__
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "cli_support.h"
#include "tree_contents.h"
#include "core/tool_fixtures.h"
#include "deliver/zip_readers.h"
#include "media/ffmpeg.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

// Turns the UTF-8 literals used throughout, many of them Japanese, into a QString.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// Names below a folder that belong to a write in progress or to an old one.
QStringList temp_files(const QString& dir) {
    QStringList out;
    for (const QString& line : contents(dir)) {
        const QString name = line.section(QLatin1Char('|'), 0, 0);
        if (name.contains(QStringLiteral(".sonaro-")) || name.endsWith(QStringLiteral(".part"))) out << name;
    }
    return out;
}

// A file that was created but never filled is what a full disk tends to leave behind. Such a file
// could carry a final name, so temp_files alone would not find it.
QStringList empty_files(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).size() == 0) out << path;
    }
    return out;
}

// The first audio stream's codec and the file's duration, as ffprobe reads them.
struct Probed {
    QString codec;
    double sec = 0;
};
// With keys and section wrappers switched off, ffprobe prints bare values, the stream's first and
// then the format's. An output of "mp3" and "2.04" on two lines becomes {"mp3", 2.04}.
Probed probe(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
             QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name:format=duration"), QStringLiteral("-of"),
             QStringLiteral("default=nw=1:nk=1"), path});
    EXPECT_TRUE(p.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // value() gives an empty string for a missing line, so a file ffprobe cannot read ends as no
    // codec and 0 s, and the caller's checks fail without an index error.
    return {lines.value(0), lines.value(1).toDouble()};
}

// Sorted, so the order in which the archive stores its entries does not matter when compared with
// zip_entries.
QStringList zip_names(const QString& zip) {
    QStringList out;
    for (const Seen& seen : read_back(zip)) out << seen.name;
    out.sort();
    return out;
}


// Looks every 20 ms for up to 60 s until a file matching the wildcard pattern appears. The kill
// and interrupt tests need this, as their signal has to arrive while a write is under way. False
// means the time ran out.
bool wait_for_temp(const QString& dir, const QString& pattern) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        if (!QDir(dir).entryList({pattern}, QDir::Files | QDir::Hidden).isEmpty()) return true;
        QThread::msleep(20);
    }
    return false;
}

// Acts once, the moment an entry whose name starts with `prefix` is created
// in `dir` (inotify, so the moment is the run's, not a guess of ours).
class OnCreate {
public:
    OnCreate(const QString& dir, const QString& prefix, std::function<void()> act)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), prefix_(prefix.toUtf8()), act_(std::move(act)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, QFile::encodeName(dir).constData(), IN_CREATE) < 0)
            fixture_failed("cannot watch " + dir.toStdString());
        thread_ = std::thread([this] { watch(); });
    }
    ~OnCreate() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    OnCreate(const OnCreate&) = delete;
    OnCreate& operator=(const OnCreate&) = delete;
    bool acted() const { return acted_; }

private:
    void watch() {
        alignas(inotify_event) char buffer[8192];
        while (!stop_ && !acted_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n && !acted_;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && QByteArray(e->name).startsWith(prefix_)) {
                    act_();
                    acted_ = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    int fd_;
    QByteArray prefix_;
    std::function<void()> act_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> acted_{false};
    std::thread thread_;
};

// A small file system that fills up, unmounted when the test ends.
class SmallDisk {
public:
    // The path is kept as encoded bytes, because the destructor needs the same mount point again.
    explicit SmallDisk(const QString& dir) : dir_(QFile::encodeName(dir)) {
        QDir().mkpath(dir);
        // The size limit is what makes writes fail with a full disk after 1 MiB. Mounting needs
        // root, and a failure is reported as a broken fixture, not as a fault of the program under
        // test.
        if (::mount("tmpfs", dir_.constData(), "tmpfs", 0, "size=1m") != 0)
            fixture_failed("cannot mount a 1 MiB tmpfs at " + dir.toStdString() + " (" + std::strerror(errno) +
                           "); this test needs to run as root");
    }
    // A detached unmount succeeds even if a process still has a file open there. As a local of the
    // test body, the object goes before the fixture's temporary folder is deleted, so that folder
    // is no longer a mount point by then.
    ~SmallDisk() { ::umount2(dir_.constData(), MNT_DETACH); }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

private:
    QByteArray dir_;
};

// 作品/01_a.wav, 02_b.wav   3 s each, 48 kHz stereo
// 作品/readme.txt, cover.jpg
// sales/wav/01_a.wav        a sales folder made by hand
class CliSafeWrite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        work = tmp.filePath(s("作品"));
        sales = tmp.filePath(s("sales"));
        constexpr int SR = 48000;
        write_wav(work + s("/01_a.wav"), SR, 2, 3 * SR, sine(0.3, 440, SR));
        write_wav(work + s("/02_b.wav"), SR, 2, 3 * SR, sine(0.3, 330, SR));
        write_file(work + s("/readme.txt"), "read me\n");
        make_media({s("-f"), s("lavfi"), s("-i"), s("color=c=blue:s=8x8"), s("-frames:v"), s("1"),
                    work + s("/cover.jpg")});
        // One second long where the work's own 01_a.wav has three, so the two files differ in
        // content.
        write_wav(sales + s("/wav/01_a.wav"), SR, 2, SR, sine(0.3, 440, SR));
        // Taken last, once the work is complete. Anything a test adds to the work after this point
        // fails TearDown.
        before = tree_snapshot(work);
    }
    // Runs after every test of the fixture, including one that a failed ASSERT ended early.
    void TearDown() override { EXPECT_EQ(tree_snapshot(work), before) << "the work folder was written"; }

    QString out(const QString& name) const { return tmp.filePath(name); }
    // The 2 s head is what the MP3 branch of expect_reads_back measures, so the two have to change
    // together.
    QStringList trial_args(const QString& dir) const {
        return {s("trial"), work, s("--out"), dir, s("--head"), s("2")};
    }
    // --no-trial keeps excerpts out of the archive, which is why zip_entries lists none.
    QStringList zip_args(const QString& dir) const {
        return {s("zip"), work, s("--out"), dir, s("--sales"), sales, s("--no-trial")};
    }
    // In sorted order, to match zip_names. The WAV comes from the sales folder and is stored under
    // wav/. The work's own two WAVs are not in the archive.
    QStringList zip_entries() const {
        return {s("作品/cover.jpg"), s("作品/readme.txt"), s("作品/wav/01_a.wav")};
    }
    // An encoder that hangs once it has begun the output matching `pattern`
    // (a shell pattern for the temporary file), holding that file's path,
    // and is the real ffmpeg otherwise.
    void hang_on(const char* pattern) const {
        // The real encoder's path is looked up first and written into the script, so outputs that
        // do not match can be passed on to it.
        const QString real = ffmpeg::find(s("ffmpeg"));
        // STANDIN_ARGS goes first because the lines after it use $out and $last. exec replaces the
        // shell, so a signal reaches the waiting process directly, and tail keeps the output path
        // on its command line, where processes_mentioning can find it.
        write_script(cli.dir() + s("/ffmpeg/ffmpeg"),
                     STANDIN_ARGS + "case \"$out\" in " + QByteArray(pattern) +
                         ") printf partial > \"$last\"; exec tail -f \"$out\";; esac\n"
                         "exec '" + real.toUtf8() + "' \"$@\"");
    }
    // Takes the script away again, so later runs no longer hang.
    void real_encoder() const { QFile::remove(cli.dir() + s("/ffmpeg/ffmpeg")); }

    QTemporaryDir tmp;
    CliProgram cli;
    QString work, sales;
    QStringList before;
};

enum class Reader { Html, Mp3, Zip };

// The ASSERTs in here leave only this function. The calling test goes on with its next output.
void expect_reads_back(const QString& path, Reader reader) {
    SCOPED_TRACE(path.toStdString());
    const QFileInfo fi(path);
    // Checked separately because isFile follows links: a link to a good file would pass the next
    // line.
    EXPECT_FALSE(fi.isSymLink());
    ASSERT_TRUE(fi.isFile());
    switch (reader) {
    case Reader::Html: {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Letter case and a final line break are ignored. Checking the start and the end together
        // shows that the page was not cut off.
        const QByteArray html = f.readAll().trimmed().toLower();
        EXPECT_TRUE(html.startsWith("<!doctype html>")) << html.left(80).toStdString();
        EXPECT_TRUE(html.endsWith("</html>")) << html.right(80).toStdString();
        break;
    }
    case Reader::Mp3: {
        const Probed p = probe(path);
        EXPECT_EQ(p.codec, s("mp3"));
        // MP3 is made of frames of fixed length, so the duration seldom comes out at exactly 2 s.
        EXPECT_NEAR(p.sec, 2.0, 0.1);
        break;
    }
    case Reader::Zip:
        expect_unzip_ok(path);
        break;
    }
}

TEST_F(CliSafeWrite, LinksAtTheOldTemporaryNamesAreNeitherFollowedNorTouched) {
    const struct {
        QStringList args;  // the run, into the folder "out"
        const char* link;  // planted in "out", leading into the work
        const char* into;
        QStringList outputs;
        Reader reader;
    } cases[] = {
        {{s("check"), s("--report"), out(s("out1/r.html")), work}, "r.html.tmp", "readme.txt", {s("r.html")}, Reader::Html},
        {trial_args(out(s("out2"))), "01_a_体験版.mp3.part", "01_a.wav", {s("01_a_体験版.mp3"), s("02_b_体験版.mp3")},
         Reader::Mp3},
        {zip_args(out(s("out3"))), "作品.zip.part", "cover.jpg", {s("作品.zip")}, Reader::Zip},
    };
    // The folders out1 to out3 are already written into the arguments above, so the rows have to
    // stay in the order of this counter.
    int n = 0;
    for (const auto& c : cases) {
        const QString dir = out(QStringLiteral("out%1").arg(++n));
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString link = QDir(dir).filePath(s(c.link));
        const QString into = QDir(work).filePath(s(c.into));
        // Opening the planted name for writing would go through the link and overwrite a file of
        // the work, which TearDown would then report.
        ASSERT_TRUE(QFile::link(into, link));
        const CliRun r = cli.run(c.args);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), into);
        for (const QString& output : c.outputs) expect_reads_back(QDir(dir).filePath(output), c.reader);
        // The outputs and the untouched link are all that may be there. A leftover temporary file
        // would make the lists differ.
        QStringList want = c.outputs + QStringList{s(c.link)};
        want.sort();
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                  want);
    }
    EXPECT_EQ(zip_names(out(s("out3/作品.zip"))), zip_entries());
}

TEST_F(CliSafeWrite, LinkFifoOrFolderAtTheTargetIsRefusedBeforeAnythingIsWritten) {
    // Every command carries --yes, so a refusal cannot be put down to a missing confirmation. Each
    // target is a name that the command would write.
    const struct {
        QStringList args;
        const char* target;  // relative to the output folder
    } commands[] = {
        {{s("export"), work, s("--out"), out(s("out")), s("--format"), s("wav"), s("--yes")}, "wav/01_a.wav"},
        {trial_args(out(s("out"))) + QStringList{s("--yes")}, "01_a_体験版.mp3"},
        {zip_args(out(s("out"))) + QStringList{s("--yes")}, "作品.zip"},
    };
    enum class Kind { Link, Fifo, Folder };
    const struct {
        Kind kind;
        const char* message;
    } kinds[] = {
        {Kind::Link, "出力先にリンクがあります。リンクの先には書き込みません"},
        {Kind::Fifo, "出力先がふつうのファイルではありません（デバイスなど）"},
        {Kind::Folder, "出力先と同じ名前のフォルダがあります"},
    };
    // A link out of the work: one into it is refused as the source itself.
    const QString elsewhere = tmp.filePath(s("elsewhere.txt"));
    write_file(elsewhere, "not an output");
    for (const auto& c : commands) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString() + " / " + k.message);
            const QString dir = out(s("out"));
            // Each of the nine rounds starts from an empty place. Removing a folder that does not
            // exist counts as success, which covers the first round.
            ASSERT_TRUE(QDir(dir).removeRecursively());
            const QString target = QDir(dir).filePath(s(c.target));
            // For export the target lies in out/wav, so its parent has to be made before the
            // obstacle can be planted.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
            switch (k.kind) {
            case Kind::Link:
                ASSERT_TRUE(QFile::link(elsewhere, target));
                break;
            case Kind::Fifo:
                ASSERT_EQ(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
                break;
            case Kind::Folder:
                ASSERT_TRUE(QDir().mkpath(target));
                break;
            }
            // Taken after planting, so the comparison below covers the obstacle itself as well as
            // new files.
            const QStringList made = contents(dir);
            const CliRun r = cli.run(c.args);
            EXPECT_EQ(r.code, 2);
            EXPECT_TRUE(r.err.contains(s(k.message) + s("：") + target)) << r.err.toStdString();
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            EXPECT_EQ(contents(dir), made);
            // The hash is computed from the original text, so a write through the link would show
            // even though this file lies outside the output folder.
            EXPECT_EQ(sha1(elsewhere), QCryptographicHash::hash("not an output", QCryptographicHash::Sha1).toHex());
        }
    }
}

// Outputs that were not there when the run looked (and so were never listed
// for --yes) are not replaced when a file takes their name meanwhile: that
// output fails, the others are written, and the file stays as it was.
TEST_F(CliSafeWrite, AFileThatAppearsAtATargetDuringTheRunIsNotReplaced) {
    const QString real_ffmpeg = ffmpeg::find(s("ffmpeg"));
    const QString real_ffprobe = ffmpeg::find(s("ffprobe"));
    const QString second_work = tmp.filePath(s("作品2"));
    write_wav(second_work + s("/03_c.wav"), 48000, 2, 2 * 48000, sine(0.3, 550, 48000));
    const QStringList second_before = tree_snapshot(second_work);
    // Two top folders, the first big enough to be packing while the other
    // archive's name is taken.
    write_wav(sales + s("/a/big.wav"), 48000, 2, 48000LL * 90, sine(0.3, 440, 48000));
    write_wav(sales + s("/b/small.wav"), 48000, 2, 48000, sine(0.3, 440, 48000));
    const QByteArray mine = "my own file";

    // The stand-in tool takes the later output's name when the run starts
    // on the earlier one (for the report: when the second work is probed).
    const auto take_when = [&](const char* tool, const char* pattern, const QString& later) {
        const QString real = QString::fromLatin1(tool) == s("ffmpeg") ? real_ffmpeg : real_ffprobe;
        write_script(cli.dir() + s("/ffmpeg/") + s(tool),
                     STANDIN_ARGS + "case \"$out\" in " + QByteArray(pattern) + ") [ -e '" + later.toUtf8() +
                         "' ] || printf '" + mine + "' > '" + later.toUtf8() + "';; esac\nexec '" + real.toUtf8() +
                         "' \"$@\"");
    };
    const struct {
        const char* name;
        QStringList args;
        QString later;      // the output whose name is taken
        QStringList made;   // what is written all the same
        Reader reader;
        std::function<void(const QString& dir)> arm;  // returns once the taking is set up
    } cases[] = {
        {"export", {s("export"), work, s("--out"), out(s("e")), s("--format"), s("wav")}, out(s("e/wav/02_b.wav")),
         {out(s("e/wav/01_a.wav"))}, Reader::Html,
         [&](const QString&) { take_when("ffmpeg", "*/01_a.wav.sonaro-*", out(s("e/wav/02_b.wav"))); }},
        {"trial", trial_args(out(s("t"))), out(s("t/02_b_体験版.mp3")), {out(s("t/01_a_体験版.mp3"))}, Reader::Mp3,
         [&](const QString&) { take_when("ffmpeg", "*/01_a_体験版.mp3.sonaro-*", out(s("t/02_b_体験版.mp3"))); }},
        {"report", {s("check"), s("--ffmpeg-tools"), s("--report"), out(s("r")), work, second_work},
         out(s("r/検査レポート_作品2.html")), {out(s("r/検査レポート_作品.html"))}, Reader::Html,
         [&](const QString&) { take_when("ffprobe", "*/作品2/*", out(s("r/検査レポート_作品2.html"))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(c.later).absolutePath()));
        c.arm(QFileInfo(c.later).absolutePath());
        const CliRun r = cli.run(c.args);
        real_encoder();
        QFile::remove(cli.dir() + s("/ffmpeg/ffprobe"));
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.later + s("の作成中に同じ名前のファイルができたので、置き換えませんでした")))
            << r.err.toStdString();
        QFile f(c.later);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), mine);
        for (const QString& made : c.made) {
            if (c.reader == Reader::Mp3) expect_reads_back(made, Reader::Mp3);
            else EXPECT_TRUE(QFileInfo(made).isFile() && QFileInfo(made).size() > 1000) << made.toStdString();
        }
        EXPECT_EQ(temp_files(QFileInfo(c.later).absolutePath()), QStringList());
    }

    // The zips: the name of the second archive is taken while the first is
    // packed.
    const QString z = out(s("z"));
    ASSERT_TRUE(QDir().mkpath(z));
    const QString later = z + s("/作品_b.zip");
    {
        const OnCreate taking(z, s("作品_a.zip.sonaro-"), [&] { write_file(later, mine); });
        const CliRun r = cli.run({s("zip"), work, s("--out"), z, s("--sales"), sales, s("--no-trial"), s("--split"),
                                  s("--no-extras")});
        EXPECT_TRUE(taking.acted());
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(later + s("の作成中に同じ名前のファイルができたので、置き換えませんでした")))
            << r.err.toStdString();
    }
    QFile f(later);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), mine);
    expect_reads_back(z + s("/作品_a.zip"), Reader::Zip);
    EXPECT_EQ(temp_files(z), QStringList());
    EXPECT_EQ(tree_snapshot(second_work), second_before);
}

// A FIFO or a link put at the temporary name once the encoder is done is
// neither waited on nor read back nor written through: that output fails at
// once, the next is written.
TEST_F(CliSafeWrite, ATemporaryNameSwappedAfterTheEncodeFailsAtOnce) {
    const QString real = ffmpeg::find(s("ffmpeg"));
    const QString elsewhere = tmp.filePath(s("elsewhere.txt"));
    write_file(elsewhere, "not an output");
    const struct {
        const char* name;
        QByteArray swap;  // shell commands run on the temporary file "$out"
    } cases[] = {
        {"fifo", "mv \"$out\" \"$out.moved\"; mkfifo \"$out\""},
        {"link", "mv \"$out\" \"$out.moved\"; ln -s '" + elsewhere.toUtf8() + "' \"$out\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = out(s("out_") + s(c.name));
        write_script(cli.dir() + s("/ffmpeg/ffmpeg"),
                     STANDIN_ARGS + "'" + real.toUtf8() + "' \"$@\" || exit $?\n"
                     "case \"$out\" in */01_a_体験版.mp3.sonaro-*) " + c.swap + ";; esac\n");
        QElapsedTimer t;
        t.start();
        const CliRun r = cli.run(trial_args(dir));
        real_encoder();
        EXPECT_LT(t.elapsed(), 60000) << "the read-back waited";
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(s("書き込み中の一時ファイルが別のものに置き換えられました"))) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir + s("/01_a_体験版.mp3")));
        expect_reads_back(dir + s("/02_b_体験版.mp3"), Reader::Mp3);
        EXPECT_EQ(sha1(elsewhere), QCryptographicHash::hash("not an output", QCryptographicHash::Sha1).toHex());
        EXPECT_EQ(processes_mentioning(dir, 1000), QStringList());
    }
}

TEST_F(CliSafeWrite, FullDiskKeepsTheEarlierFileAndLeavesNoEmptyOne) {
    // A minute of noise: no excerpt of it at 320 kb/s fits in 1 MiB.
    const QString long_work = tmp.filePath(s("長い作品"));
    std::uint32_t seed = 1;
    write_wav(long_work + s("/01_a.wav"), 48000, 2, 48000LL * 60, [&](long long, int) {
        // Unsigned overflow wraps by definition, so the noise is the same on every run. The top 24
        // bits give a value from 0 up to but not including 1, which the next line turns into -0.25
        // to 0.25.
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 0.5;
    });
    const QStringList long_before = tree_snapshot(long_work);
    const QString earlier = tmp.filePath(s("earlier.mp3"));
    // A real MP3 of one second of silence, small enough to fit on the disk and to be compared by
    // hash later.
    make_media({s("-f"), s("lavfi"), s("-i"), s("anullsrc=r=44100:cl=mono"), s("-t"), s("1"), s("-c:a"),
                s("libmp3lame"), earlier});

    const QString disk = tmp.filePath(s("disk"));
    // Mounted before the copy below, as files already in the folder would be hidden under the
    // mount.
    const SmallDisk mounted(disk);
    const QString excerpt = disk + s("/01_a_体験版.mp3");
    ASSERT_TRUE(QFile::copy(earlier, excerpt));

    // 60 s at 320 kb/s come to about 2.4 million bytes, more than twice the disk. --yes allows the
    // replacement, so the disk is the only thing that stops it.
    const CliRun trial = cli.run({s("trial"), long_work, s("--out"), disk, s("--whole"), s("--kbps"), s("320"), s("--yes")});
    EXPECT_EQ(trial.code, 1) << trial.err.toStdString();
    EXPECT_TRUE(trial.err.contains(s("ディスクの空きが足りない"))) << trial.err.toStdString();
    // The earlier excerpt may only give way to a finished one, so a failed run has to leave it
    // byte for byte.
    EXPECT_EQ(sha1(excerpt), sha1(earlier));
    EXPECT_EQ(temp_files(disk), QStringList());
    EXPECT_EQ(empty_files(disk), QStringList());

    // The same for a command that writes into a new folder. Noise hardly compresses, so the FLAC
    // file does not fit either. Nothing exists at this target, so --yes is not needed.
    const CliRun sales_run = cli.run({s("export"), long_work, s("--out"), disk + s("/sales"), s("--format"), s("flac")});
    EXPECT_EQ(sales_run.code, 1) << sales_run.err.toStdString();
    EXPECT_TRUE(sales_run.err.contains(s("ディスクの空きが足りない"))) << sales_run.err.toStdString();
    EXPECT_EQ(temp_files(disk), QStringList());
    EXPECT_EQ(empty_files(disk), QStringList());
    EXPECT_EQ(sha1(excerpt), sha1(earlier));
    EXPECT_EQ(tree_snapshot(long_work), long_before);
}

TEST_F(CliSafeWrite, TwoZipRunsIntoOneFolderLeaveOneWholeArchive) {
    const QString dir = out(s("out"));
    // The first round starts without an archive and the later ones replace an existing one, so
    // both situations are raced.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess a, b;
        cli.start(a, zip_args(dir) + QStringList{s("--yes")});
        // Started before the first run is waited for, so the two can overlap.
        cli.start(b, zip_args(dir) + QStringList{s("--yes")});
        ASSERT_TRUE(a.waitForFinished(120000));
        ASSERT_TRUE(b.waitForFinished(120000));
        for (QProcess* p : {&a, &b}) {
            const CliRun r = CliProgram::finished(*p);
            // Which run wins is open, and one may fail because of the other. What must hold is
            // that the archive left behind is whole.
            EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code << " " << r.err.toStdString();
        }
        const QString zip = dir + s("/作品.zip");
        expect_unzip_ok(zip);
        EXPECT_EQ(zip_names(zip), zip_entries());
        EXPECT_EQ(temp_files(dir), QStringList());
    }
}

TEST_F(CliSafeWrite, InterruptDuringReplacementKeepsEveryEarlierExcerpt) {
    const QString dir = out(s("out"));
    const CliRun first = cli.run(trial_args(dir));
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    const QStringList earlier = contents(dir);
    // Makes sure that the comparison at the end covers two excerpts and no stray file.
    ASSERT_EQ(earlier.size(), 2);

    // Only the second output hangs. The first goes to the real encoder, so the interrupt falls
    // between a finished replacement and an unfinished one.
    hang_on("*02_b_体験版.mp3.sonaro-*");
    QProcess p;
    // A group of its own, as a terminal's Ctrl+C reaches it.
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    cli.start(p, trial_args(dir) + QStringList{s("--yes")});
    // The signal is sent only once the second temporary file exists. Any earlier, and the test
    // would not interrupt a replacement at all.
    ASSERT_TRUE(wait_for_temp(dir, s("02_b_体験版.mp3.sonaro-*")));
    // A negative id signals the whole group, so the program and its encoder both get it. The group
    // has the program's own id because setpgid(0, 0) ran in the child.
    ASSERT_EQ(::kill(-static_cast<pid_t>(p.processId()), SIGINT), 0);
    ASSERT_TRUE(p.waitForFinished(15000));
    const CliRun r = CliProgram::finished(p);
    // 130 is 128 + 2, the usual exit code for a run ended by SIGINT.
    EXPECT_EQ(r.code, 130) << r.err.toStdString();
    // The first excerpt was made again from the same source, the second one
    // never replaced.
    EXPECT_EQ(contents(dir), earlier);
    EXPECT_EQ(temp_files(dir), QStringList());
    EXPECT_EQ(processes_mentioning(dir, 1000), QStringList());
    EXPECT_EQ(child_processes(0, 1000), QStringList());
}

TEST_F(CliSafeWrite, KilledRunsTemporaryFileIsRemovedByTheNextRun) {
    const QString dir = out(s("out"));
    hang_on("*01_a_体験版.mp3.sonaro-*");
    QProcess p;
    cli.start(p, trial_args(dir));
    ASSERT_TRUE(wait_for_temp(dir, s("01_a_体験版.mp3.sonaro-*")));
    // Sent to the program alone, not to a group. SIGKILL cannot be caught, so the program has no
    // chance to remove its temporary file.
    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGKILL), 0);
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(processes_mentioning(dir, 1000), QStringList()) << "the encoder outlived the killed run";
    const QStringList left = temp_files(dir);
    // Has to stop the test when it fails, because the next line reads left[0].
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].startsWith(s("01_a_体験版.mp3.sonaro-")) && left[0].endsWith(s(".part")))
        << left[0].toStdString();

    // Without this the next run would hang on the same output.
    real_encoder();
    const CliRun again = cli.run(trial_args(dir) + QStringList{s("--yes")});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    // The leftover is gone even though the run that made it is dead, so the next run into the
    // folder has cleaned up after it.
    EXPECT_EQ(temp_files(dir), QStringList());
    expect_reads_back(dir + s("/01_a_体験版.mp3"), Reader::Mp3);
    expect_reads_back(dir + s("/02_b_体験版.mp3"), Reader::Mp3);
}

}  // namespace
#endif
