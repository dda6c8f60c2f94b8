#pragma once
// Where the check reports go, decided before any is written or any work
// checked: the same refusals in the window and on the command line.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "files/output_file.h"
#include "refusal.h"

namespace sonaro::report {

struct ReportTarget {
    QString path;  // absolute, native separators
    // Whether a line naming the report should name its work too: where the
    // report's name is shared or got a number, the name alone does not say
    // whose report it is.
    bool show_work = false;
    // Whether a file stood at `path` when the plan was made: only then may
    // the report replace one (the user was asked, or gave --yes).
    bool replace = false;
};

struct ReportPlan {
    std::vector<ReportTarget> targets;  // one per work, in order
    std::optional<deliver::Refusal> refusal;     // the first; nothing may be written when set
    // The reports that existed when the plan was made (ReportTarget::replace).
    files::Replaceable replaceable;
};

// One report per work folder: `given` itself for a single work, else a file
// per work in the existing folder `given` ("検査レポート_{作品名}.html",
// numbered where works share a name, compared ignoring letter case). With
// `file_only`, `given` is the file whatever stands there. Refused: several
// works without a folder (Choice), a report inside any of the works or in a
// missing or unwritable folder (Place), a report that is no plain file (Output). Writes
// nothing.
ReportPlan prepare_reports(const QStringList& work_folders, const QString& given, bool file_only = false);

}  // namespace sonaro::report
