#include "tree_reader.h"

#include <QDir>
#include <QFile>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <io.h>

#include "platform/system_error.h"
#include "platform/win_api.h"

namespace sonaro::deliver {

namespace fs = std::filesystem;

namespace {

TreeOpen failed(DWORD err) { return {TreeOpen::Status::Failed, {}, platform::error_text(err)}; }

// Symbolic links and junctions name another place. Other reparse points
// (files kept in the cloud, deduplicated files) are the entry itself, its
// data merely stored elsewhere.
bool is_link(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

std::wstring child_path(const std::wstring& folder, const fs::path& name) {
    std::wstring p = folder;
    if (!p.empty() && p.back() != L'\\') p += L'\\';
    return p + name.native();
}

// The entry itself, never what a link at it names. Deletion is not shared:
// while the handle is held nobody can rename or delete the entry, nor put
// another one in its place.
HANDLE open_entry(const std::wstring& path, DWORD access, DWORD flags) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
}

bool tag_info(HANDLE h, FILE_ATTRIBUTE_TAG_INFO& info) {
    return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) != 0;
}

// Opens the folder at `path` into `handle` when it is a folder of its own.
TreeOpen open_folder_at(const std::wstring& path, HANDLE& handle) {
    handle = nullptr;
    const HANDLE h = open_entry(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return failed(GetLastError());
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!tag_info(h, info)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        return failed(err);
    }
    if (is_link(info.FileAttributes, info.ReparseTag)) {
        CloseHandle(h);
        return {TreeOpen::Status::Link, {}, {}};
    }
    if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return {TreeOpen::Status::NotFolder, {}, {}};
    }
    handle = h;
    return {};
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

OpenFolder::~OpenFolder() { close(); }

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

void OpenFolder::close() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    path_.clear();
}

TreeOpen OpenFolder::open_root(const QString& path, OpenFolder& out) {
    out.close();
    // The extended-length form: a folder deep in the tree may pass 260 characters.
    std::wstring p = platform::walk_path(QDir::toNativeSeparators(path)).native();
    HANDLE h = nullptr;
    TreeOpen r = open_folder_at(p, h);
    if (!r.ok()) return r;
    out.handle_ = h;
    out.path_ = std::move(p);
    return r;
}

// A child is opened by its full path, yet no link on that path can be
// followed: every folder above it up to the root is held open without
// shared deletion and was checked to be no link, so none of them can have
// been swapped since, and the child itself is opened as it stands.
TreeOpen OpenFolder::open_folder(const fs::path& name, OpenFolder& out) const {
    out.close();
    std::wstring p = child_path(path_, name);
    HANDLE h = nullptr;
    TreeOpen r = open_folder_at(p, h);
    if (!r.ok()) return r;
    out.handle_ = h;
    out.path_ = std::move(p);
    return r;
}

TreeOpen OpenFolder::open_file(const fs::path& name, QFile& f) const {
    f.close();
    const std::wstring p = child_path(path_, name);
    HANDLE h = open_entry(p, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (h == INVALID_HANDLE_VALUE) return failed(GetLastError());
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!tag_info(h, info)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        return failed(err);
    }
    if (is_link(info.FileAttributes, info.ReparseTag)) {
        CloseHandle(h);
        return {TreeOpen::Status::Link, {}, {}};
    }
    if ((info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) || GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return {TreeOpen::Status::NotFile, {}, {}};
    }
    if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A file whose data is kept elsewhere reads only through its filter,
        // which an open of the reparse point itself bypasses. It is opened
        // again as a file while the first handle keeps the name from being
        // swapped, and must be the same file.
        const HANDLE data = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (data == INVALID_HANDLE_VALUE) {
            const DWORD err = GetLastError();
            CloseHandle(h);
            return failed(err);
        }
        const bool same = same_file(h, data);
        CloseHandle(h);
        h = data;
        if (!same) {
            CloseHandle(h);
            return {TreeOpen::Status::NotFile, {}, {}};
        }
    }
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!GetFileInformationByHandle(h, &facts)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        return failed(err);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return failed(ERROR_TOO_MANY_OPEN_FILES);
    }
    // From here the descriptor owns the handle.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return {TreeOpen::Status::Failed, {}, f.errorString()};
    }
    TreeOpen r;
    r.size = (static_cast<qint64>(facts.nFileSizeHigh) << 32) | static_cast<qint64>(facts.nFileSizeLow);
    // 100 ns steps since 1601 to seconds since 1970.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(facts.ftLastWriteTime.dwHighDateTime) << 32) |
                                facts.ftLastWriteTime.dwLowDateTime;
    r.mtime = static_cast<qint64>(ticks / 10000000ULL) - 11644473600LL;
    return r;
}

std::optional<TreeEntry::Kind> OpenFolder::kind_of(const fs::path& name) const {
    const HANDLE h = open_entry(child_path(path_, name), FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    FILE_ATTRIBUTE_TAG_INFO info{};
    const bool ok = tag_info(h, info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    if (is_link(info.FileAttributes, info.ReparseTag)) return TreeEntry::Kind::Link;
    if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return TreeEntry::Kind::Folder;
    if (info.FileAttributes & FILE_ATTRIBUTE_DEVICE) return TreeEntry::Kind::Other;
    return TreeEntry::Kind::File;
}

bool OpenFolder::list(std::vector<TreeEntry>& out) const {
    out.clear();
    // The listing is read through the handle: it shows the folder that is
    // held, whatever its path names meanwhile.
    std::vector<std::uint64_t> buffer((64 * 1024) / sizeof(std::uint64_t));
    const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    FILE_INFO_BY_HANDLE_CLASS what = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(static_cast<HANDLE>(handle_), what, buffer.data(), bytes))
            return GetLastError() == ERROR_NO_MORE_FILES;
        what = FileIdBothDirectoryInfo;
        const char* at = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
            if (name != L"." && name != L"..") {
                // For a reparse point the listing carries its tag in place of the EA size.
                TreeEntry::Kind kind = TreeEntry::Kind::File;
                if (is_link(info->FileAttributes, info->EaSize)) kind = TreeEntry::Kind::Link;
                else if (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) kind = TreeEntry::Kind::Folder;
                else if (info->FileAttributes & FILE_ATTRIBUTE_DEVICE) kind = TreeEntry::Kind::Other;
                const fs::path raw(name);
                out.push_back({raw, platform::from_fs_path(raw), kind});
            }
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

std::optional<platform::FolderId> OpenFolder::id() const { return std::nullopt; }

}  // namespace sonaro::deliver
