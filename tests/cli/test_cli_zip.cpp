// sonaro-cli zip end to end: a work with its output folder already made,
// the built program, and the archives read back by unzip and Python.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include "cli_support.h"
#include "deliver/zip_readers.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

// Runs the built program's zip command on a small work folder in a temporary directory and checks
// what it leaves behind: exit code, printed lines, archive names, entry order and contents. The
// fixture lays out the folders; a test then adds files or settings, calls zip(), and reads the
// archives back through names_in() or read_back(). The snapshot in `before` is shared state: SetUp
// takes it and TearDown compares it, so a test that changes the work or points `work` elsewhere
// has to take it again. Expected exit codes are 0 for success, 1 when an archive failed, 2 for a
// refusal and 130 after an interrupt. The tests built on links, pipes or file modes are left out
// on Windows.
QByteArray sha1(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
}

// Keeps the order in which read_back() reports the entries, so comparing the result with a list
// checks the packing order as well as the names.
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
        // Each file has its own fill letter or text, so a hash taken from an archive shows which
        // source an entry came from.
        write_file(work + QStringLiteral("/01.wav"), QByteArray(2000, 'w'));
        write_file(work + QStringLiteral("/readme.txt"), "read me\n");
        write_file(work + QStringLiteral("/画像/cover.jpg"), QByteArray(500, 'j'));
        write_file(work + QStringLiteral("/Thumbs.db"), "junk");
        write_file(out + QStringLiteral("/販売用/mp3/01.mp3"), QByteArray(3000, 'm'));
        write_file(out + QStringLiteral("/販売用/wav/01.wav"), QByteArray(6000, 'v'));
        write_file(out + QStringLiteral("/販売用/notes.txt"), QByteArray(4000, 'n'));
        write_file(out + QStringLiteral("/体験版/trial.mp3"), QByteArray(1000, 't'));
        // Has to come after the last write into the work, or TearDown would take the fixture's own
        // files for changes made by the program.
        before = tree_snapshot(work);
    }
    // Compares whichever folder `work` names by then, with the latest `before`; a test may have
    // replaced both.
    void TearDown() override { EXPECT_EQ(tree_snapshot(work), before) << "the work folder was written"; }

    QString dir(const QString& name) const { return QDir(tmp.path()).filePath(name); }
    // Puts the command and the work folder first, so callers pass just the options that follow
    // them.
    CliRun zip(const QStringList& args) const { return cli.run(QStringList{QStringLiteral("zip"), work} + args); }

    // QTemporaryDir deletes the whole tree when the fixture is destroyed, including folders a test
    // makes beside the work through dir().
    QTemporaryDir tmp;
    CliProgram cli;
    QString work, out;
    QStringList before;
};

TEST_F(CliZip, PacksSalesWithEveryExtraAndTrialWithTheFreeOnes) {
    const CliRun r = zip({});
    // An ASSERT rather than an EXPECT: after a failed run the archives read below may not exist.
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString sales_zip = out + QStringLiteral("/作品A.zip");
    const QString trial_zip = out + QStringLiteral("/作品A_体験版.zip");
    // One line per archive: its path and size.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // lines[0] and lines[1] are indexed next, so a wrong count has to end the test here.
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    // Two spaces part the path from the size, and the path is in the platform's own separators.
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
    // The order is part of the expectation: files directly in the sales folder, then its
    // subfolders, then the extras from the work. Method 8 is deflate and 0 is stored in the zip
    // format, so the texts are compressed while mp3, wav and jpg go in as they are. Thumbs.db and
    // the work's own 01.wav are absent from the list.
    const std::vector<Want> want = {
        {"作品A/notes.txt", 8, out + QStringLiteral("/販売用/notes.txt")},
        {"作品A/mp3/01.mp3", 0, out + QStringLiteral("/販売用/mp3/01.mp3")},
        {"作品A/wav/01.wav", 0, out + QStringLiteral("/販売用/wav/01.wav")},
        {"作品A/readme.txt", 8, work + QStringLiteral("/readme.txt")},
        {"作品A/画像/cover.jpg", 0, work + QStringLiteral("/画像/cover.jpg")},
    };
    // The loop indexes both vectors by the same i, so their sizes must agree first.
    ASSERT_EQ(seen.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(seen[i].name, QString::fromUtf8(want[i].name));
        EXPECT_EQ(seen[i].method, want[i].method);
        EXPECT_TRUE(seen[i].utf8);  // every name starts with the work's Japanese name
        // The hash of the unpacked entry is compared with the source on disk, which catches a
        // right name over wrong contents.
        EXPECT_EQ(seen[i].sha1, sha1(want[i].source));
    }
    // The trial's top folder carries the archive's name, 作品A_体験版, and its extras follow the packed
    // files just as in the sales archive.
    EXPECT_EQ(names_in(trial_zip), (QStringList{QStringLiteral("作品A_体験版/trial.mp3"),
                                                QStringLiteral("作品A_体験版/readme.txt"),
                                                QStringLiteral("作品A_体験版/画像/cover.jpg")}));
    EXPECT_FALSE(QFileInfo::exists(sales_zip + QStringLiteral(".part")));

    // Again: refused before anything is written, the archives as they were.
    const QByteArray first = sha1(sales_zip);
    // The new file makes a rebuilt archive differ from the first one, so the unchanged hash below
    // really shows that the refused run did not rewrite it.
    write_file(out + QStringLiteral("/販売用/later.txt"), "new");
    const CliRun again = zip({});
    EXPECT_EQ(again.code, 2);
    EXPECT_TRUE(again.err.contains(QDir::toNativeSeparators(sales_zip))) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(QStringLiteral("--yes")));
    EXPECT_EQ(sha1(sales_zip), first);
    // With --yes the same command replaces the archives; later.txt among the entries proves that
    // the sales archive was built anew and not just kept.
    const CliRun yes = zip({QStringLiteral("--yes")});
    EXPECT_EQ(yes.code, 0) << yes.err.toStdString();
    EXPECT_TRUE(names_in(sales_zip).contains(QStringLiteral("作品A/later.txt")));
}

