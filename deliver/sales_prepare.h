#pragma once
// Everything the export decides before it writes: the jobs, the warnings,
// and the refusals that stop it, so that the window and the command line
// refuse the same things at the same moment.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "files/output_file.h"
#include "sales.h"
#include "model/work.h"
#include "refusal.h"
#include "settings/settings.h"
#include "sources.h"

namespace sonaro::sales {

// What the user chose.
struct ExportRequest {
    QStringList sources;  // version folders (rel paths); empty: the default ones
    // Whether `sources` are the user's own ticks, so that none is refused
    // rather than taken for the default ones.
    bool sources_chosen = false;
    ExportSettings cfg;  // the album as it is to be tagged
    QString out_dir;     // as typed
    // The chosen image; nullopt: the work's own (find_cover), empty: none.
    // Used when cfg.cover is on.
    std::optional<QString> cover;
};

struct ExportPlan {
    std::vector<Job> jobs;
    ExportSettings cfg;  // the request's, without the fixes of rules switched off
    QString out_dir;     // absolute
    QString cover;       // empty: none
    QStringList sources;
    // Warnings, each found up to the refusal, if any.
    QStringList lossy;         // chosen folders of lossy files ("" is the work folder)
    QStringList unreadable;    // files left out, not to be delivered
    std::vector<deliver::LossyCopy> copies_left_out;  // only when the sources are the default ones
    std::optional<deliver::Refusal> refusal;  // the first; nothing may be written when set
    // The outputs that existed when the plan was made: the ones the user is
    // asked about, and the only ones the run may replace (Job::replace).
    files::Replaceable replaceable;

    QStringList outputs() const;
};

// In order: no format or no chosen source, sources the work lacks
// (Choice); the output folder, empty, in the work or not writable (Place);
// a cover that is no file (Cover); the plan itself and an empty one (Plan);
// then every job whose output would replace its source, lead into the work
// through a link, or is no plain file (Output). Writes nothing and runs no
// tool: whether the cover decodes is the run's first step.
ExportPlan prepare_export(const Work& work, const ExportRequest& request, const Settings& settings);

}  // namespace sonaro::sales
