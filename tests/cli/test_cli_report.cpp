// sonaro-cli check --report: the same report the window saves, written
// where the command line says, and never inside a checked work.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cli/cli_support.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

// Builds the smallest work that check has something to say about: two seconds of stereo tone and a
// Thumbs.db. That junk file is what makes a completed check end with 1 instead of 0. Nothing here
// makes the folder first, so the write helpers have to create missing parents.
QString make_work(const QTemporaryDir& tmp, const QString& name) {
    const QString dir = tmp.filePath(name);
    write_wav(dir + QStringLiteral("/01_a.wav"), 48000, 2, 48000 * 2, sine(0.1, 440, 48000));
    write_file(dir + QStringLiteral("/Thumbs.db"), "x");
    return dir;
}

// A file that cannot be opened reads as empty, so a missing report shows up as a failed content
// check in the caller, not as an error here.
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(CliReport, WritesToAFileOrIntoAFolder) {
    CliProgram cli;
    QTemporaryDir tmp;
    const QString a = make_work(tmp, QStringLiteral("作品A"));
    const QString b = make_work(tmp, QStringLiteral("作品B"));
    // Both snapshots are taken before the first run and compared after the last one, so a write
    // into a work by either run is caught.
    const QStringList before_a = tree_snapshot(a), before_b = tree_snapshot(b);

    const QString file = tmp.filePath(QStringLiteral("r.html"));
    // The target does not exist yet but its parent does, and there is one work, so the path is
    // taken as the report file itself.
    CliRun r = cli.run({QStringLiteral("check"), QStringLiteral("--report"), file, a});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();  // the junk file is an error
    const QByteArray html = read(file);
    EXPECT_TRUE(html.startsWith("<!doctype html>")) << html.left(40).toStdString();
    EXPECT_TRUE(html.contains("作品A"));
    // No --preset was given, so this is the name of the default preset, and the report has to
    // state it.
    EXPECT_TRUE(html.contains("ASMR（耳元）"));
    EXPECT_TRUE(r.out.contains(QDir::toNativeSeparators(file)));

    const QString out = tmp.filePath(QStringLiteral("reports"));
    // The folder has to exist before the run. Several works with a target that is not an existing
    // folder are refused, as the x.html case of the next test shows.
    QDir().mkpath(out);
    // Also covers the --report=value spelling, a preset other than the default, and --json
    // together with a report.
    r = cli.run({QStringLiteral("check"), QStringLiteral("--json"), QStringLiteral("--preset"), QStringLiteral("環境音"),
                 QStringLiteral("--report=") + out, a, b});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(Json::parse(r.out.toUtf8()).has_value()) << "standard output stays one JSON document";
    // Inside a folder the report's name is built from the work folder's name: 検査レポート_, then the
    // name, then .html.
    for (const char* name : {"検査レポート_作品A.html", "検査レポート_作品B.html"}) {
        const QByteArray doc = read(QDir(out).filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(doc.contains("環境音")) << name;
    }
    EXPECT_EQ(tree_snapshot(a), before_a);
    EXPECT_EQ(tree_snapshot(b), before_b);
}

// Every refusal comes before the analysis: the runs go without FFmpeg on
// the PATH, so a run that got as far as the analysis would say so.
TEST(CliReport, RefusesBeforeWritingOrAnalysingAnything) {
    CliProgram cli;
    QTemporaryDir tmp;
    const QString a = make_work(tmp, QStringLiteral("作品A"));
    const QString b = make_work(tmp, QStringLiteral("作品B"));
    const QStringList before_a = tree_snapshot(a), before_b = tree_snapshot(b);
    // The link case points at this file. Its text is compared at the end, so a write that followed
    // the link would be noticed.
    const QString victim = tmp.filePath(QStringLiteral("victim.txt"));
    write_file(victim, "not a report");
    // Used as if it were a folder in plain.txt/r.html: the parent path exists there but is no
    // folder, which must be refused like a missing one.
    write_file(tmp.filePath(QStringLiteral("plain.txt")), "a file, not a folder");
    const QString folder_target = tmp.filePath(QStringLiteral("reports"));
    QDir().mkpath(folder_target + QStringLiteral("/検査レポート_作品A.html"));  // a folder where the report goes
    // Holds only the folder planted under the first work's report name. The later comparison also
    // proves that the second work's report was not written when the first one was refused.
    const QStringList before_reports = tree_snapshot(folder_target);
#ifndef _WIN32
    // Kept apart from the snapshots: reading a FIFO would wait for a writer.
    const QString odd = tmp.filePath(QStringLiteral("odd"));
    const QString link = odd + QStringLiteral("/link.html");
    const QString dangling = odd + QStringLiteral("/dangling.html");
    const QString fifo = odd + QStringLiteral("/fifo.html");
    ASSERT_TRUE(QDir().mkpath(odd));
    ASSERT_TRUE(QFile::link(victim, link));
    // The link's target is never created, so an existence test that follows links answers false
    // for it. The refusal therefore has to look at the link itself.
    ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("nothing.txt")), dangling));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
