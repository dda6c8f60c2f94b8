#pragma once
// Starting the command-line tools and reading what they write.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <filesystem>
#include <vector>

class QProcess;

namespace sonaro::platform {

// The file name of a command-line tool: "ffmpeg.exe" on Windows.
QString executable_name(const QString& tool);

// What every tool process gets before it starts: on Windows no console
// window flashing up; on POSIX a process group of its own, so that a Ctrl+C
// at the terminal reaches only us and we stop the tool ourselves, and on
// Linux death with its parent (a killed program leaves no tool writing on).
// `inherit_fds` (POSIX) are descriptors that the tool, and no other child,
// inherits.
void prepare_tool_process(QProcess& p, std::vector<int> inherit_fds = {});
// Right after the tool has started. On Windows it joins a job object that
// ends it when this program ends, however that happens; nothing elsewhere.
void tool_started(QProcess& p);

// The standard output and error of a tool that writes a large stream, for
// a caller that computes on the output while the tool goes on. On POSIX
// both go into pipes of our own, the output pipe widened so that the tool
// runs ahead, and the output is read straight into the caller's buffer: Qt's
// process buffer would copy every byte once more and fault in fresh memory
// for each read. On Windows Qt's own pipes serve. Use from one thread.
class ToolPipes {
public:
    // Before `p` starts, in place of prepare_tool_process.
    ToolPipes(QProcess& p, std::vector<int> inherit_fds);
    ~ToolPipes();
    ToolPipes(const ToolPipes&) = delete;
    ToolPipes& operator=(const ToolPipes&) = delete;

    // After `p` has started: lets go of the child's ends of the pipes, so
    // that they end when the child closes them.
    void started();
    // Standard output, without waiting: the bytes read (at most `max`), 0
    // when none has come yet, -1 once the output has ended.
    qint64 read(char* data, qint64 max);
    // Waits up to `ms` for output or error text to come or to end (once
    // both have ended, for the exit) and returns the error text read.
    QByteArray wait(int ms);
    // The error text that has come, without waiting; at most a few hundred
    // KiB per call, so that a chatty tool costs no memory here.
    QByteArray errors();

private:
    QProcess& p_;
    // POSIX: the pipes of our own; unused on Windows.
    int out_[2] = {-1, -1};
    int err_[2] = {-1, -1};
    bool out_ended_ = false;
    bool err_ended_ = false;
};

// A file named to a tool. An argument list carries text, so a POSIX name
// that is not UTF-8 cannot travel in it; the file is then opened here and
// named to the tool as "/dev/fd/N", a descriptor that only that tool
// inherits. Other names go as their path.
class ToolInput {
public:
    // `path` is the text of the path, `raw` the path as the system gave it
    // (empty: the text is exact).
    ToolInput(const QString& path, const std::filesystem::path& raw);
    ~ToolInput();
    ToolInput(const ToolInput&) = delete;
    ToolInput& operator=(const ToolInput&) = delete;

    const QString& arg() const { return arg_; }
    int inherit_fd() const { return fd_; }

private:
    QString arg_;
    int fd_ = -1;
};

}  // namespace sonaro::platform
