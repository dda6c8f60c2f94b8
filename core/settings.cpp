#include "core/settings.h"

#include <QCoreApplication>
#include <QDir>

namespace sonaro::settings {

namespace {
QString& _base_dir_override() {
    static QString dir;
    return dir;
}
}  // namespace

QString base_dir() {
    if (!_base_dir_override().isEmpty()) return _base_dir_override();
    // sonaro and sonaro-cli are built into one folder together with their
    // resources, so the executable's folder serves in the build tree too.
    if (QCoreApplication::instance()) return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    return QDir::toNativeSeparators(QDir::currentPath());
}

void set_base_dir_override(const QString& dir) { _base_dir_override() = dir; }

QString settings_path() { return QDir::toNativeSeparators(QDir(base_dir()).filePath(QStringLiteral("settings.json"))); }

}  // namespace sonaro::settings
