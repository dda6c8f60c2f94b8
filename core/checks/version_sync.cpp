// Lining up two versions of a track by their 100 ms levels. The checks run
// again on every threshold change, so the comparison is bounded whatever
// the length: it reads the first five minutes of the reference, searches
// the ±10 s coarsely on means of up to 10 blocks, then block by block near
// the coarse best. One block is 100 ms, so a shift is found to ±50 ms,
// ample for a limit of 200 ms; two lines through the best three lags then
// place it to within 12 ms (3 ms typically) on synthesised speech, so the
// offset is given to two decimals.

#include "checks/version_sync.h"

#include <algorithm>
#include <cmath>

namespace sonaro::checks {

namespace {

constexpr std::size_t MIN_TRACK_BLOCKS = 30;  // 3 s
constexpr int MAX_COMPARED = 3000;            // blocks of the reference: 5 minutes
constexpr int COARSE_POINTS = 300;            // at most, over the compared stretch
constexpr int MAX_FACTOR = 10;                // blocks per coarse point
constexpr int MIN_OVERLAP = 20;               // blocks, and half the shorter stretch
constexpr int LOBE = 10;                      // blocks either side of a peak that belong to it
// Blocks kept per track: the compared stretch, the shifts on either side,
// and room for a last coarse group.
constexpr std::size_t KEPT_BLOCKS = MAX_COMPARED + SYNC_MAX_SHIFT + 2 * MAX_FACTOR;
constexpr float SILENT_DB = -120.0f;  // at or below: digital silence

// The decisions, set by speech-like tracks synthesised and measured (60
// readings at each length from 4 s to 2 min, the copy shifted by 0-1 s).
// The same voice under sound effects 6 dB down correlates at 0.58 or more
// (0.73 from 20 s on); another take of the same lines, or other lines, at
// 0.87 at most (0.66 from 10 s on, 0.44 from 30 s, 0.21 at 2 min).
constexpr double MATCH_CORR = 0.7;      // at or above: the same recording, so its shift counts
constexpr double DIFFERENT_CORR = 0.5;  // below: other content; between the two nothing is said
// What chance lines up falls with the overlap as one over its root: other
// takes and other lines reach 7.7 times that at most (4 s to 2 min), the
// same recording under effects 6 dB down 11 or more from 20 s on. Rain as
// loud as the voice over one version keeps a minute of speech at 0.5-0.7,
// 12-17 times, so from about 20 s on a weaker match counts as well.
constexpr double CHANCE_TIMES = 10.0;    // a match: the correlation at least this over the root of the overlap
constexpr double MIN_WEAK_CORR = 0.35;   // and never below this
// A partner exchanged into a track's place correlates at 0.75 or more, the
// track's own at 0.44 at most from 30 s on.
constexpr double SWAP_MARGIN = 0.3;
// A match counts only as far as it stands above every shift more than a
// second away: speech under effects leads by 0.1 or more from 10 s on
// (0.06 at 4 s, 0.27 from 20 s), while a steady pattern (a heartbeat,
// phrases of one length) matches at several shifts alike.
constexpr double CLEAR_LEAD = 0.1;
constexpr int SWAP_RADIUS = 10;  // blocks around the version's usual shift
// Below 10 s another track of a large version matches by chance too often
// to call a swap.
constexpr std::size_t SWAP_MIN_OVERLAP = 100;

struct Peak {
    int lag = 0;
    double corr = 0.0;
    std::size_t overlap = 0;
};

// The products of two stretches summed in eight lanes, which the compiler
// keeps in vector registers; the order of the additions is fixed, so the
// result does not depend on the build.
double dot(const float* x, const float* y, int n) {
    constexpr int LANES = 8;
    float lane[LANES] = {};
    int i = 0;
    for (; i + LANES <= n; i += LANES)
        for (int k = 0; k < LANES; ++k) lane[k] += x[i + k] * y[i + k];
    double sum = 0.0;
    for (; i < n; ++i) sum += static_cast<double>(x[i]) * y[i];
    for (float v : lane) sum += v;
    return sum;
}

// The sum and the energy of a stretch of levels.
struct Moments {
    double sum = 0.0, sq = 0.0;

