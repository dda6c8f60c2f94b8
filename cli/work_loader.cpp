#include "work_loader.h"

#include "media/ffmpeg.h"
#include "model/scan.h"
#include "progress.h"
#include "settings/settings.h"

namespace sonaro::cli {

void analyse_work(Work& w, const CancelEvent* cancel, std::optional<analyze::Meter> meter) {
    ffmpeg::require(QStringLiteral("ffprobe"));
    ffmpeg::require(QStringLiteral("ffmpeg"));
    if (!meter) meter = settings::load().ffmpeg_meter ? analyze::Meter::FFmpeg : analyze::Meter::Own;
    ProgressBar bar;
    bar.update(w.name, 0.0, QString());
    try {
        analyze::analyze_work(
            w, 0, cancel, [&](double r, const QString& text) { bar.update(w.name, r, text); }, *meter);
    } catch (...) {
        bar.finish();
        throw;
    }
    bar.finish();
}

Work load_work(const QString& folder, bool analyse, const CancelEvent* cancel, std::optional<analyze::Meter> meter) {
    Work w = scan::scan(folder);
    throw_if_cancelled(cancel);
    if (analyse) analyse_work(w, cancel, meter);
    return w;
}

}  // namespace sonaro::cli
