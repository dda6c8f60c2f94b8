#pragma once
// The few operations that differ between Windows and the other desktops.

#include <QString>
#include <functional>

namespace sonaro::platform {

// Asks Windows for system DPI awareness; nothing elsewhere. Failure ignored.
void set_dpi_awareness();

// Opens a file or folder with its default application.
bool open_path(const QString& path);

// Shows a file selected in the file manager (Explorer on Windows); elsewhere
// opens the folder that holds it.
bool reveal_file(const QString& path);

// Replaces open_path and reveal_file (tests): called with the path and
// whether the file is to be shown selected. An empty handler restores them.
using OpenHandler = std::function<bool(const QString& path, bool reveal)>;
void set_open_handler(OpenHandler handler);

// Whether the file system compares names without regard to letter case
// (Windows); a work folder is then listed once however its path is typed.
bool paths_case_insensitive();

}  // namespace sonaro::platform
