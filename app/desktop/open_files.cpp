/*
 * Sends both requests to the handler when one is set, telling them apart by its second argument,
 * and otherwise to the desktop.
 */
#include "desktop/open_files.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "desktop/desktop_platform.h"

namespace sonaro::desktop {

namespace {
OpenHandler& open_handler() {
    static OpenHandler h;
    return h;
}
}  // namespace

void set_open_handler(OpenHandler handler) { open_handler() = std::move(handler); }

bool open_path(const QString& path) {
    if (open_handler()) return open_handler()(path, false);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool reveal_file(const QString& path) {
    if (open_handler()) return open_handler()(path, true);
    // A file manager that failed to start returns false here; only nullopt goes on to open the
    // folder.
    if (const auto started = reveal_in_file_manager(path)) return *started;
    return open_path(QFileInfo(path).absolutePath());
}

}  // namespace sonaro::desktop
