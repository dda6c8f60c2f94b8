#pragma once
// Opening, renaming and creating files the way each system allows without
// following links or waiting on special files; the writer of new files.

#include <QString>
#include <cstdint>
#include <filesystem>

class QFile;

namespace sonaro::platform {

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
    // Right before the file is renamed to its final name. On Windows the
    // handle is closed, since the rename must open the file; until then it
    // kept the name from being replaced. Elsewhere the file stays held.
    void release_for_rename();
    void close();
    // Deletes this very file, which `path` named when it was created, and
    // closes it; whatever has been put in its place since stays.
    void discard(const QString& path);
    bool is_open() const;

private:
    int fd_ = -1;              // POSIX
    void* handle_ = nullptr;   // Windows: the HANDLE
};

// Removes `path` if it is a regular file that no NewFile holds any more (in
// any process). Whether it was removed.
bool remove_abandoned(const QString& path);

}  // namespace sonaro::platform
