// The window's settings file as the window reads it at start and writes it
// when it closes: links planted beside it or in its place never carry the
// settings anywhere else, and values it cannot use are named once and
// replaced by the defaults.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "app_test_util.h"
#include "settings/settings.h"
#include "test_support.h"
#include "window/main_window.h"

using namespace sonaro;
using namespace sonaro::gui;
using sonaro::test::MessageLog;
using sonaro::test::write_file;

namespace {

// Each test starts with a program folder of its own and a file elsewhere that must keep its
// content. A test prepares the settings path, then open() builds a window that reads it, and
// close() makes the window save. What came of it is read from three places: the disk,
// settings::load() and the message log. The log belongs to the fixture and keeps growing through
// the rounds of a loop unless a test clears it.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// A file that cannot be opened gives the word "unreadable", so a failed comparison shows the cause
// instead of an empty string.
std::string read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "unreadable";
}

// Hidden entries are listed too, so a leftover whose name starts with a dot would show. Sorting
// makes the joined string comparable with one literal.
std::string entries(const QString& dir) {
    return QDir(dir)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)
        .join(QLatin1Char(' '))
        .toStdString();
}

// Someone else's file, outside the program folder, that a planted link
// leads to.
const std::string OUTSIDE = "someone else's file\n";

// The window is the last member and so is destroyed first, while the log and the program folder
// still exist.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(elsewhere.isValid());
        outside = elsewhere.filePath(s("theirs.txt"));
        write_file(outside, QByteArray::fromStdString(OUTSIDE));
    }
    // One scope at a time: the old one's end clears the override.
    void fresh_program_dir() {
        // make_unique runs before an assignment destroys the old object, so without this reset the
        // old scope would end after the new one had begun.
        program.reset();
        program = std::make_unique<test::ProgramDirScope>();
    }
    MainWindow& open() {
        // The new window is built before the one it replaces is destroyed. Tests that open twice
        // therefore reset the old one first, which also ends the reference returned earlier.
        window = std::make_unique<MainWindow>(QStringList{});
        window->show();
        return *window;
    }
    void choose_preset(const char* name) {
        QComboBox* box = window->toolbar()->v_preset;
        const int index = box->findText(s(name));
        ASSERT_GE(index, 0);
        box->setCurrentIndex(index);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the
        // user, so the signal is sent by hand.
        emit box->activated(index);
    }

    std::unique_ptr<test::ProgramDirScope> program = std::make_unique<test::ProgramDirScope>();
    MessageLog log;
    QTemporaryDir elsewhere;
    QString outside;
    std::unique_ptr<MainWindow> window;
};

// Both rounds must end with a real settings.json, since closing saves even when nothing was
// changed.
TEST_F(SettingsFile, ALinkAtTheOldTemporaryNameIsNotWrittenThrough) {
    const struct {
        const char* what;
        const char* preset;  // chosen before closing; none: nothing changed
    } cases[] = {
        {"nothing changed", nullptr},
        {"a preset chosen", "環境音"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_program_dir();
        // Opening this name for writing would follow the link and overwrite the file outside.
        const QString link = settings::settings_path() + s(".tmp");
        ASSERT_TRUE(QFile::link(outside, link));

        open();
        if (c.preset) choose_preset(c.preset);
        EXPECT_TRUE(window->close());
        // Destroyed here so that the next round does not replace the program folder under a living
        // window.
        window.reset();

        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(log.entries.empty()) << log.entries.front().text.toStdString();
        EXPECT_EQ(read_all(outside), OUTSIDE);
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), outside);
        const QFileInfo file(settings::settings_path());
        // isFile() follows links and would also accept a link to a file, hence the separate check.
        EXPECT_FALSE(file.isSymLink());
        EXPECT_TRUE(file.isFile());
        // No write in progress left behind either.
        EXPECT_EQ(entries(program->path()), "portable settings.json settings.json.tmp");
        const Settings back = settings::load();
        EXPECT_EQ(back.preset, c.preset ? s(c.preset) : Settings{}.preset);
        // The preset alone proves nothing in the first round, where it equals the default; a
        // stored geometry shows that the close did write.
        EXPECT_FALSE(back.window_geometry.isEmpty());
    }
}