TEST_F(CliZip, SplitsWithChosenExtrasAndFoldersOfItsOwn) {
    // Does not exist yet: the run has to make the output folder itself.
    const QString dest = dir(QStringLiteral("upload"));
    // --out= with the value attached is used here, and --out followed by a separate value further
    // down, so both spellings are covered.
    const CliRun r = zip({QStringLiteral("--split"), QStringLiteral("--no-trial"), QStringLiteral("--extra"),
                          QStringLiteral("画像/cover.jpg"), QStringLiteral("--out=") + dest});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // readme.txt is not named with --extra and so must not be packed, and --no-trial keeps
    // 作品A_体験版.zip out of this list.
    EXPECT_EQ(QDir(dest).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("作品A.zip"), QStringLiteral("作品A_mp3.zip"), QStringLiteral("作品A_wav.zip")}));
    // Files directly in the sales folder first, then the top folders in natural order.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("作品A.zip")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("作品A_mp3.zip")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("作品A_wav.zip")));
    // The folder that gives the archive its name is not repeated inside it: 販売用/wav/01.wav becomes
    // 作品A_wav/01.wav. The chosen extra is packed again in each split archive.
    EXPECT_EQ(names_in(dest + QStringLiteral("/作品A_wav.zip")),
              (QStringList{QStringLiteral("作品A_wav/01.wav"), QStringLiteral("作品A_wav/画像/cover.jpg")}));
    EXPECT_EQ(names_in(dest + QStringLiteral("/作品A.zip")),
              (QStringList{QStringLiteral("作品A/notes.txt"), QStringLiteral("作品A/画像/cover.jpg")}));

    // Other folders than the defaults, and no extras at all.
    const QString other = dir(QStringLiteral("other"));
    write_file(other + QStringLiteral("/a.txt"), "a");
    write_file(dir(QStringLiteral("trial2/b.mp3")), "b");
    // --yes is needed because 作品A.zip from the split run above is still in dest.
    const CliRun r2 = zip({QStringLiteral("--sales"), other, QStringLiteral("--trial"), dir(QStringLiteral("trial2")),
                           QStringLiteral("--no-extras"), QStringLiteral("--no-trial-extras"), QStringLiteral("--out"),
                           dest, QStringLiteral("--yes")});
    ASSERT_EQ(r2.code, 0) << r2.err.toStdString();
    // A single entry also shows that the earlier archive was replaced, not added to: notes.txt and
    // the cover are gone.
    EXPECT_EQ(names_in(dest + QStringLiteral("/作品A.zip")), QStringList{QStringLiteral("作品A/a.txt")});
    EXPECT_EQ(names_in(dest + QStringLiteral("/作品A_体験版.zip")), QStringList{QStringLiteral("作品A_体験版/b.mp3")});
}