#endif
    // Each row holds the arguments after "check" and a piece of text that standard error must
    // contain. Where --yes is given, it shows that permission to replace a file does not lift the
    // refusal.
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{QStringLiteral("--report"), a + QStringLiteral("/r.html"), a}, "作品フォルダの中"},
        {{QStringLiteral("--report"), a, a}, "作品フォルダの中"},
        // A report of one work may not land in the other checked work either.
        {{QStringLiteral("--report"), b, a, b}, "作品フォルダの中"},
        {{QStringLiteral("--report"), tmp.filePath(QStringLiteral("x.html")), a, b}, "既存のフォルダ"},
        {{QStringLiteral("--report")}, "--report"},
        {{QStringLiteral("--report"), tmp.filePath(QStringLiteral("nothere/r.html")), a},
         "レポートを保存するフォルダがありません"},
        {{QStringLiteral("--report"), tmp.filePath(QStringLiteral("plain.txt/r.html")), a},
         "レポートを保存するフォルダがありません"},
        {{QStringLiteral("--report"), folder_target, QStringLiteral("--yes"), a, b}, "同じ名前のフォルダ"},
#ifndef _WIN32
        {{QStringLiteral("--report"), link, QStringLiteral("--yes"), a}, "リンク"},
        {{QStringLiteral("--report"), dangling, a}, "リンク"},
        {{QStringLiteral("--report"), fifo, QStringLiteral("--yes"), a}, "ふつうのファイルではありません"},
#endif
#ifdef __linux__
        {{QStringLiteral("--report"), QStringLiteral("/dev/null"), QStringLiteral("--yes"), a},
         "ふつうのファイルではありません"},
#endif
    };
    // Only the child's environment is changed. The test's own PATH stays as it is.
    QProcessEnvironment no_tools = QProcessEnvironment::systemEnvironment();
    no_tools.insert(QStringLiteral("PATH"), QString());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun r = cli.run(QStringList{QStringLiteral("check")} + c.args, no_tools);
        // 2 stands for a refused run. A check that ran to its end gives 0 or 1 in the other tests,
        // so the code alone tells the two apart.
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        // An analysis without its tools would name ffprobe in the error, so its absence shows that
        // the refusal came first.
        EXPECT_FALSE(r.err.contains(QStringLiteral("ffprobe"))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("x.html"))));
    // A refused run does not create the missing parent folder as a side effect either.
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("nothere"))));
    EXPECT_EQ(tree_snapshot(folder_target), before_reports);
    EXPECT_EQ(read(victim), QByteArray("not a report"));
#ifndef _WIN32
    // lstat describes the link itself where stat would describe what it leads to. A path that is
    // gone gives 0, which matches none of the kinds compared below.
    auto kind = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    };
    EXPECT_EQ(kind(link), static_cast<unsigned>(S_IFLNK));
    EXPECT_EQ(kind(dangling), static_cast<unsigned>(S_IFLNK));
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("nothing.txt"))));
    EXPECT_EQ(kind(fifo), static_cast<unsigned>(S_IFIFO));
    // The three planted entries and nothing else, so no temporary file was left beside them.
    // QDir::System is needed because Qt lists FIFOs and broken links only with it.
    EXPECT_EQ(QDir(odd).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
#endif
#ifdef __linux__
    EXPECT_EQ(kind(QStringLiteral("/dev/null")), static_cast<unsigned>(S_IFCHR)) << "/dev/null was replaced";
#endif
    EXPECT_EQ(tree_snapshot(a), before_a);
    EXPECT_EQ(tree_snapshot(b), before_b);
}

