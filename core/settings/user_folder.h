#pragma once
// The user's own folder for the settings of an installed program, as the
// system names it: %APPDATA%\Sonaro on Windows, the XDG configuration
// folder's "sonaro" elsewhere. Made at the first save, not here.

#include <QString>

namespace sonaro::settings {

QString system_user_folder();

}  // namespace sonaro::settings
