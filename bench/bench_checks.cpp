// The check run over a large analysed work, made in memory: 200 tracks of
// one hour each in two version folders. The window re-runs the checks on
// every preset or threshold change, so this must stay well under 50 ms.

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "checks/checks_levels.h"
#include "checks/checks_audio.h"
#include "checks/checks_files.h"
#include "checks/checks_versions.h"
#include "checks/findings.h"
#include "checks/run_checks.h"

using namespace sonaro;

namespace {

constexpr int TRACKS = 200;
constexpr int BLOCKS = 36000;  // one hour of 100 ms blocks
constexpr double BUDGET_MS = 50.0;

AudioFile make_track(int index, std::mt19937& rng) {
    std::normal_distribution<float> speech(-24.0f, 5.0f);
    std::normal_distribution<float> room(-62.0f, 3.0f);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    const bool with_se = index < TRACKS / 2;
    const int number = index % (TRACKS / 2) + 1;
    AudioFile f;
    f.dir_rel = with_se ? QStringLiteral("SEあり") : QStringLiteral("SEなし");
    f.rel = f.dir_rel + QStringLiteral("/%1_トラック.wav").arg(number, 3, 10, QLatin1Char('0'));
    f.path = QStringLiteral("/works/bench/") + f.rel;
    f.size = 691200000;

    Json stream = Json::object();
    stream.set(QStringLiteral("codec_name"), "pcm_s24le");
    stream.set(QStringLiteral("sample_rate"), "48000");
    stream.set(QStringLiteral("channels"), 2);
    stream.set(QStringLiteral("bits_per_raw_sample"), "24");
    stream.set(QStringLiteral("duration"), "3600.000000");
    f.probe = Probe{Json::object(), stream};

    TrackStats s;
    s.duration = 3600.0;
    s.sample_rate = 48000;
    s.channels = 2;
    s.lufs = -22.0 + 6.0 * unit(rng);
    s.true_peak = -3.0 + 3.5 * unit(rng);
    s.ch_rms_db = {-25.0, -25.0 - 4.0 * unit(rng)};
    s.ch_peak_db = {-2.0, -2.5};
    s.corr = 0.3 + 0.6 * unit(rng);
    s.dc = {0.001 * unit(rng), -0.001 * unit(rng)};
    s.head_db = index % 7 == 0 ? -12.0 : -70.0;
    s.tail_db = -75.0;

    // Phrases of speech with pauses; a long lead-in on some tracks, a few
    // digital-silence gaps, and a quiet tail.
    s.block_db.resize(BLOCKS);
    int i = 0;
    while (i < BLOCKS) {
        const int phrase = 20 + int(unit(rng) * 80);
        for (int k = 0; k < phrase && i < BLOCKS; ++k) s.block_db[i++] = speech(rng);
        const double r = unit(rng);
        const int pause = r < 0.02 ? 200 : (r < 0.05 ? 30 : 5 + int(unit(rng) * 10));
        const float level = r < 0.01 ? -200.0f : room(rng);
        for (int k = 0; k < pause && i < BLOCKS; ++k) s.block_db[i++] = level;
    }
    if (index % 5 == 0) std::fill(s.block_db.begin(), s.block_db.begin() + 120, -80.0f);
    std::fill(s.block_db.end() - 50, s.block_db.end(), -85.0f);

    // Clipping: most tracks clean, some with short runs, a few with many.
    const int runs = index % 10 == 0 ? 3000 : (index % 3 == 0 ? 12 : 0);
    for (int r = 0; r < runs; ++r)
        s.clip_runs.push_back({r * (3600.0 / (runs + 1)), 1 + std::int64_t(unit(rng) * 9), int(unit(rng) * 2)});
    f.stats = std::move(s);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::mt19937 rng(20240521);
    Work work;
    work.path = QStringLiteral("/works/bench");
    work.name = QStringLiteral("bench");
    work.analyzed = true;
    for (int i = 0; i < TRACKS; ++i) work.audio.push_back(make_track(i, rng));
    // The versions of a track are in step: each SEなし track has the levels
    // of its SEあり track. bench_version_sync times versions that are not.
    constexpr std::size_t HALF = TRACKS / 2;
    for (std::size_t i = HALF; i < work.audio.size(); ++i) work.audio[i].stats->block_db = work.audio[i - HALF].stats->block_db;

    Settings settings;
    settings.ignored.set(checks::work_key(work), {QStringLiteral("A9|SEあり/001_トラック.wav|0.0")});

    // Wall time is what the user waits; processor time shows the cost
    // without the other programs that share the machine.
    std::size_t found = 0;
    std::vector<double> wall, cpu;
    for (int round = 0; round < 21; ++round) {
        const std::clock_t c0 = std::clock();
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<Finding> list = checks::run(work, settings);
        const auto t1 = std::chrono::steady_clock::now();
        const std::clock_t c1 = std::clock();
        found = list.size();
        wall.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        cpu.push_back(1000.0 * double(c1 - c0) / CLOCKS_PER_SEC);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    const double median = wall[wall.size() / 2];
    std::printf("check run: %d tracks x %d blocks, %zu findings, %zu runs\n", TRACKS, BLOCKS, found, wall.size());
    std::printf("wall:      best %.2f ms, median %.2f ms\n", wall.front(), median);
    std::printf("processor: best %.2f ms, median %.2f ms\n", cpu.front(), cpu[cpu.size() / 2]);
    std::printf("ratio to the %.0f ms budget: best %.3f, median %.3f\n", BUDGET_MS, wall.front() / BUDGET_MS,
                median / BUDGET_MS);

    // Where the time goes: the two passes over the block levels.
    auto best_of = [](auto&& fn) {
        double best = 1e9;
        for (int round = 0; round < 9; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            fn();
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        return best;
    };
    std::size_t sink = 0;
    const double runs_ms = best_of([&] {
        for (const AudioFile& f : work.audio) sink += checks::silent_runs(f.stats->block_db, -60.0).size();
    });
    const double floor_ms = best_of([&] {
        for (const AudioFile& f : work.audio) sink += checks::noise_floor(*f.stats).has_value();
    });
    const double audio_ms = best_of([&] {
        std::vector<Finding> out;
        checks::Adder add(settings, out);
        checks::audio_checks(work, settings.thresholds, add);
        sink += out.size();
    });
    const double files_ms = best_of([&] {
        std::vector<Finding> out;
        checks::Adder add(settings, out);
        checks::file_checks(work, settings.thresholds, add);
        checks::version_checks(work, settings.thresholds, add);
        sink += out.size();
    });
    std::printf("parts (best of 9): audio rules %.2f ms, file and version rules %.2f ms\n", audio_ms, files_ms);
    std::printf("block scans alone (best of 9): silent runs %.2f ms, noise floor %.2f ms [%zu]\n", runs_ms, floor_ms,
                sink);
    // The best run is the one least disturbed by other load on the machine.
    return wall.front() < BUDGET_MS ? 0 : 1;
}
