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

bool open_path(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

bool reveal_file(const QString& path) {
#ifdef _WIN32
    // explorer takes "/select," and the path as one argument.
    return QProcess::startDetached(QStringLiteral("explorer"),
                                   {QStringLiteral("/select,") + QDir::toNativeSeparators(path)});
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
