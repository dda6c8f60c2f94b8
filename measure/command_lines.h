#pragma once
// The lines that `ffmpeg -i FILE -map 0:a:0 -f f32le -` prints of its own
// (not from the libraries) during a run, logged at the same points and
// levels, so that the log's error count, its repeats and its last lines come
// out as the tool's.

#include <cstdint>
#include <memory>

#include "libav.h"

namespace sonaro::measure {

// "Stream mapping:" and the line of the one mapped stream; `decoder` may be
// null (none found).
void log_stream_mapping(const AVStream& in, const AVCodec* decoder);

struct OutputFreer {
    void operator()(AVFormatContext* c) const;
};
using OutputHandle = std::unique_ptr<AVFormatContext, OutputFreer>;

// The f32le output once its stream is set up, its header logged as
// av_dump_format shows it, with the metadata, chapters and disposition
// ffmpeg copies from the input by default. It writes nothing; the muxer's
// log lines are logged in its name. `converted`: the samples pass through a
// format conversion (ffmpeg then leaves the output's bits_per_raw_sample
// unset). Null when it cannot be made.
OutputHandle open_output(const AVFormatContext& in, const AVStream& stream, const AVCodecContext& decoder,
                         int sample_rate, const AVChannelLayout& layout, bool converted);

// The last report and the final statistics of a run that wrote `bytes`
// bytes, its stream ending at `end_pts` (in units of 1/sample_rate), in
// `seconds`.
void log_final_report(std::int64_t bytes, std::int64_t end_pts, int sample_rate, double seconds);

}  // namespace sonaro::measure
