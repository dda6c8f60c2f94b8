#pragma once
// Lossy encoders overshoot: an AAC or MP3 file of a track whose gain was
// computed to peak at the ceiling can peak well above it once decoded. The
// written file is therefore measured by our own meter and, while it peaks
// above the ceiling, encoded again a little quieter.

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "base/cancel.h"
#include "files/output_file.h"

namespace sonaro::deliver {

// How far below the ceiling a new round aims, beyond the overshoot measured,
// round by round: the overshoot does not shrink in step with the gain (AAC
// on square-wave bursts was seen peaking 0.4 dB higher after 0.4 dB less
// gain), so a round that missed aims lower.
inline constexpr double PEAK_MARGIN_DB = 0.1;
inline constexpr std::array<double, 5> PEAK_MARGINS_DB = {PEAK_MARGIN_DB, 0.5, 1.0, 2.0, 3.0};
// Encodings after the first at most. One more round almost always lands
// below the ceiling; the bursts above needed three.
inline constexpr int PEAK_ROUNDS = static_cast<int>(PEAK_MARGINS_DB.size());
// A lossy output is measured when its planned true peak lies this close to
// the ceiling or closer. The AAC encoder was seen to overshoot by 5.5 dB on
// bursts of a square wave, far more than on speech or music.
inline constexpr double PEAK_CHECK_RANGE_DB = 6.0;

// Whether an output planned to peak at `planned_tp` (dBTP, after its gain)
// needs its written file measured: within PEAK_CHECK_RANGE_DB of the
// ceiling, but not above it (an output that is meant to stay above the
// ceiling, because no gain was asked for, is not lowered behind the user's
// back). An unknown peak is measured.
bool needs_peak_check(std::optional<double> planned_tp, double ceiling);

// The stream the encoder writes, which our meter decodes.
struct PeakGuard {
    double ceiling = -1.0;  // dBTP
    int rate = 0;
    int channels = 0;
};

struct GuardedWrite {
    // The accepted encoding, not yet committed; null when `error` is set.
    std::unique_ptr<files::OutputFile> file;
    QString error;  // one line; empty when `file` may be committed
    double gain_db = 0.0;  // the gain of the accepted encoding
    // As measured on the accepted encoding; absent without a guard. Above
    // the ceiling only when every round overshot.
    std::optional<double> true_peak;
    std::optional<double> lufs;  // measured with the peak
};

// Encodes `target` (see encode_into) with the arguments `args_for(gain)`
// gives, everything but the output, at `gain_db`. With a guard, measures
// the written file and, while it peaks above the ceiling, encodes again
// with the gain lowered by the overshoot plus the round's margin, at most
// PEAK_ROUNDS more times. `replace` says whether the output may take the
// place of a file at the target. A refused target or a failed write becomes
// `error`. Throws Cancelled, FFmpegMissing, SystemError.
GuardedWrite encode_guarded(const QString& target, files::Replace replace,
                            const std::function<QStringList(double gain_db)>& args_for,
                            const QString& muxer, double expected_sec, double gain_db,
                            const std::optional<PeakGuard>& guard, const CancelEvent* cancel);

}  // namespace sonaro::deliver
