#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/errors.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif
#endif

namespace sonaro::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const QString& message, const QString& path) {
    throw SystemError(QStringLiteral("%1: %2").arg(message, QDir::toNativeSeparators(path)));
}

}  // namespace

#ifdef _WIN32
QString error_text(unsigned long err) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    QString message = n && buf ? QString::fromWCharArray(buf, static_cast<qsizetype>(n)).trimmed()
                               : QStringLiteral("Windows error %1").arg(static_cast<qulonglong>(err));
    if (buf) LocalFree(buf);
    return message;
}
#else
QString error_text(unsigned long err) {
    return QString::fromLocal8Bit(std::error_code(static_cast<int>(err), std::generic_category()).message().c_str());
}
#endif

namespace {

#ifdef _WIN32
QString win_message(DWORD err) { return error_text(err); }
#else
QString errno_message(int err) { return error_text(static_cast<unsigned long>(err)); }
#endif

#ifdef __linux__
constexpr int OUTPUT_PIPE_BYTES = 1 << 20;  // the usual pipe-max-size
#endif

}  // namespace

// ---- paths --------------------------------------------------------------

fs::path to_fs_path(const QString& p) {
#ifdef _WIN32
    return fs::path(p.toStdWString());
#else
    return fs::path(QFile::encodeName(p).toStdString());
#endif
}

QString from_fs_path(const fs::path& p) {
#ifdef _WIN32
    return QString::fromStdWString(p.native());
#else
    // The default decoder drops a leading byte-order mark, which would make
    // "\uFEFF01.wav" read as "01.wav".
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decode(QByteArrayView(p.native().data(), static_cast<qsizetype>(p.native().size())));
#endif
}

fs::path walk_path(const QString& abs) {
#ifdef _WIN32
    const QString p = QDir::toNativeSeparators(abs);
    if (p.startsWith(QLatin1String("\\\\?\\")) || p.startsWith(QLatin1String("\\\\.\\"))) return to_fs_path(p);
    if (p.startsWith(QLatin1String("\\\\"))) return to_fs_path(QStringLiteral("\\\\?\\UNC\\") + p.mid(2));
    if (p.size() >= 3 && p[1] == QLatin1Char(':') && p[2] == QLatin1Char('\\'))
        return to_fs_path(QStringLiteral("\\\\?\\") + p);
    return to_fs_path(p);
#else
    return to_fs_path(abs);
#endif
}

std::optional<std::vector<fs::path>> list_entries(const fs::path& folder) {
    std::vector<fs::path> out;
#ifdef _WIN32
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
#else
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        out.push_back(it->path());
    }
    if (ec) return std::nullopt;
#endif
    return out;
}

EntryKind entry_kind(const fs::path& p) {
    EntryKind k;
#ifdef _WIN32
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
#else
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
#endif
}

std::optional<FolderId> folder_id([[maybe_unused]] const fs::path& p) {
#ifdef _WIN32
    return std::nullopt;
#else
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
#endif
}

bool paths_case_insensitive() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

// ---- files --------------------------------------------------------------

bool open_regular_file(QFile& f, const fs::path& p, Follow follow) {
#ifdef _WIN32
    // Named pipes and devices do not live in folders on Windows.
    f.setFileName(from_fs_path(p));
    if (follow == Follow::No && path_kind(f.fileName()) == PathKind::Link) return false;
    return f.open(QIODevice::ReadOnly);
#else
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
#endif
}

#ifdef _WIN32
void replace_file(const QString& from, const QString& to) {
    const std::wstring w_from = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring w_to = QDir::toNativeSeparators(to).toStdWString();
    if (!MoveFileExW(w_from.c_str(), w_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(win_message(GetLastError()), to);
}

bool move_without_replacing(const QString& from, const QString& to) {
    const std::wstring w_from = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring w_to = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(w_from.c_str(), w_to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    fail(win_message(err), to);
}
#else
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
#endif


// ---- output files -------------------------------------------------------

#ifdef _WIN32

QString cannot_create_in(const QString&) { return {}; }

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

namespace {
IoStatus io_status(DWORD err) {
    return {win_message(err), err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL};
}
}  // namespace

NewFile::~NewFile() { close(); }

IoStatus NewFile::create(const QString& path, bool& taken) {
    close();
    taken = false;
    // CREATE_NEW fails on any existing entry, a link included. The handle is
    // shared for reading and writing, so that a tool can open the file by
    // name, but not for deleting: while it is held, nobody can remove the
    // file or rename something else into its place.
    const HANDLE h = CreateFileW(walk_path(QDir::toNativeSeparators(path)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
        return io_status(err);
    }
    handle_ = h;
    return {};
}

IoStatus NewFile::write(const char* data, std::int64_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(size, 1 << 30));
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), data, chunk, &written, nullptr)) return io_status(GetLastError());
        if (written == 0) return io_status(ERROR_HANDLE_DISK_FULL);
        data += written;
        size -= written;
    }
    return {};
}

