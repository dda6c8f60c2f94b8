// The mains-hum meter beside the per-sample measurement it is fed with: an
// hour of generated audio through HumMeter and through SampleStats, chunk by
// chunk as the track measurement hands them over, CPU time of this thread.
// The hum meter should cost a small fraction of the statistics.
//
// usage: bench_hum [rounds (3)]

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "thread_clock.h"
#include "analysis/analyze_track.h"
#include "analysis/constants.h"
#include "analysis/hum_meter.h"

using namespace sonaro;
using namespace sonaro::analyze;
using sonaro::bench::thread_cpu_ms;

namespace {

// One chunk of a tone with noise under it, repeated for an hour. The samples
// are finite, so SampleStats leaves them as they are and both measures see
// the same chunk every time.
void compare(int rate, int channels, int rounds) {
    const std::int64_t chunk = static_cast<std::int64_t>(block_frames(rate)) * CHUNK_BLOCKS;
    const std::int64_t chunks = 3600LL * rate / chunk;
    const std::int64_t frames = chunk * chunks;
    std::vector<float> buf(static_cast<std::size_t>(chunk * channels));
    std::uint32_t seed = 1;
    for (std::size_t f = 0; f < static_cast<std::size_t>(chunk); ++f) {
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.01;
            buf[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(0.3 * std::sin(0.0571 * static_cast<double>(f) + c) + noise);
        }
    }

    double stats_ms = 1e300;
    double hum_ms = 1e300;
    HumResult r;
    for (int round = 0; round < rounds; ++round) {
        SampleStats st(rate, channels);
        double t0 = thread_cpu_ms();
        for (std::int64_t k = 0; k < chunks; ++k) st.add(buf.data(), chunk);
        TrackStats out;
        st.finish(out);
        stats_ms = std::min(stats_ms, thread_cpu_ms() - t0);

        HumMeter hum(rate, channels);
        t0 = thread_cpu_ms();
        for (std::int64_t k = 0; k < chunks; ++k) hum.add(buf.data(), chunk);
        r = hum.finish();
        hum_ms = std::min(hum_ms, thread_cpu_ms() - t0);
    }
    const double per = 1e6 / static_cast<double>(frames);
    std::printf("  %6d Hz, %d ch: hum meter %.2f ns/frame (%4.0f ms per hour), SampleStats::add %.2f ns/frame, "
                "ratio %.3f (excess 50 Hz %.1f dB)\n",
                rate, channels, hum_ms * per, hum_ms, stats_ms * per, hum_ms / stats_ms,
                r.excess_50_db.value_or(NAN));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int rounds = args.size() > 1 ? std::max(1, args[1].toInt()) : 3;
    std::printf("one hour, best of %d rounds, thread CPU time:\n", rounds);
    compare(48000, 2, rounds);
    compare(48000, 1, rounds);
    compare(44100, 2, rounds);
    compare(96000, 2, rounds);
    compare(48000, 6, rounds);
    return 0;
}