// The trial archive gives nothing away: by default it gets the texts at the
// work's top level and the cover, not the paid bonus; each kind's extras are
// chosen by options of its own, or by the choice the window remembered.
TEST_F(CliZip, ExtrasAreChosenPerArchiveKind) {
    // Moves the fixture to a second work in the same temporary directory; zip() and TearDown
    // follow because they read these members.
    work = dir(QStringLiteral("夏の夜の耳かき"));
    out = dir(QStringLiteral("夏の夜の耳かき_ソナロ出力"));
    write_file(work + QStringLiteral("/01.wav"), QByteArray(2000, 'w'));
    // Each extra holds its own relative path as contents, so no two of them are alike.
    for (const char* extra : {"readme.txt", "credits.txt", "cover.jpg", "おまけ/壁紙.png"})
        write_file(work + QLatin1Char('/') + QString::fromUtf8(extra), extra);
    write_file(out + QStringLiteral("/販売用/01.wav"), QByteArray(3000, 'v'));
    write_file(out + QStringLiteral("/体験版/01.mp3"), QByteArray(1000, 't'));
    // `work` now names another folder, so the snapshot from SetUp would no longer match in
    // TearDown.
    before = tree_snapshot(work);

    const QString sales_zip = out + QStringLiteral("/夏の夜の耳かき.zip");
    const QString trial_zip = out + QStringLiteral("/夏の夜の耳かき_体験版.zip");
    // Top-level files come first in name order, then the file in the subfolder; the comparisons
    // below depend on this order.
    const QStringList all = {QStringLiteral("cover.jpg"), QStringLiteral("credits.txt"), QStringLiteral("readme.txt"),
                             QStringLiteral("おまけ/壁紙.png")};
    const QStringList free = {QStringLiteral("cover.jpg"), QStringLiteral("credits.txt"), QStringLiteral("readme.txt")};
    // The extras in an archive: its names below the top folder, the packed file left out.
    const auto extras_in = [](const QString& zip, const char* packed) {
        // Collects in archive order, so the lists compared with it have to be in packing order
        // too.
        QStringList rels;
        for (const QString& name : names_in(zip)) {
            // Drops the first path part and keeps the rest whole: 夏の夜の耳かき/おまけ/壁紙.png gives
            // おまけ/壁紙.png.
            const QString rel = name.section(QLatin1Char('/'), 1);
            if (rel != QLatin1String(packed)) rels << rel;
        }
        return rels;
    };
    const QString wallpaper = QStringLiteral("おまけ/壁紙.png");
    // `sales` and `trial` are the extras expected in each archive after a run with `args`. An
    // empty list means that no extra may be there, not that the check is skipped.
    const struct {
        const char* what;
        QStringList args;
        QStringList sales;
        QStringList trial;
    } cases[] = {
        {"defaults", {}, all, free},
        {"a trial extra replaces the trial's defaults", {QStringLiteral("--trial-extra"), wallpaper}, all, {wallpaper}},
        {"no trial extras", {QStringLiteral("--no-trial-extras")}, all, {}},
        {"--extra is for the sales archives only", {QStringLiteral("--extra"), wallpaper}, {wallpaper}, free},
        {"both named", {QStringLiteral("--no-extras"), QStringLiteral("--trial-extra=readme.txt")}, {}, {QStringLiteral("readme.txt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // From the second case on, the archives of the case before are still in place, and without
        // --yes the run would be refused.
        const CliRun r = zip(c.args + QStringList{QStringLiteral("--yes")});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(extras_in(sales_zip, "01.wav"), c.sales);
        EXPECT_EQ(extras_in(trial_zip, "01.mp3"), c.trial);
    }

    // The window's remembered choice stands in for the defaults, each kind
    // on its own; the command leaves the settings as they were.
    const auto list = [](const QStringList& rels) {
        // Stores the paths with native separators, so おまけ/壁紙.png is written with a backslash on
        // Windows.
        Json::Array a;
        for (const QString& rel : rels) a.emplace_back(QDir::toNativeSeparators(rel));
        return Json(std::move(a));
    };
    const QString readme = QStringLiteral("readme.txt");
    Json choice = Json::object();
    // "offered" lists the extras the choice was made about; "sales" and "trial" list those picked
    // from them. An offered name missing from a kind's list is therefore a refusal for that kind,
    // while a name not offered says nothing. Here the wallpaper is turned down for sales and taken
    // for the trial.
    choice.as_object().emplace_back(QStringLiteral("offered"), list({readme, wallpaper}));
    choice.as_object().emplace_back(QStringLiteral("sales"), list({readme}));
    choice.as_object().emplace_back(QStringLiteral("trial"), list({readme, wallpaper}));
    Json works = Json::object();
    // The key is the native path in lower case. The temporary directory's name may hold capitals,
    // and with those left in the key would not match and the defaults would apply.
    works.as_object().emplace_back(QDir::toNativeSeparators(work).toLower(), std::move(choice));  // as the window keys it
    Json root = Json::object();
    root.as_object().emplace_back(QStringLiteral("zip_extras"), std::move(works));
    // Kept as bytes, so that the file can be compared exactly once the runs are over.
    const QByteArray stored = root.dump();
    cli.write_settings(stored);
    CliRun r = zip({QStringLiteral("--yes")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // cover and credits were not offered when the choice was made: their defaults.
    EXPECT_EQ(extras_in(sales_zip, "01.wav"), (QStringList{QStringLiteral("cover.jpg"), QStringLiteral("credits.txt"),
                                                         QStringLiteral("readme.txt")}));
    // By default the wallpaper stays out of the trial; it is here because the remembered choice
    // took it, beside cover and credits from the defaults.
    EXPECT_EQ(extras_in(trial_zip, "01.mp3"), all);
    // An option overrides the remembered choice for its own kind alone: sales loses its extras and
    // the trial still follows the settings.
    r = zip({QStringLiteral("--yes"), QStringLiteral("--no-extras")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(extras_in(sales_zip, "01.wav").isEmpty());
    EXPECT_EQ(extras_in(trial_zip, "01.mp3"), all);
    QFile f(cli.settings_path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), stored);
}

TEST_F(CliZip, RefusesBeforeWritingAnything) {
    // A null `message` stands for the "no plan" text, which the loop checks in its else branch.
    struct Case {
        const char* what;
        QStringList args;
        const char* message;
    };
    // Just a path: nothing creates it, and the loop checks after each run that the program did not
    // either.
    const QString elsewhere = dir(QStringLiteral("elsewhere"));
    // Most cases differ from a valid command in one point, so the message names the cause being
    // tested. Those that send output to `elsewhere` keep the output location itself from being the
    // reason for the refusal.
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
        {"output is the sales folder, even with --yes",
         {QStringLiteral("--sales"), out + QStringLiteral("/販売用"), QStringLiteral("--out"),
          out + QStringLiteral("/販売用"), QStringLiteral("--yes")},
         "zip にする製品版のフォルダの中"},
        {"output inside the trial folder", {QStringLiteral("--out"), out + QStringLiteral("/体験版/zips")},
         "zip にする体験版のフォルダの中"},
        {"unknown option", {QStringLiteral("--bogus")}, "--bogus"},
        {"missing value", {QStringLiteral("--out")}, "--out"},
        {"conflicting options", {QStringLiteral("--no-trial"), QStringLiteral("--trial"), elsewhere}, "--no-trial"},
        {"conflicting trial extras",
         {QStringLiteral("--trial-extra"), QStringLiteral("readme.txt"), QStringLiteral("--no-trial-extras")},
         "--trial-extra と --no-trial-extras は一緒に使えません"},
        {"unknown trial extra",
         {QStringLiteral("--trial-extra"), QStringLiteral("nothere.txt"), QStringLiteral("--out"), elsewhere},
         "同梱物が作品フォルダにありません：nothere.txt"},
    };
    // No sales folder for the "no plan" case.
    const QStringList out_before = tree_snapshot(out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Moves the default sales folder out of the way for this one case; together with
        // --no-trial that leaves nothing to pack.
        if (QString::fromUtf8(c.what) == QStringLiteral("no plan"))
            QDir(out + QStringLiteral("/販売用")).rename(out + QStringLiteral("/販売用"), dir(QStringLiteral("moved")));
        const CliRun r = zip(c.args);
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        // gtest's macros are written so that they can stand without braces before an else, so the
        // else belongs to this if.
        if (c.message) EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        else EXPECT_TRUE(r.err.contains(QStringLiteral("zip にするフォルダが見つかりません。"))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(elsewhere));
        // The trailing star in *.zip* also catches a leftover such as 作品A.zip.part.
        EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.zip*")}, QDir::Files).isEmpty());
        // Puts the sales folder back after the "no plan" case. In the other cases there is no
        // "moved" and rename() just returns false.
        QDir(tmp.path()).rename(QStringLiteral("moved"), out + QStringLiteral("/販売用"));
    }
    // Taken before the loop, the snapshot shows both that no run wrote into the output folder and
    // that the moved folder came back whole.
    EXPECT_EQ(tree_snapshot(out), out_before);
}

#ifndef _WIN32
// A link never brings a file from elsewhere into an archive: not as an
// extra, not from the packed folders; each one left out is named once.
// Outputs still being written into the sales folder are not packed either.
TEST_F(CliZip, LeavesOutLinksAndOutputsInProgress) {
    const QString secret = dir(QStringLiteral("secret.txt"));
    write_file(secret, "the contents of a file outside the work");
    write_file(dir(QStringLiteral("outside/x.txt")), "x");
    // A .txt at the top level of the work would be packed as a default extra like readme.txt, so
    // only its being a link keeps it out.
    ASSERT_TRUE(QFile::link(secret, work + QStringLiteral("/secret_link.txt")));
    ASSERT_TRUE(QFile::link(secret, out + QStringLiteral("/販売用/evil.txt")));
    // A link to a folder as well as to a file: descending into it would bring in x.txt.
    ASSERT_TRUE(QFile::link(dir(QStringLiteral("outside")), out + QStringLiteral("/販売用/wav/outside")));
    write_file(out + QStringLiteral("/販売用/wav/02.wav.sonaro-ab12cd34.part"), "half an export");
    // The link added to the work is part of its proper state now, so the snapshot is taken again.
    before = tree_snapshot(work);

    const CliRun r = zip({});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString sales_zip = out + QStringLiteral("/作品A.zip");
    // Exactly the entries of a run without links: nothing is added, and what stands beside the
    // links is still packed.
    const QStringList want = {QStringLiteral("作品A/notes.txt"), QStringLiteral("作品A/mp3/01.mp3"),
                              QStringLiteral("作品A/wav/01.wav"), QStringLiteral("作品A/readme.txt"),
                              QStringLiteral("作品A/画像/cover.jpg")};
    EXPECT_EQ(names_in(sales_zip), want);
    // Compares contents rather than names, so the secret would be found under whatever entry name
    // it had.
    for (const QString& zip : QStringList{sales_zip, out + QStringLiteral("/作品A_体験版.zip")})
        for (const Seen& s : read_back(zip)) EXPECT_NE(s.sha1, sha1(secret)) << s.name.toStdString();
    // An extra is named relative to the work, a link in a packed folder by its full native path.
    // The newline ends the match at the whole name, and the count of 1 matters because the extras
    // are gathered for both the sales and the trial archive.
    for (const QString& link : QStringList{QStringLiteral("secret_link.txt"),
                                QDir::toNativeSeparators(out + QStringLiteral("/販売用/evil.txt")),
                                QDir::toNativeSeparators(out + QStringLiteral("/販売用/wav/outside"))})
        EXPECT_EQ(r.err.count(QStringLiteral("リンクは zip に入れません：") + link + QLatin1Char('\n')), 1)
            << r.err.toStdString();

    // Asked for by name, the link is refused before anything is written.
    const QByteArray first = sha1(sales_zip);
    // The archives exist by now and would lead to exit code 2 on their own; --yes removes that
    // reason and leaves the link as the cause.
    const CliRun named = zip({QStringLiteral("--extra"), QStringLiteral("secret_link.txt"), QStringLiteral("--yes")});
    EXPECT_EQ(named.code, 2);
    EXPECT_TRUE(named.err.contains(QStringLiteral("リンクは zip に入れません：secret_link.txt"))) << named.err.toStdString();
    EXPECT_EQ(sha1(sales_zip), first);
}

// Differs from what the tests write into their own files called secret.txt, so a hash can tell
// which of the two was packed.
const QByteArray SECRET = "a file outside the work that must never be uploaded";

// Removes a link as a link, never what it points to.
void remove_entry(const QString& path) {
    // QFileInfo's isFile() and isDir() look through a link to its target, so isSymLink() has to be
    // asked first. Otherwise a link to a folder would reach removeRecursively(), which would empty
    // the outside folder. A path that does not exist matches neither branch and is left alone.
    const QFileInfo fi(path);
    if (fi.isSymLink() || fi.isFile()) QFile::remove(path);
    else if (fi.isDir()) QDir(path).removeRecursively();
}

// A folder to pack or an extra that is a link to an outside folder (or
// file) is refused before anything is written; the same folder or file of
// its own packs as it always did.
TEST_F(CliZip, RefusesLinkedFoldersAndExtras) {
    const QString outside = dir(QStringLiteral("outside"));
    write_file(outside + QStringLiteral("/secret.txt"), SECRET);
    const QString zips = dir(QStringLiteral("zips"));
    const QString s = dir(QStringLiteral("s")), t = dir(QStringLiteral("t"));
    const QString own = dir(QStringLiteral("own"));  // a sales folder beside the one at stake
    // Gives the cases about the trial folder or an extra a sales folder that packs normally, so a
    // refusal can come only from the place under test.
    write_file(own + QStringLiteral("/own.txt"), "own");
    // Written in the joined form that the loop builds from the archives, where " | " separates the
    // entries.
    const QString extras = QStringLiteral(" | 作品A/readme.txt | 作品A/画像/cover.jpg");
    const QString trial_extras = QStringLiteral(" | 作品A_体験版/readme.txt | 作品A_体験版/画像/cover.jpg");
    const QString linked = QStringLiteral("のフォルダはリンクです。リンクの先は zip に入れません：");
    // Each row is run twice, with a link at `place` and with a real folder or file there.
    // `refusal` is checked in the first run and `packed` in the second.
    const struct {
        const char* what;
        QString place;  // where the link, or the real thing, stands
        bool file;      // a file rather than a folder
        QStringList args;
        QString refusal;
        QStringList packed;  // without the link: each archive and its entries
    } cases[] = {
        {"the default sales folder", out + QStringLiteral("/販売用"), false, {QStringLiteral("--no-trial")},
         QStringLiteral("zip にする製品版") + linked + QDir::toNativeSeparators(out + QStringLiteral("/販売用")),
         {QStringLiteral("作品A.zip: 作品A/secret.txt") + extras}},
        {"a sales folder named", s, false, {QStringLiteral("--sales"), s, QStringLiteral("--no-trial")},
         QStringLiteral("zip にする製品版") + linked + QDir::toNativeSeparators(s),
         {QStringLiteral("作品A.zip: 作品A/secret.txt") + extras}},
        {"the default trial folder", out + QStringLiteral("/体験版"), false, {QStringLiteral("--sales"), own},
         QStringLiteral("zip にする体験版") + linked + QDir::toNativeSeparators(out + QStringLiteral("/体験版")),
         {QStringLiteral("作品A.zip: 作品A/own.txt") + extras,
          QStringLiteral("作品A_体験版.zip: 作品A_体験版/secret.txt") + trial_extras}},
        {"a trial folder named", t, false, {QStringLiteral("--sales"), own, QStringLiteral("--trial"), t},
         QStringLiteral("zip にする体験版") + linked + QDir::toNativeSeparators(t),
         {QStringLiteral("作品A.zip: 作品A/own.txt") + extras,
          QStringLiteral("作品A_体験版.zip: 作品A_体験版/secret.txt") + trial_extras}},
        {"an extra", work + QStringLiteral("/bonus.txt"), true,
         {QStringLiteral("--sales"), own, QStringLiteral("--no-trial"), QStringLiteral("--extra"), QStringLiteral("bonus.txt")},
         QStringLiteral("リンクは zip に入れません：bonus.txt"), {QStringLiteral("作品A.zip: 作品A/own.txt | 作品A/bonus.txt")}},
    };
    for (const auto& c : cases) {
        for (const bool link : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (link ? ", linked" : ", not linked"));
            // Clears the output of the round before; the linked round checks that the folder is
            // not even created, so it must not exist at the start.
            remove_entry(zips);
            // The place may hold the fixture's folder, the link of this row or its real
            // counterpart; either way it has to be free before QFile::link(), which fails on an
            // existing name.
            remove_entry(c.place);
            if (link) ASSERT_TRUE(QFile::link(c.file ? outside + QStringLiteral("/secret.txt") : outside, c.place));
            // The real thing, with a file of the same name that is its own.
            else write_file(c.file ? c.place : c.place + QStringLiteral("/secret.txt"), "own secret.txt");
            // The row about an extra puts bonus.txt into the work, so the snapshot is renewed in
            // each round, after the entry is in place.
            before = tree_snapshot(work);
            const QStringList out_before = tree_snapshot(out), outside_before = tree_snapshot(outside);

            const CliRun r = zip(c.args + QStringList{QStringLiteral("--out"), zips});
            EXPECT_EQ(tree_snapshot(work), before) << "the work folder was written";
            EXPECT_EQ(tree_snapshot(outside), outside_before) << "the outside folder was written";
            EXPECT_EQ(tree_snapshot(out), out_before);
            if (!link) {
                ASSERT_EQ(r.code, 0) << r.err.toStdString();
                // Gathers one text per archive in name order, such as "作品A.zip: 作品A/own.txt |
                // 作品A/bonus.txt", so a single comparison covers archive names, their number and
                // their entries.
                QStringList packed;
                for (const QString& name : QDir(zips).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name))
                    packed << name + QStringLiteral(": ") + names_in(zips + QLatin1Char('/') + name).join(QStringLiteral(" | "));
                // Compared as std::string because gtest prints that as readable text when the two
                // differ.
                EXPECT_EQ(packed.join(QLatin1Char('\n')).toStdString(), c.packed.join(QLatin1Char('\n')).toStdString());
                continue;
            }
            EXPECT_EQ(r.code, 2) << r.err.toStdString();
            // The newline makes sure the message ends with the path and is not the beginning of a
            // longer one.
            EXPECT_TRUE(r.err.contains(c.refusal + QLatin1Char('\n'))) << r.err.toStdString();
            EXPECT_TRUE(r.out.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(zips));
        }
    }
}

// A subfolder swapped for a link after the plan, once the archive before
// it is complete. The program is held at that moment: its standard output
// is a pipe filled beforehand, so the line that names the finished archive
// waits until the test, having swapped the folder, reads the pipe. The
// swap is not followed; that archive fails with its reason, the earlier
// archive of its name stays as it was, and the one before is made.
TEST_F(CliZip, AFolderSwappedForALinkWhileWritingIsNotFollowed) {
    const QString outside = dir(QStringLiteral("outside"));
    write_file(outside + QStringLiteral("/secret.txt"), SECRET);
    const QString s = dir(QStringLiteral("s"));
    // The folder names fix the order: archive a is finished before b is begun, and that gap is
    // where the swap takes place.
    write_file(s + QStringLiteral("/a/big.wav"), QByteArray(4096, 'a'));
    write_file(s + QStringLiteral("/b/secret.txt"), "the folder's own secret.txt");
    // Not a real archive; it only has to be recognisable by its bytes. It lies where the failing
    // archive would go, and --yes permits replacing it.
    const QString earlier = out + QStringLiteral("/作品A_b.zip");
    write_file(earlier, "an archive from an earlier run");
    const QStringList outside_before = tree_snapshot(outside);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // An ASSERT leaves the test by returning, so the descriptors are closed by a destructor. An
    // end already closed is marked with -1 and skipped.
    struct Close {
        int* fds;
        ~Close() {
            for (int i : {0, 1})
                if (fds[i] >= 0) ::close(fds[i]);
        }
    } close_pipe{pipe_fds};
    // Stops the program from inheriting these two descriptors across exec. The copy that dup2()
    // makes on standard output does not carry the flag and stays open.
    for (int fd : pipe_fds) ASSERT_EQ(::fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
    // While the test fills the pipe, a full pipe has to make write() fail; a blocking write would
    // hang here, as nobody is reading yet.
    ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK), 0);
    qint64 filled = 0;
    static const char zeros[4096] = {};
    // Whole blocks first, then single bytes, until not even one more fits. With a capacity of
    // 65536 bytes, for example, the first pass makes 16 writes of 4096. `filled` counts the zeros
    // so they can be cut off the output later.
    for (const size_t step : {sizeof zeros, size_t{1}})
        for (ssize_t n; (n = ::write(pipe_fds[1], zeros, step)) > 0;) filled += n;
    ASSERT_GT(filled, 0);
    // The program's writes wait for room rather than fail.
    ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, 0), 0);

    QProcess p;
    const int child_out = pipe_fds[1];
    // Runs in the child just before exec and replaces the standard output QProcess had set up. The
    // program's lines therefore arrive at pipe_fds[0] and not through QProcess, while standard
    // error is still read from it.
    p.setChildProcessModifier([child_out] { ::dup2(child_out, STDOUT_FILENO); });
    cli.start(p, {QStringLiteral("zip"), work, QStringLiteral("--sales"), s, QStringLiteral("--split"),
                  QStringLiteral("--no-trial"), QStringLiteral("--yes")});
    ::close(pipe_fds[1]);
    // The test's own write end had to be closed, or the read loop below would never see the end of
    // the pipe. The -1 keeps Close from closing a number that may be in use again.
    pipe_fds[1] = -1;
    // 作品A_a.zip is in place before its line is written, and that line
    // cannot be written yet.
    const QString first = out + QStringLiteral("/作品A_a.zip");
    // Waits at most 6000 times 10 ms, about a minute, and gives up early if the program has ended.
    for (int i = 0; i < 6000 && !QFileInfo::exists(first) && p.state() == QProcess::Running; ++i) QThread::msleep(10);
    ASSERT_TRUE(QFileInfo::exists(first)) << QString::fromUtf8(p.readAllStandardError()).toStdString();
    // The planned path b/secret.txt still resolves after the swap, since the outside folder has a
    // file of that name. A program that followed the link would pack it without any read error.
    ASSERT_TRUE(QDir().rename(s + QStringLiteral("/b"), s + QStringLiteral("/b_moved")));
    ASSERT_TRUE(QFile::link(outside, s + QStringLiteral("/b")));

    QByteArray output;
    char buffer[4096];
    // Reading makes room and so releases the program. It has to come before waitForFinished(), as
    // the program cannot end while its write is blocked; the loop stops when read() returns 0,
    // once the program has closed its end.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    ASSERT_TRUE(p.waitForFinished(60000));
    const CliRun r = CliProgram::finished(p);
    // The zeros come out first because a pipe keeps its order; with fewer bytes than were put in,
    // mid(filled) would say nothing about the program.
    ASSERT_GE(output.size(), filled);
    const QString lines = QString::fromUtf8(output.mid(filled));

    // 1 and not 2: the folders were in order when the plan was made, and the failure came during
    // the writing.
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(lines.startsWith(QDir::toNativeSeparators(first) + QStringLiteral("  "))) << lines.toStdString();
    // A single line means that the failed archive is not reported as made.
    EXPECT_EQ(lines.count(QLatin1Char('\n')), 1) << lines.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("zip の作成に失敗しました：作品A_b.zip：ファイルを読み込めません：") +
                               QDir::toNativeSeparators(s + QStringLiteral("/b/secret.txt")) +
                               QStringLiteral("（「b」がリンクに置き換えられています。リンクの先は読みません）\n")))
        << r.err.toStdString();
    EXPECT_EQ(names_in(first), (QStringList{QStringLiteral("作品A_a/big.wav"), QStringLiteral("作品A_a/readme.txt"),
                                            QStringLiteral("作品A_a/画像/cover.jpg")}));
    for (const Seen& seen : read_back(first)) EXPECT_NE(seen.sha1, sha1(outside + QStringLiteral("/secret.txt")));
    QFile old(earlier);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("an archive from an earlier run"));
    // QDir::Hidden is given so that a partial file with a leading dot would be found too.
    EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(tree_snapshot(outside), outside_before);
}

