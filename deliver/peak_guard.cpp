/*
 * Catches encoders that push a peak over the ceiling. needs_peak_check decides from the planned
 * peak whether reading back is worth it; encode_guarded then encodes, measures and lowers the gain
 * until the file fits or the rounds run out. Unlike the limiter's loop it returns the latest
 * encoding, not the best one.
 */
#include "peak_guard.h"

#include <cmath>

#include "analysis/analyze_track.h"
#include "base/errors.h"
#include "base/numbers.h"
#include "encode.h"

namespace sonaro::deliver {

bool needs_peak_check(std::optional<double> planned_tp, double ceiling) {
    if (!planned_tp || std::isnan(*planned_tp)) return true;
    // The small allowance keeps a plan capped exactly at the ceiling inside the range. A plan
    // clearly above it is not checked.
    return *planned_tp <= ceiling + 1e-9 && *planned_tp > ceiling - PEAK_CHECK_RANGE_DB;
}

GuardedWrite encode_guarded(const QString& target, files::Replace replace,
                            const std::function<QStringList(double gain_db)>& args_for,
                            const QString& muxer, double expected_sec, double gain_db,
                            const std::optional<PeakGuard>& guard, const CancelEvent* cancel) {
    GuardedWrite w;
    w.gain_db = gain_db;
    for (int round = 0;; ++round) {
        std::unique_ptr<files::OutputFile> file =
            encode_round(target, replace, args_for(w.gain_db), muxer, expected_sec, cancel, w.error);
        if (!file) return w;
        // The level stays empty here, which tells the caller that nothing was measured.
        if (!guard) {
            w.file = std::move(file);
            return w;
        }
        if (!file->intact()) {
            w.error = files::swapped_message(file->temp_path());
            return w;
        }
        try {
            const analyze::Level level = analyze::measure_level(file->tool_path(), guard->rate, guard->channels, 0.0,
                                                                0.0, cancel, file->tool_fd());
            w.true_peak = level.true_peak;
            w.lufs = level.lufs;
        } catch (const AnalyzeError& e) {
            w.error = QStringLiteral("書き出したファイルのピークを測れません（") + e.message() + QStringLiteral("）：") +
                      file->target();
            return w;
        }
        const double over = w.true_peak ? *w.true_peak - guard->ceiling : 0.0;
        // An unknown peak is accepted as it is, and so is the last round's file even if still
        // over. Returning here also keeps the margin's index below PEAK_ROUNDS.
        if (!(over > 0.0) || round == PEAK_ROUNDS) {
            w.file = std::move(file);
            return w;
        }
        // Two decimals, as every gain the tools are given.
        w.gain_db = floor2(w.gain_db - over - PEAK_MARGINS_DB[static_cast<size_t>(round)]);
    }
}

}  // namespace sonaro::deliver
