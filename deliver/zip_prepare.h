#pragma once
// Everything the zips decide before they are written: the archives, the
// warnings, and the refusals that stop them, the same in the window and on
// the command line.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "model/work.h"
#include "zip.h"
#include "refusal.h"
#include "zip_set.h"

namespace sonaro::zip {

struct ZipPlan {
    std::vector<ArchivePlan> archives;
    QString out_dir;      // absolute
    QStringList targets;  // the archives' paths, in order
    // The targets that existed when the plan was made: the ones the user is
    // asked about, and the only ones the run may replace.
    files::Replaceable replaceable;
    // Warnings, each found up to the refusal, if any.
    QStringList links;  // left out of the archives (zip_plans)
    QStringList over;   // archives over the upload limit, written all the same
    std::vector<FailedZip> unfit;  // archives that cannot be made: one file over the limit
    std::optional<deliver::Refusal> refusal;  // the first; nothing may be written when set
};

// In order: the output folder (as typed), empty, in the work, in a folder to
// be packed or not writable (Place); a folder to be packed or a chosen extra that is a link
// (Choice); nothing to pack (Plan); an archive's path that is no plain file
// (Output). An archive marked unfit is no target: it is never written.
// Writes nothing.
ZipPlan prepare_zip(const Work& work, const ZipChoice& choice, const QString& out_dir);

}  // namespace sonaro::zip
