/*
 * Writes an output under a temporary name beside its target and moves it into place only when it
 * is complete. The OutputFile constructor vets the target, sweeps abandoned temporaries and
 * creates the new file; the bytes come through write() or from a child process using tool_path()
 * and tool_fd(); commit() syncs, checks again and moves. The destructor discards what was not
 * committed. Replaceable is filled when the run is planned and yields the Replace value that
 * decides whether an existing file may be overwritten. MadeFolders separately remembers created
 * directories so that empty ones can be removed.
 */
#include "output_file.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace sonaro::files {

namespace {

// Kept short enough that the temporary name fits the file-name limits of
// every file system with room to spare, however long the target's name is.
constexpr qsizetype NAME_HEAD_CHARS = 40;
// Both marks and the eight characters of random_tag() must match the pattern in is_temp_name(), or
// remove_leftovers() would no longer recognise the files of a killed run.
const QString TEMP_MARK = QStringLiteral(".sonaro-");
const QString TEMP_END = QStringLiteral(".part");

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

QString name_head(const QString& name) {
    // Counted in code points rather than UTF-16 units, so that the cut cannot split a surrogate
    // pair.
    const QList<uint> ucs = name.toUcs4();
    if (ucs.size() <= NAME_HEAD_CHARS) return name;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs.constData()), NAME_HEAD_CHARS);
}

QString random_tag() {
    static const char ALNUM[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString tag;
    // The array's size includes the terminating zero; less one it is 36, and bounded() excludes
    // its limit, so the index runs from 0 to 35.
    for (int i = 0; i < 8; ++i)
        tag += QLatin1Char(ALNUM[QRandomGenerator::global()->bounded(static_cast<int>(sizeof ALNUM - 1))]);
    return tag;
}

[[noreturn]] void fail_io(const platform::IoStatus& st, const QString& what, const QString& path) {
    // A full disk gets its own message, which replaces the description of the step that failed.
    if (st.disk_full) throw SystemError(disk_full_message(path));
    throw SystemError(what + QStringLiteral("：") + native(path) + QStringLiteral("（") + st.error +
                      QStringLiteral("）"));
}

QString kind_refusal(platform::PathKind kind) {
    switch (kind) {
    case platform::PathKind::Link:
        return QStringLiteral("出力先にリンクがあります。リンクの先には書き込みません");
    case platform::PathKind::Folder:
        return QStringLiteral("出力先と同じ名前のフォルダがあります");
    case platform::PathKind::Other:
        return QStringLiteral("出力先がふつうのファイルではありません（デバイスなど）");
    case platform::PathKind::Unknown:
        return QStringLiteral("出力先を調べられません");
    case platform::PathKind::Missing:
    case platform::PathKind::File:
        break;
    }
    // The empty text stands for "no objection"; check_target() throws on anything else.
    return {};
}

QString replace_key(const QString& target) {
    // Different spellings of one path must give one key: "out/../a.wav" and "a.wav" do, and so do
    // "A.wav" and "a.wav" where paths ignore case. Keys are stored and looked up through this
    // function alone.
    const QString abs = native(QDir::cleanPath(QFileInfo(target).absoluteFilePath()));
    return platform::paths_case_insensitive() ? abs.toLower() : abs;
}

}  // namespace

Replaceable Replaceable::existing_among(const QStringList& targets) {
    Replaceable r;
    for (const QString& t : targets)
        if (platform::path_kind(t) != platform::PathKind::Missing) r.keys_.insert(replace_key(t));
    return r;
}

Replace Replaceable::at(const QString& target) const {
    // A target that was not in the plan gets Never too, as does every target of a
    // default-constructed object.
    return keys_.contains(replace_key(target)) ? Replace::Allowed : Replace::Never;
}

QString appeared_message(const QString& target) {
    return native(target) + QStringLiteral("の作成中に同じ名前のファイルができたので、置き換えませんでした");
}

QString swapped_message(const QString& temp) {
    return QStringLiteral("書き込み中の一時ファイルが別のものに置き換えられました：") + native(temp);
}

void check_target(const QString& target) {
    const QString refusal = kind_refusal(platform::path_kind(target));
    if (!refusal.isEmpty()) throw ValidationError(refusal + QStringLiteral("：") + native(target));
}

bool is_temp_name(const QString& name) {
    // Anchored only at the end because the head varies: "track.wav.sonaro-ab12cd34.part" matches,
    // a tag of seven characters does not.
    static const QRegularExpression re(QStringLiteral("\\.sonaro-[a-z0-9]{8}\\.part$"));
    return re.match(name).hasMatch();
}

void remove_leftovers(const QString& folder) {
    const auto entries = platform::list_entries(platform::walk_path(folder));
    if (!entries) return;
    for (const std::filesystem::path& p : *entries) {
        const QString name = platform::from_fs_path(p.filename());
        if (is_temp_name(name)) platform::remove_abandoned(QDir(folder).filePath(name));
    }
}

QString disk_full_message(const QString& path) {
    return QStringLiteral("ディスクの空きが足りないため書き込めませんでした：") + native(path);
}

