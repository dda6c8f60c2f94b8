#pragma once
// What a zip run did, in the words the window and the command line both
// show: one renderer, so the two cannot drift apart.

#include <QString>
#include <QStringList>

#include "zip_set.h"

namespace sonaro::zip {

// "{zip}：{why}".
QString failure_line(const FailedZip& failed);

struct RunSummary {
    QString text;
    bool error = false;  // nothing was made and something failed
};

// The window's completion text: the failures (capped), then the archives
// made and the tally of earlier files.
RunSummary summary(const ZipResult& result);

// What the command line adds on standard error once the archives made are
// printed: a line per failure, then the tally.
QStringList summary_lines(const ZipResult& result);

}  // namespace sonaro::zip
