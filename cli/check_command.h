#pragma once
// `sonaro-cli check`: scan and analyse each folder and print the result.

#include <functional>

#include "args.h"
#include "settings/settings.h"
#include "model/work.h"

namespace sonaro::cli {

// Exit statuses. 1 lets an upload script stop on a work that still has
// errors; the statuses of a run that could not check are kept apart from it.
constexpr int EXIT_OK = 0;          // no work has an error that is not ignored
constexpr int EXIT_HAS_ERRORS = 1;  // at least one work has such an error
constexpr int EXIT_USAGE = 2;       // bad command line, no folder to check or missing FFmpeg tools
constexpr int EXIT_FAILED = 3;      // an unexpected error ended the run, or standard output failed

// What every per-work step sees: the options and the program folder's
// settings (thresholds, rule choices and ignored findings for the checks),
// with the preset of the command line already applied.
struct CheckContext {
    Options options;
    Settings settings;
};

// The folders to check, in the given order: a file stands for its folder,
// a folder given twice (also through another spelling or a link) counts
// once, and a path that names nothing is handed to `problem` and skipped.
QStringList check_folders(const QStringList& paths, const std::function<void(const QString&)>& problem);

// A help text on standard output; EXIT_FAILED when it cannot be written.
int print_usage(const QString& text);

// Exits with EXIT_USAGE when no folder can be checked, and with 128 + the
// signal's number when a signal interrupts the check.
int run_check(const CheckContext& ctx);

}  // namespace sonaro::cli
