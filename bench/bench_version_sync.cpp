// The version rules (F7, F8 and the comparison of versions, A15) over
// versions made in memory: a work of 20 tracks of 10 minutes in two
// version folders, and one of 100 tracks of an hour, each with the versions
// in step (the sound-effect version adds effects) and with every track of
// the second version other content, which sends every track through the
// search for a swapped partner. The checks re-run on every threshold
// change, so each must stay a small part of the 50 ms that the whole check
// run may take (bench_checks).
//
// usage: bench_version_sync

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "checks/checks_versions.h"
#include "checks/findings.h"

using namespace sonaro;

namespace {

// 100 ms levels of a voice: syllables in phrases, pauses of room tone or
// digital silence.
std::vector<float> voice_blocks(unsigned seed, int blocks) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(blocks));
    while (static_cast<int>(out.size()) < blocks) {
        const float phrase = -24.0f + 8.0f * unit(rng);
        const int syllables = 3 + static_cast<int>(unit(rng) * 12);
        for (int k = 0; k < syllables; ++k) {
            const int len = 1 + static_cast<int>(unit(rng) * 3);
            const float level = phrase - 6.0f + 10.0f * unit(rng);
            for (int i = 0; i < len; ++i) out.push_back(level);
        }
        const int pause = 3 + static_cast<int>(unit(rng) * 12);
        const float room = unit(rng) < 0.2f ? -200.0f : -70.0f;
        for (int i = 0; i < pause; ++i) out.push_back(room);
    }
    out.resize(static_cast<std::size_t>(blocks));
    return out;
}

// Effects 6 dB under the voice, added as power.
std::vector<float> with_effects(std::vector<float> blocks, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::size_t i = static_cast<std::size_t>(unit(rng) * 10);
    while (i < blocks.size()) {
        const std::size_t len = 3 + static_cast<std::size_t>(unit(rng) * 27);
        const float level = -26.0f + 8.0f * unit(rng) - 4.0f;
        for (std::size_t k = 0; k < len && i < blocks.size(); ++k, ++i)
            blocks[i] = static_cast<float>(10.0 * std::log10(std::pow(10.0, blocks[i] / 10.0) + std::pow(10.0, level / 10.0)));
        i += 2 + static_cast<std::size_t>(unit(rng) * 28);
    }
    return blocks;
}

AudioFile track(const QString& rel, std::vector<float> blocks) {
    AudioFile f;
    f.rel = rel;
    f.path = QStringLiteral("/works/bench/") + rel;
    f.dir_rel = rel.section(QLatin1Char('/'), 0, 0);
    TrackStats s;
    s.duration = static_cast<double>(blocks.size()) * 0.1;
    s.sample_rate = 48000;
    s.channels = 2;
    s.block_db = std::move(blocks);
    f.stats = std::move(s);
    return f;
}

Work make_work(int tracks, int blocks, bool in_step) {
    Work w;
    w.path = QStringLiteral("/works/bench");
    w.name = QStringLiteral("bench");
    w.analyzed = true;
    for (int n = 1; n <= tracks; ++n) {
        const QString name = QStringLiteral("/%1_トラック.wav").arg(n, 3, 10, QLatin1Char('0'));
        const std::vector<float> voice = voice_blocks(static_cast<unsigned>(n), blocks);
        w.audio.push_back(track(QStringLiteral("SEあり") + name, with_effects(voice, static_cast<unsigned>(1000 + n))));
        w.audio.push_back(
            track(QStringLiteral("SEなし") + name, in_step ? voice : voice_blocks(static_cast<unsigned>(5000 + n), blocks)));
    }
    return w;
}

void run(const char* label, int tracks, int minutes, bool in_step) {
    const Work work = make_work(tracks, minutes * 600, in_step);
    const Settings settings;
    // Wall time is what the user waits; processor time shows the cost
    // without the other programs that share the machine.
    std::vector<double> wall, cpu;
    std::size_t found = 0;
    for (int round = 0; round < 15; ++round) {
        std::vector<Finding> out;
        checks::Adder add(settings, out);
        const std::clock_t c0 = std::clock();
        const auto t0 = std::chrono::steady_clock::now();
        checks::version_checks(work, settings.thresholds, add);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(1000.0 * double(std::clock() - c0) / CLOCKS_PER_SEC);
        found = out.size();
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-26s %3d x %2d min: wall best %6.2f ms, median %6.2f ms; processor median %6.2f ms; %zu findings\n",
                label, tracks, minutes, wall.front(), wall[wall.size() / 2], cpu[cpu.size() / 2], found);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    run("versions in step", 20, 10, true);
    run("every track other content", 20, 10, false);
    run("versions in step", 100, 60, true);
    run("every track other content", 100, 60, false);
    return 0;
}
