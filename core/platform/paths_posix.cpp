#include "platform/paths.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonaro::platform {

namespace fs = std::filesystem;

fs::path to_fs_path(const QString& p) { return fs::path(QFile::encodeName(p).toStdString()); }

QString from_fs_path(const fs::path& p) {
    // The default decoder drops a leading byte-order mark, which would make
    // "\uFEFF01.wav" read as "01.wav".
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decode(QByteArrayView(p.native().data(), static_cast<qsizetype>(p.native().size())));
}

fs::path walk_path(const QString& abs) { return to_fs_path(abs); }

std::optional<std::vector<fs::path>> list_entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        out.push_back(it->path());
    }
    if (ec) return std::nullopt;
    return out;
}

EntryKind entry_kind(const fs::path& p) {
    EntryKind k;
    struct stat st;
    int rc = ::lstat(p.c_str(), &st);
    if (rc != 0 && errno == ENAMETOOLONG) {
        // The folder was listed, so its own path fits; ask it for the entry.
        const int dir = ::open(p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            rc = ::fstatat(dir, p.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW);
            const int err = errno;
            ::close(dir);
            errno = err;
        }
    }
    if (rc != 0) {
        k.status = (errno == ENOENT || errno == ENOTDIR) ? EntryKind::Status::Gone : EntryKind::Status::Denied;
        return k;
    }
    k.folder = S_ISDIR(st.st_mode);
    k.size = static_cast<qint64>(st.st_size);
    return k;
}

std::optional<FolderId> folder_id(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool paths_case_insensitive() { return false; }

PathKind path_kind(const QString& path) {
    struct stat st;
    // Below a file the path cannot exist; making its folder fails later
    // with a message of its own.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Unknown;
    if (S_ISLNK(st.st_mode)) return PathKind::Link;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    if (S_ISREG(st.st_mode)) return PathKind::File;
    return PathKind::Other;
}

}  // namespace sonaro::platform
