#pragma once
// `sonaro-cli check`: scan and analyse each folder and print the result.

#include <functional>

#include "args.h"
#include "base/cancel.h"
#include "exit_status.h"
#include "settings/settings.h"
#include "model/work.h"

namespace sonaro::cli {

// What every per-work step sees: the options and the program folder's
// settings (thresholds, rule choices and ignored findings for the checks),
// with the preset of the command line already applied.
struct CheckContext {
    Options options;
    Settings settings;
    const CancelEvent* cancel = nullptr;
};

// The folders to check, in the given order: a file stands for its folder,
// a folder given twice (also through another spelling or a link) counts
// once, and a path that names nothing is handed to `problem` and skipped.
QStringList check_folders(const QStringList& paths, const std::function<void(const QString&)>& problem);

// Exits with EXIT_USAGE when no folder can be checked, and with 128 + the
// signal's number when a signal interrupts the check.
int run_check(const CheckContext& ctx);

// `args` are the arguments after the command word; the check is cancelled
// through the signals' event (interrupt.h).
int run_check(const QStringList& args, const CancelEvent* cancel);

}  // namespace sonaro::cli
