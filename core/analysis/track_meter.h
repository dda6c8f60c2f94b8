#pragma once
// One decoding pass's measurement, fed with the decoded samples in any
// pieces: whoever decodes (the decoder's pipe or a decoder in process), the
// samples are measured on the same chunk and block grid, so every figure
// comes out the same.

#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/analyze_track.h"
#include "analysis/loudness_meter.h"
#include "analysis/true_peak.h"
#include "model/track_stats.h"

namespace sonaro::analyze {

class TrackMeter {
public:
    // With `own_loudness`, loudness and true peak come from our meter (the
    // stream must be one own_meter_supports); otherwise they are left for
    // the caller to fill.
    TrackMeter(int sample_rate, int channels, double flat_step, bool own_loudness);

    // The frames of a chunk in place, in consecutive parts of whole level
    // blocks, the last part of a chunk possibly shorter; then the whole
    // chunk. Non-finite samples are set to 0.
    void add_part(float* samples, std::int64_t frames);
    void end_chunk(const float* chunk, std::int64_t frames);

    // Or any number of interleaved frames at a time, copied into chunks of
    // CHUNK_BLOCKS blocks and measured in parts of whole blocks of about
    // PART_BYTES; flush() measures the rest and the last, short chunk.
    void feed(const float* samples, std::int64_t frames);
    void flush();

    std::int64_t total_frames() const { return stats_.total_frames(); }
    std::int64_t chunk_frames() const { return chunk_frames_; }

    // Every figure from the samples, with loudness and true peak from our
    // meter when it measured them; decode_errors and truncated stay 0.
    // Call once, after the last chunk.
    TrackStats finish();

private:
    int channels_;
    std::int64_t block_frames_;
    std::int64_t chunk_frames_;
    std::int64_t part_frames_;
    SampleStats stats_;
    std::optional<LoudnessMeter> loudness_;
    std::optional<TruePeakMeter> peak_;
    // The chunk being filled by feed(), and how much of it has been
    // measured: whole blocks as they come, the rest when it closes.
    std::unique_ptr<float[]> chunk_;
    std::size_t capacity_ = 0;  // floats
    std::int64_t filled_ = 0;
    std::int64_t measured_ = 0;
};

// A decoder's log as it arrives. Error lines are counted as whole lines
// come in, and only the end of the text is kept, for the loudness summary
// and the last lines of a failure: a file that makes the decoder complain
// without end costs no memory for it.
class DecodeLog {
public:
    void feed(const QByteArray& bytes);
    // After the last output: the last line, which may lack its line break.
    void finish();
    int decode_errors() const { return errors_; }
    QStringList lines() const { return split_lines(tail_); }

private:
    void take(const QByteArray& text);

    QByteArray pending_;
    QByteArray tail_;
    int errors_ = 0;
};

}  // namespace sonaro::analyze
