// The measurement of one track: the sample statistics alone on an hour of
// generated 48 kHz audio, and a whole ten-minute measurement against a bare
// ffmpeg run with the same arguments, so that the cost of reading the pipe
// and computing shows beside the decoder's own time.
//
// usage: bench_analyze_track [rounds of the sample statistics (3)]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "process_usage.h"
#include "thread_clock.h"
#include "analysis/analyze_track.h"
#include "analysis/flat_top_tracker.h"
#include "analysis/hum_meter.h"

using namespace sonaro;
using namespace sonaro::analyze;
using sonaro::bench::thread_cpu_ms;

namespace {

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1.0e6; }

// CPU of the reaped children (the decoder); 0 where it cannot be read.
double children_cpu_ms() { return sonaro::bench::children_cpu_seconds() * 1e3; }

struct Signal {
    const char* name;
    int channels;
    std::function<float(std::size_t, int)> sample;  // (frame, channel)
};

// One hour of the signal through SampleStats in whole chunks. Each chunk is
// first refilled from a clean copy, as a fresh read would; that copy is
// timed on its own and taken off. Returns the CPU milliseconds per hour.
double stats_hour(const Signal& sig, int rounds) {
    constexpr int SR = 48000;
    const int ch = sig.channels;
    const std::int64_t chunk = static_cast<std::int64_t>(block_frames(SR)) * CHUNK_BLOCKS;
    const std::int64_t chunks = 3600 * SR / chunk;
    std::vector<float> source(static_cast<std::size_t>(chunk * ch));
    for (std::size_t f = 0; f < static_cast<std::size_t>(chunk); ++f)
        for (int c = 0; c < ch; ++c)
            source[f * static_cast<std::size_t>(ch) + static_cast<std::size_t>(c)] = sig.sample(f, c);
    std::vector<float> buf = source;

    double best = 1e300;
    std::size_t runs = 0;
    for (int r = 0; r < rounds; ++r) {
        double t0 = thread_cpu_ms();
        for (std::int64_t k = 0; k < chunks; ++k) std::copy(source.begin(), source.end(), buf.begin());
        const double copy_ms = thread_cpu_ms() - t0;

        SampleStats st(SR, ch);
        t0 = thread_cpu_ms();
        for (std::int64_t k = 0; k < chunks; ++k) {
            std::copy(source.begin(), source.end(), buf.begin());
            st.add(buf.data(), chunk);
        }
        TrackStats out;
        st.finish(out);
        best = std::min(best, thread_cpu_ms() - t0 - copy_ms);
        runs = out.clip_runs.size();
    }
    std::printf("  %-34s %6.0f ms CPU per hour (%zu runs kept)\n", sig.name, best, runs);
    std::fflush(stdout);
    return best;
}

