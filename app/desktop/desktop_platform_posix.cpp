#include "desktop/desktop_platform.h"

namespace sonaro::desktop {

// The desktop's own font settings reach the toolkit through its platform
// theme.
void use_system_ui_font() {}

// No file manager takes a file to select in a way common to the desktops.
std::optional<bool> reveal_in_file_manager(const QString&) { return std::nullopt; }

}  // namespace sonaro::desktop
