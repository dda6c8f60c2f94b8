/*
 * Turns a work's measurements and findings into levels, severities and scales ready to draw.
 * work_picture makes an entry per audio file, lays the findings' severities over the entries, and
 * last derives both scales from the values gathered. The position functions read those scales, so
 * they mean something only after that, and work_label_below builds on them to place its label.
 */
#include "picture/work_picture.h"

#include <algorithm>
#include <cmath>

#include "checks/loudness_spread.h"

namespace sonaro::picture {

namespace {

// Keeps absurd thresholds (a user may type anything) from flattening the
// picture of real values.
constexpr double LUFS_LIMIT = 80.0;
constexpr double TP_LIMIT = 80.0;

// NaN and infinities become nullopt, so later code need only test for presence.
std::optional<double> finite(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? v : std::nullopt;
}

double y_in(double v, double low, double high) {
    // Also catches equal or NaN bounds, which would otherwise divide by zero or break std::clamp's
    // precondition.
    if (!(high > low)) return 0.5;
    // On a scale from -35 to -10, -14 gives 4 / 25 = 0.16; values off the scale land on its edge.
    return (high - std::clamp(v, low, high)) / (high - low);
}

// Worst (E before W before I) of two severities; empty counts as none.
QString worse(const QString& a, const QString& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return checks::sev_order(b) < checks::sev_order(a) ? b : a;
}

}  // namespace

bool WorkPicture::any_measured() const {
    return std::any_of(tracks.begin(), tracks.end(), [](const TrackLevel& x) { return x.measured; });
}

bool WorkPicture::work_label_below(double label_height) const {
    if (!work_lufs) return false;
    const double y = y_of_lufs(*work_lufs);
    const auto crosses_limit = [&](double top, double bottom) {
        for (const double v : {loud_max, loud_min}) {
            // y_of_lufs would pin such a limit to the panel's edge, where it would count as a
            // line.
            if (!std::isfinite(v) || v < lufs_low || v > lufs_high) continue;  // not drawn
            const double ly = y_of_lufs(v);
            if (ly > top && ly < bottom) return true;
        }
        return false;
    };
    const bool above_crosses = crosses_limit(y - label_height, y);
    const bool below_crosses = crosses_limit(y, y + label_height);
    // Above is preferred whenever it is clear and fits; below is tried only after that.
    if (!above_crosses && y - label_height >= 0.0) return false;
    if (!below_crosses && y + label_height <= 1.0) return true;
    // Squeezed on both sides: at least no limit line through the text.
    return above_crosses && !below_crosses;
}

double WorkPicture::y_of_lufs(double lufs) const { return y_in(lufs, lufs_low, lufs_high); }
double WorkPicture::y_of_tp(double tp) const { return y_in(tp, tp_low, tp_high); }

WorkPicture work_picture(const Work& work, const std::vector<Finding>& findings, const Thresholds& t) {
    WorkPicture p;
    p.work_lufs = finite(checks::work_loudness(work));
    const checks::LoudnessSpread spread = checks::loudness_spread(work);
    p.median = finite(spread.median);
    p.dev_warn = t.dev_warn;
    p.dev_err = t.dev_err;
    p.loud_min = t.loud_min;
    p.loud_max = t.loud_max;
    p.tp_max = t.tp_max;
    p.tp_warn = t.tp_warn;

    for (std::size_t i = 0; i < work.audio.size(); ++i) {
        const AudioFile& f = work.audio[i];
        TrackLevel x;
        x.file = i;
        x.number = static_cast<int>(i) + 1;
        x.rel = f.rel;
        if (f.stats) {
            x.measured = true;
            x.lufs = finite(f.stats->lufs);
            x.true_peak = finite(f.stats->true_peak);
            // Needs `compared` to hold an entry for each audio file, in the same order.
            x.in_spread = spread.compared[i];
        }
        p.tracks.push_back(std::move(x));
    }
    // Colours follow the findings actually shown, so disabled rules and
    // changed severities show as the lists show them.
    for (const Finding& f : findings) {
        if (f.ignored) continue;
        if (f.code == QLatin1String("A4") && f.rel.isEmpty()) p.work_sev = worse(p.work_sev, f.sev);
        if (f.rel.isEmpty() || (f.code != QLatin1String("A3") && f.code != QLatin1String("A2"))) continue;
        // Matches by path without stopping, so entries sharing a path all get the severity.
        for (TrackLevel& x : p.tracks) {
            if (x.rel != f.rel) continue;
            QString& sev = f.code == QLatin1String("A3") ? x.lufs_sev : x.peak_sev;
            sev = worse(sev, f.sev);
        }
    }

    // Loudness scale: every value, the limits and the bands, in 5 LU steps.
    auto keep = [](double v) { return std::isfinite(v) && std::abs(v) <= LUFS_LIMIT; };
    std::vector<double> lv;
    for (const TrackLevel& x : p.tracks)
        if (x.lufs) lv.push_back(*x.lufs);
    if (p.work_lufs) lv.push_back(*p.work_lufs);
    for (double v : {t.loud_min, t.loud_max}) lv.push_back(v);
    if (p.median)
        for (double v : {*p.median - t.dev_err, *p.median + t.dev_err}) lv.push_back(v);
    // A value dropped here no longer stretches the scale; if drawn, it sits at the edge.
    lv.erase(std::remove_if(lv.begin(), lv.end(), [&](double v) { return !keep(v); }), lv.end());
    // Without a value, minmax_element would return end iterators; this pair gives a scale from -35
    // to -10.
    if (lv.empty()) lv = {-32.0, -14.0};
    const auto [lmin, lmax] = std::minmax_element(lv.begin(), lv.end());
    // The 1 LU margin keeps values off the edges: a lowest value of -15 gives -20, not -15.
    p.lufs_low = std::floor((*lmin - 1.0) / 5.0) * 5.0;
    p.lufs_high = std::ceil((*lmax + 1.0) / 5.0) * 5.0;

    // True-peak scale: at least 12 dB deep, in 3 dB steps, up past the limits.
    std::vector<double> tv;
    for (const TrackLevel& x : p.tracks)
        if (x.true_peak && std::abs(*x.true_peak) <= TP_LIMIT) tv.push_back(*x.true_peak);
    for (double v : {t.tp_max, t.tp_warn})
        if (std::isfinite(v) && std::abs(v) <= TP_LIMIT) tv.push_back(v);
    if (tv.empty()) tv = {-1.0, 0.0};
    const auto [tmin, tmax] = std::minmax_element(tv.begin(), tv.end());
    p.tp_high = std::ceil((*tmax + 1.0) / 3.0) * 3.0;
    // Needs tp_high first. Peaks from -1 to 0 give a top of 3 and a rounded bottom of -3, which
    // the minimum depth lowers to -9.
    p.tp_low = std::min(p.tp_high - 12.0, std::floor((*tmin - 1.0) / 3.0) * 3.0);
    return p;
}

}  // namespace sonaro::picture