// The listening measurements alone on the same hour, fed as the
// measurement feeds them: the hum meter part by part, the flat-top tracker
// chunk by chunk with each block's peaks. Returns their CPU milliseconds per
// hour together.
double listening_hour(const Signal& sig, int rounds) {
    constexpr int SR = 48000;
    const int ch = sig.channels;
    const std::int64_t block = block_frames(SR);
    const std::int64_t chunk = block * CHUNK_BLOCKS;
    const std::int64_t chunks = 3600 * SR / chunk;
    std::vector<float> source(static_cast<std::size_t>(chunk * ch));
    for (std::size_t f = 0; f < static_cast<std::size_t>(chunk); ++f)
        for (int c = 0; c < ch; ++c)
            source[f * static_cast<std::size_t>(ch) + static_cast<std::size_t>(c)] = sig.sample(f, c);
    std::vector<std::int64_t> ends;
    std::vector<float> peaks;
    for (std::int64_t b = 0; b < CHUNK_BLOCKS; ++b) {
        ends.push_back((b + 1) * block);
        for (int c = 0; c < ch; ++c) {
            float p = 0.0f;
            for (std::int64_t f = b * block; f < (b + 1) * block; ++f)
                p = std::max(p, std::fabs(source[static_cast<std::size_t>(f * ch + c)]));
            peaks.push_back(p);
        }
    }
    double hum_best = 1e300, flat_best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        HumMeter hum(SR, ch);
        double t0 = thread_cpu_ms();
        for (std::int64_t k = 0; k < chunks; ++k)
            for (std::int64_t b = 0; b < CHUNK_BLOCKS; b += 5)
                hum.add(source.data() + b * block * ch, 5 * block);
        (void)hum.finish();
        hum_best = std::min(hum_best, thread_cpu_ms() - t0);

        FlatTopTracker flats(ch, SR, 1.0 / 32768.0);
        t0 = thread_cpu_ms();
        for (std::int64_t k = 0; k < chunks; ++k) flats.feed(source.data(), chunk, k * chunk, ends, peaks.data());
        flats.finish();
        flat_best = std::min(flat_best, thread_cpu_ms() - t0);
    }
    std::printf("  %-34s hum %5.0f ms, flat tops %5.0f ms CPU per hour\n", sig.name, hum_best, flat_best);
    std::fflush(stdout);
    return hum_best + flat_best;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int rounds = args.size() > 1 ? std::max(1, args[1].toInt()) : 3;

    const auto tone = [](std::size_t f, int c) {
        return static_cast<float>((0.5 - 0.1 * c) * std::sin(0.0571 * static_cast<double>(f) + c));
    };
    // Every 100 ms block holds a few runs at full scale, so the run tracker
    // scans every channel of every chunk.
    const auto clipped = [&](std::size_t f, int c) {
        const std::size_t at = f % 4800;
        if (at >= 1000 + 300 * static_cast<std::size_t>(c) && at < 1006 + 300 * static_cast<std::size_t>(c))
            return at % 2 ? 1.0f : -1.0f;
        return tone(f, c);
    };
    std::printf("sample statistics, best of %d, chunk refill taken off:\n", rounds);
    stats_hour({"48 kHz stereo", 2, tone}, rounds);
    stats_hour({"48 kHz stereo, full scale each block", 2, clipped}, rounds);
    stats_hour({"48 kHz mono", 1, tone}, rounds);
    stats_hour({"48 kHz 6 channels", 6, tone}, rounds);
    std::printf("listening measurements (flattened tops, mains hum), best of %d:\n", rounds);
    const double listening = listening_hour({"48 kHz stereo", 2, tone}, rounds);
    listening_hour({"48 kHz stereo, full scale each block", 2, clipped}, rounds);

    QTemporaryDir tmp;
    const QString wav = tmp.filePath(QStringLiteral("ten_minutes.wav"));
    QProcess gen;
    gen.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("sine=f=440:d=600:r=48000"), QStringLiteral("-ac"),
                                         QStringLiteral("2"), wav});
    gen.waitForFinished(-1);

    QElapsedTimer t;
    t.start();
    QProcess bare;
    bare.setStandardOutputFile(QProcess::nullDevice());
    bare.setStandardErrorFile(QProcess::nullDevice());
    bare.start(QStringLiteral("ffmpeg"), track_args(wav));
    bare.waitForFinished(-1);
    const double bare_ms = ms(t);

    t.restart();
    const double cpu0 = thread_cpu_ms();
    const double child0 = children_cpu_ms();
    const TrackStats s = analyze_track(wav, 48000, 2, 600.0, nullptr, {}, {}, Meter::Own, 1.0 / 32768.0);
    const double full_cpu = thread_cpu_ms() - cpu0;
    const double decoder_cpu = children_cpu_ms() - child0;
    const double full_ms = ms(t);
    std::printf("10 min 48 kHz stereo: ffmpeg alone %.0f ms, analyze_track %.0f ms, ratio %.3f; "
                "reading thread CPU %.0f ms (lufs %.1f)\n",
                bare_ms, full_ms, full_ms / bare_ms, full_cpu, s.lufs.value_or(NAN));
    // The whole measurement of an hour in CPU, the decoder's included,
    // against what the listening measurements add to it.
    const double whole = 6.0 * (full_cpu + decoder_cpu);
    std::printf("listening measurements / whole measurement: %.3f (goal < 0.10; %.0f of %.0f ms CPU per hour, "
                "decoder %.0f)\n",
                listening / whole, listening, whole, 6.0 * decoder_cpu);
    return 0;
}
