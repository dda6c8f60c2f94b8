#include "desktop/desktop_platform.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QProcess>
#include <QStringList>

#include "platform/win_api.h"

namespace sonaro::desktop {

void use_system_ui_font() {
    // The UI font (Segoe UI on most systems) has no kana or kanji. Without
    // a chain of our own the toolkit picks a face for them by itself, which
    // need not be a Japanese one; the chain runs from the newest Japanese UI
    // face to the oldest, so that every Windows version finds one.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setFamilies({font.family(), QStringLiteral("Yu Gothic UI"), QStringLiteral("Meiryo UI"),
                      QStringLiteral("MS UI Gothic")});
    QApplication::setFont(font);
}

std::optional<bool> reveal_in_file_manager(const QString& path) {
    // explorer parses its own command line: the path is quoted after
    // "/select," rather than the whole argument, which it would not accept.
    QProcess p;
    p.setProgram(QStringLiteral("explorer"));
    p.setNativeArguments(QStringLiteral("/select,\"") + QDir::toNativeSeparators(path) + QStringLiteral("\""));
    return p.startDetached();
}

}  // namespace sonaro::desktop