// A failed save does not hold the window open: close() is still accepted, and one warning names
// the path.
TEST_F(SettingsFile, ALinkInPlaceOfTheFileIsKeptAndTheCloseWarns) {
    const QString path = settings::settings_path();
    ASSERT_TRUE(QFile::link(outside, path));
    open();
    EXPECT_TRUE(log.entries.empty()) << log.entries.front().text.toStdString();
    EXPECT_TRUE(window->close());
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, MessageKind::Warning);
    EXPECT_TRUE(log.entries[0].text.startsWith(s("設定を保存できませんでした："))) << log.entries[0].text.toStdString();
    EXPECT_TRUE(log.entries[0].text.contains(QDir::toNativeSeparators(path))) << log.entries[0].text.toStdString();
    EXPECT_EQ(read_all(outside), OUTSIDE);
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), outside);
    EXPECT_EQ(entries(program->path()), "portable settings.json");
}

// Installed, the window starts from the file that a portable copy left
// beside it, and from then on keeps its settings in the user's folder.
TEST_F(SettingsFile, AnInstalledWindowTakesOverTheFileBesideItAndSavesInTheUserFolder) {
    // Without this marker file the program folder counts as an installed copy.
    ASSERT_TRUE(QFile::remove(QDir(program->path()).filePath(s("portable"))));
    const QString user = QDir(program->user_path()).filePath(s("sonaro"));
    // Set before open(), because the window reads its settings while starting.
    settings::set_user_dir_override(user);
    const QString beside = QDir(program->path()).filePath(s("settings.json"));
    const QByteArray left = R"({"preset": "ボイスドラマ"})";
    write_file(beside, left);

    MainWindow& w = open();
    EXPECT_TRUE(log.entries.empty()) << log.entries.front().text.toStdString();
    EXPECT_EQ(w.settings().preset, s("ボイスドラマ"));
    const QString own = QDir(user).filePath(s("settings.json"));
    // Checked before any close: the start alone has already put the same bytes in the user's
    // folder.
    EXPECT_EQ(read_all(own), left.toStdString());
    choose_preset("環境音");
    EXPECT_TRUE(w.close());
    window.reset();

    EXPECT_TRUE(log.entries.empty()) << log.entries.front().text.toStdString();
    EXPECT_EQ(read_all(beside), left.toStdString());
    EXPECT_EQ(entries(program->path()), "settings.json");
    EXPECT_EQ(entries(user), "settings.json");
    EXPECT_EQ(settings::load().preset, s("環境音"));
    open();
    // The file beside the program still holds the other preset, so this value can only come from
    // the user's folder.
    EXPECT_EQ(window->settings().preset, s("環境音"));
}

// In the second case the file has zip_limit_mb first but the warning names export.wav_bits first,
// so the list does not follow the order of the file.
TEST_F(SettingsFile, ValuesOutOfRangeAreNamedInOneWarningAndNotUsed) {
    const Settings d;
    const struct {
        const char* what;
        QByteArray file;
        QString names;
        std::function<void(const Settings&)> expect;
    } cases[] = {
        {"one value", R"({"zip_limit_mb": -5})", s("zip_limit_mb（-5）"),
         [&](const Settings& got) { EXPECT_EQ(got.zip_limit_mb, d.zip_limit_mb); }},
        {"two values", R"({"zip_limit_mb": -5, "export": {"wav_bits": 7}})", s("export.wav_bits（7）、zip_limit_mb（-5）"),
         [&](const Settings& got) {
             EXPECT_EQ(got.zip_limit_mb, d.zip_limit_mb);
             EXPECT_EQ(got.export_.wav_bits, d.export_.wav_bits);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_program_dir();
        write_file(settings::settings_path(), c.file);
        log.entries.clear();

        MainWindow& w = open();
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].kind, MessageKind::Warning);
        EXPECT_EQ(log.entries[0].text, s("設定ファイルの次の値は使えないため、既定の値にしました：") + c.names);
        // The window must already be on screen when the warning comes up.
        EXPECT_TRUE(log.entries[0].over_visible_window);
        c.expect(w.settings());
        EXPECT_TRUE(w.close());
        window.reset();

        // The close stored the defaults, so the next start has nothing to say.
        open();
        // Still the one entry from the first start; another warning would make it two.
        EXPECT_EQ(log.entries.size(), 1u);
        c.expect(window->settings());
        EXPECT_TRUE(window->close());
        window.reset();
    }
}

}  // namespace
