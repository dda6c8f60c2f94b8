#pragma once
// The pieces of the track measurement, kept apart from the process handling
// so that they can be checked on synthetic samples and log texts.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "analysis/clip_tracker.h"
#include "analysis/constants.h"
#include "analysis/flat_top_tracker.h"
#include "analysis/floor_meter.h"
#include "analysis/fold_meter.h"
#include "analysis/hum_meter.h"
#include "analysis/step_tracker.h"
#include "base/cancel.h"
#include "model/track_stats.h"

namespace sonaro::analyze {

// Where loudness and true peak come from: our own meter over the decoded
// samples, or FFmpeg's loudness filter in a branch of the decoding run (the
// older, slower way, kept for comparison).
enum class Meter { Own, FFmpeg };

// Whether our meter reproduces FFmpeg's for this stream: mono or stereo
// (FFmpeg weighs surround channels by their layout, which the samples do not
// carry) at a rate whose resampling to 192 kHz it reproduces. Other streams
// are measured by FFmpeg's filter whatever the choice.
bool own_meter_supports(int sample_rate, int channels);

// Decodes the file once and measures it. Throws AnalyzeError, Cancelled,
// FFmpegMissing or SystemError. `raw` is the path as the system gave it,
// when `path` is only its text; `flat_step` as for SampleStats.
TrackStats analyze_track(const QString& path, int sample_rate, int channels, double expected_sec,
                         const CancelEvent* cancel = nullptr, const RatioProgress& progress = {},
                         const std::filesystem::path& raw = {}, Meter meter = Meter::Own, double flat_step = 0.0);

// Integrated loudness (LUFS; absent for silence) and true peak (dBTP;
// absent when nothing was decoded), unrounded: what a deliverable's gain is
// computed from and what a written file is checked against.
struct Level {
    std::optional<double> lufs;
    std::optional<double> true_peak;
};

// Decodes `length` seconds from `start` of a file (to its end when `length`
// is 0 or less) and measures them by our own meter, or by FFmpeg's loudness
// filter for streams ours does not reproduce. Throws AnalyzeError when
// nothing can be decoded, Cancelled, FFmpegMissing, SystemError.
// `inherit_fd` is passed on to the tool, for a `path` that names a file by
// a descriptor of ours (see files::OutputFile::tool_path).
Level measure_level(const QString& path, int sample_rate, int channels, double start = 0.0, double length = 0.0,
                    const CancelEvent* cancel = nullptr, int inherit_fd = -1);

// Frames of one level block and of the head/tail windows: the sample rate
// times the length, rounded half to even, at least 1 (11025 Hz -> 1102).
int block_frames(int sample_rate);
int edge_frames(int sample_rate);

// The decoder's arguments with FFmpeg's meter: one branch through the
// loudness filter, the other as raw interleaved 32-bit floats on standard
// output.
QStringList track_args(const QString& path);
// The same without the loudness branch, for our own meter.
QStringList decode_args(const QString& path);

// Everything measured from the samples themselves, in one pass per chunk.
class SampleStats {
public:
    // `flat_step` is one quantisation step of a lossless source, for the
    // flat tops below full scale; 0 looks for none (a lossy source smears
    // them).
    SampleStats(int sample_rate, int channels, double flat_step = 0.0);

    // `samples` holds `frames` interleaved frames: one chunk. Non-finite
    // values are replaced by 0 in place (the run tracker and every sum see
    // the replaced value) and counted.
    void add(float* samples, std::int64_t frames) {
        add_part(samples, frames);
        end_chunk(samples, frames);
    }

    // The same in two steps, so that a chunk can be measured while the
    // rest of it is still being decoded: add_part for each consecutive part
    // of the chunk as it arrives, then end_chunk with the whole chunk. The
    // run tracker, which keeps the first runs found chunk by chunk, sees
    // the chunk in one piece.
    void add_part(float* samples, std::int64_t frames);
    void end_chunk(const float* chunk, std::int64_t frames);

    std::int64_t total_frames() const { return total_; }

    // Fills every field that comes from the samples: duration, sample_rate,
    // channels, levels, peaks, dc, corr, head/tail, block levels, runs and
    // nonfinite. Call once, after the last chunk.
    void finish(TrackStats& out);

private:
    // Sums over one stretch of whole frames, per channel. `mag` is the
    // largest magnitude as its bit pattern (see analyze_track.cpp).
    struct Span {
        std::vector<double> sq;
        std::vector<double> sum;
        std::vector<std::int32_t> mag;
        double lr = 0.0;
    };
    void measure_span(const float* samples, std::int64_t frames);

    int sample_rate_;
    int channels_;
    int block_;
    int edge_;
    std::int64_t total_ = 0;
    std::int64_t nonfinite_ = 0;
    std::vector<double> sum_sq_;
    std::vector<double> sum_;
    std::vector<float> peak_;
    double lr_ = 0.0;
    Span span_;
    // The open chunk's stretches (their ends counted from the chunk's
    // start) and their peaks per channel, for the run tracker.
    std::int64_t chunk_fill_ = 0;
    std::vector<std::int64_t> piece_ends_;
    std::vector<float> piece_peaks_;
    std::vector<double> block_sq_;  // the open block, per channel
    std::int64_t block_fill_ = 0;
    std::vector<double> block_power_;
    float head_ = 0.0f;
    std::vector<float> head_frames_;  // the first `edge_` frames, interleaved
    std::vector<float> tail_;  // the last `edge_` frames seen, interleaved
    ClipTracker clips_;
    std::optional<FlatTopTracker> flats_;
    HumMeter hum_;
    StepTracker steps_;
    std::optional<FoldMeter> fold_;  // stereo only
    FloorMeter floor_;
    // The blocks handed to floor_ so far, and the frames of the open block
    // that came in earlier chunks (only when a chunk ends inside a block).
    std::size_t floor_fed_ = 0;
    std::vector<float> floor_open_;
};

// Loudness and true peak from the last "Summary:" of the meter's log.
struct LoudnessSummary {
    std::optional<double> lufs;
    std::optional<double> true_peak;
};
LoudnessSummary parse_summary(const QString& text);

// Standard error as lines: UTF-8 with replacement, split at LF, CR or CR LF.
QStringList split_lines(const QByteArray& raw);

// Log lines at level "error" or "fatal".
int count_decode_errors(const QStringList& lines);

// The text of "nothing could be decoded": the last three non-blank lines, or
// the exit code when the log is empty.
QString no_audio_message(const QStringList& lines, int exit_code);

}  // namespace sonaro::analyze
