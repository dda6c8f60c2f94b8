#pragma once
// The command line of sonaro-cli.

#include <QString>
#include <QStringList>
#include <optional>

namespace sonaro::cli {

struct Options {
    QString command;  // "check"
    bool json = false;
    bool blocks = false;  // full block level lists in the JSON output
    // Loudness and true peak from FFmpeg's own filter (slower; for comparison).
    bool ffmpeg_meter = false;
    // A preset for this run only; the settings file is not written.
    std::optional<QString> preset;
    // Where the check report goes: a file (one work) or an existing folder.
    std::optional<QString> report;
    bool yes = false;  // replace existing reports
    QStringList folders;
};

struct ParseResult {
    std::optional<Options> options;
    QString error;  // why the command line was refused, when options is empty
    // "--help", "-h" or "help" alone: the overview; "check --help": the
    // command's help. Either way exit 0.
    bool help = false;
};

// args without the program name.
ParseResult parse_args(const QStringList& args);

}  // namespace sonaro::cli
