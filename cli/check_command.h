#pragma once
// `sonaro-cli check`: scan and analyse each folder and print the result.

#include "cli/args.h"
#include "core/settings.h"
#include "core/work.h"

namespace sonaro::cli {

// Exit statuses.
constexpr int EXIT_OK = 0;
constexpr int EXIT_ERROR = 1;  // an unexpected error ended the run
constexpr int EXIT_USAGE = 2;     // bad command line, missing folder or missing FFmpeg tools

// What every per-work step sees: the options and the program folder's
// settings (thresholds and rule choices for the checks).
struct CheckContext {
    Options options;
    Settings settings;
};

int run_check(const CheckContext& ctx);

}  // namespace sonaro::cli
