#pragma once
// Every refusal, warning and question the zips show before they are
// written, in the window and on the command line alike.

#include <QString>
#include <QStringList>

#include "texts.h"

namespace sonaro::zip::texts {

using deliver::texts::no_out_dir;

inline QString nothing_to_pack() { return QStringLiteral("zip にするフォルダが見つかりません。"); }

inline QString sales_folder_missing(const QString& path) {
    return QStringLiteral("製品版のフォルダが見つかりません：") + path;
}

inline QString trial_folder_missing(const QString& path) {
    return QStringLiteral("体験版のフォルダが見つかりません：") + path;
}

inline QString extra_not_in_work(const QString& rel) {
    return QStringLiteral("同梱物が作品フォルダにありません：") + rel;
}

inline QString failed() { return QStringLiteral("zip の作成に失敗しました："); }

}  // namespace sonaro::zip::texts
