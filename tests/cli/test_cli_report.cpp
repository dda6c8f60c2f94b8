// sonaro-cli check --report: the same report the window saves, written
// where the command line says, and never inside a checked work.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "cli/cli_support.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

QString make_work(const QTemporaryDir& tmp, const QString& name) {
    const QString dir = tmp.filePath(name);
    write_wav(dir + QStringLiteral("/01_a.wav"), 48000, 2, 48000 * 2, sine(0.1, 440, 48000));
    write_file(dir + QStringLiteral("/Thumbs.db"), "x");
    return dir;
}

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
    const QStringList before_a = tree_snapshot(a), before_b = tree_snapshot(b);

    const QString file = tmp.filePath(QStringLiteral("r.html"));
    CliRun r = cli.run({QStringLiteral("check"), QStringLiteral("--report"), file, a});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();  // the junk file is an error
    const QByteArray html = read(file);
    EXPECT_TRUE(html.startsWith("<!doctype html>")) << html.left(40).toStdString();
    EXPECT_TRUE(html.contains("作品A"));
    EXPECT_TRUE(html.contains("ASMR（耳元）"));
    EXPECT_TRUE(r.out.contains(QDir::toNativeSeparators(file)));

    const QString out = tmp.filePath(QStringLiteral("reports"));
    QDir().mkpath(out);
    r = cli.run({QStringLiteral("check"), QStringLiteral("--json"), QStringLiteral("--preset"), QStringLiteral("環境音"),
                 QStringLiteral("--report=") + out, a, b});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(Json::parse(r.out.toUtf8()).has_value()) << "standard output stays one JSON document";
    for (const char* name : {"検査レポート_作品A.html", "検査レポート_作品B.html"}) {
        const QByteArray doc = read(QDir(out).filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(doc.contains("環境音")) << name;
    }
    EXPECT_EQ(tree_snapshot(a), before_a);
    EXPECT_EQ(tree_snapshot(b), before_b);
}

TEST(CliReport, RefusesBeforeWritingAnything) {
    CliProgram cli;
    QTemporaryDir tmp;
    const QString a = make_work(tmp, QStringLiteral("作品A"));
    const QString b = make_work(tmp, QStringLiteral("作品B"));
    const QStringList before_a = tree_snapshot(a), before_b = tree_snapshot(b);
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
    };
    for (const auto& c : cases) {
        const CliRun r = cli.run(QStringList{QStringLiteral("check")} + c.args);
        EXPECT_EQ(r.code, 2) << c.says;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("x.html"))));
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
        const CliRun r = cli.run({QStringLiteral("check"), QStringLiteral("--preset"), QString::fromUtf8(c.preset),
                                  QStringLiteral("--report"), file, dir});
        EXPECT_LE(r.code, 1) << r.err.toStdString();
        const QString html = QString::fromUtf8(read(file));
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
