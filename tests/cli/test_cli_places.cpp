// Output places that cannot take a file, end to end: every command that
// writes is refused with the folder named before anything is made, whether
// the disk is read-only, a file stands where a folder should be, or the user
// may not write there. The same commands into a writable place succeed, so
// the refusals are the place's doing.

#include <gtest/gtest.h>

#ifdef __linux__
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <system_error>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli_support.h"
#include "tree_contents.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// The system's wording for an error, as the program shows it in its refusal.
QString reason(int err) { return QString::fromLocal8Bit(std::error_code(err, std::generic_category()).message().c_str()); }

void chmod_or_fail(const QString& path, mode_t mode) {
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        fixture_failed("cannot chmod " + path.toStdString() + " (" + std::strerror(errno) + ")");
}

// A small file system holding one existing folder "sub", then made
// read-only, so that even root cannot make anything on it; unmounted when
// the test ends.
class ReadOnlyDisk {
public:
    explicit ReadOnlyDisk(const QString& dir) : dir_(QFile::encodeName(dir)) {
        QDir().mkpath(dir);
        if (::mount("tmpfs", dir_.constData(), "tmpfs", 0, "size=1m,mode=0755") != 0)
            fixture_failed("cannot mount a tmpfs at " + dir.toStdString() + " (" + std::strerror(errno) +
                           "); this test needs to run as root");
        mounted_ = true;
        if (!QDir().mkpath(dir + QStringLiteral("/sub"))) fixture_failed("cannot make sub on the tmpfs");
        if (::mount("tmpfs", dir_.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") != 0)
            fixture_failed("cannot make the tmpfs at " + dir.toStdString() + " read-only (" + std::strerror(errno) + ")");
        // The remount must bite even for root, or every case below passes for
        // another reason.
        if (::access(dir_.constData(), W_OK) == 0 || errno != EROFS)
            fixture_failed("the tmpfs at " + dir.toStdString() + " is still writable");
    }
    ~ReadOnlyDisk() {
        if (mounted_) ::umount2(dir_.constData(), MNT_DETACH);
    }
    ReadOnlyDisk(const ReadOnlyDisk&) = delete;
    ReadOnlyDisk& operator=(const ReadOnlyDisk&) = delete;

private:
    QByteArray dir_;
    bool mounted_ = false;
};

// 作品/01_a.wav, 02_b.wav   3 s each, 48 kHz stereo
// 作品/readme.txt
// sales/wav/01_a.wav        a sales folder made by hand
// ro/                       a read-only disk with the folder sub/
// file                      a regular file where a folder is asked for
// locked/                   root's folder, 0755, which nobody may not write
// The tree and the program folder are readable by nobody, who runs the
// commands into locked/.
class CliPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        if (::geteuid() != 0) fixture_failed("this test needs to run as root (it mounts and drops privileges)");
        chmod_or_fail(tmp.path(), 0755);
        chmod_or_fail(cli.dir(), 0755);
        work = tmp.filePath(s("作品"));
        sales = tmp.filePath(s("sales"));
        constexpr int SR = 48000;
        write_wav(work + s("/01_a.wav"), SR, 2, 3 * SR, sine(0.3, 440, SR));
        write_wav(work + s("/02_b.wav"), SR, 2, 3 * SR, sine(0.3, 330, SR));
        write_file(work + s("/readme.txt"), "read me\n");
        write_wav(sales + s("/wav/01_a.wav"), SR, 2, SR, sine(0.3, 440, SR));
        write_file(tmp.filePath(s("file")), "a file, not a folder\n");
        ASSERT_TRUE(QDir().mkpath(tmp.filePath(s("locked"))));
        chmod_or_fail(tmp.filePath(s("locked")), 0755);
        disk.emplace(tmp.filePath(s("ro")));
        before = tree_snapshot(work);
    }
    void TearDown() override {
        EXPECT_EQ(tree_snapshot(work), before) << "the work folder was written";
        disk.reset();
    }

    QString at(const char* rel) const { return QDir::toNativeSeparators(tmp.filePath(s(rel))); }

    // The four commands that write, each into `dir`; the report goes into
    // `report_dir`, which a report file needs to exist.
    struct Command {
        const char* name;
        QStringList args;
    };
    std::vector<Command> commands(const QString& dir, const QString& report_dir) const {
        return {
            {"export", {s("export"), work, s("--out"), dir, s("--format"), s("wav")}},
            {"trial", {s("trial"), work, s("--out"), dir, s("--head"), s("2")}},
            {"zip", {s("zip"), work, s("--out"), dir, s("--sales"), sales, s("--no-trial")}},
            {"report", {s("check"), s("--report"), report_dir + s("/r.html"), work}},
        };
    }

