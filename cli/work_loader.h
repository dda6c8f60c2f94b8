#pragma once
// How every command reads a work: the scan, then, when asked, the analysis
// with the progress bar on a terminal.

#include <QString>
#include <optional>

#include "analysis/analyze_work.h"
#include "base/cancel.h"
#include "model/work.h"

namespace sonaro::cli {

// Scans the folder, and analyses it when `way` is given: the one the
// settings the command read name. Throws Cancelled, FFmpegMissing,
// UserError.
Work load_work(const QString& folder, const CancelEvent* cancel, std::optional<analyze::MeasureWay> way = std::nullopt);

// Analyses a scanned work in place, as load_work does.
void analyse_work(Work& work, const CancelEvent* cancel, const analyze::MeasureWay& way);

}  // namespace sonaro::cli
