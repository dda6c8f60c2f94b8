#include "settings/user_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace sonaro::settings {

// $XDG_CONFIG_HOME, else ~/.config; Qt's test mode points it into a folder
// of its own.
QString system_user_folder() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir::toNativeSeparators(QDir(config).filePath(QStringLiteral("sonaro")));
}

}  // namespace sonaro::settings
