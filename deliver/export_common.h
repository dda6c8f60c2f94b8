#pragma once
// What the window and the command line share about an export beyond the
// engine itself: which chosen folders are lossy, which tracks stayed below
// the target loudness.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "export.h"
#include "model/work.h"

namespace sonaro::sales {

// The folders among `sources` (in their order) that hold at least one
// probed file that is not lossless: exporting them cannot restore quality.
QStringList lossy_sources(const Work& work, const QStringList& sources);

// Tracks (each counted once, however many formats it goes to) by the fix
// that changes them.
struct FixCounts {
    int edges = 0;  // fade-in or fade-out
    int dc = 0;
    int trim = 0;   // silence cut at either end
    friend bool operator==(const FixCounts&, const FixCounts&) = default;
};

// Switches off the fixes whose rule is switched off: a fix answers a finding
// that is raised.
void drop_fixes_of_rules_off(ExportSettings& cfg, const QStringList& rules_off);

// What each fix would change among the usable tracks of `sources`, were it
// switched on (the switches in cfg do not count; the kept silence does).
FixCounts fixable_tracks(const Work& work, const QStringList& sources, const ExportSettings& cfg,
                         const Thresholds& thresholds);

// What the fixes changed in the written outputs: the jobs without the
// failed ones.
FixCounts fixed_tracks(const std::vector<Job>& jobs, const std::vector<Failure>& failures);

// One line on what the fixes do to a job's track, for instance
// "フェードイン 0.05 秒、DC 除去、先頭の無音を 10.0 秒詰める"; empty without fixes.
QString fix_summary(const Job& job);

// The rel paths of the capped jobs' source files, each once, in code point
// order.
QStringList capped_tracks(const std::vector<Job>& jobs);

}  // namespace sonaro::sales
