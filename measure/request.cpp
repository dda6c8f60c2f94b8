#include "request.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "analysis/analyze_work.h"
#include "analysis/track_meter.h"
#include "decoder.h"
#include "log_capture.h"
#include "media/ffmpeg.h"
#include "model/work.h"
#include "probe_record.h"

namespace sonaro::measure {

namespace wire = analyze::wire;

namespace {

// analyze_track's refusal of a stream without a rate or channels.
const QString NO_RATE_OR_CHANNELS = QStringLiteral("サンプリング周波数またはチャンネル数が取得できません");

// The path as libavformat's file protocol takes it: the system's own bytes
// when the request has them, else the text as UTF-8 (what the protocol
// expects on Windows too).
QByteArray open_name(const wire::Request& request) {
    return request.raw.isEmpty() ? request.path.toUtf8() : request.raw;
}

// Decodes and measures a stream the probe found measurable.
void measure_stream(const QByteArray& name, const AudioFile& file, const Send& send) {
    const int rate = file.sample_rate();
    const int channels = file.channels();
    analyze::TrackMeter meter(rate, channels, analyze::flat_step(file), true);
    analyze::DecodeLog log;
    std::int64_t decoded = 0;
    std::int64_t reported = 0;
    // A report per measured chunk.
    const auto report = [&] {
        if (meter.total_frames() != reported) {
            reported = meter.total_frames();
            send(wire::Progress{reported});
        }
    };
    DecodeResult run;
    {
        const LogCapture capture(log);
        run = decode_first_audio(name, rate, channels, [&](const float* samples, std::int64_t frames) {
            meter.feed(samples, frames);
            decoded += frames;
            report();
        });
    }
    log.finish();
    if (run.tools) {
        send(wire::Tools{});
        return;
    }
    if (decoded == 0) {
        send(wire::Failed{analyze::no_audio_message(log.lines(), run.exit_code)});
        return;
    }
    TrackStats stats = meter.finish();
    stats.decode_errors = log.decode_errors() + (run.exit_code != 0 ? 1 : 0);
    send(wire::Stats{std::move(stats)});
}

}  // namespace

void serve(const wire::Request& request, const Send& send, bool abort_after_probe) {
    const QByteArray name = open_name(request);
    const ProbeOutput probe = probe_media(name);
    send(wire::Probe{probe.json, probe.exit_code});
    if (abort_after_probe) std::abort();

    // What ffmpeg::probe makes of the prober's output.
    AudioFile file;
    if (probe.exit_code == 0) file.probe = ffmpeg::detail::read_probe(probe.json);
    if (!file.probe) {
        send(wire::Skipped{});
        return;
    }
    const int rate = file.sample_rate();
    const int channels = file.channels();
    if (rate <= 0 || channels <= 0) {
        send(wire::Failed{NO_RATE_OR_CHANNELS});
        return;
    }
    if (!analyze::own_meter_supports(rate, channels)) {
        send(wire::Tools{});
        return;
    }
    try {
        measure_stream(name, file, send);
    } catch (const std::bad_alloc&) {
        // Beyond this process's address space: the tools, in processes of
        // their own, may still manage it.
        send(wire::Tools{});
    }
}

}  // namespace sonaro::measure
