#pragma once
// Decoding a file's first audio stream as the decoding command does.

#include <QByteArray>
#include <cstdint>
#include <functional>

namespace sonaro::measure {

// Receives the decoded samples: `frames` interleaved frames of the probed
// channel count.
using SampleSink = std::function<void(const float* samples, std::int64_t frames)>;

struct DecodeResult {
    // The stream is one this decoding does not reproduce: its rate or
    // channels differ from the probe's, its parameters change on the way,
    // or its conversion cannot be set up. What the sink has received then
    // is to be thrown away.
    bool tools = false;
    // What the command would have exited with.
    int exit_code = 0;
};

// Decodes the first audio stream of the file `name` (the path as
// libavformat opens it) and hands the samples to `sink` exactly as
// `ffmpeg -nostdin -hide_banner -nostats -loglevel level+info -i FILE
// -map 0:a:0 -f f32le -` writes them, while the command's log goes to the
// log of this process (see LogCapture). `sample_rate` and `channels` are the
// probe's.
DecodeResult decode_first_audio(const QByteArray& name, int sample_rate, int channels, const SampleSink& sink);

}  // namespace sonaro::measure
