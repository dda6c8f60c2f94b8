#pragma once
// The exit statuses of every sonaro-cli command. 1 lets an upload script stop
// on a work that still has errors, or on outputs that could not be written;
// the statuses of a run that could not do its work are kept apart from it.

namespace sonaro::cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_HAS_ERRORS = 1;  // check: a work has an error not ignored; deliverables: some outputs failed
constexpr int EXIT_USAGE = 2;       // bad command line, nothing to work on, a refusal, or missing FFmpeg tools
constexpr int EXIT_FAILED = 3;      // an unexpected error ended the run, or standard output failed
// Cancelled; the caller turns it into 128 + the signal's number.
constexpr int EXIT_CANCELLED = 130;

}  // namespace sonaro::cli
