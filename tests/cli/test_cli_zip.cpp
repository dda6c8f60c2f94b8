// sonaro-cli zip end to end: a work with its output folder already made,
// the built program, and the archives read back by unzip and Python.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#endif

#include "cli_support.h"
#include "deliver/zip_readers.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

QByteArray sha1(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
}

QStringList names_in(const QString& zip) {
    QStringList out;
    for (const Seen& s : read_back(zip, false)) out << s.name;
    return out;
}

// 作品A/                     the work: audio, two extras and junk
//   01.wav, readme.txt, 画像/cover.jpg, Thumbs.db
// 作品A_ソナロ出力/          its default output folder
//   販売用/mp3/01.mp3, 販売用/wav/01.wav, 販売用/notes.txt
//   体験版/trial.mp3
class CliZip : public ::testing::Test {
protected:
    void SetUp() override {
        work = dir(QStringLiteral("作品A"));
        out = dir(QStringLiteral("作品A_ソナロ出力"));
        write_file(work + QStringLiteral("/01.wav"), QByteArray(2000, 'w'));
        write_file(work + QStringLiteral("/readme.txt"), "read me\n");
        write_file(work + QStringLiteral("/画像/cover.jpg"), QByteArray(500, 'j'));
        write_file(work + QStringLiteral("/Thumbs.db"), "junk");
        write_file(out + QStringLiteral("/販売用/mp3/01.mp3"), QByteArray(3000, 'm'));
        write_file(out + QStringLiteral("/販売用/wav/01.wav"), QByteArray(6000, 'v'));
        write_file(out + QStringLiteral("/販売用/notes.txt"), QByteArray(4000, 'n'));
        write_file(out + QStringLiteral("/体験版/trial.mp3"), QByteArray(1000, 't'));
        before = tree_snapshot(work);
    }
    void TearDown() override { EXPECT_EQ(tree_snapshot(work), before) << "the work folder was written"; }

    QString dir(const QString& name) const { return QDir(tmp.path()).filePath(name); }
    CliRun zip(const QStringList& args) const { return cli.run(QStringList{QStringLiteral("zip"), work} + args); }

    QTemporaryDir tmp;
    CliProgram cli;
    QString work, out;
    QStringList before;
};

TEST_F(CliZip, PacksSalesAndTrialWithEveryExtra) {
    const CliRun r = zip({});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString sales_zip = out + QStringLiteral("/作品A.zip");
    const QString trial_zip = out + QStringLiteral("/作品A_体験版.zip");
    // One line per archive: its path and size.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QDir::toNativeSeparators(sales_zip) + QStringLiteral("  "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" KB")));
    EXPECT_TRUE(lines[1].startsWith(QDir::toNativeSeparators(trial_zip) + QStringLiteral("  ")));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    expect_unzip_ok(sales_zip);
    expect_unzip_ok(trial_zip);
    const std::vector<Seen> seen = read_back(sales_zip);
    struct Want {
        const char* name;
        int method;
        QString source;
    };
    const std::vector<Want> want = {
        {"作品A/notes.txt", 8, out + QStringLiteral("/販売用/notes.txt")},
        {"作品A/mp3/01.mp3", 0, out + QStringLiteral("/販売用/mp3/01.mp3")},
        {"作品A/wav/01.wav", 0, out + QStringLiteral("/販売用/wav/01.wav")},
        {"作品A/readme.txt", 8, work + QStringLiteral("/readme.txt")},
        {"作品A/画像/cover.jpg", 0, work + QStringLiteral("/画像/cover.jpg")},
    };
    ASSERT_EQ(seen.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(seen[i].name, QString::fromUtf8(want[i].name));
        EXPECT_EQ(seen[i].method, want[i].method);
        EXPECT_TRUE(seen[i].utf8);  // every name starts with the work's Japanese name
        EXPECT_EQ(seen[i].sha1, sha1(want[i].source));
    }
    EXPECT_EQ(names_in(trial_zip), (QStringList{QStringLiteral("作品A_体験版/trial.mp3"),
                                                QStringLiteral("作品A_体験版/readme.txt"),
                                                QStringLiteral("作品A_体験版/画像/cover.jpg")}));
    EXPECT_FALSE(QFileInfo::exists(sales_zip + QStringLiteral(".part")));

    // Again: refused before anything is written, the archives as they were.
    const QByteArray first = sha1(sales_zip);
    write_file(out + QStringLiteral("/販売用/later.txt"), "new");
    const CliRun again = zip({});
    EXPECT_EQ(again.code, 2);
    EXPECT_TRUE(again.err.contains(QDir::toNativeSeparators(sales_zip))) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(QStringLiteral("--yes")));
    EXPECT_EQ(sha1(sales_zip), first);
    const CliRun yes = zip({QStringLiteral("--yes")});
    EXPECT_EQ(yes.code, 0) << yes.err.toStdString();
    EXPECT_TRUE(names_in(sales_zip).contains(QStringLiteral("作品A/later.txt")));
}

