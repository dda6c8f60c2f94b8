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

std::vector<Failure> run_each(const std::vector<Job>& jobs, const ExportSettings& cfg, const QString& cover,
                              const CancelEvent* cancel, const Progress& progress,
                              const std::function<void(const Job&)>& written) {
    std::vector<double> weights;
    double total = 0.0;
    for (const Job& j : jobs) {
        weights.push_back(std::max(1.0, j.src.duration()));
        total += weights.back();
    }
    if (jobs.empty()) total = 1.0;
    std::vector<Failure> failures;
    double done = 0.0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const double w = weights[i];
        Progress one;
        if (progress)
            one = [&](double r, const QString& text) {
                if (r < 1.0) progress((done + r * w) / total, text);
            };
        std::vector<Failure> f = run({jobs[i]}, cfg, cover, cancel, one);
        if (f.empty()) {
            if (written) written(jobs[i]);
        } else {
            failures.push_back(std::move(f.front()));
        }
        done += w;
    }
    if (progress) progress(1.0, QString());
    return failures;
}

}  // namespace sonaro::sales
