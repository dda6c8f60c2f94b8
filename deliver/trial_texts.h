#pragma once
// Every refusal, warning and line the trial shows, in the window and on the
// command line alike.

#include <QString>
#include <QStringList>

#include "texts.h"

namespace sonaro::trial::texts {

using deliver::texts::no_out_dir;

// The window's number entries: one that holds no number.
inline QString not_a_number() { return QStringLiteral("数字の欄に数字以外が入っています。"); }

inline QString no_tracks() { return QStringLiteral("使うトラックを 1 つ以上選んでください。"); }

// `rels`: the tracks whose excerpt is under a second, one a line.
inline QString short_segments(const QStringList& rels) {
    return QStringLiteral("区間が 1 秒未満のトラックがあります：\n") + rels.join(QLatin1Char('\n'));
}

inline QString no_voice_file() { return QStringLiteral("透かしの音声ファイルを選んでください。"); }

inline QString voice_file_missing(const QString& typed) {
    return QStringLiteral("透かしの音声ファイルが見つかりません：") + typed;
}

// A folder asked for that holds no audio of the work ("" is the work folder).
inline QString not_an_audio_folder(const QString& rel) {
    return QStringLiteral("音声の入ったフォルダではありません：") + (rel.isEmpty() ? QStringLiteral(".") : rel);
}

// A track whose default excerpt, half of it, would be under a second: not
// ticked in the window, left out on the command line.
inline QString too_short_left_out(const QString& rel) {
    return QStringLiteral("短すぎるため体験版にしません：") + rel;
}

inline QString unreadable_left_out(const QString& rel) {
    return QStringLiteral("読み込めなかったため体験版にしません：") + rel;
}

inline QString go_on_question(const QString& warning) { return warning + QStringLiteral("\n\nこのまま作りますか？"); }

inline QString failed_task(const QString& error) { return QStringLiteral("体験版の作成に失敗しました：\n") + error; }

}  // namespace sonaro::trial::texts
