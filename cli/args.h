#pragma once
// The options of `sonaro-cli check`.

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
    // A prober and a decoder per file instead of the measuring worker.
    bool ffmpeg_tools = false;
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
    // "--help" or "-h" among the options: the command's help, exit 0.
    bool help = false;
};

// The arguments after the command word.
ParseResult parse_args(const QStringList& args);

}  // namespace sonaro::cli
