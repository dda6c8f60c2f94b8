#include "tree_reader.h"

#include <QFile>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace sonaro::deliver {

namespace fs = std::filesystem;

namespace {

TreeOpen failed(int err) { return {TreeOpen::Status::Failed, {}, platform::error_text(static_cast<unsigned long>(err))}; }

// Why an open without following failed: what stands there, when that is
// what refused it (a link, or something that is not what was wanted).
TreeOpen refused(int dir, const char* name, int err, TreeOpen::Status not_wanted) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return {TreeOpen::Status::Link, {}, {}};
        if (err == ENOTDIR || err == ELOOP) return {not_wanted, {}, {}};
    }
    return failed(err);
}

}  // namespace

OpenFolder::~OpenFolder() { close(); }

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void OpenFolder::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

TreeOpen OpenFolder::open_root(const QString& path, OpenFolder& out) {
    out.close();
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return refused(AT_FDCWD, name.constData(), errno, TreeOpen::Status::NotFolder);
    out.fd_ = fd;
    return {};
}

TreeOpen OpenFolder::open_folder(const fs::path& name, OpenFolder& out) const {
    out.close();
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return refused(fd_, name.c_str(), errno, TreeOpen::Status::NotFolder);
    out.fd_ = fd;
    return {};
}

TreeOpen OpenFolder::open_file(const fs::path& name, QFile& f) const {
    f.close();
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting for
    // ever; for a regular file it changes nothing and is cleared again.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return refused(fd_, name.c_str(), errno, TreeOpen::Status::NotFile);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return {TreeOpen::Status::NotFile, {}, {}};
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(err);
    }
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {TreeOpen::Status::Failed, {}, f.errorString()};
    }
    TreeOpen r;
    r.size = static_cast<qint64>(st.st_size);
    r.mtime = static_cast<qint64>(st.st_mtime);
    return r;
}

std::optional<TreeEntry::Kind> OpenFolder::kind_of(const fs::path& name) const {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return TreeEntry::Kind::Link;
    if (S_ISDIR(st.st_mode)) return TreeEntry::Kind::Folder;
    if (S_ISREG(st.st_mode)) return TreeEntry::Kind::File;
    return TreeEntry::Kind::Other;
}

bool OpenFolder::list(std::vector<TreeEntry>& out) const {
    out.clear();
    // The listing gets a descriptor of its own, which closedir() closes;
    // the folder stays open for the opens below it.
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    // A duplicate shares the offset of a listing made before.
    ::rewinddir(dir);
    bool complete = true;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            complete = errno == 0;
            break;
        }
        const std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;
        // Vanished since the listing, or not to be examined: nothing to pack.
        const std::optional<TreeEntry::Kind> kind = kind_of(fs::path(d->d_name));
        if (!kind) continue;
        const fs::path raw(d->d_name);
        out.push_back({raw, platform::from_fs_path(raw), *kind});
    }
    ::closedir(dir);
    return complete;
}

std::optional<platform::FolderId> OpenFolder::id() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return platform::FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace sonaro::deliver