IoStatus NewFile::sync() {
    if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return io_status(GetLastError());
    return {};
}

std::int64_t NewFile::size() const {
    LARGE_INTEGER n;
    return GetFileSizeEx(static_cast<HANDLE>(handle_), &n) ? static_cast<std::int64_t>(n.QuadPart) : -1;
}

// The held handle keeps the name from being deleted or replaced.
bool NewFile::named_by(const QString&) const { return handle_ != nullptr; }

int NewFile::inherit_fd() const { return -1; }

QString NewFile::tool_path(const QString& path) const { return QDir::toNativeSeparators(path); }

void NewFile::close() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

void NewFile::discard(const QString& path) {
    // Held without shared deletion, the file cannot be deleted while it is
    // open, and asking for deletion rights on it would keep a tool from
    // opening it by name: closed first, then deleted by the name nobody else
    // could have taken meanwhile but a writer of this very folder.
    if (!handle_) return;
    close();
    remove_abandoned(path);
}

bool NewFile::is_open() const { return handle_ != nullptr; }

bool remove_abandoned(const QString& path) {
    // A file still held by a writer cannot be deleted: its handle does not
    // share deletion.
    return path_kind(path) == PathKind::File && DeleteFileW(walk_path(QDir::toNativeSeparators(path)).c_str());
}

#else

QString cannot_create_in(const QString& folder) {
    // Search and write rights on the folder are what creating a file takes;
    // a read-only mount fails the test even for root.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0) return {};
    return errno_message(errno);
}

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

namespace {
IoStatus io_status(int err) {
    return {errno_message(err), err == ENOSPC
#ifdef EDQUOT
                                    || err == EDQUOT
#endif
    };
}
}  // namespace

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

#endif

// ---- child processes ----------------------------------------------------

QString executable_name(const QString& tool) {
#ifdef _WIN32
    return tool + QStringLiteral(".exe");
#else
    return tool;
#endif
}

#ifdef _WIN32

namespace {

// One job for every tool: when the last handle to it closes, which the
// system does when this program ends in any way, every process in it is
// ended. Tools start outside it and join right after they start; ffmpeg
// starts no processes of its own in that moment.
HANDLE tool_job() {
    static const HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        if (!j) return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(j, JobObjectExtendedLimitInformation, &info, sizeof info);
        return j;
    }();
    return job;
}

}  // namespace

void prepare_tool_process(QProcess& p, std::vector<int>) {
    p.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW; });
}

void tool_started(QProcess& p) {
    const HANDLE job = tool_job();
    if (!job) return;
    if (HANDLE h = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(p.processId()))) {
        AssignProcessToJobObject(job, h);
        CloseHandle(h);
    }
}

#else

namespace {

// Runs in the child between fork and exec, so only calls that are safe
// there. The descriptors are close-on-exec in this program, so that tools
// started at the same time by other threads do not inherit them; only this
// child keeps them across exec.
void child_setup(pid_t parent, const std::vector<int>& inherit_fds) {
#ifdef __linux__
    // Killed when the thread that started it ends, which outlives the tool
    // unless this program dies. A parent that died before this line would
    // go unnoticed, hence the check.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
#else
    (void)parent;
#endif
    // The terminal's Ctrl+C goes to the foreground process group; the tool
    // is stopped by us, after we have decided what its end means.
    ::setpgid(0, 0);
    for (const int fd : inherit_fds) ::fcntl(fd, F_SETFD, 0);
}

}  // namespace

void prepare_tool_process(QProcess& p, std::vector<int> inherit_fds) {
    const pid_t parent = ::getpid();
    p.setChildProcessModifier([parent, fds = std::move(inherit_fds)] { child_setup(parent, fds); });
}

void tool_started(QProcess&) {}

#endif

#ifdef _WIN32

ToolPipes::ToolPipes(QProcess& p, std::vector<int> inherit_fds) : p_(p) {
    prepare_tool_process(p, std::move(inherit_fds));
    p.setReadChannel(QProcess::StandardOutput);
}

ToolPipes::~ToolPipes() = default;

void ToolPipes::started() {}

qint64 ToolPipes::read(char* data, qint64 max) {
    const qint64 n = p_.read(data, max);
    if (n != 0) return n < 0 ? -1 : n;
    return p_.state() == QProcess::NotRunning && p_.bytesAvailable() == 0 ? -1 : 0;
}

QByteArray ToolPipes::wait(int ms) {
    // waitForReadyRead returns at once once the output has ended;
    // waitForFinished then keeps the caller from spinning until the exit.
    if (!p_.waitForReadyRead(ms)) p_.waitForFinished(ms);
    return errors();
}

QByteArray ToolPipes::errors() { return p_.readAllStandardError(); }

#else