    Moments(const float* v, int from, int to) {
        for (int i = from; i < to; ++i) {
            sum += v[i];
            sq += static_cast<double>(v[i]) * v[i];
        }
    }
    Moments& operator-=(const Moments& o) {
        sum -= o.sum;
        sq -= o.sq;
        return *this;
    }
};

// Two level sequences side by side: a[i] against b[i + lag] for the i in
// [0, na) that b covers, for lags up to `max_lag`. The moments of a stretch
// are those of the whole row less the few levels a lag leaves out at either
// end, so that each lag costs about one pass of products.
class Pairing {
public:
    Pairing(const std::vector<float>& a, int na, const std::vector<float>& b, int max_lag)
        : a_(a.data()), b_(b.data()), na_(std::min(na, static_cast<int>(a.size()))),
          nb_(std::min(static_cast<int>(b.size()), na_ + std::max(max_lag, 0))), whole_a_(a_, 0, na_),
          whole_b_(b_, 0, nb_) {}

    // Absent when fewer than `need` blocks overlap or either side is steady.
    std::optional<Peak> at(int lag, int need) const {
        const int lo = std::max(0, -lag);
        const int hi = std::min(na_, nb_ - lag);
        const int n = hi - lo;
        if (n < need || n <= 1) return std::nullopt;
        Moments x = whole_a_, y = whole_b_;
        x -= Moments(a_, 0, lo);
        x -= Moments(a_, hi, na_);
        y -= Moments(b_, 0, lo + lag);
        y -= Moments(b_, hi + lag, nb_);
        const double vx = x.sq - x.sum * x.sum / n;
        const double vy = y.sq - y.sum * y.sum / n;
        // Relative to the energy, so that rounding in a steady stretch does
        // not pass for variation.
        if (!(vx > 1e-6 * x.sq) || !(vy > 1e-6 * y.sq)) return std::nullopt;
        const double sxy = dot(a_ + lo, b_ + lo + lag, n);
        return Peak{lag, (sxy - x.sum * y.sum / n) / std::sqrt(vx * vy), static_cast<std::size_t>(n)};
    }