    // The program run as nobody, who may read the tree but write nowhere in it.
    CliRun run_as_nobody(const QStringList& args) const {
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(s("setpriv"), QStringList{s("--reuid=nobody"), s("--regid=nogroup"), s("--clear-groups"), cli.program()} +
                                  args);
        EXPECT_TRUE(p.waitForStarted());
        EXPECT_TRUE(p.waitForFinished(120000));
        return CliProgram::finished(p);
    }

    QTemporaryDir tmp;
    CliProgram cli;
    QString work, sales;
    std::optional<ReadOnlyDisk> disk;
    QStringList before;
};

TEST_F(CliPlaces, EveryCommandRefusesAPlaceItCannotWriteAndMakesNothing) {
    const QString rofs = reason(EROFS);
    const QString denied = reason(EACCES);
    const QString cannot_write = s("出力先のフォルダに書き込めません（");
    const struct {
        const char* what;
        QString dir;         // given to export, trial and zip
        QString message;     // what they print
        QString report_dir;  // the report file's folder
        QString report_message;
        bool as_nobody;
    } places[] = {
        {"a new folder on a read-only disk", at("ro/new"), cannot_write + rofs + s("）：") + at("ro"), at("ro/sub"),
         cannot_write + rofs + s("）：") + at("ro/sub"), false},
        {"the read-only disk's own folder", at("ro"), cannot_write + rofs + s("）：") + at("ro"), at("ro"),
         cannot_write + rofs + s("）：") + at("ro"), false},
        {"a folder below a regular file", at("file/out"),
         s("出力先のフォルダを作れません（同じ名前のファイルがあります）：") + at("file"), at("file"),
         s("レポートを保存するフォルダがありません：") + at("file"), false},
        {"a folder the user may not write", at("locked/new"), cannot_write + denied + s("）：") + at("locked"),
         at("locked"), cannot_write + denied + s("）：") + at("locked"), true},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        for (const Command& c : commands(place.dir, place.report_dir)) {
            SCOPED_TRACE(c.name);
            const QStringList tree = contents(tmp.path());
            const CliRun r = place.as_nobody ? run_as_nobody(c.args) : cli.run(c.args);
            EXPECT_EQ(r.code, 2) << r.err.toStdString();
            const QString message = QString::fromLatin1(c.name) == QLatin1String("report") ? place.report_message
                                                                                            : place.message;
            EXPECT_TRUE(r.err.contains(message)) << r.err.toStdString() << "\nwanted: " << message.toStdString();
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            EXPECT_EQ(contents(tmp.path()), tree) << "something was made";
        }
    }
}

// The fixture's work, sales folder and program folder are fit for every
// command: into a place that takes files, each one writes its outputs.
TEST_F(CliPlaces, TheSameCommandsIntoAWritablePlaceSucceed) {
    const struct {
        const char* what;
        const char* dir;
        bool as_nobody;
    } places[] = {
        {"a new folder", "out/new", false},
        {"a folder of the user's own", "theirs", true},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        const QString dir = at(place.dir);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(dir).absolutePath()));
        if (place.as_nobody) {
            ASSERT_TRUE(QDir().mkpath(dir));
            const passwd* nobody = ::getpwnam("nobody");
            const group* nogroup = ::getgrnam("nogroup");
            ASSERT_TRUE(nobody && nogroup);
            ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), nobody->pw_uid, nogroup->gr_gid), 0)
                << std::strerror(errno);
        }
        // A report file needs its folder; in the new folder, the export has made it.
        for (const Command& c : commands(dir, dir)) {
            SCOPED_TRACE(c.name);
            const CliRun r = place.as_nobody ? run_as_nobody(c.args) : cli.run(c.args);
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
        }
        QStringList names;
        for (const QString& line : contents(dir)) names << line.section(QLatin1Char('|'), 0, 1);
        EXPECT_EQ(names, (QStringList{s("01_a_体験版.mp3|file"), s("02_b_体験版.mp3|file"), s("r.html|file"),
                                      s("wav/01_a.wav|file"), s("wav/02_b.wav|file"), s("wav|dir"),
                                      s("作品.zip|file")}));
    }
}

}  // namespace

#endif  // __linux__
