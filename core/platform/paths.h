#pragma once
// Paths as each system names them, and what a folder walk asks of them.

#include <QString>
#include <QtGlobal>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace sonaro::platform {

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

// What a path names, without following a link at its last component.
enum class PathKind { Missing, File, Link, Folder, Other, Unknown };
PathKind path_kind(const QString& path);

}  // namespace sonaro::platform