    // Every lag in [lo, hi] that can be compared.
    std::vector<Peak> scan(int lo, int hi, int need) const {
        std::vector<Peak> out;
        for (int lag = lo; lag <= hi; ++lag)
            if (const std::optional<Peak> p = at(lag, need)) out.push_back(*p);
        return out;
    }

private:
    const float* a_;
    const float* b_;
    int na_, nb_;
    Moments whole_a_, whole_b_;
};

// The best of the peaks, the one nearest to `centre` on a tie.
std::optional<Peak> best_of(const std::vector<Peak>& peaks, int centre) {
    std::optional<Peak> out;
    for (const Peak& p : peaks)
        if (!out || p.corr > out->corr || (p.corr == out->corr && std::abs(p.lag - centre) < std::abs(out->lag - centre)))
            out = p;
    return out;
}

// The best correlation at lags more than `apart` from `lag`; -1 without one.
double rival_of(const std::vector<Peak>& peaks, int lag, int apart) {
    double out = -1.0;
    for (const Peak& p : peaks)
        if (std::abs(p.lag - lag) > apart) out = std::max(out, p.corr);
    return out;
}

struct Plan {
    int compared = 0;  // reference blocks compared
    int factor = 1;    // blocks per coarse point
    int need = 0;      // overlap required, in blocks
};

Plan plan(const SyncTrack& ref, const SyncTrack& track) {
    Plan p;
    p.compared = static_cast<int>(std::min<std::size_t>(ref.size(), MAX_COMPARED));
    p.factor = std::clamp((p.compared + COARSE_POINTS - 1) / COARSE_POINTS, 1, MAX_FACTOR);
    p.need = std::max(MIN_OVERLAP, std::min(p.compared, static_cast<int>(track.size())) / 2);
    return p;
}

// Amplitudes by table at 0.01 dB steps (0.06 % apart): std::exp on every
// compared block of every track took more time than the comparisons.
constexpr float TABLE_TOP_DB = 20.0f;
constexpr float TABLE_STEPS_PER_DB = 100.0f;

const std::vector<float>& amplitude_table() {
    static const std::vector<float> table = [] {
        const auto steps = static_cast<std::size_t>((TABLE_TOP_DB - SILENT_DB) * TABLE_STEPS_PER_DB);
        std::vector<float> t(steps + 1);
        for (std::size_t i = 0; i <= steps; ++i)
            t[i] = static_cast<float>(std::pow(10.0, (SILENT_DB + static_cast<double>(i) / TABLE_STEPS_PER_DB) / 20.0));
        return t;
    }();
    return table;
}

int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int ceil_div(int a, int b) { return -floor_div(-a, b); }

// The coarse search: lags in coarse points, whose multiples of the factor
// cover [lo, hi]. Also how far the best stands above the best point more
// than a second away from it.
struct Coarse {
    Peak peak;
    double lead = 0.0;
};

std::optional<Coarse> coarse_peak(const SyncTrack& ref, const SyncTrack& track, const Plan& p, int lo, int hi,
                                  int centre) {
    const int f = p.factor;
    const int clo = floor_div(lo, f), chi = ceil_div(hi, f);
    const std::vector<Peak> peaks =
        Pairing(ref.levels(f), p.compared / f, track.levels(f), chi).scan(clo, chi, std::max(2, p.need / f));
    const std::optional<Peak> best = best_of(peaks, floor_div(centre + f / 2, f));
    if (!best) return std::nullopt;
    return Coarse{*best, best->corr - rival_of(peaks, best->lag, ceil_div(LOBE, f))};
}

// A bed under one version (rain, a room, a drone) fills every pause of its
// level envelope, and its swells move the envelope where the other version
// has none. What such a bed leaves alone is the voice above it, so each
// block keeps only its power above the track's own floor nearby: a low
// percentile of the blocks within a couple of seconds, which a pause
// reaches and a phrase seldom fills. Beds and voice add as powers, hence
// the subtraction in power. On a synthesised voice of -21 LUFS under rain
// in gusts, 3-9 dB below it, the pair correlates at 0.82-0.97 in step
// (0.74-0.96 on the plain amplitudes), and another text at 0.19 (0.25);
// half a block off, where neither envelope has the other's blocks, 0.72
// (0.74).
constexpr int FLOOR_SPAN = 40;     // blocks the floor is taken over: 4 s
constexpr int FLOOR_STEP = 20;     // blocks between the floors taken, eased in between
constexpr int FLOOR_PERCENT = 10;  // the floor: this percentile of the span

void above_floor(std::vector<float>& amp) {
    const int n = static_cast<int>(amp.size());
    if (n == 0) return;
    // The floors squared, one a step, each from every other block of its
    // span: enough to find the floor, at half the cost.
    std::vector<float> floors;
    floors.reserve(static_cast<std::size_t>(n / FLOOR_STEP + 2));
    float span[FLOOR_SPAN / 2];
    for (int centre = 0; centre < n + FLOOR_STEP; centre += FLOOR_STEP) {
        const int from = std::max(0, centre - FLOOR_SPAN / 2), to = std::max(from + 1, std::min(n, centre + FLOOR_SPAN / 2));
        int count = 0;
        for (int i = from; i < to; i += 2) span[count++] = amp[static_cast<std::size_t>(i)];
        float* const k = span + count * FLOOR_PERCENT / 100;
        std::nth_element(span, k, span + count);
        floors.push_back(*k * *k);
    }
    for (int step = 0, i = 0; i < n; ++step) {
        const float f0 = floors[static_cast<std::size_t>(step)];
        const float slope = (floors[static_cast<std::size_t>(step) + 1] - f0) / FLOOR_STEP;
        for (int k = 0; k < FLOOR_STEP && i < n; ++k, ++i) {
            float& v = amp[static_cast<std::size_t>(i)];
            v = std::sqrt(std::max(0.0f, v * v - (f0 + slope * static_cast<float>(k))));
        }
    }
}

// The correlation of the reference with the track's levels interpolated
// `shift` blocks on, over the stretch that align compares.
std::optional<double> corr_between(const SyncTrack& ref, const SyncTrack& track, const Plan& p, double shift) {
    const int whole = static_cast<int>(std::floor(shift));
    const auto part = static_cast<float>(shift - whole);
    const std::vector<float>& t = track.levels(1);
    std::vector<float> between(std::min(t.size() - 1, static_cast<std::size_t>(p.compared + std::max(whole + 1, 0))));
    for (std::size_t i = 0; i < between.size(); ++i) between[i] = (1.0f - part) * t[i] + part * t[i + 1];
    const std::optional<Peak> q = Pairing(ref.levels(1), p.compared, between, whole + 1).at(whole, p.need);
    if (!q) return std::nullopt;
    return q->corr;
}

}  // namespace

SyncTrack::SyncTrack(const std::vector<float>& block_db) : by_factor_(MAX_FACTOR + 1) {
    // Amplitudes, not decibels: in dB the -200 dB of digital silence, or
    // the -70 dB of a quiet room, would stand as far from the voice as the
    // voice from full scale, and a gated version would differ from one with
    // room tone in every pause. As amplitudes every pause sits near zero
    // and the voice carries the correlation.
    usable_ = block_db.size() >= MIN_TRACK_BLOCKS;
    std::vector<float>& amp = by_factor_[1];
    amp.resize(std::min(block_db.size(), KEPT_BLOCKS));
    const std::vector<float>& table = amplitude_table();
    for (std::size_t i = 0; i < amp.size(); ++i) {
        const float db = block_db[i];
        // Negated so that NaN falls to silence.
        amp[i] = !(db > SILENT_DB) ? 0.0f
                                   : table[static_cast<std::size_t>((std::min(db, TABLE_TOP_DB) - SILENT_DB) * TABLE_STEPS_PER_DB + 0.5f)];
    }
    above_floor(amp);
}

const std::vector<float>& SyncTrack::levels(int factor) const {
    const auto f = static_cast<std::size_t>(std::clamp(factor, 1, MAX_FACTOR));
    std::vector<float>& out = by_factor_[f];
    const std::vector<float>& amp = by_factor_[1];
    if (f > 1 && out.empty()) {
        out.resize(amp.size() / f);
        for (std::size_t i = 0; i < out.size(); ++i) {
            float total = 0.0f;
            for (std::size_t k = 0; k < f; ++k) total += amp[i * f + k];
            out[i] = total / static_cast<float>(f);
        }
    }
    return out;
}

std::optional<Alignment> align(const SyncTrack& ref, const SyncTrack& track, int centre, int radius) {
    if (!ref.usable() || !track.usable()) return std::nullopt;
    const Plan p = plan(ref, track);
    int lo = std::max(centre - radius, -SYNC_MAX_SHIFT);
    int hi = std::min(centre + radius, SYNC_MAX_SHIFT);
    if (lo > hi) return std::nullopt;
    const int window_lo = lo, window_hi = hi;
    const std::optional<Coarse> coarse = coarse_peak(ref, track, p, lo, hi, centre);
    if (!coarse) return std::nullopt;
    int start = coarse->peak.lag;
    if (p.factor > 1) {
        // The coarse best is a whole number of points, so the best block
        // lies within half a point of it; on synthesised speech under
        // effects never further. The fine search looks a point and two
        // blocks either way.
        start = coarse->peak.lag * p.factor;
        lo = std::max(lo, start - p.factor - 2);
        hi = std::min(hi, start + p.factor + 2);
        if (lo > hi) return std::nullopt;
    }
    const Pairing fine(ref.levels(1), p.compared, track.levels(1), hi + 1);
    // One block a point: the coarse search was the fine one.
    const std::optional<Peak> peak = p.factor > 1 ? best_of(fine.scan(lo, hi, p.need), start) : coarse->peak;
    if (!peak) return std::nullopt;

    Alignment out{static_cast<double>(peak->lag), peak->corr, coarse->lead, peak->overlap, peak->corr};
    // The peak of the correlations is a cusp rather than a parabola: two
    // lines of opposite slope through the peak and its neighbours place it
    // between blocks. On synthesised speech under rain or knocks as loud as
    // it, to within 8 ms at any fraction of a block; a parabola, 16 ms.
    if (peak->lag > window_lo && peak->lag < window_hi) {
        const std::optional<Peak> before = fine.at(peak->lag - 1, p.need);
        const std::optional<Peak> after = fine.at(peak->lag + 1, p.need);
        if (before && after) {
            const double lower = std::min(before->corr, after->corr);
            if (peak->corr > lower)
                out.shift += std::clamp(0.5 * (after->corr - before->corr) / (peak->corr - lower), -0.5, 0.5);
        }
        out.refined_corr = corr_between(ref, track, p, out.shift).value_or(peak->corr);
    }
    return out;
}

std::optional<double> coarse_corr(const SyncTrack& ref, const SyncTrack& track, int centre, int radius) {
    if (!ref.usable() || !track.usable()) return std::nullopt;
    const Plan p = plan(ref, track);
    const int lo = std::max(centre - radius, -SYNC_MAX_SHIFT);
    const int hi = std::min(centre + radius, SYNC_MAX_SHIFT);
    if (lo > hi) return std::nullopt;
    const std::optional<Coarse> coarse = coarse_peak(ref, track, p, lo, hi, centre);
    if (!coarse) return std::nullopt;
    return coarse->peak.corr;
}

namespace {

// Whether an alignment lines up the same recording: strongly, or, over a
// long enough stretch, well beyond what chance lines up there.
bool same_recording(const Alignment& a) {
    return a.corr >= MATCH_CORR ||
           (a.refined_corr >= MIN_WEAK_CORR && a.refined_corr * std::sqrt(static_cast<double>(a.overlap)) >= CHANCE_TIMES);
}

}  // namespace

std::vector<SyncOutcome> compare_versions(const std::vector<const SyncTrack*>& refs,
                                          const std::vector<SyncPair>& pairs, double sync_sec) {
    std::vector<std::optional<Alignment>> own(pairs.size());
    std::vector<int> matched_shifts;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const SyncTrack* ref = pairs[i].ref < refs.size() ? refs[pairs[i].ref] : nullptr;
        if (!ref || !pairs[i].track) continue;
        own[i] = align(*ref, *pairs[i].track);
        if (own[i] && same_recording(*own[i]) && own[i]->lead >= CLEAR_LEAD)
            matched_shifts.push_back(static_cast<int>(std::lround(own[i]->shift)));
    }
    // A swapped track sits where the version's other tracks sit.
    int usual = 0;
    if (!matched_shifts.empty()) {
        auto mid = matched_shifts.begin() + static_cast<std::ptrdiff_t>(matched_shifts.size() / 2);
        std::nth_element(matched_shifts.begin(), mid, matched_shifts.end());
        usual = *mid;
    }