namespace {

constexpr qint64 ERROR_READ_BYTES = 256 * 1024;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ToolPipes::ToolPipes(QProcess& p, std::vector<int> inherit_fds) : p_(p) {
    if (::pipe2(out_, O_CLOEXEC) != 0 || ::pipe2(err_, O_CLOEXEC) != 0) {
        const int err = errno;
        for (int* fds : {out_, err_}) {
            close_fd(fds[0]);
            close_fd(fds[1]);
        }
        throw SystemError(QStringLiteral("パイプを作れません：") + errno_message(err));
    }
    // Our ends never wait; the child's ends stay blocking, as a tool
    // expects of its standard output.
    ::fcntl(out_[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err_[0], F_SETFL, O_NONBLOCK);
#ifdef __linux__
    // A 64 KiB pipe would stall the tool whenever the reader computes for
    // longer than the tool needs to fill it. Failure only costs speed.
    ::fcntl(out_[0], F_SETPIPE_SZ, OUTPUT_PIPE_BYTES);
#endif
    // Qt opens no pipes of its own; the child puts ours in their place
    // between fork and exec. dup2 clears close-on-exec on the copies, so
    // only the standard descriptors survive the exec.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    const int out = out_[1];
    const int err = err_[1];
    const pid_t parent = ::getpid();
    p.setChildProcessModifier([out, err, parent, fds = std::move(inherit_fds)] {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        child_setup(parent, fds);
    });
}

ToolPipes::~ToolPipes() {
    for (int* fds : {out_, err_}) {
        close_fd(fds[0]);
        close_fd(fds[1]);
    }
}

void ToolPipes::started() {
    close_fd(out_[1]);
    close_fd(err_[1]);
}

qint64 ToolPipes::read(char* data, qint64 max) {
    while (!out_ended_) {
        const ssize_t n = ::read(out_[0], data, static_cast<std::size_t>(max));
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        out_ended_ = true;
    }
    return -1;
}

QByteArray ToolPipes::wait(int ms) {
    pollfd fds[2];
    nfds_t n = 0;
    if (!out_ended_) fds[n++] = {out_[0], POLLIN, 0};
    if (!err_ended_) fds[n++] = {err_[0], POLLIN, 0};
    if (n == 0) {
        p_.waitForFinished(ms);
        return {};
    }
    // An interruption only cuts the wait short.
    ::poll(fds, n, ms);
    return errors();
}

QByteArray ToolPipes::errors() {
    QByteArray text;
    while (!err_ended_ && text.size() < ERROR_READ_BYTES) {
        char buf[16384];
        const ssize_t n = ::read(err_[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        err_ended_ = true;
    }
    return text;
}

#endif

ToolInput::ToolInput(const QString& path, [[maybe_unused]] const fs::path& raw) : arg_(path) {
#ifndef _WIN32
    if (raw.empty() || QFile::encodeName(path).toStdString() == raw.native()) return;
    fd_ = ::open(raw.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        arg_ = QStringLiteral("/dev/fd/") + QString::number(fd_);
        return;
    }
    // The tool then fails on the text path and says so.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
}

ToolInput::~ToolInput() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#endif
}

// ---- desktop ------------------------------------------------------------

void set_dpi_awareness() {
#ifdef _WIN32
    // 1 = PROCESS_SYSTEM_DPI_AWARE. shcore may be missing on old systems.
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        using Fn = HRESULT(WINAPI*)(int);
        // Through the generic function type, which the compilers accept
        // without a cast warning.
        const auto any = reinterpret_cast<void (*)()>(GetProcAddress(shcore, "SetProcessDpiAwareness"));
        if (auto fn = reinterpret_cast<Fn>(any)) fn(1);
        FreeLibrary(shcore);
    }
#endif
}

std::optional<bool> reveal_in_file_manager([[maybe_unused]] const QString& path) {
#ifdef _WIN32
    // explorer parses its own command line: the path is quoted after
    // "/select," rather than the whole argument, which it would not accept.
    QProcess p;
    p.setProgram(QStringLiteral("explorer"));
    p.setNativeArguments(QStringLiteral("/select,\"") + QDir::toNativeSeparators(path) + QStringLiteral("\""));
    return p.startDetached();
#else
    return std::nullopt;
#endif
}

// ---- console ------------------------------------------------------------

void use_utf8_console() {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
}

bool is_terminal(std::FILE* f) {
#ifdef _WIN32
    return _isatty(_fileno(f)) != 0;
#else
    return isatty(fileno(f)) != 0;
#endif
}

// ---- a worker process ---------------------------------------------------

void binary_stdio() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#else
    ::signal(SIGPIPE, SIG_IGN);
#endif
}

void reuse_freed_memory() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    // Blocks up to the largest threshold come from the heap rather than a
    // mapping of their own, and the heap's top is never given back.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, -1);
#endif
}

void limit_address_space([[maybe_unused]] std::uint64_t bytes) {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
    // Only the soft limit: a hard limit set lower by whoever started us stays.
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
    limit.rlim_cur = std::min(static_cast<rlim_t>(bytes), limit.rlim_max);
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

}  // namespace sonaro::platform
