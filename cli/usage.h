#pragma once
// Every text the command line prints about its own use, in one place, so
// that the commands share one language and one wording.

#include <QString>

namespace sonaro::cli {

// `sonaro-cli --help`: every command in a line, and where to read more.
QString overview();
// `sonaro-cli COMMAND --help`: the whole help of each command.
QString check_help();
QString export_help();
QString trial_help();
QString zip_help();
QString info_help();
// The whole help of "check", "export", "trial", "zip" or "info"; empty text for
// anything else.
QString command_help(const QString& command);
// Its first line ("使い方: sonaro-cli export …"), printed after a refusal.
QString usage_line(const QString& command);

// The presets a --preset takes, for the help and its refusal.
QString preset_names();

// Whether an argument asks for help.
bool is_help(const QString& arg);

// The refusals that several commands share.
QString unknown_option(const QString& option);
QString not_a_number(const QString& option, const QString& value);
QString one_work_folder();
QString not_together(const QString& a, const QString& b);
// An unknown value of --loudness.
QString loudness_refused(const QString& value);

}  // namespace sonaro::cli
