#include "app/platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#ifdef _WIN32
#include <windows.h>
#include <shellscalingapi.h>
#endif

namespace sonaro::platform {

void set_dpi_awareness() {
#ifdef _WIN32
    // 1 = PROCESS_SYSTEM_DPI_AWARE. shcore may be missing on old systems.
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        using Fn = HRESULT(WINAPI*)(int);
        if (auto fn = reinterpret_cast<Fn>(GetProcAddress(shcore, "SetProcessDpiAwareness"))) fn(1);
        FreeLibrary(shcore);
    }
#endif
}

namespace {
OpenHandler& _open_handler() {
    static OpenHandler h;
    return h;
}
}  // namespace

void set_open_handler(OpenHandler handler) { _open_handler() = std::move(handler); }

bool open_path(const QString& path) {
    if (_open_handler()) return _open_handler()(path, false);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool reveal_file(const QString& path) {
    if (_open_handler()) return _open_handler()(path, true);
#ifdef _WIN32
    // explorer parses its own command line: the path is quoted after
    // "/select," rather than the whole argument, which it would not accept.
    QProcess p;
    p.setProgram(QStringLiteral("explorer"));
    p.setNativeArguments(QStringLiteral("/select,\"") + QDir::toNativeSeparators(path) + QStringLiteral("\""));
    return p.startDetached();
#else
    return open_path(QFileInfo(path).absolutePath());
#endif
}

bool paths_case_insensitive() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

}  // namespace sonaro::platform
