#pragma once
// Reading the files below one folder so that no link is followed at any
// depth, not even one put in place of a folder while the reading goes on.
// A path is looked up again by the system at every open, through whatever
// stands at each of its components by then; here every folder is opened
// through the folder above it, already open, and is checked to be a folder
// of its own, and every file likewise. On POSIX that is openat() from the
// folder's descriptor; on Windows a handle per folder, held open without
// sharing deletion, so that no folder on the way can be renamed or swapped
// while it is held. The way each system does it lives in
// tree_reader_posix.cpp and tree_reader_win.cpp, chosen by the build.

#include <QString>
#include <QtGlobal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"

class QFile;

namespace sonaro::deliver {

// How an open below the root went.
struct TreeOpen {
    enum class Status {
        Ok,
        Link,       // a link (or a junction) stands where a folder or file is wanted
        NotFolder,  // a folder on the way is something else now
        NotFile,    // the file is no regular file (a folder, a FIFO, a device …)
        Failed,     // the system's reason is in `error` (gone, denied …)
    };
    Status status = Status::Ok;
    QString at;     // "/" path below the root of the entry at fault; empty: the root
    QString error;  // for Failed
    // Of a file opened: its size and modification time, as opened.
    qint64 size = 0;
    qint64 mtime = 0;  // seconds since the epoch
    bool ok() const { return status == Status::Ok; }
};

// One entry of a folder listed, read without following it.
struct TreeEntry {
    enum class Kind { File, Folder, Link, Other };
    std::filesystem::path raw;  // the name as the system gave it, to open it by
    QString name;               // as text (see platform::from_fs_path)
    Kind kind = Kind::File;
};

// A folder held open. Its children are opened through it, never by a path
// that the system would resolve afresh.
class OpenFolder {
public:
    OpenFolder() = default;
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    // The folder at the absolute `path`, refused when a link stands there.
    static TreeOpen open_root(const QString& path, OpenFolder& out);
    // The subfolder `name`, refused when it is a link or no folder.
    TreeOpen open_folder(const std::filesystem::path& name, OpenFolder& out) const;
    // The regular file `name` for reading, without ever waiting on it;
    // refused when it is a link or anything but a regular file. `f` is
    // closed on failure.
    TreeOpen open_file(const std::filesystem::path& name, QFile& f) const;
    // What `name` is, without following it; nullopt when it cannot be told.
    std::optional<TreeEntry::Kind> kind_of(const std::filesystem::path& name) const;
    // The entries, without "." and ".."; false when the listing fails.
    bool list(std::vector<TreeEntry>& out) const;
    // See platform::FolderId: nullopt on Windows and when it cannot be read.
    std::optional<platform::FolderId> id() const;

private:
    void close();
    int fd_ = -1;  // POSIX
    // Windows: the HANDLE, and the path with the extended-length prefix;
    // children are opened below it.
    void* handle_ = nullptr;
    std::wstring path_;
};

// The files below one root, opened by their "/" path. The folders of the
// path last used stay open, so that a walk in depth-first order opens each
// folder once and holds no more than one folder per level.
class TreeReader {
public:
    // `root`: absolute. Nothing is opened yet.
    explicit TreeReader(QString root);

    const QString& root() const { return root_; }

    // The entries of the folder at `parts` below the root (none: the root
    // itself), with its identity in `id` when asked for.
    TreeOpen list(const std::vector<std::filesystem::path>& parts, std::vector<TreeEntry>& out,
                  std::optional<platform::FolderId>* id = nullptr);
    // Opens the regular file at `rel` ("/" or native separators) for reading.
    TreeOpen open_file(const QString& rel, QFile& f);
    // Whether `rel` is a regular file now, every folder on the way a folder
    // of its own: Ok, or what stands in the way. Opens no file.
    TreeOpen check_file(const QString& rel);

private:
    // Opens the folders down to `parts`, reusing those already open.
    TreeOpen enter(const std::vector<std::filesystem::path>& parts);

    QString root_;
    struct Level {
        std::filesystem::path name;  // empty for the root
        OpenFolder folder;
    };
    std::vector<Level> open_;
};

}  // namespace sonaro::deliver