// Root reads any file, so there the run that must meet an unreadable file
// goes as nobody.
CliRun run_unable_to_read(const CliProgram& cli, const QStringList& args) {
    // Anyone but root is already stopped by file mode 0, so the ordinary way of running is enough.
    if (::geteuid() != 0) return cli.run(args);
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    // setpriv changes user and group and then executes the program in its own place, so the exit
    // code and output are the program's. The supplementary groups are cleared so that none of
    // root's can still open the file.
    p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                   QStringLiteral("--clear-groups"), cli.program()} + args);
    EXPECT_TRUE(p.waitForStarted(10000)) << "setpriv is needed to test an unreadable file as root";
    EXPECT_TRUE(p.waitForFinished(120000));
    return CliProgram::finished(p);
}

// An ASSERT in this helper returns from the helper alone: the test is marked as failed but runs
// on. The root is changed separately because the iterator lists what is below it, not the root
// itself.
void chmod_tree(const QString& root, mode_t dirs, mode_t files) {
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), dirs), 0);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ASSERT_EQ(::chmod(QFile::encodeName(it.filePath()).constData(), it.fileInfo().isDir() ? dirs : files), 0);
    }
}

// A split run in which one archive cannot be written still writes the
// others, names the failure and ends with 1.
TEST_F(CliZip, SplitGoesOnAfterAFailedArchive) {
    // What nobody needs: the program, the work and the folders to pack to
    // read, the output folder to write in.
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
    chmod_tree(cli.dir(), 0755, 0755);
    chmod_tree(work, 0755, 0644);
    // Folders get 0777 because nobody is neither owner nor group here and must create the
    // archives; reading is enough for the files.
    chmod_tree(out, 0777, 0644);
    const QString unreadable = out + QStringLiteral("/販売用/mp3/01.mp3");
    // Has to follow chmod_tree(out), which would give the file mode 0644 again.
    ASSERT_EQ(::chmod(QFile::encodeName(unreadable).constData(), 0), 0);
    before = tree_snapshot(work);

    const CliRun r = run_unable_to_read(cli, {QStringLiteral("zip"), work, QStringLiteral("--split")});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    // The message must name both the archive that failed and the file that could not be read.
    EXPECT_TRUE(r.err.contains(QStringLiteral("zip の作成に失敗しました：作品A_mp3.zip：")) &&
                r.err.contains(QDir::toNativeSeparators(unreadable)))
        << r.err.toStdString();
    // 作品A_mp3.zip is missing because its only sales file is the unreadable one. This order serves
    // twice: it is the sorted directory listing and also the order of the printed lines.
    const QStringList made = {QStringLiteral("作品A.zip"), QStringLiteral("作品A_wav.zip"),
                              QStringLiteral("作品A_体験版.zip")};
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name), made) << "no partial file";
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(lines[i].startsWith(QDir::toNativeSeparators(out + QLatin1Char('/') + made[i]))) << lines[i].toStdString();
        expect_unzip_ok(out + QLatin1Char('/') + made[i]);
    }
    EXPECT_EQ(names_in(out + QStringLiteral("/作品A_wav.zip")),
              (QStringList{QStringLiteral("作品A_wav/01.wav"), QStringLiteral("作品A_wav/readme.txt"),
                           QStringLiteral("作品A_wav/画像/cover.jpg")}));
}
#endif

