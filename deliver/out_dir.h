#pragma once
// Where a work's deliverables go by default, and the one refusal that every
// deliverable shares: no output inside the work folder.

#include <QString>

#include "model/work.h"

namespace sonaro::deliver {

// "{work name}_ソナロ出力" beside the work folder; not created.
QString default_out_dir(const Work& work);

// Throws ValidationError with the user-facing message when `out_dir` is the
// work folder or lies below it, judged on real locations through links.
void check_out_dir(const Work& work, const QString& out_dir);

// Throws ValidationError when outputs cannot be made at `out_dir`: the
// nearest part of it that exists is no folder (a file in the way), or lies
// on a read-only disk, or this user may not write there. Writes nothing.
void check_writable_place(const QString& out_dir);

// Whether `path` is `folder` or lies below it, after both are made absolute
// and resolved through symbolic links (the parts that exist so far: an
// output folder is often not made yet). Letter case does not count.
bool inside(const QString& path, const QString& folder);

}  // namespace sonaro::deliver
