/*
 * Turns dropped or typed paths into a list of distinct work folders, setting aside those that name
 * nothing or are neither file nor folder.
 */
#include "model/intake.h"

#include <QDir>
#include <QFileInfo>

namespace sonaro::intake {

Folders work_folders(const QStringList& paths) {
    Folders out;
    QStringList seen;  // real locations
    for (const QString& p : paths) {
        QFileInfo fi(p);
        if (p.isEmpty() || !fi.exists()) {
            out.problems.push_back({Problem::Kind::Missing, p});
            continue;
        }
        if (!fi.isDir()) {
            if (!fi.isFile()) {
                out.problems.push_back({Problem::Kind::Odd, p});
                continue;
            }
            // From here a file is handled as its parent, so a/1.wav and a/2.wav together yield the
            // single folder a.
            fi = QFileInfo(fi.absolutePath());
        }
        const QString folder = QDir::toNativeSeparators(QDir::cleanPath(fi.absoluteFilePath()));
        const QString canonical = fi.canonicalFilePath();
        // The canonical path is empty when it cannot be resolved; the cleaned path then serves as
        // the key.
        const QString key = canonical.isEmpty() ? folder : canonical;
        if (seen.contains(key)) continue;
        seen << key;
        out.folders << folder;
    }
    return out;
}

}  // namespace sonaro::intake