// Without the size split, the archives over the limit are written all the
// same, named with the advice that would cut them, --split given or not.
TEST_F(CliZip, WarnsAboutArchivesOverTheLimitAndGoesOn) {
    // A wav is stored without compression, so this file alone fills the limit of 1 MB to the byte;
    // the other entries and the zip headers take the archive over it.
    write_file(out + QStringLiteral("/販売用/wav/02.wav"), QByteArray(1024 * 1024, 'x'));
    cli.write_settings(R"({"zip_limit_mb": 1, "zip_split_size": false})");
    const QString advice = QStringLiteral(
        "容量の上限（1.0 MB）を超える zip があります（--split-size で上限を超えないように分けられます）：");
    const CliRun r = zip({});
    // Going over the limit is a warning and not a failure, so the exit code stays 0.
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(advice)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("  作品A.zip")));
    EXPECT_FALSE(r.err.contains(QStringLiteral("作品A_体験版.zip")));  // small enough
    expect_unzip_ok(out + QStringLiteral("/作品A.zip"));

    // Split by folder, only the wav archive is over.
    const CliRun split = zip({QStringLiteral("--split"), QStringLiteral("--yes")});
    EXPECT_EQ(split.code, 0);
    EXPECT_TRUE(split.err.contains(advice)) << split.err.toStdString();
    // The advice to use --split must not be given to someone who already did.
    EXPECT_FALSE(split.err.contains(QStringLiteral("--split で")));
    // The names of the archives over the limit are listed with two spaces in front; the mp3
    // archive has only a few thousand bytes and stays out.
    EXPECT_TRUE(split.err.contains(QStringLiteral("  作品A_wav.zip")));
    EXPECT_FALSE(split.err.contains(QStringLiteral("作品A_mp3.zip")));
    // With no limit nothing is said.
    cli.write_settings(R"({"zip_limit_mb": 0})");
    // Not split, this run writes 作品A.zip and 作品A_体験版.zip again, which gives the 2 in the message.
    // The split archives are not among its targets and are not counted.
    const CliRun none = zip({QStringLiteral("--yes")});
    EXPECT_EQ(none.code, 0);
    // Nothing about the limit; only that the earlier archive was replaced.
    EXPECT_EQ(none.err, QStringLiteral("sonaro-cli: 前からあった 2 個を新しいものに置き換えました。\n")) << none.err.toStdString();
}

