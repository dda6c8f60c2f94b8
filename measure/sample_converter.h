#pragma once
// Decoded frames as interleaved 32-bit floats, converted as the decoding
// command's filter graph converts them for its f32le output.

#include <cstdint>
#include <vector>

#include "libav.h"

namespace sonaro::measure {

struct Samples {
    const float* data = nullptr;
    std::int64_t frames = 0;
};

class SampleConverter {
public:
    // Sets up the conversion for frames like `f`. False when it cannot be set
    // up as the command's would be.
    bool start(const AVFrame& f);
    // The frame's samples, valid until the next call. frames < 0: the
    // conversion failed.
    Samples convert(const AVFrame& f);
    // The pts that the conversion gives the samples of a frame with this
    // one (both in units of 1/sample_rate); call before convert.
    int64_t pts(int64_t frame_pts);
    // What the conversion still holds at the end of the stream (nothing, as
    // the rate never changes, but the command asks for it).
    Samples flush();

private:
    Samples run(const uint8_t** in, int count);

    // Packed floats go through untouched: the command's graph inserts no
    // conversion for them.
    bool passthrough_ = false;
    int channels_ = 0;
    int rate_ = 0;
    ResamplerHandle swr_;
    std::vector<float> out_;
};

}  // namespace sonaro::measure
