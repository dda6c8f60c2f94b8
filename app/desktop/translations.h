#pragma once
// Qt's own texts — the standard buttons of message boxes ("はい", "いいえ",
// "キャンセル"), the folder picker, context menus — in Japanese like the
// rest of the window, whatever the system's language.

#include <QTranslator>
#include <memory>

namespace sonaro::gui {

// Qt's Japanese catalogue, from the program folder's "translations" folder
// (where a Windows installation ships it) or else from Qt's own translation
// folder; null when neither has it, and the texts stay in English.
std::unique_ptr<QTranslator> load_qt_translations();

}  // namespace sonaro::gui
