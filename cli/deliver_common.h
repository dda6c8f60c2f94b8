#pragma once
// What the deliverable commands (export, trial, zip) share: number ranges,
// finding the work, the overwrite refusal, and the mapping of errors to
// exit statuses.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "exit_status.h"
#include "files/output_file.h"
#include "options.h"
#include "output.h"
#include "work_loader.h"
#include "settings/limits.h"
#include "settings/settings.h"

namespace sonaro::cli {

// The refusal of a number outside its range, or of no number at all: the
// option (or settings key) and the value as given, then the message the
// dialogs show. Empty text when the value is in range.
QString out_of_range(const QString& source, const QString& given, std::optional<double> value,
                     const settings::Limit& limit);

// Where an argument points: a file stands for its folder. Empty text and a
// message on standard error when it names nothing.
QString resolve_work_folder(const QString& arg);

// Without --yes, lists those of `paths` that the plan found existing on
// standard error and returns true: the run must stop before writing
// anything. The list is the plan's, so what the user is told of is exactly
// what the run may replace.
bool refuse_overwrite(const QStringList& paths, const files::Replaceable& existing, bool yes);

// Runs a command body and maps what ends it to the exit status: Cancelled
// 130, FFmpegMissing and ValidationError 2 (their message printed), a failed
// standard output and any other error 3.
int guarded(const std::function<int()>& body);

}  // namespace sonaro::cli
