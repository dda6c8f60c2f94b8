#pragma once
// Every refusal and warning the export shows before it writes, in the
// window and on the command line alike.

#include <QString>
#include <QStringList>

#include "texts.h"

namespace sonaro::sales::texts {

using deliver::texts::no_out_dir;

// The window's loudness target entry, holding no number.
inline QString target_not_a_number() { return QStringLiteral("音量そろえの値が数字ではありません。"); }

inline QString nothing_chosen() { return QStringLiteral("元にする版と形式を 1 つ以上選んでください。"); }

// A folder asked for that holds no audio of the work ("" is the work folder).
inline QString not_a_version_folder(const QString& rel) {
    return QStringLiteral("音声のある版フォルダではありません：") + (rel.isEmpty() ? QStringLiteral(".") : rel);
}

inline QString cover_missing(const QString& path) { return QStringLiteral("ジャケット画像が見つかりません：") + path; }

inline QString nothing_to_export() {
    return QStringLiteral("書き出せる音声がありません（読み込めなかったファイルは書き出せません）。");
}

inline QString unreadable_left_out(const QString& rel) {
    return QStringLiteral("読み込めなかったため書き出しません：") + rel;
}

// `folders`: the lossy versions as shown.
inline QString lossy_warning(const QStringList& folders) {
    return QStringLiteral("警告：次の版は mp3 などの非可逆形式が元になります。書き出すと音質が劣化します：") +
           folders.join(QStringLiteral("、"));
}

inline QString lossy_question(const QStringList& folders) {
    return QStringLiteral("次の版は mp3 などの非可逆形式が元になります。書き出すと音質が劣化します。続けますか？\n\n") +
           folders.join(QLatin1Char('\n'));
}

}  // namespace sonaro::sales::texts
