#pragma once
// What the window and the command line share about an export beyond the
// engine itself: which chosen folders are lossy, and the summary of what the
// export did (and did not do) to the tracks.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "base/cancel.h"
#include "checks/findings.h"
#include "sales.h"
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
    int hum = 0;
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
// "フェードイン 0.05 秒、DC 除去、ハム除去、先頭の無音を 10.0 秒詰める"; empty
// without fixes.
QString fix_summary(const Job& job);

// The capped jobs' source files (rel paths, each once, in code point order)
// by what the cap did: `held_below` were raised less than the target asked
// or kept as they were; `turned_down` were made quieter, since they peak
// above the ceiling even at the target.
struct CappedTracks {
    QStringList held_below;
    QStringList turned_down;
};
CappedTracks capped_tracks(const std::vector<Job>& jobs);

// The headings of the summary's lists, as the window and the command line
// show them.
extern const QString HELD_BELOW_HEADING;
extern const QString TURNED_DOWN_HEADING;
extern const QString LOWERED_HEADING;
extern const QString UNMENDED_HEADING;

// One line per track written quieter than planned (see Lowered), each track
// once, in code point order: "{rel}（MP3 −0.3 dB、M4A −0.6 dB）"; a file
// still above the ceiling says so ("M4A −6.1 dB でもなお −0.5 dBTP").
QStringList lowered_lines(const std::vector<Lowered>& lowered);

// Before the run: each track of the plan (once, in job order) with the
// loudness it is expected to reach, from the check's figures and the
// planned gain: "{rel}：−18.0 LUFS（ゲイン +4.5 dB）"; a capped gain says the
// peak stops it, a limited one how far the limiter is expected to hold the
// loudest peak down.
extern const QString EXPECTED_HEADING;
QStringList expected_lines(const std::vector<Job>& jobs);

// After the run: each written track (once, in job order) with what its
// files reached, measured on them: "{rel}：WAV −16.0 LUFS・−1.2 dBTP、MP3
// −16.1 LUFS・−1.1 dBTP" ("WAV 無音" for silence), then "（リミッター −4.1 dB）"
// when the limiter held its loudest peak down (the most among its files).
extern const QString REACHED_HEADING;
QStringList reached_lines(const std::vector<Reached>& reached);

// A problem of a source track that the export passes on into its files:
// neither the gain nor the fixes mend it.
struct Unmended {
    QString code;   // "A1", "A6" or "A11"
    QString rel;    // the source track
    QString title;  // as the check names it, e.g. "音割れ 25 か所"
    friend bool operator==(const Unmended&, const Unmended&) = default;
};

// The problems among the check's `findings` of the work (ignored ones left
// out; a rule switched off raised none) that survive into the outputs
// written: clipping (A1), inverted phase (A6) and a loud noise floor (A11)
// of the tracks that have at least one job outside `failures`. By rule in
// that order, then by track in job order.
std::vector<Unmended> unmended_findings(const Work& work, const std::vector<Finding>& findings,
                                        const std::vector<Job>& jobs, const std::vector<Failure>& failures,
                                        const Thresholds& thresholds);

// The same problems with the noise read from the written files: a track's
// floor is measured again on one of its outputs (a lossless one where there
// is one) and judged with the export's gain taken off, so a floor the export
// did mend (an offset or hum filtered away) is left out, one it only turned
// down is not, and the title gives the written file's floor. Clipping, an
// inverted channel and steps keep the source's judgement: no fix touches
// them, and clipping turned down can escape a new check. Decodes: call it
// off the window thread. Throws Cancelled.
std::vector<Unmended> unmended_in_outputs(const Work& work, const std::vector<Finding>& findings,
                                          const std::vector<Job>& jobs, const std::vector<Failure>& failures,
                                          const Thresholds& thresholds, const CancelEvent* cancel = nullptr);

// Why an export cannot mend a problem of that rule, in one sentence; empty
// for other rules.
QString unmended_reason(const QString& code);

// The lines under UNMENDED_HEADING: per rule its code, name and reason, then
// its tracks indented, "{rel}（{title}）", at most `max_tracks` (then "…")
// unless it is negative.
QStringList unmended_lines(const std::vector<Unmended>& unmended, int max_tracks = -1);

// What a cancelled export leaves in `out_dir` (as typed; its outputs made
// absolute as the plan makes them): the outputs it finished (`written`, in
// the order written) and the earlier files at the other outputs, which are
// still the old ones. Each list at most 10 paths relative to the folder,
// then "ほか N 件".
QString cancelled_text(const std::vector<Job>& jobs, const QStringList& written, const QString& out_dir);

}  // namespace sonaro::sales