// Works that share a name (letter case aside) get a report each, numbered
// in the order of the command line, and the output says whose each is.
TEST(CliReport, WorksOfOneNameGetReportsOfTheirOwn) {
    CliProgram cli;
    QTemporaryDir tmp;
    // The first two names are equal, the third differs only in letter case and the fourth clashes
    // with none. Separate parent folders let all four exist side by side, even where the file
    // system ignores case.
    const QString works[] = {tmp.filePath(QStringLiteral("a/作品A")), tmp.filePath(QStringLiteral("b/作品A")),
                             tmp.filePath(QStringLiteral("c/作品a")), tmp.filePath(QStringLiteral("d/作品B"))};
    // One track name per work, used as a marker: finding it in a report tells which work that
    // report describes.
    const char* tracks[] = {"01_first.wav", "01_second.wav", "01_third.wav", "01_other.wav"};
    for (int i = 0; i < 4; ++i)
        write_wav(works[i] + QLatin1Char('/') + QString::fromUtf8(tracks[i]), 48000, 2, 4800, sine(0.1, 440, 48000));
    std::vector<QStringList> before;
    for (const QString& w : works) before.push_back(tree_snapshot(w));
    const QString out = tmp.filePath(QStringLiteral("reports"));
    QDir().mkpath(out);

    // The order of the works matters, because the numbers in the expected names follow it.
    const CliRun r = cli.run({QStringLiteral("check"), QStringLiteral("--report"), out, works[0], works[1], works[2],
                              works[3]});
    // Whether the works pass the check does not matter here, so 0 and 1 are both accepted. A
    // refusal, 2, fails.
    EXPECT_LE(r.code, 1) << r.err.toStdString();
    // The first of a clashing group keeps the plain name, the second gets _2 and the third _3. The
    // third also keeps its own lower-case a, so numbering does not change the spelling.
    const char* names[] = {"検査レポート_作品A.html", "検査レポート_作品A_2.html", "検査レポート_作品a_3.html",
                           "検査レポート_作品B.html"};
    // Fewer than four would mean that one report replaced another.
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name).size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        const QString path = QDir::toNativeSeparators(QDir(out).filePath(QString::fromUtf8(names[i])));
        const QByteArray html = read(path);
        EXPECT_TRUE(html.startsWith("<!doctype html>"));
        // Report i has to contain track i and none of the other three, which catches both swapped
        // and merged reports.
        for (int j = 0; j < 4; ++j) EXPECT_EQ(html.contains(tracks[j]), i == j) << tracks[j];
        // Only the reports whose names clash name their work folder.
        const QString line = QStringLiteral("レポート：") + path;
        const QString whose = QStringLiteral("（作品：") + QDir::toNativeSeparators(works[i]) + QStringLiteral("）");
        // For the last work the line break must follow the path directly, which proves that no
        // folder is added there. The first three go on with the work's folder in brackets.
        EXPECT_TRUE(r.out.contains(line + (i < 3 ? whose : QStringLiteral("\n")))) << r.out.toStdString();
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tree_snapshot(works[i]), before[static_cast<std::size_t>(i)]);
}

