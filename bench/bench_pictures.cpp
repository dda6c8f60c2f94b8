// The level pictures: the window computes and paints the picture of the
// selected track on the window thread, and the report draws one per track.
// Measured here: a 3-hour track (108,000 blocks) at 1,200 px, computed and
// painted into an image (goal: well under 10 ms), and the report of a
// 200-track work with its pictures (goal: under 300 ms and under 3 MB).

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "checks/findings.h"
#include "checks/run_checks.h"
#include "picture/track_picture.h"
#include "picture/painter.h"
#include "report.h"
#include "settings/settings.h"

using namespace sonaro;

namespace {

// Goals that decide the exit code. The two times are held against medians, so a single slow round
// cannot fail the bench.
constexpr double TRACK_BUDGET_MS = 10.0;
constexpr double REPORT_BUDGET_MS = 300.0;
// Counted in units of 1,048,576 bytes, the same unit main divides by when it prints megabytes.
constexpr double REPORT_BUDGET_BYTES = 3.0 * 1024 * 1024;

// Speech with pauses: levels that change every block, a pause of a few
// seconds now and then, a long silence in the middle.
std::vector<float> speech(std::size_t blocks, unsigned seed) {
    std::vector<float> out(blocks);
    unsigned x = seed;
    for (std::size_t i = 0; i < blocks; ++i) {
        // Unsigned arithmetic wraps, so a seed gives the same levels on every run. The step is
        // also taken during pauses, which keeps the sequence independent of where they fall.
        x = x * 1103515245u + 12345u;
        // Blocks go in groups of 37, and every eleventh group is a pause, starting with the first:
        // 3.7 s of silence in each 40.7 s. The second condition adds 199 silent blocks just past
        // the middle, for 108,000 blocks those from 54,001 to 54,199.
        const bool pause = (i / 37) % 11 == 0 || (i > blocks / 2 && i < blocks / 2 + 200);
        // The upper bits are taken because the low bits of such a generator repeat after short
        // cycles. The remainder gives 0.0 to 49.9, so levels lie between -55.0 and -5.1.
        out[i] = pause ? -200.0f : -55.0f + static_cast<float>((x >> 16) % 500) / 10.0f;
    }
    return out;
}

AudioFile make_track(const QString& rel, std::size_t blocks, unsigned seed) {
    AudioFile f;
    f.rel = rel;
    f.path = QStringLiteral("/works/bench/") + rel;
    TrackStats s;
    // A block lasts 0.1 s: 108,000 blocks make 10,800 s, or three hours, and 36,000 make one hour.
    // Duration and block count must agree for the time axis to fit the levels.
    s.duration = static_cast<double>(blocks) * 0.1;
    s.sample_rate = 48000;
    s.channels = 2;
    // Loudness and peak cycle with periods 13 and 7, so a pair of values comes back only after 91
    // seeds. Seed 7 gives -17.1 and -3.0.
    s.lufs = -22.0 + (seed % 13) * 0.7;
    s.true_peak = -3.0 + (seed % 7) * 0.6;
    s.ch_rms_db = {-25.0, -25.5};
    s.ch_peak_db = {-3.0, -3.0};
    s.dc = {0.0, 0.0};
    s.head_db = -60.0;
    s.tail_db = -20.0;
    s.block_db = speech(blocks, seed);
    // Runs are spread evenly from zero: 27 s apart in the three-hour track, the last at 10,773 s
    // and so still inside it. The second value cycles through 3 to 11, the third alternates
    // between 0 and 1.
    for (int k = 0; k < 400; ++k) s.clip_runs.push_back({k * s.duration / 400.0, 3 + k % 9, k % 2});
    f.stats = std::move(s);
    return f;
}

// Runs fn the given number of times and sorts the times. At least one round is needed, since
// front() needs an element. An odd count has a true middle: 51 rounds pick index 25. Whatever fn
// stores through its captures is left from the last round.
template <class F>
std::pair<double, double> best_and_median(int rounds, F&& fn) {
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication is constructed, which chooses its platform plugin then. A
    // value set by the caller is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Settings settings;

    // One 3-hour track in the window.
    Work one;
    one.name = QStringLiteral("bench");
    one.audio.push_back(make_track(QStringLiteral("01_三時間.wav"), 108000, 7));
    // Worked out once, outside the timed calls, so the cost of the checks does not enter the
    // picture times.
    const std::vector<Finding> findings = checks::run(one, settings);
    std::size_t marks = 0;
    QImage image(1200, 90, QImage::Format_ARGB32_Premultiplied);
    const QRect area = image.rect();
    // Compute and paint are timed together here, because the medians of the two separate
    // measurements below need not add up to the median of the whole.
    const auto total = best_and_median(51, [&] {
        const auto p = picture::track_picture(one.audio[0], findings, settings.thresholds, gui::track_columns(area));
        image.fill(Qt::white);
        // The painter ends with the lambda, inside the timed span. It has to, as the next round
        // opens another on the same image and an image takes one active painter at a time.
        QPainter g(&image);
        gui::paint_track(g, area, *p, std::nullopt);
        marks = p->marks.size();
    });
    const auto compute = best_and_median(51, [&] {
        (void)picture::track_picture(one.audio[0], findings, settings.thresholds, gui::track_columns(area));
    });
    // One picture is kept for all paint rounds, which then time only the fill and the drawing.
    const auto p = picture::track_picture(one.audio[0], findings, settings.thresholds, gui::track_columns(area));
    const auto paint = best_and_median(51, [&] {
        image.fill(Qt::white);
        QPainter g(&image);
        gui::paint_track(g, area, *p, std::nullopt);
    });
    std::printf("track picture: 108000 blocks, %d columns, %zu clip runs, %zu marks\n", gui::track_columns(area),
                one.audio[0].stats->clip_runs.size(), marks);
    std::printf("  compute + paint: best %.3f ms, median %.3f ms (compute %.3f, paint %.3f median)\n", total.first,
                total.second, compute.second, paint.second);
    std::printf("  ratio to the %.0f ms goal: best %.3f, median %.3f\n", TRACK_BUDGET_MS, total.first / TRACK_BUDGET_MS,
                total.second / TRACK_BUDGET_MS);

    // The report of 200 one-hour tracks with their pictures.
    Work work;
    work.path = QStringLiteral("/works/bench");
    // The angle brackets here, and the ampersand and quotes in the track names, are special
    // characters in HTML, so the report text includes some that need escaping.
    work.name = QStringLiteral("bench <作品>");
    work.analyzed = true;
    for (int i = 0; i < 200; ++i)
        work.audio.push_back(make_track(QStringLiteral("%1_トラック & \"ささやき\".wav").arg(i + 1, 3, 10, QLatin1Char('0')),
                                        36000, static_cast<unsigned>(i + 1)));
    const std::vector<Finding> all = checks::run(work, settings);
    qsizetype bytes = 0, plain_bytes = 0;
    const auto with = best_and_median(11, [&] {
        bytes = report::detail::encode(report::build(work, all, settings.preset, settings.thresholds)).size();
    });
    // Without the thresholds argument the report has no pictures. The size difference divided by
    // 200 is the printed cost per track.
    const auto without = best_and_median(11, [&] {
        plain_bytes = report::detail::encode(report::build(work, all, settings.preset)).size();
    });
    std::printf("report: 200 tracks of 1 h, %zu findings\n", all.size());
    std::printf("  with pictures: best %.1f ms, median %.1f ms, %.2f MB (%.1f KB per track); without: median %.1f ms, "
                "%.2f MB\n",
                with.first, with.second, bytes / 1048576.0, (bytes - plain_bytes) / 1024.0 / 200.0, without.second,
                plain_bytes / 1048576.0);
    std::printf("  ratio to the %.0f ms goal: median %.3f; to the 3 MB goal: %.3f\n", REPORT_BUDGET_MS,
                with.second / REPORT_BUDGET_MS, bytes / REPORT_BUDGET_BYTES);
    // All three goals must be met, each strictly: a median of exactly 10 ms already returns 1.
    return total.second < TRACK_BUDGET_MS && with.second < REPORT_BUDGET_MS && bytes < REPORT_BUDGET_BYTES ? 0 : 1;
}
