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
#include <vector>

class QFile;
class QProcess;

namespace sonaro::platform {

// The system's wording of an error code: an errno value on POSIX, a
// GetLastError() value on Windows.
QString error_text(unsigned long code);

// ---- paths --------------------------------------------------------------

// A Qt path as the standard library takes it: UTF-16 on Windows, the
// file-name encoding elsewhere.
std::filesystem::path to_fs_path(const QString& p);
// A path as text to show. On POSIX a name is bytes: a leading U+FEFF stays
// in the text, and bytes that are not UTF-8 show as U+FFFD, so such a text
// no longer names the file; keep the standard library's path to open it.
QString from_fs_path(const std::filesystem::path& p);

// The path by which a walk lists folders and reads entries. On Windows it
// carries the extended-length prefix: without it, listing and reading fail
// once a path passes 260 characters. Elsewhere it is to_fs_path.
std::filesystem::path walk_path(const QString& abs);

// The paths of a folder's entries (without "." and ".."), in the system's
// order; nullopt when listing fails at any point. On Windows the system is
// asked directly: the C library's folder listing that the standard library
// uses there stops at 260 characters even with the extended-length prefix.
std::optional<std::vector<std::filesystem::path>> list_entries(const std::filesystem::path& folder);

// What a folder walk needs to know of one entry, read without following a
// symbolic link or a junction.
struct EntryKind {
    enum class Status {
        Ok,
        Gone,       // vanished since the listing
        Denied,     // listed but cannot be examined (a folder without search permission)
    };
    Status status = Status::Ok;
    bool folder = false;
    qint64 size = 0;  // the entry's own size; for a link, the link's
};

// A path too long for the system is examined through its folder, so it is
// still seen.
EntryKind entry_kind(const std::filesystem::path& p);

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

// Opens a file for reading without ever waiting on it: what the path names,
// through any links, must be a regular file. A FIFO, a device or a socket is
// refused at once rather than waited on or read without end. False, with
// `f` closed, when the file cannot be opened or is no regular file. With
// Follow::No a symbolic link at the path is refused too, wherever it leads.
enum class Follow { Yes, No };
bool open_regular_file(QFile& f, const std::filesystem::path& p, Follow follow = Follow::Yes);

// Renames `from` to `to` in one step, replacing an existing `to`. Throws
// SystemError naming `to`; `from` is left for the caller to remove.
void replace_file(const QString& from, const QString& to);

// Renames `from` to `to` in one step only while no entry (a link included)
// has the name `to`: false, and both left as they are, when one has. The
// test and the rename are one call, so a file that appears at `to` in
// between is never replaced. Throws SystemError naming `to` otherwise.
bool move_without_replacing(const QString& from, const QString& to);

// Why this process may not create entries in `folder` (a read-only file
// system, no rights), as the system says it; empty text when it may, or
// where that cannot be told without writing (Windows: the write itself
// then fails and says so).
QString cannot_create_in(const QString& folder);

// What a path names, without following a link at its last component.
enum class PathKind { Missing, File, Link, Folder, Other, Unknown };
PathKind path_kind(const QString& path);

// A result of the file calls below: empty text on success, else the
// system's reason, with whether it was a full disk (or quota).
struct IoStatus {
    QString error;
    bool disk_full = false;
    bool ok() const { return error.isEmpty(); }
};

// A file this process created new, held open for writing until closed. While
// it is held, another process can tell that it is in use (on POSIX a lock on
// it, on Windows the open handle itself), which is how leftovers of killed
// runs are told from files in progress.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates `path` exclusively: fails if any entry has that name, a link
    // included, and never follows one. `taken` tells that the name was in use.
    IoStatus create(const QString& path, bool& taken);
    IoStatus write(const char* data, std::int64_t size);
    // Flushes what was written, by us or by a child process, to the disk.
    IoStatus sync();
    std::int64_t size() const;
    // Whether `path` still names this very file (not a link, not another file
    // put in its place).
    bool named_by(const QString& path) const;
    // For a child process that writes the file: the descriptor to inherit
    // (-1 where none is inherited) and the name by which it opens exactly
    // this file.
    int inherit_fd() const;
    QString tool_path(const QString& path) const;
    void close();
    // Deletes this very file, which `path` named when it was created, and
    // closes it; whatever has been put in its place since stays.
    void discard(const QString& path);
    bool is_open() const;

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Removes `path` if it is a regular file that no NewFile holds any more (in
// any process). Whether it was removed.
bool remove_abandoned(const QString& path);

// ---- child processes ----------------------------------------------------

// The file name of a command-line tool: "ffmpeg.exe" on Windows.
QString executable_name(const QString& tool);

// What every tool process gets before it starts: on Windows no console
// window flashing up; on POSIX a process group of its own, so that a Ctrl+C
// at the terminal reaches only us and we stop the tool ourselves, and on
// Linux death with its parent (a killed program leaves no tool writing on).
// `inherit_fds` (POSIX) are descriptors that the tool, and no other child,
// inherits.
void prepare_tool_process(QProcess& p, std::vector<int> inherit_fds = {});
// Right after the tool has started. On Windows it joins a job object that
// ends it when this program ends, however that happens; nothing elsewhere.
void tool_started(QProcess& p);

// The standard output and error of a tool that writes a large stream, for
// a caller that computes on the output while the tool goes on. On POSIX
// both go into pipes of our own, the output pipe widened so that the tool
// runs ahead, and the output is read straight into the caller's buffer: Qt's
// process buffer would copy every byte once more and fault in fresh memory
// for each read. On Windows Qt's own pipes serve. Use from one thread.
class ToolPipes {
public:
    // Before `p` starts, in place of prepare_tool_process.
    ToolPipes(QProcess& p, std::vector<int> inherit_fds);
    ~ToolPipes();
    ToolPipes(const ToolPipes&) = delete;
    ToolPipes& operator=(const ToolPipes&) = delete;

    // After `p` has started: lets go of the child's ends of the pipes, so
    // that they end when the child closes them.
    void started();
    // Standard output, without waiting: the bytes read (at most `max`), 0
    // when none has come yet, -1 once the output has ended.
    qint64 read(char* data, qint64 max);
    // Waits up to `ms` for output or error text to come or to end (once
    // both have ended, for the exit) and returns the error text read.
    QByteArray wait(int ms);
    // The error text that has come, without waiting; at most a few hundred
    // KiB per call, so that a chatty tool costs no memory here.
    QByteArray errors();

private:
    QProcess& p_;
#ifndef _WIN32
    int out_[2] = {-1, -1};
    int err_[2] = {-1, -1};
    bool out_ended_ = false;
    bool err_ended_ = false;
#endif
};

// A file named to a tool. An argument list carries text, so a POSIX name
// that is not UTF-8 cannot travel in it; the file is then opened here and
// named to the tool as "/dev/fd/N", a descriptor that only that tool
// inherits. Other names go as their path.
class ToolInput {
public:
    // `path` is the text of the path, `raw` the path as the system gave it
    // (empty: the text is exact).
    ToolInput(const QString& path, const std::filesystem::path& raw);
    ~ToolInput();
    ToolInput(const ToolInput&) = delete;
    ToolInput& operator=(const ToolInput&) = delete;

    const QString& arg() const { return arg_; }
    int inherit_fd() const { return fd_; }

private:
    QString arg_;
    int fd_ = -1;
};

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

// ---- a worker process ---------------------------------------------------

// Standard input and output carry bytes as they are: no newline translation
// (Windows), and a reader that has gone away shows as a failed write rather
// than a signal that ends the program (POSIX).
void binary_stdio();

// Caps this process's address space (Linux), so that a file that makes a
// library allocate without end fails an allocation rather than taking the
// machine's memory. Nothing elsewhere yet, nor under AddressSanitizer, which
// reserves terabytes of address space for its own bookkeeping.
void limit_address_space(std::uint64_t bytes);

// Keeps memory that has been freed for the next file instead of handing it
// back to the system (glibc), so that a worker measuring one short file
// after another does not fault the same buffers in anew each time. Nothing
// elsewhere.
void reuse_freed_memory();

}  // namespace sonaro::platform
