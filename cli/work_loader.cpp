/*
 * Turns a folder into a scanned Work and, only when a measuring way is given, analyses it in
 * place, so a plain scan never reaches the FFmpeg checks.
 */
#include "work_loader.h"

#include "media/ffmpeg.h"
#include "model/scan.h"
#include "progress.h"

namespace sonaro::cli {

void analyse_work(Work& w, const CancelEvent* cancel, const analyze::MeasureWay& way) {
    ffmpeg::require(QStringLiteral("ffprobe"));
    ffmpeg::require(QStringLiteral("ffmpeg"));
    ProgressBar bar;
    bar.update(w.name, 0.0, QString());
    try {
        analyze::analyze_work(
            w, 0, cancel, [&](double r, const QString& text) { bar.update(w.name, r, text); }, way.meter,
            way.decoding);
    } catch (...) {
        // Ends the bar on failure and cancellation too, before the exception leaves.
        bar.finish();
        throw;
    }
    bar.finish();
}

Work load_work(const QString& folder, const CancelEvent* cancel, std::optional<analyze::MeasureWay> way) {
    Work w = scan::scan(folder);
    throw_if_cancelled(cancel);
    if (way) analyse_work(w, cancel, *way);
    return w;
}

}  // namespace sonaro::cli
