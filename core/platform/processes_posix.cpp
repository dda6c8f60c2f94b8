#include "platform/processes.h"

#include <QFile>
#include <QProcess>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "base/errors.h"
#include "platform/system_error.h"

namespace sonaro::platform {

namespace {

#ifdef __linux__
constexpr int OUTPUT_PIPE_BYTES = 1 << 20;  // the usual pipe-max-size
#endif
constexpr qint64 ERROR_READ_BYTES = 256 * 1024;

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

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

QString executable_name(const QString& tool) { return tool; }

void prepare_tool_process(QProcess& p, std::vector<int> inherit_fds) {
    const pid_t parent = ::getpid();
    p.setChildProcessModifier([parent, fds = std::move(inherit_fds)] { child_setup(parent, fds); });
}

void tool_started(QProcess&) {}

ToolPipes::ToolPipes(QProcess& p, std::vector<int> inherit_fds) : p_(p) {
    if (::pipe2(out_, O_CLOEXEC) != 0 || ::pipe2(err_, O_CLOEXEC) != 0) {
        const int err = errno;
        for (int* fds : {out_, err_}) {
            close_fd(fds[0]);
            close_fd(fds[1]);
        }
        throw SystemError(QStringLiteral("パイプを作れません：") + error_text(static_cast<unsigned long>(err)));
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

ToolInput::ToolInput(const QString& path, const std::filesystem::path& raw) : arg_(path) {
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
}

ToolInput::~ToolInput() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace sonaro::platform
