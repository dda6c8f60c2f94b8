#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>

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
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <fcntl.h>
#endif
#endif

namespace sonaro::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void _fail(const QString& message, const QString& path) {
    throw SystemError(QStringLiteral("%1: %2").arg(message, QDir::toNativeSeparators(path)));
}

#ifdef _WIN32
QString _win_message(DWORD err) {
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
QString _errno_message(int err) {
    return QString::fromLocal8Bit(std::error_code(err, std::generic_category()).message().c_str());
}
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
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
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

std::optional<EntryKind> entry_kind(const fs::path& p) {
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
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(h);
    const bool link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      (fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK || fd.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    EntryKind k;
    k.folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link;
    k.size = (static_cast<qint64>(fd.nFileSizeHigh) << 32) | static_cast<qint64>(fd.nFileSizeLow);
    return k;
#else
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return EntryKind{S_ISDIR(st.st_mode), static_cast<qint64>(st.st_size)};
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

#ifdef _WIN32
// Written with the system's calls because FlushFileBuffers needs the native
// handle, which QFile does not give out.
void write_file_durably(const QString& path, const QByteArray& data) {
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) _fail(_win_message(GetLastError()), path);
    const DWORD size = static_cast<DWORD>(data.size());
    DWORD written = 0;
    DWORD err = 0;
    if (!WriteFile(h, data.constData(), size, &written, nullptr)) err = GetLastError();
    else if (written != size) err = ERROR_HANDLE_DISK_FULL;
    else if (!FlushFileBuffers(h)) err = GetLastError();
    if (!CloseHandle(h) && !err) err = GetLastError();
    if (err) {
        DeleteFileW(name.c_str());
        _fail(_win_message(err), path);
    }
}

void replace_file(const QString& from, const QString& to) {
    const std::wstring w_from = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring w_to = QDir::toNativeSeparators(to).toStdWString();
    if (!MoveFileExW(w_from.c_str(), w_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        _fail(_win_message(GetLastError()), to);
}
#else
void write_file_durably(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) _fail(f.errorString(), path);
    QString message;
    if (f.write(data) != data.size() || !f.flush()) message = f.errorString();
    else if (::fsync(f.handle()) != 0) message = _errno_message(errno);
    f.close();
    if (message.isEmpty() && f.error() != QFileDevice::NoError) message = f.errorString();
    if (!message.isEmpty()) {
        QFile::remove(path);
        _fail(message, path);
    }
}

// rename() replaces an existing target in one step.
void replace_file(const QString& from, const QString& to) {
    std::error_code ec;
    fs::rename(fs::path(QFile::encodeName(from).toStdString()), fs::path(QFile::encodeName(to).toStdString()), ec);
    if (ec) _fail(_errno_message(ec.value()), to);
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

void prepare_tool_process([[maybe_unused]] QProcess& p, [[maybe_unused]] bool bulk_output) {
#ifdef _WIN32
    p.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW; });
#elif defined(__linux__)
    if (bulk_output) {
        // A 64 KiB pipe would stall the decoder for all the time the reader
        // computes. Widening the pipe from the child's end (before exec)
        // lets the tool run ahead. Failure only costs speed.
        p.setChildProcessModifier([] { ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, OUTPUT_PIPE_BYTES); });
    }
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

}  // namespace sonaro::platform
