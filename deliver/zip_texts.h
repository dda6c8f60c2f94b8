#pragma once
// Every refusal, warning and question the zips show before they are
// written, in the window and on the command line alike.

#include <QString>
#include <QStringList>

#include "texts.h"

namespace sonaro::zip::texts {

using deliver::texts::no_out_dir;

inline QString nothing_to_pack() { return QStringLiteral("zip にするフォルダが見つかりません。"); }

// The window's summary line when there is nothing to pack yet.
inline QString nothing_to_pack_yet() { return nothing_to_pack() + QStringLiteral("先に「書き出し…」を行ってください。"); }

// The warning before archives over the limit are written all the same;
// each front end names its own way out: the option, or the box's label.
inline QString over_limit_line(const QString& limit) {
    return QStringLiteral("容量の上限（%1）を超える zip があります（--split-size で上限を超えないように分けられます）：").arg(limit);
}
inline QString over_limit_question(const QStringList& names, const QString& split_box) {
    return QStringLiteral("容量の上限を超える zip があります：\n") + names.join(QLatin1Char('\n')) + QStringLiteral("\n\n「") +
           split_box + QStringLiteral("」を使うと分けられます。このまま作りますか？");
}

inline QString unfit_question(const QStringList& lines) {
    return QStringLiteral("作れない zip があります：\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\nほかの zip を作りますか？");
}

inline QString overwrite_question(const QStringList& names) {
    return QStringLiteral("同じ名前の zip を上書きします：\n") + names.join(QLatin1Char('\n'));
}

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
