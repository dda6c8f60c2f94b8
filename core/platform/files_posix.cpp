#include "platform/files.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "platform/system_error.h"

namespace sonaro::platform {

namespace fs = std::filesystem;

namespace {

QString errno_message(int err) { return error_text(static_cast<unsigned long>(err)); }

[[noreturn]] void fail(const QString& message, const QString& path) {
    throw SystemError(QStringLiteral("%1: %2").arg(message, QDir::toNativeSeparators(path)));
}

IoStatus io_status(int err) {
    return {errno_message(err), err == ENOSPC
#ifdef EDQUOT
                                    || err == EDQUOT
#endif
    };
}

}  // namespace

bool open_regular_file(QFile& f, const fs::path& p, Follow follow) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting for
    // ever; for a regular file it changes nothing and is cleared again.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow == Follow::No ? O_NOFOLLOW : 0));
    if (fd < 0) return false;
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// rename() replaces an existing target in one step.
void replace_file(const QString& from, const QString& to) {
    std::error_code ec;
    fs::rename(fs::path(QFile::encodeName(from).toStdString()), fs::path(QFile::encodeName(to).toStdString()), ec);
    if (ec) fail(errno_message(ec.value()), to);
}

bool move_without_replacing(const QString& from, const QString& to) {
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
#ifdef __linux__
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // Only a file system that has no exclusive rename goes on to the link.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) fail(errno_message(errno), to);
#endif
    // A new hard link fails on any entry at the name, a link included; the
    // temporary name goes only once the target's name holds the file.
    if (::link(f.constData(), t.constData()) != 0) {
        if (errno == EEXIST) return false;
        fail(errno_message(errno), to);
    }
    ::unlink(f.constData());
    return true;
}

QString cannot_create_in(const QString& folder) {
    // Search and write rights on the folder are what creating a file takes;
    // a read-only mount fails the test even for root.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0) return {};
    return errno_message(errno);
}

NewFile::~NewFile() { close(); }

IoStatus NewFile::create(const QString& path, bool& taken) {
    close();
    taken = false;
    // O_EXCL with O_CREAT fails on any existing entry, a dangling link
    // included, and O_NOFOLLOW keeps even that from being followed.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        const int err = errno;
        taken = err == EEXIST;
        return io_status(err);
    }
    // The lock marks the file as in use for as long as this descriptor, or a
    // tool that inherited it, lives.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    fd_ = fd;
    // Until it was locked, another writer's sweep for abandoned files in
    // this folder could take the new file for one and remove it: a file
    // that no longer has the name counts as a name taken, so the caller
    // tries another.
    if (!named_by(path)) {
        close();
        taken = true;
        return io_status(EEXIST);
    }
    return {};
}

IoStatus NewFile::write(const char* data, std::int64_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, static_cast<std::size_t>(std::min<std::int64_t>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_status(errno);
        }
        if (n == 0) return io_status(ENOSPC);
        data += n;
        size -= n;
    }
    return {};
}

IoStatus NewFile::sync() {
    // fsync flushes the file whoever wrote it: a tool writes through its own
    // descriptor of the same file.
    if (::fsync(fd_) != 0) return io_status(errno);
    return {};
}

std::int64_t NewFile::size() const {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool NewFile::named_by(const QString& path) const {
    struct stat mine, named;
    return fd_ >= 0 && ::fstat(fd_, &mine) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
           S_ISREG(named.st_mode) && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

int NewFile::inherit_fd() const {
#ifdef __linux__
    return fd_;
#else
    return -1;
#endif
}

QString NewFile::tool_path(const QString& path) const {
#ifdef __linux__
    // Opening /dev/fd/N opens the file behind the descriptor, not whatever
    // the name leads to by then, and opens it anew: the tool may seek and
    // read it back as with any path.
    if (fd_ >= 0) return QStringLiteral("/dev/fd/") + QString::number(fd_);
#endif
    return path;
}

// A rename does not open the file: it stays locked until committed.
void NewFile::release_for_rename() {}

void NewFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void NewFile::discard(const QString& path) {
    if (named_by(path)) ::unlink(QFile::encodeName(path).constData());
    close();
}

bool NewFile::is_open() const { return fd_ >= 0; }

bool remove_abandoned(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st, named;
    bool removed = false;
    // The lock is free only when no writer holds the file any more.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(name.constData(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
        removed = ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace sonaro::platform
