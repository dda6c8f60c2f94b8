#pragma once
// What the window and the command line share about an export beyond the
// engine itself: which chosen folders are lossy, which tracks stayed below
// the target loudness.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "export.h"
#include "model/work.h"

namespace sonaro::sales {

// The folders among `sources` (in their order) that hold at least one
// probed file that is not lossless: exporting them cannot restore quality.
QStringList lossy_sources(const Work& work, const QStringList& sources);

// The rel paths of the capped jobs' source files, each once, in code point
// order.
QStringList capped_tracks(const std::vector<Job>& jobs);

}  // namespace sonaro::sales
