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
    std::vector<Segment> segments;  // at least a second each
    TrialSettings cfg;
    QString out_dir;  // as typed; not empty
};

struct TrialPlan {
    std::vector<Segment> segments;
    TrialSettings cfg;  // a voice watermark's file made absolute, as the tool gets it
    QString out_dir;    // absolute
    QStringList outputs;  // one per segment, then the digest when asked for
    // The outputs that existed when the plan was made: the ones the user is
    // asked about, and the only ones the run may replace.
    files::Replaceable replaceable;
    std::optional<deliver::Refusal> refusal;  // the first; nothing may be written when set
};

// In order: the output folder, in the work or not writable (Place), then every output that would replace
// a source, lead into the work through a link, or is no plain file
// (Output). Writes nothing.
TrialPlan prepare_trial(const Work& work, const TrialRequest& request);

}  // namespace sonaro::trial
