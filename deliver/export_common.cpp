#include "export_common.h"

#include <algorithm>

namespace sonaro::sales {

QStringList lossy_sources(const Work& work, const QStringList& sources) {
    const std::vector<VersionDir> dirs = work.dirs();
    QStringList lossy;
    for (const QString& rel : sources)
        for (const VersionDir& d : dirs) {
            if (d.dir_rel != rel) continue;
            if (std::any_of(d.files.begin(), d.files.end(), [](const AudioFile* a) { return a->probe && !a->lossless(); }))
                lossy << rel;
        }
    return lossy;
}

QStringList capped_tracks(const std::vector<Job>& jobs) {
    QStringList rels;
    for (const Job& j : jobs)
        if (j.capped && !rels.contains(j.src.rel)) rels << j.src.rel;
    // Code points, not UTF-16 units: characters beyond the BMP sort last.
    std::sort(rels.begin(), rels.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return rels;
}

}  // namespace sonaro::sales
