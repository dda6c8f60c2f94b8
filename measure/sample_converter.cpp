#include "sample_converter.h"

#include <limits>

// ffmpeg 5.1 ends its audio graph in aformat=sample_fmts=flt (the f32le
// encoder's only format, ffmpeg_filter.c configure_output_audio_filter); for
// any other format libavfilter inserts aresample, which converts through a
// libswresample context made by swr_alloc_set_opts2 with the link's layout
// and rate on both sides and no options of its own (af_aresample.c). The
// same context here gives the same samples.

namespace sonaro::measure {

bool SampleConverter::start(const AVFrame& f) {
    channels_ = f.ch_layout.nb_channels;
    rate_ = f.sample_rate;
    passthrough_ = f.format == AV_SAMPLE_FMT_FLT;
    if (passthrough_ || channels_ <= 0) return channels_ > 0;
    // The call takes its layouts by a pointer to non-const, and copies them.
    AVChannelLayout layout{};
    if (av_channel_layout_copy(&layout, &f.ch_layout) < 0) return false;
    SwrContext* swr = nullptr;
    const int ret = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, f.sample_rate, &layout,
                                        static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (ret < 0) return false;
    swr_.reset(swr);
    return swr_init(swr) >= 0;
}

Samples SampleConverter::run(const uint8_t** in, int count) {
    // With equal rates the context hands out what it takes; the margin is
    // aresample's.
    const int capacity = count + 32;
    const auto need = static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels_);
    if (out_.size() < need) out_.resize(need);
    auto* out = reinterpret_cast<uint8_t*>(out_.data());
    const int n = swr_convert(swr_.get(), &out, capacity, in, count);
    return {out_.data(), n};
}

Samples SampleConverter::convert(const AVFrame& f) {
    if (passthrough_) return {reinterpret_cast<const float*>(f.data[0]), f.nb_samples};
    if (f.nb_samples > std::numeric_limits<int>::max() - 32) return {nullptr, -1};
    return run(const_cast<const uint8_t**>(f.extended_data), f.nb_samples);
}

int64_t SampleConverter::pts(int64_t frame_pts) {
    if (passthrough_ || frame_pts == AV_NOPTS_VALUE) return frame_pts;
    // aresample's filter_frame, with the graph's time base of 1/rate on both
    // sides.
    const int64_t rate = rate_;
    const int64_t in = av_rescale(frame_pts, rate * rate, rate);
    const int64_t out = swr_next_pts(swr_.get(), in);
    return out >= 0 ? (out + rate / 2) / rate : (out - rate / 2) / rate;
}

Samples SampleConverter::flush() {
    if (passthrough_ || !swr_) return {};
    return run(nullptr, 0);
}

}  // namespace sonaro::measure