// By size: the archives over the limit are cut into parts within it, with
// the limit of the settings or of --limit-mb (which the settings never
// keep); a file alone over the limit fails its part and the run ends with 1.
TEST_F(CliZip, CutsArchivesToStayWithinTheLimit) {
    // Makes 02.wav to 05.wav of 300 KB each. With the 6000 bytes of 01.wav they come to 1,234,800
    // bytes, more than the 1,048,576 of a 1 MB limit, so one cut is needed.
    for (int i = 2; i <= 5; ++i) {
        const QString path = out + QStringLiteral("/販売用/wav/%1.wav").arg(i, 2, 10, QLatin1Char('0'));
        write_file(path, noise(300 * 1024, path));
    }
    // The number 99 puts it after 05.wav, so when it is present it comes between the last ordinary
    // wav and the extras.
    const QString huge = out + QStringLiteral("/販売用/wav/99.wav");
    // A limit far from the one given by --limit-mb: a cut at 1 MB can come only from the option,
    // and an option written back to the file would show.
    const QByteArray settings = R"({"zip_limit_mb": 1200})";
    // What fits in the first part: at most 4000 + 3000 + 6000 bytes and three files of 307,200
    // make 934,600. A fourth would bring it to 1,241,800, over 1,048,576, so 05.wav opens the next
    // part.
    const QStringList first = {QStringLiteral("作品A/notes.txt"), QStringLiteral("作品A/mp3/01.mp3"),
                               QStringLiteral("作品A/wav/01.wav"), QStringLiteral("作品A/wav/02.wav"),
                               QStringLiteral("作品A/wav/03.wav"), QStringLiteral("作品A/wav/04.wav")};
    const QStringList last = {QStringLiteral("作品A/readme.txt"), QStringLiteral("作品A/画像/cover.jpg")};
    const QStringList all = first + QStringList{QStringLiteral("作品A/wav/05.wav")} + last;
    const QStringList trial = {QStringLiteral("作品A_体験版/trial.mp3"), QStringLiteral("作品A_体験版/readme.txt"),
                               QStringLiteral("作品A_体験版/画像/cover.jpg")};
    // The part that fails keeps its number: 3 is used up by the file that is too large, and the
    // part after it is 作品A_4.zip.
    const QString unfit = QStringLiteral("zip の作成に失敗しました：作品A_3.zip：「%1」は 1 つで上限（1.0 MB）を超えるため、zip に入れられません")
                              .arg(QDir::toNativeSeparators(huge));
    // `want` is in the order in which the archives are reported. An empty `err` demands that
    // standard error stays silent.
    const struct {
        const char* what;
        QStringList args;
        bool huge;
        int code;
        std::vector<std::pair<QString, QStringList>> want;  // archive, entries
        QString err;  // a line standard error must hold
    } cases[] = {
        {"two parts; the trial within the limit keeps its name", {QStringLiteral("--limit-mb"), QStringLiteral("1")}, false, 0,
         {{QStringLiteral("作品A_1.zip"), first},
          {QStringLiteral("作品A_2.zip"), QStringList{QStringLiteral("作品A/wav/05.wav")} + last},
          {QStringLiteral("作品A_体験版.zip"), trial}},
         {}},
        {"no limit: one archive", {QStringLiteral("--limit-mb=0")}, false, 0,
         {{QStringLiteral("作品A.zip"), all}, {QStringLiteral("作品A_体験版.zip"), trial}}, {}},
        {"the size split off: one archive and the advice", {QStringLiteral("--limit-mb"), QStringLiteral("1"), QStringLiteral("--no-split-size")},
         false, 0, {{QStringLiteral("作品A.zip"), all}, {QStringLiteral("作品A_体験版.zip"), trial}},
         QStringLiteral("容量の上限（1.0 MB）を超える zip があります（--split-size で上限を超えないように分けられます）：")},
        {"a file over the limit fails its part, the others are written", {QStringLiteral("--limit-mb"), QStringLiteral("1")}, true, 1,
         {{QStringLiteral("作品A_1.zip"), first},
          {QStringLiteral("作品A_2.zip"), {QStringLiteral("作品A/wav/05.wav")}},
          {QStringLiteral("作品A_4.zip"), last},
          {QStringLiteral("作品A_体験版.zip"), trial}},
         unfit},
        {"split by folder, then by size", {QStringLiteral("--split"), QStringLiteral("--limit-mb"), QStringLiteral("1")}, false, 0,
         {{QStringLiteral("作品A.zip"), {QStringLiteral("作品A/notes.txt"), QStringLiteral("作品A/readme.txt"), QStringLiteral("作品A/画像/cover.jpg")}},
          {QStringLiteral("作品A_mp3.zip"), {QStringLiteral("作品A_mp3/01.mp3"), QStringLiteral("作品A_mp3/readme.txt"), QStringLiteral("作品A_mp3/画像/cover.jpg")}},
          {QStringLiteral("作品A_wav_1.zip"), {QStringLiteral("作品A_wav/01.wav"), QStringLiteral("作品A_wav/02.wav"), QStringLiteral("作品A_wav/03.wav"), QStringLiteral("作品A_wav/04.wav")}},
          {QStringLiteral("作品A_wav_2.zip"), {QStringLiteral("作品A_wav/05.wav"), QStringLiteral("作品A_wav/readme.txt"), QStringLiteral("作品A_wav/画像/cover.jpg")}},
          {QStringLiteral("作品A_体験版.zip"), trial}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so a change left by one run cannot carry over into the next.
        cli.write_settings(settings);
        // 1100 KB is over the limit of 1024 KB by itself. The file is removed for the other cases,
        // where it would change the parts.
        if (c.huge) write_file(huge, noise(1100 * 1024, huge));
        else QFile::remove(huge);
        before = tree_snapshot(work);
        const QString dest = dir(QStringLiteral("zips"));
        // An empty start makes --yes unnecessary and lets the listing at the end show this run's
        // files alone.
        QDir(dest).removeRecursively();
        const CliRun r = zip(c.args + QStringList{QStringLiteral("--out"), dest});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        if (c.err.isEmpty()) EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        else EXPECT_TRUE(r.err.split(QLatin1Char('\n')).contains(QStringLiteral("sonaro-cli: ") + c.err)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("--split で"))) << r.err.toStdString();
        QStringList want_files, printed;
        for (const auto& [name, entries] : c.want) {
            SCOPED_TRACE(name.toStdString());
            want_files << name;
            printed << QDir::toNativeSeparators(dest + QLatin1Char('/') + name);
            const QString path = dest + QLatin1Char('/') + name;
            // Two cases are meant to give archives over 1 MB: the one without a limit and the one
            // with the size split off.
            if (!c.args.contains(QStringLiteral("--no-split-size")) && !c.args.contains(QStringLiteral("--limit-mb=0"))) {
                // The limit counts a megabyte as 1024 * 1024 bytes and covers the whole archive
                // file, headers included.
                EXPECT_LE(QFileInfo(path).size(), 1024 * 1024);
            }
            expect_unzip_ok(path);
            EXPECT_EQ(names_in(path).join(QLatin1Char(' ')).toStdString(), entries.join(QLatin1Char(' ')).toStdString());
        }
        // One line per archive made, in order.
        QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Cuts at the first double space, which leaves the path and drops the size.
        for (QString& line : lines) line = line.section(QStringLiteral("  "), 0, 0);
        EXPECT_EQ(lines, printed);
        // Sorted only now, to match the directory listing; `printed` keeps the order of the table
        // because the order of the lines is checked.
        want_files.sort();
        EXPECT_EQ(QDir(dest).entryList(QDir::Files | QDir::Hidden, QDir::Name), want_files) << "no other file";
        EXPECT_EQ(tree_snapshot(work), before) << "the work folder was written";
        // --limit-mb is for the run only.
        QFile kept(cli.settings_path());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), settings);
    }
}

