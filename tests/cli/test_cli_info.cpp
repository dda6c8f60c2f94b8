// `sonaro-cli info` end to end on a small generated work: the list on
// standard output, a saved CSV read back by Python's csv module, the
// refusals and their exit statuses, and a work folder left as it was.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "cli_support.h"
#include "deliver/list_readers.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

class CliInfo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        work = tmp.filePath(s("作品"));
        constexpr int SR = 8000;
        write_wav(work + s("/本編/01_はじめに.wav"), SR, 2, 3 * SR, sine(0.1, 440, SR));
        write_wav(work + s("/本編/02_おやすみ.wav"), SR, 2, 2 * SR, [](long long, int) { return 0.0; });
        before = tree_snapshot(work);
    }
    void TearDown() override { EXPECT_EQ(tree_snapshot(work), before) << "the work folder was written"; }

    CliRun info(const QStringList& args, const QString& out_file = QString()) const {
        return cli.run(QStringList{QStringLiteral("info"), work} + args, QProcessEnvironment::systemEnvironment(),
                       out_file);
    }

    QTemporaryDir tmp;
    CliProgram cli;
    QString work;
    QStringList before;
};

}  // namespace

TEST_F(CliInfo, PrintsTheListAndSavesItOnlyWhereAllowed) {
    const CliRun text = info({});
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    const QStringList lines = text.out.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 8) << text.out.toStdString();
    EXPECT_EQ(lines.mid(0, 4), (QStringList{s("作品"), s("総再生時間：0:05"), QString(), s("■ 本編（WAV 8kHz / 16bit ステレオ）")}));
    EXPECT_TRUE(QRegularExpression(s("^01\\. はじめに　0:03　−\\d+\\.\\d LUFS$")).match(lines[4]).hasMatch()) << lines[4].toStdString();
    EXPECT_EQ(lines.mid(5), (QStringList{s("02. おやすみ　0:02　−∞"), s("計 0:05（2 トラック）"), QString()}));

    const QString csv = tmp.filePath(s("作品情報.csv"));
    const CliRun saved = info({s("--format"), s("csv"), s("--output"), csv});
    ASSERT_EQ(saved.code, 0) << saved.err.toStdString();
    EXPECT_EQ(saved.out.trimmed(), QDir::toNativeSeparators(csv));
    const std::vector<QStringList> rows = read_list(s("csv"), csv);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2], (QStringList{s("本編"), s("WAV 8kHz / 16bit ステレオ"), s("2"), s("おやすみ"),
                                    s("本編/02_おやすみ.wav"), s("0:02"), s("2.000"), s("−∞")}));

    // An existing file is named and kept without --yes, replaced with it.
    write_file(csv, "mine");
    const CliRun kept = info({s("--format=csv"), s("--output"), csv});
    EXPECT_EQ(kept.code, 2);
    EXPECT_TRUE(kept.err.contains(QDir::toNativeSeparators(csv))) << kept.err.toStdString();
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("mine"));
    f.close();
    const CliRun replaced = info({s("--format"), s("html"), s("--output"), csv, s("--yes")});
    EXPECT_EQ(replaced.code, 0) << replaced.err.toStdString();
    EXPECT_EQ(read_list(s("html"), csv).size(), 5u);  // heading, header, two tracks, total
}

TEST_F(CliInfo, RefusalsExitTwoAndWriteNothing) {
    const QString elsewhere = tmp.filePath(s("出力/list.txt"));
    const QString a_folder = tmp.filePath(s("既存フォルダ"));
    ASSERT_TRUE(QDir().mkpath(a_folder));
    const struct {
        QStringList args;
        const char* message;  // part of standard error
    } cases[] = {
        {{s("--format"), s("xml")}, "--format は text、csv、html"},
        {{s("--format")}, "--format に値を指定してください"},
        {{s("--yes")}, "--yes は --output と一緒に"},
        {{s("--output"), QDir(work).filePath(s("本編/list.txt"))}, "作品フォルダの中"},
        {{s("--output"), elsewhere}, "保存先のフォルダがありません"},
        {{s("--output"), a_folder}, "既存フォルダ"},  // no plain file
        {{s("--frobnicate")}, "--frobnicate"},
        {{tmp.filePath(s("もうひとつ"))}, "作品フォルダを 1 つ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun r = info(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(s(c.message))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(elsewhere).absolutePath()));
    const CliRun missing = cli.run({s("info"), tmp.filePath(s("ない"))});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(cli.run({s("info")}).code, 2);
    // A folder with nothing to list, after its analysis.
    const QString silent = tmp.filePath(s("文書だけ"));
    write_file(silent + s("/readme.txt"), "x");
    const CliRun empty = cli.run({s("info"), silent, s("--output"), tmp.filePath(s("空.txt"))});
    EXPECT_EQ(empty.code, 2);
    EXPECT_TRUE(empty.err.contains(s("作品情報にできるトラックがありません"))) << empty.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(s("空.txt"))));
}

TEST_F(CliInfo, AStandardOutputThatCannotBeWrittenIsAFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full";
#else
    const CliRun r = info({}, s("/dev/full"));
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.contains(s("標準出力に書き込めませんでした"))) << r.err.toStdString();
#endif
}

// The command reads the settings where the window keeps them (here: whether
// titles keep their numbers), and never writes them, not even a takeover.
TEST_F(CliInfo, ReadsTheSettingsWhereTheWindowKeepsThem) {
#ifdef _WIN32
    GTEST_SKIP() << "the user's folder comes from %APPDATA% there";
#else
    const QByteArray numbered = R"({"export": {"keep_number_in_title": true}})";
    const QByteArray plain = R"({"export": {"keep_number_in_title": false}})";
    const struct {
        const char* what;
        bool portable;
        QByteArray beside;  // empty: no file in the program folder
        QByteArray user;    // empty: none in the user's folder
        bool numbers;
    } cases[] = {
        {"portable: the file beside it", true, numbered, plain, true},
        {"installed: the user's file", false, plain, numbered, true},
        {"installed: the user's file, not the one beside it", false, numbered, plain, false},
        {"installed, never started: the file beside it", false, numbered, {}, true},
        {"installed, no file: the defaults", false, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CliProgram program;
        QTemporaryDir config;
        const QString user = config.filePath(s("sonaro"));
        if (!c.portable) {
            ASSERT_TRUE(QFile::remove(program.portable_marker()));
        }
        if (!c.beside.isEmpty()) program.write_settings(c.beside);
        if (!c.user.isEmpty()) write_file(user + s("/settings.json"), c.user);
        const QStringList program_before = tree_snapshot(program.dir());
        const QStringList config_before = tree_snapshot(config.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(s("XDG_CONFIG_HOME"), config.path());

        const CliRun r = program.run({s("info"), work}, env);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(c.numbers ? s("01. 01_はじめに") : s("01. はじめに"))) << r.out.toStdString();
        EXPECT_EQ(tree_snapshot(program.dir()), program_before);
        EXPECT_EQ(tree_snapshot(config.path()), config_before);
    }
#endif
}
