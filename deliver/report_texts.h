#pragma once
// Every refusal and message about saving the check report, in the window
// and on the command line alike.

#include <QString>

#include "texts.h"

namespace sonaro::report::texts {

inline QString several_works_need_folder(const QString& shown) {
    return QStringLiteral("作品が複数のときは、--report に既存のフォルダを指定してください：") + shown;
}

inline QString no_folder(const QString& shown) { return QStringLiteral("レポートを保存するフォルダがありません：") + shown; }

// The window's framing of what went wrong at the report's own path.
inline QString save_failed(const QString& why) { return QStringLiteral("保存できませんでした：") + why; }

inline QString saved_open_question() { return QStringLiteral("保存しました。ブラウザで開きますか？"); }

}  // namespace sonaro::report::texts
