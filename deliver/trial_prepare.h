#pragma once
// Everything the trial decides before it writes: the outputs and the
// refusals that stop it, the same in the window and on the command line.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "model/work.h"
#include "files/output_file.h"
#include "refusal.h"
#include "settings/settings.h"
#include "trial.h"

namespace sonaro::trial {

// What the user chose.
struct TrialRequest {
    std::vector<Segment> segments;
    TrialSettings cfg;  // a voice watermark's file as typed
    QString out_dir;    // as typed
};

// The shortest excerpt a trial makes.
inline constexpr double MIN_SEGMENT_SEC = 1.0;

struct TrialPlan {
    std::vector<Segment> segments;
    TrialSettings cfg;  // a voice watermark's file made absolute, as the tool gets it
    QString out_dir;    // absolute
    QStringList outputs;  // one per segment, then the digest when asked for
    // The outputs that existed when the plan was made: the ones the user is
    // asked about, and the only ones the run may replace.
    files::Replaceable replaceable;
    std::optional<deliver::Refusal> refusal;  // the first; nothing may be written when set
    // Shown before the run, which may still go on: the excerpts give much of
    // the work away (share_warning). Empty otherwise.
    QString warning;
};

// Above this share of its length a trial gives the work away.
inline constexpr double MAX_SHARE = 1.0 / 3.0;

// The summed lengths of the segments over those of every measured track in
// the folders they come from; 0 when those hold no length.
double work_share(const Work& work, const std::vector<Segment>& segments);

// The warning for a share above MAX_SHARE, naming it in whole percent;
// empty text otherwise.
QString share_warning(double share);

// In order: no excerpt, one under MIN_SEGMENT_SEC, a voice watermark
// without its file (Choice); the output folder, empty, in the work or not
// writable (Place); then every output that would replace a source, lead
// into the work through a link, or is no plain file (Output). Writes
// nothing. The warning is set whatever is refused.
TrialPlan prepare_trial(const Work& work, const TrialRequest& request);

}  // namespace sonaro::trial