    std::vector<std::optional<SyncOutcome>> found(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (!own[i]) continue;
        const Alignment& a = *own[i];
        if (same_recording(a)) {
            const double offset = a.shift * SYNC_BLOCK_SEC;
            if (a.lead >= CLEAR_LEAD && std::abs(offset) > sync_sec)
                found[i] = SyncOutcome{i, SyncKind::Offset, offset, 0, std::nullopt};
            continue;
        }
        // Only the best candidate by the coarse search is measured block
        // by block, so a version of many tracks stays cheap.
        std::optional<std::size_t> best;
        double best_coarse = -2.0;
        for (std::size_t j = 0; j < refs.size(); ++j) {
            if (j == pairs[i].ref || !refs[j]) continue;
            const std::optional<double> c = coarse_corr(*refs[j], *pairs[i].track, usual, SWAP_RADIUS);
            if (c && *c > best_coarse) {
                best_coarse = *c;
                best = j;
            }
        }
        if (best) {
            const std::optional<Alignment> other = align(*refs[*best], *pairs[i].track, usual, SWAP_RADIUS);
            if (other && other->overlap >= SWAP_MIN_OVERLAP && other->corr >= MATCH_CORR &&
                other->corr - a.corr >= SWAP_MARGIN) {
                found[i] = SyncOutcome{i, SyncKind::Swapped, 0.0, *best, std::nullopt};
                continue;
            }
        }
        if (a.corr < DIFFERENT_CORR) found[i] = SyncOutcome{i, SyncKind::Different, 0.0, 0, std::nullopt};
    }

