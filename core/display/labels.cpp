#include "display/labels.h"

#include <cmath>

namespace sonaro::display {

QString folder_name(const QString& dir_rel) { return dir_rel.isEmpty() ? QStringLiteral("直下") : dir_rel; }

QString folder_text(const QString& dir_rel) { return dir_rel.isEmpty() ? QStringLiteral("（直下）") : dir_rel; }

QString folder_title(const QString& dir_rel) {
    return dir_rel.isEmpty() ? QStringLiteral("（作品フォルダ直下）") : dir_rel;
}

QString ceiling_text(double dbtp) {
    const QString sign = dbtp < 0.0 ? QStringLiteral("\u2212") : QString();
    return sign + QString::number(std::abs(dbtp), 'g', 6) + QStringLiteral(" dBTP");
}

}  // namespace sonaro::display
