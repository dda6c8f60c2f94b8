#include "platform/paths.h"

#include <QDir>

#include <string_view>

#include "platform/win_api.h"

namespace sonaro::platform {

namespace fs = std::filesystem;

fs::path to_fs_path(const QString& p) { return fs::path(p.toStdWString()); }

QString from_fs_path(const fs::path& p) { return QString::fromStdWString(p.native()); }

fs::path walk_path(const QString& abs) {
    const QString p = QDir::toNativeSeparators(abs);
    if (p.startsWith(QLatin1String("\\\\?\\")) || p.startsWith(QLatin1String("\\\\.\\"))) return to_fs_path(p);
    if (p.startsWith(QLatin1String("\\\\"))) return to_fs_path(QStringLiteral("\\\\?\\UNC\\") + p.mid(2));
    if (p.size() >= 3 && p[1] == QLatin1Char(':') && p[2] == QLatin1Char('\\'))
        return to_fs_path(QStringLiteral("\\\\?\\") + p);
    return to_fs_path(p);
}

std::optional<std::vector<fs::path>> list_entries(const fs::path& folder) {
    std::vector<fs::path> out;
    WIN32_FIND_DATAW fd;
    const HANDLE h = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    bool complete = true;
    do {
        const std::wstring_view name(fd.cFileName);
        if (name != L"." && name != L"..") out.push_back(folder / fd.cFileName);
    } while (FindNextFileW(h, &fd) || !(complete = GetLastError() == ERROR_NO_MORE_FILES));
    FindClose(h);
    if (!complete) return std::nullopt;
    return out;
}

EntryKind entry_kind(const fs::path& p) {
    EntryKind k;
    // FindFirstFileW reads the folder's record of the entry without opening
    // it, and gives the reparse tag. Symbolic links and junctions (which
    // include mounted volume folders) count as links: listed, not walked,
    // which also keeps a junction that points upwards from looping. Other
    // reparse points, such as cloud-synchronised folders, are ordinary
    // folders and files. This does not rely on how a particular standard
    // library classifies junctions.
    WIN32_FIND_DATAW fd;
    const HANDLE h = FindFirstFileW(p.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        const bool gone = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
        k.status = gone ? EntryKind::Status::Gone : EntryKind::Status::Denied;
        return k;
    }
    FindClose(h);
    const bool link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      (fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK || fd.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    k.folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link;
    k.size = (static_cast<qint64>(fd.nFileSizeHigh) << 32) | static_cast<qint64>(fd.nFileSizeLow);
    return k;
}

std::optional<FolderId> folder_id(const fs::path&) { return std::nullopt; }

bool paths_case_insensitive() { return true; }

PathKind path_kind(const QString& path) {
    WIN32_FIND_DATAW fd;
    const HANDLE h = FindFirstFileW(walk_path(QDir::toNativeSeparators(path)).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? PathKind::Missing : PathKind::Unknown;
    }
    FindClose(h);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Link;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
    return PathKind::File;
}

}  // namespace sonaro::platform
