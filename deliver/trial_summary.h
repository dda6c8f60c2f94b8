#pragma once
// What a trial run did, in the words the window and the command line both
// show: one renderer, so the two cannot drift apart.

#include <QString>
#include <QStringList>

#include "trial.h"

namespace sonaro::trial {

// "{subject}：{error}".
QString failure_line(const Failure& failure);

// The window's completion text: how many files were made and where, at
// most ten failures, and the tally of earlier files.
QString summary_text(const Result& result, const QString& out_dir);

// The loudness each file reached, under its heading; empty when no
// target was asked for. The window's text carries it, the command line
// prints it after the paths made.
QStringList reached_lines(const Result& result);

// What the command line adds on standard error once the paths made are
// printed: a line per failure, then the tally.
QStringList summary_lines(const Result& result);

}  // namespace sonaro::trial
