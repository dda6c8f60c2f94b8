#pragma once
// The refusals every deliverable shares, worded once: the window and the
// command line show these very texts.

#include <QString>

namespace sonaro::deliver::texts {

// An empty entry would put the outputs wherever the program was started.
inline QString no_out_dir() { return QStringLiteral("出力先のフォルダを指定してください。"); }

inline QString out_inside_work() {
    return QStringLiteral("出力先が作品フォルダの中です。原本を守るため、作品フォルダの外を選んでください。");
}

inline QString out_is_source(const QString& out) { return QStringLiteral("出力が原本と同じ場所になります：") + out; }

inline QString out_dir_is_file(const QString& shown) {
    return QStringLiteral("出力先のフォルダを作れません（同じ名前のファイルがあります）：") + shown;
}

inline QString out_dir_not_writable(const QString& why, const QString& shown) {
    return QStringLiteral("出力先のフォルダに書き込めません（") + why + QStringLiteral("）：") + shown;
}

// Above the loudness each written file reached, as measured on it.
inline QString reached_heading() { return QStringLiteral("書き出したファイルの音量（書き出したファイルを測った値）："); }

}  // namespace sonaro::deliver::texts