// An existing report is replaced only with --yes; without it the run lists
// what exists and stops before any analysis (no FFmpeg on the PATH).
TEST(CliReport, ReplacesAnExistingReportOnlyWithYes) {
    CliProgram cli;
    QTemporaryDir tmp;
    const QString a = make_work(tmp, QStringLiteral("作品A"));
    const QString b = make_work(tmp, QStringLiteral("作品B"));
    const QStringList before_a = tree_snapshot(a), before_b = tree_snapshot(b);
    const QString out = tmp.filePath(QStringLiteral("reports"));
    // Native separators, because these paths are also searched for in the program's printed text.
    const QString old_a = QDir::toNativeSeparators(out + QStringLiteral("/検査レポート_作品A.html"));
    const QString new_b = QDir::toNativeSeparators(out + QStringLiteral("/検査レポート_作品B.html"));
    // This also brings the reports folder into being, which the folder round below needs.
    write_file(old_a, "an earlier report");
    QProcessEnvironment no_tools = QProcessEnvironment::systemEnvironment();
    no_tools.insert(QStringLiteral("PATH"), QString());

    // The same clash is reached in two ways: through the folder with two works, and by naming the
    // existing file. A file target takes a single work, so the second round passes only the first
    // one.
    for (const QString& target : {out, old_a}) {
        const QStringList args = target == out ? QStringList{a, b} : QStringList{a};
        const CliRun r = cli.run(QStringList{QStringLiteral("check"), QStringLiteral("--report"), target} + args, no_tools);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("--yes")));
        // The two leading spaces belong to the expected text: existing files are listed on
        // indented lines.
        EXPECT_TRUE(r.err.contains(QStringLiteral("  ") + old_a)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(new_b)) << "only what exists is listed";
        EXPECT_FALSE(r.err.contains(QStringLiteral("ffprobe"))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(read(old_a), QByteArray("an earlier report"));
        EXPECT_FALSE(QFileInfo::exists(new_b));
    }

    // Runs in the normal environment, since this time the analysis has to take place. One file is
    // replaced and the other is new.
    const CliRun r = cli.run({QStringLiteral("check"), QStringLiteral("--report"), out, QStringLiteral("--yes"), a, b});
    EXPECT_LE(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(read(old_a).startsWith("<!doctype html>"));
    EXPECT_TRUE(read(new_b).startsWith("<!doctype html>"));
    EXPECT_EQ(tree_snapshot(a), before_a);
    EXPECT_EQ(tree_snapshot(b), before_b);
}

// The command line's report carries the level pictures, drawn with the
// thresholds of the preset it checked with: 12 s of head silence is a
// shaded stretch with the defaults (edge silence 10 s) and none under
// "環境音" (15 s).
TEST(CliReport, IncludesThePicturesWithThePresetsThresholds) {
    CliProgram cli;
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("作品C"));
    const auto tone = sine(0.1, 440, 48000);
    // 14 s in all: samples below 48000 * 12 = 576000 are zero, the last 2 s are the tone. 12 lies
    // between the two limits of 10 and 15, so the preset alone decides the outcome.
    write_wav(dir + QStringLiteral("/01_間.wav"), 48000, 2, 48000 * 14,
              [&](long long i, int ch) { return i < 48000 * 12 ? 0.0 : tone(i, ch); });
    const QStringList before = tree_snapshot(dir);

    const struct {
        const char* preset;
        bool shaded;
    } cases[] = {{"ASMR（耳元）", true}, {"環境音", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        const QString file = tmp.filePath(QStringLiteral("r.html"));
        // Both rounds write the same r.html, so the second would be refused without --yes.
        const CliRun r = cli.run({QStringLiteral("check"), QStringLiteral("--preset"), QString::fromUtf8(c.preset),
                                  QStringLiteral("--report"), file, QStringLiteral("--yes"), dir});
        EXPECT_LE(r.code, 1) << r.err.toStdString();
        const QString html = QString::fromUtf8(read(file));
        // indexOf gives -1 for a heading that is missing, so a report without the level section
        // fails the comparison that follows. Together the checks fix the order: tracks, levels,
        // loudness.
        const qsizetype levels = html.indexOf(QStringLiteral("<h2>レベルの推移</h2>"));
        EXPECT_GT(levels, html.indexOf(QStringLiteral("<h2>トラック</h2>")));
        EXPECT_GT(html.indexOf(QStringLiteral("<h2>トラックごとのラウドネス</h2>")), levels);
        EXPECT_TRUE(html.contains(QStringLiteral("<figcaption class=\"path\">01_間.wav</figcaption><svg")));
        EXPECT_EQ(html.count(QStringLiteral("<svg ")), 2);  // no logo in the test's program folder
        EXPECT_EQ(html.contains(QStringLiteral("<g class=\"silence\"")), c.shaded);
        // The head-silence warning has its mark at 0:00 exactly when it is raised.
        EXPECT_EQ(html.contains(QStringLiteral("<title>0:00 A7 ")), c.shaded);
    }
    EXPECT_EQ(tree_snapshot(dir), before);
}