OutputFile::OutputFile(const QString& target, Replace replace)
    : target_(native(QFileInfo(target).absoluteFilePath())), replace_(replace) {
    check_target(target_);
    replaces_ = platform::path_kind(target_) == platform::PathKind::File;
    // Nothing is encoded for an output that could not take its place.
    if (replaces_ && replace_ == Replace::Never) throw SystemError(appeared_message(target_));
    const QFileInfo fi(target_);
    // Swept before the new file exists, so that the sweep cannot meet this output's own temporary,
    // whose name fits the same pattern.
    remove_leftovers(fi.absolutePath());
    // The same folder as the target, so that the final move is a rename within one directory and
    // not a copy between file systems.
    const QString head = fi.absolutePath() + QLatin1Char('/') + name_head(fi.fileName()) + TEMP_MARK;
    auto file = std::make_unique<platform::NewFile>();
    // Only a taken name is worth another try, with a fresh tag; any other error ends the loop at
    // once. Attempts run from 0 to 100, so the 101st taken name is reported as a failure.
    for (int attempt = 0;; ++attempt) {
        const QString candidate = native(head + random_tag() + TEMP_END);
        bool taken = false;
        const platform::IoStatus st = file->create(candidate, taken);
        if (st.ok()) {
            temp_ = candidate;
            break;
        }
        // Another entry has the name (another run's file, or a link planted
        // there): another name, never that entry.
        if (!taken || attempt >= 100) fail_io(st, QStringLiteral("一時ファイルを作れません"), candidate);
    }
    file_ = std::move(file);
}

OutputFile::~OutputFile() {
    if (committed_ || !file_) return;
    // Our own file only: whatever was put in its place is not ours to delete.
    file_->discard(temp_);
}

QString OutputFile::tool_path() const { return file_->tool_path(temp_); }

int OutputFile::tool_fd() const { return file_->inherit_fd(); }

bool OutputFile::intact() const { return file_->named_by(temp_); }

void OutputFile::write(const char* data, std::int64_t size) {
    const platform::IoStatus st = file_->write(data, size);
    if (!st.ok()) fail_io(st, QStringLiteral("書き込めません"), target_);
}

void OutputFile::write(const QByteArray& data) { write(data.constData(), data.size()); }

std::int64_t OutputFile::size() const { return file_->size(); }

void OutputFile::commit() {
    // Synced before the move, so that the target's name does not pass to a file whose contents are
    // still on their way to the disk. The identity check must also precede the move, which goes by
    // name.
    const platform::IoStatus st = file_->sync();
    if (!st.ok()) fail_io(st, QStringLiteral("書き込めません"), target_);
    if (!file_->named_by(temp_))
        throw SystemError(swapped_message(temp_));
    // The target may have changed since the check at the start.
    check_target(target_);
    file_->release_for_rename();
    if (replace_ == Replace::Allowed) platform::replace_file(temp_, target_);
    else if (!platform::move_without_replacing(temp_, target_)) throw SystemError(appeared_message(target_));
    // Set only after the move succeeded: an exception from any step above leaves it false, and the
    // destructor then discards the temporary file.
    committed_ = true;
    file_->close();
}

QString tally_text(const WriteTally& tally) {
    QStringList parts;
    if (tally.replaced > 0) parts << QStringLiteral("前からあった %1 個を新しいものに置き換えました").arg(tally.replaced);
    if (tally.kept > 0) parts << QStringLiteral("作れなかった %1 個は前のファイルをそのまま残しました").arg(tally.kept);
    return parts.isEmpty() ? QString() : parts.join(QStringLiteral("。")) + QStringLiteral("。");
}

void MadeFolders::make(const QString& dir) {
    const QString abs = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    // The missing folders from the top down, so that each made one is known.
    QStringList missing;
    // With only /a present, a request for /a/b/c collects /a/b and then /a/b/c. A root is its own
    // parent, so without the test for that a missing root would keep the loop running for ever.
    for (QString d = abs; !d.isEmpty() && platform::path_kind(d) == platform::PathKind::Missing;) {
        missing.prepend(d);
        const QString parent = QFileInfo(d).absolutePath();
        if (parent == d) break;
        d = parent;
    }
    for (const QString& d : missing) {
        std::error_code ec;
        // The call returns true only when it made the folder itself. One that another process
        // created in the meantime is not recorded, and remove_empty() leaves it alone.
        if (std::filesystem::create_directory(platform::to_fs_path(d), ec)) made_.push_back(d);
    }
    // Errors in the loop are passed over; what decides is whether the folder is there in the end,
    // whoever made it.
    if (!QFileInfo(abs).isDir()) {
        std::error_code ec;
        std::filesystem::create_directories(platform::to_fs_path(abs), ec);
        throw SystemError(QStringLiteral("フォルダを作れません：") + native(abs) +
                          (ec ? QStringLiteral("（") + QString::fromLocal8Bit(ec.message()) + QStringLiteral("）")
                              : QString()));
    }
}

void MadeFolders::remove_empty() {
    // Reverse order of creation puts children before their parents, which could not be removed
    // while a child remains. rmdir() refuses a folder that holds anything.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) QDir().rmdir(*it);
    made_.clear();
}

}  // namespace sonaro::files