TEST_F(CliZip, RefusesALimitOutsideTheSettingsRange) {
    // -1 and 100001 lie just outside the two ends of the range. 1.5 is a number but not a whole
    // one and gets the range message, while "many" is no number and gets a message of its own.
    const struct {
        QString value;
        QString err;
    } cases[] = {
        {QStringLiteral("1.5"), QStringLiteral("--limit-mb 1.5：zip の上限は 0 から 100000 までの整数で入れてください。")},
        {QStringLiteral("-1"), QStringLiteral("--limit-mb -1：zip の上限は 0 から 100000 までの整数で入れてください。")},
        {QStringLiteral("100001"), QStringLiteral("--limit-mb 100001：zip の上限は 0 から 100000 までの整数で入れてください。")},
        {QStringLiteral("many"), QStringLiteral("--limit-mb には数字を指定してください：many")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        const CliRun r = zip({QStringLiteral("--limit-mb"), c.value});
        EXPECT_EQ(r.code, 2);
        // startsWith together with the newline fixes the whole first line; what follows it is left
        // open.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("sonaro-cli: ") + c.err + QLatin1Char('\n'))) << r.err.toStdString();
        EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.zip*")}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

// On Windows the body is empty and the test passes without running the program.
TEST_F(CliZip, InterruptLeavesFinishedArchivesAndNoPartFile) {
#ifndef _WIN32
    // Split: the small mp3 archive first, then one big enough to be caught
    // while it is being written.
    for (int i = 0; i < 40; ++i)
        write_file(out + QStringLiteral("/販売用/wav/%1.wav").arg(i, 2, 10, QLatin1Char('0')), QByteArray(8 << 20, 'v'));
    // Forty files of 8 MiB, 320 MiB in all and 01.wav overwritten among them, keep the wav archive
    // in the making long enough for the signal to arrive.
    QProcess p;
    p.start(cli.program(), {QStringLiteral("zip"), work, QStringLiteral("--split")});
    ASSERT_TRUE(p.waitForStarted());
    // Output is added up over several reads, since the archive's name may arrive in pieces.
    QByteArray seen;
    while (!seen.contains("作品A_mp3.zip") && p.state() == QProcess::Running) {
        // A wait of 100 ms at a time lets the loop notice when the program ends without ever
        // printing the name.
        p.waitForReadyRead(100);
        seen += p.readAllStandardOutput();
    }
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000));
    // 130 is 128 plus 2, the number of SIGINT. It arrives as an ordinary exit code, so the program
    // ended itself after cleaning up instead of being killed by the signal.
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/作品A_mp3.zip")));
    // The finished archive must be whole, not merely present, after the interrupt.
    expect_unzip_ok(out + QStringLiteral("/作品A_mp3.zip"));
    EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
#endif
}

}  // namespace