    // Two tracks exchanged between versions make one outcome, at the first.
    std::vector<SyncOutcome> out;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!found[i]) continue;
        SyncOutcome o = *found[i];
        if (o.kind == SyncKind::Swapped) {
            for (std::size_t k = i + 1; k < found.size(); ++k) {
                if (found[k] && found[k]->kind == SyncKind::Swapped && pairs[k].ref == o.matches &&
                    found[k]->matches == pairs[i].ref) {
                    o.mutual = k;
                    found[k].reset();
                    break;
                }
            }
        }
        out.push_back(o);
    }
    return out;
}

namespace detail {

std::optional<Alignment> align_exhaustive(const SyncTrack& ref, const SyncTrack& track, int lo, int hi) {
    if (!ref.usable() || !track.usable()) return std::nullopt;
    const Plan p = plan(ref, track);
    const std::vector<Peak> peaks = Pairing(ref.levels(1), p.compared, track.levels(1), hi).scan(lo, hi, p.need);
    const std::optional<Peak> peak = best_of(peaks, 0);
    if (!peak) return std::nullopt;
    return Alignment{static_cast<double>(peak->lag), peak->corr, peak->corr - rival_of(peaks, peak->lag, LOBE),
                     peak->overlap, peak->corr};
}

}  // namespace detail

}  // namespace sonaro::checks
