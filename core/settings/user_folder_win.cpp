#include "settings/user_folder.h"

#include <QDir>
#include <QtGlobal>

namespace sonaro::settings {

// The roaming application data: Qt's standard paths add the program's own
// name to it, which differs between sonaro.exe and sonaro-cli.exe, so the
// folder comes from %APPDATA% itself.
QString system_user_folder() {
    QString roaming = qEnvironmentVariable("APPDATA");
    if (roaming.isEmpty()) roaming = QDir(QDir::homePath()).filePath(QStringLiteral("AppData/Roaming"));
    return QDir::toNativeSeparators(QDir(roaming).filePath(QStringLiteral("Sonaro")));
}

}  // namespace sonaro::settings
