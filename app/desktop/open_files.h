#pragma once
// Opening files and folders from the window with the desktop's own
// applications (the file manager, the browser, the default player).

#include <QString>
#include <functional>

namespace sonaro::desktop {

// Opens a file or folder with its default application.
bool open_path(const QString& path);

// Shows a file selected in the file manager (Explorer on Windows); elsewhere
// opens the folder that holds it.
bool reveal_file(const QString& path);

// Replaces open_path and reveal_file (tests): called with the path and
// whether the file is to be shown selected. An empty handler restores them.
using OpenHandler = std::function<bool(const QString& path, bool reveal)>;
void set_open_handler(OpenHandler handler);

}  // namespace sonaro::desktop