TEST_F(CliZip, SplitsWithChosenExtrasAndFoldersOfItsOwn) {
    const QString dest = dir(QStringLiteral("upload"));
    const CliRun r = zip({QStringLiteral("--split"), QStringLiteral("--no-trial"), QStringLiteral("--extra"),
                          QStringLiteral("画像/cover.jpg"), QStringLiteral("--out=") + dest});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(QDir(dest).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("作品A.zip"), QStringLiteral("作品A_mp3.zip"), QStringLiteral("作品A_wav.zip")}));
    // Files directly in the sales folder first, then the top folders in natural order.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("作品A.zip")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("作品A_mp3.zip")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("作品A_wav.zip")));
    EXPECT_EQ(names_in(dest + QStringLiteral("/作品A_wav.zip")),
              (QStringList{QStringLiteral("作品A_wav/01.wav"), QStringLiteral("作品A_wav/画像/cover.jpg")}));
    EXPECT_EQ(names_in(dest + QStringLiteral("/作品A.zip")),
              (QStringList{QStringLiteral("作品A/notes.txt"), QStringLiteral("作品A/画像/cover.jpg")}));

    // Other folders than the defaults, and no extras at all.
    const QString other = dir(QStringLiteral("other"));
    write_file(other + QStringLiteral("/a.txt"), "a");
    write_file(dir(QStringLiteral("trial2/b.mp3")), "b");
    const CliRun r2 = zip({QStringLiteral("--sales"), other, QStringLiteral("--trial"), dir(QStringLiteral("trial2")),
                           QStringLiteral("--no-extras"), QStringLiteral("--out"), dest, QStringLiteral("--yes")});
    ASSERT_EQ(r2.code, 0) << r2.err.toStdString();
    EXPECT_EQ(names_in(dest + QStringLiteral("/作品A.zip")), QStringList{QStringLiteral("作品A/a.txt")});
    EXPECT_EQ(names_in(dest + QStringLiteral("/作品A_体験版.zip")), QStringList{QStringLiteral("作品A_体験版/b.mp3")});
}

TEST_F(CliZip, RefusesBeforeWritingAnything) {
    struct Case {
        const char* what;
        QStringList args;
        const char* message;
    };
    const QString elsewhere = dir(QStringLiteral("elsewhere"));
    const std::vector<Case> cases = {
        {"output inside the work", {QStringLiteral("--out"), work + QStringLiteral("/zips")}, "作品フォルダの中"},
        {"output is the work", {QStringLiteral("--out"), work}, "作品フォルダの中"},
        {"named sales folder missing",
         {QStringLiteral("--sales"), dir(QStringLiteral("empty")), QStringLiteral("--no-trial"), QStringLiteral("--out"),
          elsewhere},
         "製品版のフォルダが見つかりません"},
        {"no plan", {QStringLiteral("--no-trial"), QStringLiteral("--out"), elsewhere}, nullptr},
        {"unknown extra", {QStringLiteral("--extra"), QStringLiteral("nothere.txt"), QStringLiteral("--out"), elsewhere},
         "同梱物が作品フォルダにありません：nothere.txt"},
        {"a junk file is no extra", {QStringLiteral("--extra"), QStringLiteral("Thumbs.db"), QStringLiteral("--out"), elsewhere},
         "同梱物が作品フォルダにありません"},
        {"unknown option", {QStringLiteral("--bogus")}, "--bogus"},
        {"missing value", {QStringLiteral("--out")}, "--out"},
        {"conflicting options", {QStringLiteral("--no-trial"), QStringLiteral("--trial"), elsewhere}, "--no-trial"},
    };
    // No sales folder for the "no plan" case.
    const QStringList out_before = tree_snapshot(out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (QString::fromUtf8(c.what) == QStringLiteral("no plan"))
            QDir(out + QStringLiteral("/販売用")).rename(out + QStringLiteral("/販売用"), dir(QStringLiteral("moved")));
        const CliRun r = zip(c.args);
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        if (c.message) EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        else EXPECT_TRUE(r.err.contains(QStringLiteral("zip にするフォルダが見つかりません。"))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(elsewhere));
        EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.zip*")}, QDir::Files).isEmpty());
        QDir(tmp.path()).rename(QStringLiteral("moved"), out + QStringLiteral("/販売用"));
    }
    EXPECT_EQ(tree_snapshot(out), out_before);
}

TEST_F(CliZip, WarnsAboutArchivesOverTheLimitAndGoesOn) {
    write_file(out + QStringLiteral("/販売用/wav/02.wav"), QByteArray(1024 * 1024, 'x'));
    cli.write_settings(R"({"zip_limit_mb": 1})");
    const CliRun r = zip({});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("容量の上限（1.0 MB）を超える zip があります"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("  作品A.zip")));
    EXPECT_FALSE(r.err.contains(QStringLiteral("作品A_体験版.zip")));  // small enough
    expect_unzip_ok(out + QStringLiteral("/作品A.zip"));

    // Split, every archive is under the limit; with no limit nothing is said.
    const CliRun split = zip({QStringLiteral("--split"), QStringLiteral("--yes")});
    EXPECT_EQ(split.code, 0);
    EXPECT_TRUE(split.err.contains(QStringLiteral("作品A_wav.zip")));
    EXPECT_FALSE(split.err.contains(QStringLiteral("作品A_mp3.zip")));
    cli.write_settings(R"({"zip_limit_mb": 0})");
    const CliRun none = zip({QStringLiteral("--yes")});
    EXPECT_EQ(none.code, 0);
    EXPECT_TRUE(none.err.isEmpty()) << none.err.toStdString();
}

TEST_F(CliZip, InterruptLeavesFinishedArchivesAndNoPartFile) {
#ifndef _WIN32
    // Split: the small mp3 archive first, then one big enough to be caught
    // while it is being written.
    for (int i = 0; i < 40; ++i)
        write_file(out + QStringLiteral("/販売用/wav/%1.wav").arg(i, 2, 10, QLatin1Char('0')), QByteArray(8 << 20, 'v'));
    QProcess p;
    p.start(cli.program(), {QStringLiteral("zip"), work, QStringLiteral("--split")});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray seen;
    while (!seen.contains("作品A_mp3.zip") && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        seen += p.readAllStandardOutput();
    }
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/作品A_mp3.zip")));
    expect_unzip_ok(out + QStringLiteral("/作品A_mp3.zip"));
    EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
#endif
}

}  // namespace
