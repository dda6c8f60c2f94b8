/*
 * Tries the program's own folder before Qt's and returns the first Japanese catalogue that loads.
 */
#include "desktop/translations.h"

#include <QDir>
#include <QLibraryInfo>
#include <QLocale>

#include "settings/settings.h"

namespace sonaro::gui {

std::unique_ptr<QTranslator> load_qt_translations() {
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    const QStringList folders{QDir(settings::base_dir()).filePath(QStringLiteral("translations")),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& folder : folders) {
        // A new translator for each attempt; the caller must keep the returned one alive while it
        // is installed.
        auto t = std::make_unique<QTranslator>();
        if (t->load(japanese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) return t;
    }
    return nullptr;
}

}  // namespace sonaro::gui
