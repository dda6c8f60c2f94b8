#pragma once
// Standard output and standard error for every command. Standard output
// that cannot be written ends the run (OutputFailed), rather than letting a
// script take a truncated result for a whole one.

#include <QByteArray>
#include <QString>

namespace sonaro::cli {

struct OutputFailed {
    int error;  // errno
};

// Throw OutputFailed when standard output cannot be written or flushed.
void out_bytes(const QByteArray& bytes);
void out_text(const QString& text);
void out_line(const QString& text);
// "sonaro-cli: {text}" on standard error; its failure has nowhere to go.
void err_line(const QString& text);
// Text on standard error as it is, such as a usage after a refusal.
void err_text(const QString& text);
// "標準出力に書き込めませんでした：{reason}" on standard error.
void report_output_failed(const OutputFailed& failed);

// A help text on standard output; EXIT_FAILED when it cannot be written.
int print_usage(const QString& text);

}  // namespace sonaro::cli
