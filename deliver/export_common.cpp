/*
 * Answers questions about an export before and after it runs: which source folders hold lossy
 * files, which tracks the fixes would change or did change, and which were capped. Both the
 * forecast and the final tally go through count(), so they classify a fix alike. Tracks are told
 * apart by rel path.
 */
#include "export_common.h"

#include <QSet>
#include <algorithm>


namespace sonaro::sales {

QStringList lossy_sources(const Work& work, const QStringList& sources) {
    const std::vector<VersionDir> dirs = work.dirs();
    QStringList lossy;
    for (const QString& rel : sources)
        for (const VersionDir& d : dirs) {
            if (d.dir_rel != rel) continue;
            // Files without a probe are passed over; one probed lossy file is enough to list the
            // folder.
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

namespace {

// One track may raise several counters, but each by one at most: fades at both ends plus a head
// cut give edges 1, trim 1.
void count(FixCounts& c, const Fixes& f) {
    if (f.fade_in || f.fade_out) ++c.edges;
    if (f.dc) ++c.dc;
    if (f.cut_head || f.cut_tail) ++c.trim;
}

QString seconds(std::int64_t frames, int rate, int decimals) {
    // The cast keeps the fraction: 2400 frames at 48000 give 0.05, where integer division would
    // give 0.
    return QString::number(static_cast<double>(frames) / rate, 'f', decimals);
}

}  // namespace

void drop_fixes_of_rules_off(ExportSettings& cfg, const QStringList& rules_off) {
    if (rules_off.contains(QStringLiteral("A9"))) cfg.fix_edges = false;
    if (rules_off.contains(QStringLiteral("A10"))) cfg.fix_dc = false;
    if (rules_off.contains(QStringLiteral("A7"))) cfg.trim_silence = false;
}

FixCounts fixable_tracks(const Work& work, const QStringList& sources, const ExportSettings& cfg,
                         const Thresholds& thresholds) {
    // Switched on in a copy, so the caller's choices stay as they are.
    ExportSettings all = cfg;
    all.fix_edges = all.fix_dc = all.trim_silence = true;
    FixCounts c;
    QSet<QString> seen;
    for (const VersionDir& d : work.dirs()) {
        if (!sources.contains(d.dir_rel)) continue;
        for (const AudioFile* a : d.files) {
            // The stats are dereferenced below, and a track listed in two chosen folders must
            // count once.
            if (!a->probe || !a->stats || seen.contains(a->rel)) continue;
            seen.insert(a->rel);
            // Whether a fix applies does not depend on the gain, only how
            // long a fade is.
            count(c, fixes_for(*a->stats, all, thresholds, 0.0));
        }
    }
    return c;
}

FixCounts fixed_tracks(const std::vector<Job>& jobs, const std::vector<Failure>& failures) {
    QSet<QString> failed;
    for (const Failure& f : failures) failed.insert(f.job.out);
    FixCounts c;
    QSet<QString> seen;
    for (const Job& j : jobs) {
        // The failed test comes before the track is marked as seen: if its WAV fails but its MP3
        // is written, the MP3 job still counts it.
        if (failed.contains(j.out) || seen.contains(j.src.rel) || !j.fixes.any()) continue;
        seen.insert(j.src.rel);
        count(c, j.fixes);
    }
    return c;
}

QString fix_summary(const Job& job) {
    const Fixes& f = job.fixes;
    const int rate = job.src.stats ? job.src.stats->sample_rate : 0;
    // Without stats the rate is 0, and seconds() would divide by it.
    if (!f.any() || rate <= 0) return {};
    QStringList parts;
    if (f.fade_in) parts << QStringLiteral("フェードイン ") + seconds(f.fade_in, rate, 2) + QStringLiteral(" 秒");
    if (f.fade_out) parts << QStringLiteral("フェードアウト ") + seconds(f.fade_out, rate, 2) + QStringLiteral(" 秒");
    if (f.dc) parts << QStringLiteral("DC 除去");
    if (f.cut_head) parts << QStringLiteral("先頭の無音を ") + seconds(f.cut_head, rate, 1) + QStringLiteral(" 秒詰める");
    if (f.cut_tail) parts << QStringLiteral("末尾の無音を ") + seconds(f.cut_tail, rate, 1) + QStringLiteral(" 秒詰める");
    return parts.join(QStringLiteral("、"));
}

}  // namespace sonaro::sales
