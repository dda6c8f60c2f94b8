#pragma once
// What the window asks of the desktop that differs between the systems.

#include <QString>
#include <optional>

namespace sonaro::desktop {

// On Windows the system's UI font, with Japanese faces to fall back on for
// the characters it lacks; elsewhere the toolkit's choice stays. Call once
// the application object exists, before any window.
void use_system_ui_font();

// Shows `path` selected in the system's file manager. Whether that started;
// nullopt where there is no file manager that takes a file to select.
std::optional<bool> reveal_in_file_manager(const QString& path);

}  // namespace sonaro::desktop
