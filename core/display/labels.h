#pragma once
// Fixed labels that the checks, the deliverables and both front ends write
// alike. They depend on no record, so that the checks can use them without
// depending on display.h, which is built on the checks.

#include <QString>

namespace sonaro::display {

// A folder of the work by its relative path, the empty path being the work
// folder itself, in three lengths: "直下" where the name runs on in a text or
// a file name ("版ごと：直下 1:00:00", "直下_01_体験版.mp3"); "（直下）" in a
// column or a list of folders; "（作品フォルダ直下）" where it stands alone in
// a heading or beside a check box.
QString folder_name(const QString& dir_rel);
QString folder_text(const QString& dir_rel);
QString folder_title(const QString& dir_rel);

// A true-peak ceiling as the help, the dialogs and the export's notes write
// it: as few digits as the number needs, the true minus sign, then " dBTP"
// ("−1 dBTP").
QString ceiling_text(double dbtp);

// Mains hum in brief, as the level picture notes it over a track:
// "ハムノイズ 50 Hz（+18.3 dB）".
QString hum_text(int freq, double excess_db);

}  // namespace sonaro::display
