#include "platform/processes.h"

#include <QProcess>

#include "platform/win_api.h"

namespace sonaro::platform {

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

QString executable_name(const QString& tool) { return tool + QStringLiteral(".exe"); }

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

// Names travel as UTF-16 text on Windows: every path goes as itself.
ToolInput::ToolInput(const QString& path, const std::filesystem::path&) : arg_(path) {}

ToolInput::~ToolInput() = default;

}  // namespace sonaro::platform
