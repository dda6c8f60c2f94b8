#pragma once
// The probe of a file as the check reads it from the prober command.

#include <QByteArray>

namespace sonaro::measure {

struct ProbeOutput {
    QByteArray json;
    int exit_code = 0;
};

// What `ffprobe -v error -print_format json -show_format -show_streams FILE`
// prints for the file and its exit code, for the fields the check reads:
// every stream's index, codec_name, codec_type, sample_rate, channels,
// bits_per_sample, bits_per_raw_sample, duration, bit_rate and tags, and the
// format's format_name, duration, bit_rate and tags, with the prober's JSON
// types, number texts and omissions. Output beyond what the check reads from
// the prober (ffmpeg::MAX_OUTPUT_BYTES) gives an empty text and exit code -1,
// as a prober killed for it does. `name` is the path as libavformat opens it.
ProbeOutput probe_media(const QByteArray& name);

}  // namespace sonaro::measure
