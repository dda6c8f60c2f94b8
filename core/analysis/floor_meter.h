#pragma once
// What the quiet floor of a track is made of. The noise floor is read from
// the block levels at a low percentile, and in the pauses of a track with a
// bed that level is the bed: a steady bass note, a drone or a pad, which is
// no noise. This meter tells how much of the power of the blocks at that
// floor is broadband, i.e. neither an offset nor a steady tonal line.
//
// The floor is known only at the end, so while the track streams past a
// histogram of the block levels so far says roughly where it lies and a few
// whole blocks near it are kept (a bounded number, chosen deterministically,
// so any two ways of feeding the same samples keep the same ones). At the end
// the kept blocks nearest the real floor are taken into spectra, and a line
// is a peak that stands well above the bins on both sides of it in most of
// those blocks.

#include <cstdint>
#include <optional>
#include <vector>

namespace sonaro::analyze {

// The percentile of the block levels that the noise floor is read at, over
// the blocks above digital silence.
inline constexpr double FLOOR_PERCENTILE = 0.05;
inline constexpr double SILENT_BLOCK_POWER = 1e-12;  // at or below: digital silence (-120 dB)

class FloorMeter {
public:
    // `block_frames` is the length of a level block; both positive.
    FloorMeter(int channels, int block_frames);

    // One whole block in stream order: its interleaved frames, all finite,
    // and its power (the largest mean square over the channels).
    void add_block(const float* frames, double power);

    // Of the power of the blocks at the floor (FLOOR_PERCENTILE of
    // `block_power`, every block's power in order, the short last one
    // included), the share that is broadband: 0 to 1. Absent when too few
    // blocks were kept near it to tell. Once, at the end.
    std::optional<double> finish(const std::vector<double>& block_power);

private:
    struct Kept {
        int bin = 0;  // its level's histogram bin
        double power = 0.0;
        std::vector<float> frames;
    };
    int estimate_bin() const;

    int channels_;
    int block_;
    std::size_t max_kept_;
    std::vector<std::int64_t> histogram_;
    std::int64_t counted_ = 0;
    std::uint64_t seen_near_ = 0;  // blocks near the estimate so far, for the choice among them
    std::vector<Kept> kept_;
};

}  // namespace sonaro::analyze
