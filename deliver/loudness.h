#pragma once
// How the export and the trial bring tracks to the target loudness.
// "gain" gives each track the gain that reaches the target or stops where
// its true peak meets the ceiling. "album" gives every track of a version
// folder one gain, so the tracks keep their levels against each other.
// "limiter" gives each track the whole gain and lets a true-peak limiter,
// run on an oversampled signal, take the few close transients (ear
// blowing, mouth clicks, knocks) that would otherwise hold the gain back;
// the written file is then measured and, while it misses the target or
// peaks above the ceiling, made again with the gain or the limit corrected.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/analyze_track.h"
#include "base/cancel.h"
#include "files/output_file.h"

namespace sonaro::deliver {

// Mode id as the settings store it, and the label of its dialog choice, in
// the order of the choices.
extern const std::vector<std::pair<QString, QString>> LOUDNESS_LABELS;
// A level read back from a written file: "−16.0 LUFS・−1.4 dBTP", or
// 「無音」 for a silent one.
QString reached_level_text(const analyze::Level& level);
// Below this a limiter's work is rounding, not worth a word.
inline constexpr double LIMITED_SHOWN_DB = 0.05;
// "（リミッター −6.0 dB）" for what a limiter took off the loudest peak;
// empty for nothing worth a word.
QString limiter_note(double limited_db);

bool is_limiter(const QString& mode);
bool is_album(const QString& mode);

// How far a limited file may lie from the target, and how close a
// correction aims (the rounds stop once within it).
inline constexpr double LOUDNESS_TOLERANCE_LU = 0.5;
inline constexpr double LOUDNESS_AIM_LU = 0.15;
// The limiter's first limit lies this far below the true-peak ceiling: the
// resampling after it rings a little over, lossy encoders a lot more.
inline constexpr double LIMIT_MARGIN_DB = 0.5;
inline constexpr double LIMIT_MARGIN_LOSSY_DB = 1.0;
// Encodings after the first at most.
inline constexpr int LIMIT_ROUNDS = 6;

// The limiter stage for a stream at `rate`: up-sampled to a whole multiple
// of it of at least 176.4 kHz, so that the limiter sees the peaks between
// the samples, then held to `limit_db` dBFS. The caller resamples back.
QStringList limiter_filters(int rate, double limit_db);

// The limiter's first limit for an output: lossy encoders overshoot more.
double first_limit(bool lossy, double ceiling);

// A target held to the range the choices allow, so that a hand-edited
// settings file can neither silence a track nor blow it up.
double held_target(double target);

struct Gain {
    double gain_db = 0.0;  // to hundredths
    bool capped = false;   // lowered so that the loudest peak stays at the ceiling
};
using AlbumGain = Gain;

// The gain mode's gain for one track or excerpt: the one that brings
// `lufs` to `target` (held), lowered as far as `true_peak` needs to stay at
// or below `ceiling`, whatever its sign; a lowered gain is rounded down, so
// that the cap holds. None for an unknown loudness.
Gain target_gain(std::optional<double> lufs, std::optional<double> true_peak, double target, double ceiling);
// The limiter mode's gain: the whole way to `target` (held), to hundredths,
// peaks left to the limiter; 0 for an unknown loudness.
double limiter_gain(std::optional<double> lufs, double target);

// What a track (or an excerpt) measured, for the album gain.
struct TrackLevel {
    std::optional<double> lufs;
    std::optional<double> true_peak;
    double seconds = 0.0;
};
// One gain for tracks that keep their levels against each other: the one
// that brings their loudness together (the power mean of each track's,
// weighted by its length, leaving out tracks more than 10 LU below that
// mean, as the meter's relative gate would) to `target`, lowered as far as
// the loudest true peak among them needs to stay at or below `ceiling`. 0
// when none has a loudness.
AlbumGain album_gain(const std::vector<TrackLevel>& tracks, double target, double ceiling);

struct LimitFit {
    double target = -18.0;   // LUFS
    double ceiling = -1.0;   // dBTP
    double limit_db = -1.5;  // the limiter's first limit
    int rate = 0;            // the stream the encoder writes, which our meter decodes
    int channels = 0;
};

struct LimitedWrite {
    // The accepted encoding, not yet committed; null when `error` is set.
    std::unique_ptr<files::OutputFile> file;
    QString error;  // one line
    double gain_db = 0.0;
    double limit_db = 0.0;
    analyze::Level level;  // of the accepted encoding
};

// Encodes `target` with the arguments `args_for(gain, limit)` gives (all but
// the output), measures the written file and, while its loudness lies more
// than LOUDNESS_AIM_LU from the target or its true peak above the ceiling,
// encodes again: the gain moved by the loudness missed, the limit lowered by
// the overshoot and a margin, at most LIMIT_ROUNDS more times. Of the
// encodings the one under the ceiling nearest the target is kept. Throws
// Cancelled, FFmpegMissing, SystemError.
LimitedWrite encode_limited(const QString& target, files::Replace replace,
                            const std::function<QStringList(double gain_db, double limit_db)>& args_for,
                            const QString& muxer, double expected_sec, double gain_db, const LimitFit& fit,
                            const CancelEvent* cancel);

// The level of an encoding in place at its temporary name; the message of
// why it cannot be read, with the target named, in `error`.
analyze::Level measure_written(files::OutputFile& file, int rate, int channels, const CancelEvent* cancel,
                               QString& error);

}  // namespace sonaro::deliver
