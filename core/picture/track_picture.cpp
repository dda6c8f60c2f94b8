/*
 * Turns the stored measurements of one track into what a drawing needs: level columns, silent
 * spans, clip positions and marks for findings. track_picture fixes the duration and the floor
 * first, because the envelope and the later time clamps depend on them. Times stay in seconds and
 * levels in dB until x_of and y_of map them to fractions of the drawing area.
 */
#include "picture/track_picture.h"

#include <algorithm>
#include <cmath>

#include "analysis/constants.h"
#include "checks/checks_audio.h"
#include "checks/checks_levels.h"
#include "display/labels.h"

namespace sonaro::picture {

namespace {

// The test is written as v >= floor because it is false for NaN, which therefore becomes the
// floor; std::max(v, floor) would let NaN through.
float clamp_level(float v, float floor) {
    // NaN never comes out of the measurement, but must not poison a column.
    return (v >= floor) ? v : floor;
}

// The cap matters for a last block that is only partly filled, whose nominal end lies past the end
// of the track.
double block_time(long long k, double duration) {
    return std::min(static_cast<double>(k) * analyze::BLOCK_SEC, duration);
}

}  // namespace

double TrackPicture::x_of(double seconds) const {
    if (!(duration > 0.0)) return 0.0;
    return std::clamp(seconds / duration, 0.0, 1.0);
}

// 0 is the top edge and 1 the bottom: with top_db 0 and floor_db -60, a level of -15 gives 0.25.
// NaN is drawn at the floor, and an empty or inverted scale puts everything there.
double TrackPicture::y_of(double db) const {
    if (!(top_db > floor_db)) return 1.0;
    const double v = std::isnan(db) ? floor_db : std::clamp(db, floor_db, top_db);
    return (top_db - v) / (top_db - floor_db);
}

std::vector<Column> envelope(const std::vector<float>& block_db, double duration, int columns, double floor_db) {
    std::vector<Column> out;
    const auto n = static_cast<long long>(block_db.size());
    if (n == 0 || columns <= 0) return out;
    // Never more columns than blocks, so each column holds at least one block and data[first] is
    // valid. Ten blocks in four columns split as 0-2, 2-5, 5-7 and 7-10, ends exclusive.
    const long long m = std::min<long long>(n, columns);
    const auto floor = static_cast<float>(floor_db);
    out.reserve(static_cast<std::size_t>(m));
    const float* data = block_db.data();
    for (long long i = 0; i < m; ++i) {
        // Block boundaries by integer arithmetic: every block lands in
        // exactly one column, and a lone loud block keeps its column's top.
        const long long first = i * n / m, last = (i + 1) * n / m;
        float low = clamp_level(data[first], floor), high = low;
        for (long long k = first + 1; k < last; ++k) {
            const float v = clamp_level(data[k], floor);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        // The last column ends at the duration itself, so the envelope spans the whole track even
        // if the block grid stops short of it.
        const double end = i + 1 == m ? duration : block_time(last, duration);
        out.push_back({block_time(first, duration), end, low, high});
    }
    return out;
}

// Keeps the silence threshold at least 10 dB above the bottom where the -200 limit allows,
// rounding down to a multiple of ten. If FLOOR_DB is above -85, a threshold of -75 gives -85 and
// then -90.
double floor_for(double silence_db) {
    if (!std::isfinite(silence_db) || silence_db - 10.0 >= FLOOR_DB) return FLOOR_DB;
    // Far-off thresholds (a user may type −500) still get a bounded scale.
    return std::max(-200.0, std::floor((silence_db - 10.0) / 10.0) * 10.0);
}

std::optional<TrackPicture> track_picture(const AudioFile& file, const std::vector<Finding>& findings,
                                          const Thresholds& t, int columns) {
    if (!file.stats) return std::nullopt;
    const TrackStats& s = *file.stats;
    TrackPicture p;
    p.rel = file.rel;
    p.duration = std::max(0.0, s.duration);
    p.silence_db = t.silence_db;
    p.floor_db = floor_for(t.silence_db);
    p.columns = envelope(s.block_db, p.duration, columns, p.floor_db);
    for (const checks::Silence& x : checks::reported_silences(s.block_db, t)) {
        // One past the last silent block, so a run that reaches the end of block_db is stretched
        // to the full duration below.
        const long long end = x.run.start + x.run.length;
        p.silences.push_back({block_time(x.run.start, p.duration),
                              end == static_cast<long long>(s.block_db.size()) ? p.duration : block_time(end, p.duration)});
    }
    for (const ClipRun& r : s.clip_runs)
        if (checks::counted_clip(r, t)) p.clips.push_back(std::clamp(r.start, 0.0, p.duration));
    std::sort(p.clips.begin(), p.clips.end());
    p.clips_truncated = s.clip_runs_truncated;
    // Shown only where the rules raise these findings, so that a rule
    // switched off leaves no trace in the picture.
    const auto raised = [&](const char* code, bool own_track) {
        return std::any_of(findings.begin(), findings.end(), [&](const Finding& f) {
            return f.code == QLatin1String(code) && (!own_track || f.rel == file.rel);
        });
    };
    if (raised("A13", true))
        for (const ClipRun* r : checks::turned_down_clips(s, t)) p.flats.push_back(std::clamp(r->start, 0.0, p.duration));
    std::sort(p.flats.begin(), p.flats.end());
    // Three or more humming tracks share one finding, named after the worst.
    if (const std::optional<checks::Hum> hum = checks::mains_hum(s, t); hum && raised("A14", false))
        p.hum_note = display::hum_text(hum->freq, hum->excess_db);
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        // Non-finite times must be dropped here, since std::clamp would pass NaN on into the mark.
        if (f.rel != file.rel || !f.time || !std::isfinite(*f.time)) continue;
        // i is the position in the findings argument, not among the marks, so it is meaningful
        // only against that same list in the same order.
        p.marks.push_back({std::clamp(*f.time, 0.0, p.duration), i, f.sev, f.code, f.key(), f.ignored});
    }
    return p;
}

std::vector<double> time_ticks(double duration, int max_ticks) {
    std::vector<double> out;
    if (!(duration > 0.0) || max_ticks < 1 || !std::isfinite(duration)) return out;
    static constexpr double STEPS[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 18000, 36000};
    // Ascending order matters, as the first step that fits wins. For 200 seconds and at most 5
    // ticks, 30 would need 7 ticks but 60 needs 4, giving 0, 60, 120 and 180.
    double step = 0.0;
    for (const double s : STEPS)
        if (std::floor(duration / s) + 1 <= max_ticks) {
            step = s;
            break;
        }
    if (step == 0.0) step = std::ceil(duration / 36000.0 / max_ticks) * 36000.0;
    // The small slack keeps a tick due at the very end when the duration falls a rounding error
    // short of it.
    for (double v = 0.0; v <= duration + 1e-9; v += step) out.push_back(v);
    return out;
}

}  // namespace sonaro::picture
