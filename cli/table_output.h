#pragma once
// The work record as a readable table: one line per audio file with its
// format, length and measurements, aligned for a terminal.

#include <QString>

#include "model/work.h"

namespace sonaro::cli {

// Columns a terminal gives the text (East Asian wide characters take two).
int display_width(const QString& text);
QString work_table(const Work& w);

}  // namespace sonaro::cli
