#pragma once
// Everything below the window that differs between Windows and the other
// systems. Each function keeps the Windows way and the POSIX way side by side
// in platform.cpp, so the rest of core and cli carries no conditional code.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

class QProcess;

namespace sonaro::platform {

// ---- paths --------------------------------------------------------------

// A Qt path as the standard library takes it: UTF-16 on Windows, the
// file-name encoding elsewhere.
std::filesystem::path to_fs_path(const QString& p);
QString from_fs_path(const std::filesystem::path& p);

// The path by which a walk lists folders and reads entries. On Windows it
// carries the extended-length prefix: without it, listing and reading fail
// once a path passes 260 characters. Elsewhere it is to_fs_path.
std::filesystem::path walk_path(const QString& abs);

// What a folder walk needs to know of one entry, read without following a
// symbolic link or a junction.
struct EntryKind {
    bool folder = false;
    qint64 size = 0;  // the entry's own size; for a link, the link's
};

// nullopt when the entry cannot be read (it may have vanished).
std::optional<EntryKind> entry_kind(const std::filesystem::path& p);

// Identifies a folder on POSIX, where a bind mount can show a folder inside
// itself although links are never followed.
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FolderId&) const = default;
};

// nullopt on Windows, where junctions count as links and are never walked,
// and whenever the folder cannot be read.
std::optional<FolderId> folder_id(const std::filesystem::path& p);

// Whether the file system compares names without regard to letter case.
bool paths_case_insensitive();

// ---- files --------------------------------------------------------------

// Writes `data` to `path` and flushes it to the disk before returning, so
// that a later rename cannot publish an empty file after a crash. On failure
// the file is removed and SystemError says why and where.
void write_file_durably(const QString& path, const QByteArray& data);

// Renames `from` to `to` in one step, replacing an existing `to`. Throws
// SystemError naming `to`; `from` is left for the caller to remove.
void replace_file(const QString& from, const QString& to);

// ---- child processes ----------------------------------------------------

// The file name of a command-line tool: "ffmpeg.exe" on Windows.
QString executable_name(const QString& tool);

// What every tool process gets before it starts: on Windows no console
// window flashing up. `bulk_output` is for a caller that reads standard
// output in large chunks and computes between reads; on Linux the output
// pipe is then widened so the tool can run ahead.
void prepare_tool_process(QProcess& p, bool bulk_output);

// ---- desktop ------------------------------------------------------------

// Asks Windows for system DPI awareness; nothing elsewhere. Failure ignored.
// Call before the application object exists.
void set_dpi_awareness();

// Shows `path` selected in the system's file manager. Whether that started;
// nullopt where there is no file manager that takes a file to select.
std::optional<bool> reveal_in_file_manager(const QString& path);

// ---- console ------------------------------------------------------------

// Makes the console show UTF-8 output as such (Windows); nothing elsewhere.
void use_utf8_console();

bool is_terminal(std::FILE* f);

}  // namespace sonaro::platform
