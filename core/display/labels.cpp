/*
 * Words folder paths, true-peak ceilings and hum notes from their arguments alone, with an empty
 * path selecting the wording for the work folder.
 */
#include "display/labels.h"

#include <cmath>

namespace sonaro::display {

QString folder_name(const QString& dir_rel) { return dir_rel.isEmpty() ? QStringLiteral("直下") : dir_rel; }

QString folder_text(const QString& dir_rel) { return dir_rel.isEmpty() ? QStringLiteral("（直下）") : dir_rel; }

QString folder_title(const QString& dir_rel) {
    return dir_rel.isEmpty() ? QStringLiteral("（作品フォルダ直下）") : dir_rel;
}

QString ceiling_text(double dbtp) {
    // The sign is written apart from the magnitude, since QString::number would put an ASCII
    // hyphen; −1.5 becomes "−1.5 dBTP" and −1.0 "−1 dBTP".
    const QString sign = dbtp < 0.0 ? QStringLiteral("\u2212") : QString();
    return sign + QString::number(std::abs(dbtp), 'g', 6) + QStringLiteral(" dBTP");
}

QString hum_text(int freq, double excess_db) {
    // QString::number writes an ASCII point whatever the locale.
    return QStringLiteral("ハムノイズ ") + QString::number(freq) + QStringLiteral(" Hz（+") +
           QString::number(excess_db, 'f', 1) + QStringLiteral(" dB）");
}

}  // namespace sonaro::display
