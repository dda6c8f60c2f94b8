#include "analysis/floor_meter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <queue>

namespace sonaro::analyze {

namespace {

constexpr double HIST_LO_DB = -120.0;
constexpr double HIST_STEP_DB = 0.5;
constexpr int HIST_BINS = 260;  // up to +10 dB
// Blocks within this many bins of the running estimate are worth keeping:
// the estimate wanders while the track is young.
constexpr int NEAR_BINS = 6;
constexpr std::size_t MOST_KEPT = 48;
constexpr std::size_t FEWEST_KEPT = 8;
constexpr std::size_t KEPT_FLOATS = std::size_t{1} << 20;  // 4 MB, whatever the rate and channels
// At the end: the blocks within this of the floor, nearest first.
constexpr double TAKEN_DB = 1.5;
constexpr std::size_t MOST_TAKEN = 8;
constexpr std::size_t FEWEST_TAKEN = 4;
constexpr int MAX_FFT = 1 << 14;


// A line: the three bins at a peak over three times its reference by
// 12 dB on the summed spectrum, and by 10 dB over the block's part of it in
// at least half of the blocks on their own. Its reference is the lower quartile of the bins 4 to 9 away
// on either side, the higher side's: a tone's Hann lobe has fallen 40 dB
// there, the quartile passes over the other partials of a chord, and a slope
// of noise (room tone falls steeply from its lowest bins) never stands above
// its higher side. Lines start at bin 4 (some 40 Hz), above the rumble a
// pause can hold below that.
constexpr int LINE_FIRST_BIN = 4;
constexpr int PEAK_REACH = 2;  // a peak is the highest bin this far either way
constexpr int LINE_REACH = 3;  // the lobe taken with a line, bins either side
constexpr int REF_NEAR = 4, REF_FAR = 9;
constexpr double LINE_RATIO = 15.85;   // 12 dB
constexpr double STEADY_RATIO = 10.0;  // 10 dB

int bin_of(double power) {
    const double db = 10.0 * std::log10(power);
    return std::clamp(static_cast<int>(std::floor((db - HIST_LO_DB) / HIST_STEP_DB)), 0, HIST_BINS - 1);
}

// A fixed scramble of a count: the choice among near blocks must not depend
// on anything but the stream.
std::uint64_t scramble(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The power spectrum (bins 0 to n/2) of `x`, n real values, n a power of
// two of at least 4: one complex transform of half the size over the even
// and odd values, untangled.
class Spectrum {
public:
    explicit Spectrum(std::size_t n) : n_(n), half_(n / 2), z_(half_), turn_(half_ / 2), untangle_(half_) {
        for (std::size_t k = 0; k < half_ / 2; ++k)
            turn_[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(half_));
        for (std::size_t k = 0; k < half_; ++k)
            untangle_[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n_));
    }

    void power(const std::vector<double>& x, std::vector<double>& out) {
        for (std::size_t i = 0; i < half_; ++i) z_[i] = {x[2 * i], x[2 * i + 1]};
        transform();
        out.assign(half_ + 1, 0.0);
        for (std::size_t k = 0; k <= half_; ++k) {
            const std::complex<double> a = z_[k % half_], b = std::conj(z_[(half_ - k) % half_]);
            const std::complex<double> even = 0.5 * (a + b), odd = std::complex<double>(0.0, -0.5) * (a - b);
            out[k] = std::norm(even + (k < half_ ? untangle_[k] : std::complex<double>(-1.0, 0.0)) * odd);
        }
    }

private:
    void transform() {
        const std::size_t n = half_;
        for (std::size_t i = 1, j = 0; i < n; ++i) {
            std::size_t bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(z_[i], z_[j]);
        }
        for (std::size_t len = 2; len <= n; len <<= 1) {
            const std::size_t stride = n / len;
            for (std::size_t i = 0; i < n; i += len)
                for (std::size_t k = 0; k < len / 2; ++k) {
                    const std::complex<double> u = z_[i + k], v = z_[i + k + len / 2] * turn_[k * stride];
                    z_[i + k] = u + v;
                    z_[i + k + len / 2] = u - v;
                }
        }
    }

    std::size_t n_, half_;
    std::vector<std::complex<double>> z_;
    std::vector<std::complex<double>> turn_;
    std::vector<std::complex<double>> untangle_;
};

double lower_quartile(std::vector<double>& v) {
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 4);
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

// The reference of a peak at `k` in `p`: see LINE_RATIO.
double reference(const std::vector<double>& p, int k, std::vector<double>& scratch) {
    const int top = static_cast<int>(p.size()) - 1;
    double ref = 0.0;
    for (int side : {-1, 1}) {
        scratch.clear();
        for (int d = REF_NEAR; d <= REF_FAR; ++d) {
            const int j = k + side * d;
            if (j >= 1 && j <= top) scratch.push_back(p[static_cast<std::size_t>(j)]);
        }
        if (!scratch.empty()) ref = std::max(ref, lower_quartile(scratch));
    }
    return ref;
}

double three_bins(const std::vector<double>& p, int k) {
    const auto i = static_cast<std::size_t>(k);
    return p[i - 1] + p[i] + p[i + 1];
}

bool is_peak(const std::vector<double>& p, int k) {
    const int bins = static_cast<int>(p.size());
    for (int j = std::max(1, k - PEAK_REACH); j <= std::min(bins - 1, k + PEAK_REACH); ++j)
        if (p[static_cast<std::size_t>(j)] > p[static_cast<std::size_t>(k)]) return false;
    return true;
}

// The reference of a found line at `k`: as `reference`, from the bins of
// the sum that lie outside every line's lobe, the nearest six beyond
// REF_NEAR on either side (a low chord leaves none close by).
double clean_reference(const std::vector<double>& sum, const std::vector<char>& in_lobe, int k,
                       std::vector<double>& scratch) {
    const int top = static_cast<int>(sum.size()) - 1;
    double ref = 0.0;
    for (int side : {-1, 1}) {
        scratch.clear();
        for (int d = REF_NEAR; scratch.size() < static_cast<std::size_t>(REF_FAR - REF_NEAR + 1) && d <= 8 * REF_FAR; ++d) {
            const int j = k + side * d;
            if (j < 1 || j > top) break;
            if (!in_lobe[static_cast<std::size_t>(j)]) scratch.push_back(sum[static_cast<std::size_t>(j)]);
        }
        if (!scratch.empty()) ref = std::max(ref, lower_quartile(scratch));
    }
    return ref;
}

// The share of the power of `sum` (the blocks' spectra `each` added up)
// that lies outside steady lines. Lines are taken strongest first and each
// one's lobe is lowered to its reference before the next is judged, so the
// close partials of a low chord, whose lobes run into each other at this
// resolution, come out one after the other; a bin that a lowered lobe
// uncovers as a peak joins the queue. What the lines held is then taken
// against references clear of every lobe.
double broadband_share(const std::vector<double>& sum, const std::vector<std::vector<double>>& each) {
    const int bins = static_cast<int>(sum.size());
    double total = 0.0;
    for (double v : sum) total += v;
    if (!(total > 0.0)) return 1.0;
    std::vector<double> rest = sum;
    std::vector<char> judged(sum.size(), 0);
    std::vector<double> scratch;
    std::vector<int> lines;
    std::priority_queue<std::pair<double, int>> queue;
    const auto offer = [&](int j) {
        if (j >= LINE_FIRST_BIN && j + REF_NEAR < bins && !judged[static_cast<std::size_t>(j)] && is_peak(rest, j))
            queue.emplace(rest[static_cast<std::size_t>(j)], j);
    };
    for (int j = LINE_FIRST_BIN; j + REF_NEAR < bins; ++j) offer(j);
    const double each_share = 1.0 / static_cast<double>(each.size());
    while (!queue.empty()) {
        const int k = queue.top().second;
        queue.pop();
        const auto i = static_cast<std::size_t>(k);
        if (judged[i] || !is_peak(rest, k)) continue;
        judged[i] = 1;
        const double ref = reference(rest, k, scratch);
        if (!(three_bins(rest, k) >= 3.0 * ref * LINE_RATIO)) continue;
        // Each block against its share of the reference: the blocks lie
        // within a couple of dB of each other.
        std::size_t steady = 0;
        for (const auto& p : each) steady += three_bins(p, k) >= 3.0 * ref * each_share * STEADY_RATIO ? 1 : 0;
        if (2 * steady < each.size()) continue;
        lines.push_back(k);
        for (int j = std::max(0, k - LINE_REACH); j <= std::min(bins - 1, k + LINE_REACH); ++j)
            rest[static_cast<std::size_t>(j)] = std::min(rest[static_cast<std::size_t>(j)], ref);
        for (int d = LINE_REACH + 1; d <= LINE_REACH + PEAK_REACH; ++d) {
            offer(k - d);
            offer(k + d);
        }
    }
    if (lines.empty()) return 1.0;

    std::vector<char> in_lobe(sum.size(), 0);
    for (int k : lines)
        for (int j = std::max(0, k - LINE_REACH); j <= std::min(bins - 1, k + LINE_REACH); ++j)
            in_lobe[static_cast<std::size_t>(j)] = 1;
    // Where lobes overlap, the higher reference holds: less is taken away.
    std::vector<double> floor_at(sum.size(), 0.0);
    for (int k : lines) {
        const double ref = clean_reference(sum, in_lobe, k, scratch);
        for (int j = std::max(0, k - LINE_REACH); j <= std::min(bins - 1, k + LINE_REACH); ++j)
            floor_at[static_cast<std::size_t>(j)] = std::max(floor_at[static_cast<std::size_t>(j)], ref);
    }
    double removed = 0.0;
    for (std::size_t j = 0; j < sum.size(); ++j)
        if (in_lobe[j]) removed += std::max(0.0, sum[j] - floor_at[j]);
    return std::clamp((total - removed) / total, 0.0, 1.0);
}

}  // namespace

FloorMeter::FloorMeter(int channels, int block_frames)
    : channels_(channels),
      block_(block_frames),
      max_kept_(std::clamp(KEPT_FLOATS / (static_cast<std::size_t>(block_frames) * static_cast<std::size_t>(channels)),
                           FEWEST_KEPT, MOST_KEPT)),
      histogram_(HIST_BINS, 0) {}

int FloorMeter::estimate_bin() const {
    const auto rank = static_cast<std::int64_t>(FLOOR_PERCENTILE * static_cast<double>(counted_ - 1));
    std::int64_t below = 0;
    for (int b = 0; b < HIST_BINS; ++b) {
        below += histogram_[static_cast<std::size_t>(b)];
        if (below > rank) return b;
    }
    return HIST_BINS - 1;
}

void FloorMeter::add_block(const float* frames, double power) {
    if (!(power > SILENT_BLOCK_POWER)) return;
    const int bin = bin_of(power);
    ++histogram_[static_cast<std::size_t>(bin)];
    ++counted_;
    const int estimate = estimate_bin();
    const int distance = std::abs(bin - estimate);
    if (distance > NEAR_BINS) return;
    ++seen_near_;

    std::size_t slot = kept_.size();
    if (kept_.size() >= max_kept_) {
        // The farthest from where the floor now seems to lie goes first;
        // among blocks as near as this one, an even choice over the stream.
        std::size_t far = 0;
        for (std::size_t i = 1; i < kept_.size(); ++i)
            if (std::abs(kept_[i].bin - estimate) > std::abs(kept_[far].bin - estimate)) far = i;
        if (std::abs(kept_[far].bin - estimate) > distance) {
            slot = far;
        } else {
            const std::uint64_t pick = scramble(seen_near_) % seen_near_;
            if (pick >= kept_.size()) return;
            slot = static_cast<std::size_t>(pick);
        }
    } else {
        kept_.emplace_back();
    }
    Kept& k = kept_[slot];
    k.bin = bin;
    k.power = power;
    const std::size_t n = static_cast<std::size_t>(block_) * static_cast<std::size_t>(channels_);
    k.frames.assign(frames, frames + n);
}

std::optional<double> FloorMeter::finish(const std::vector<double>& block_power) {
    std::vector<double> real;
    real.reserve(block_power.size());
    for (double p : block_power)
        if (p > SILENT_BLOCK_POWER) real.push_back(p);
    if (real.size() < 2 || kept_.size() < FEWEST_TAKEN) return std::nullopt;
    const auto rank = static_cast<std::size_t>(FLOOR_PERCENTILE * static_cast<double>(real.size() - 1));
    std::nth_element(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(rank), real.end());
    const double floor_db = 10.0 * std::log10(real[rank]);

    std::vector<std::pair<double, std::size_t>> near;
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        const double d = std::abs(10.0 * std::log10(kept_[i].power) - floor_db);
        if (d <= TAKEN_DB) near.emplace_back(d, i);
    }
    if (near.size() < FEWEST_TAKEN) return std::nullopt;
    std::sort(near.begin(), near.end());
    if (near.size() > MOST_TAKEN) near.resize(MOST_TAKEN);

    int n = 1;
    while (n * 2 <= block_ && n * 2 <= MAX_FFT) n *= 2;
    const auto un = static_cast<std::size_t>(n);
    const std::size_t first = (static_cast<std::size_t>(block_) - un) / 2;
    std::vector<double> hann(un);
    for (std::size_t i = 0; i < un; ++i)
        hann[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(un));
    double hann_sum = 0.0;
    for (double h : hann) hann_sum += h;

    const auto ch = static_cast<std::size_t>(channels_);
    double best_broadband = 0.0, best_power = 0.0;
    Spectrum spectrum(un);
    std::vector<double> x(un), p;
    for (std::size_t c = 0; c < ch; ++c) {
        std::vector<double> mean(un / 2 + 1, 0.0);
        std::vector<std::vector<double>> each;
        double ac = 0.0, power = 0.0;
        for (const auto& [d, i] : near) {
            const std::vector<float>& f = kept_[i].frames;
            double sum = 0.0, sq = 0.0;
            for (std::size_t t = 0; t < static_cast<std::size_t>(block_); ++t) {
                const double v = f[t * ch + c];
                sum += v;
                sq += v * v;
            }
            const double len = static_cast<double>(block_);
            power += sq / len;
            ac += std::max(0.0, sq / len - (sum / len) * (sum / len));
            // The offset under the window's own weights: what is left of
            // it then has nothing in bin 0 and leaks nowhere.
            double wsum = 0.0;
            for (std::size_t t = 0; t < un; ++t) wsum += hann[t] * f[(first + t) * ch + c];
            const double offset = wsum / hann_sum;
            for (std::size_t t = 0; t < un; ++t) x[t] = (f[(first + t) * ch + c] - offset) * hann[t];
            spectrum.power(x, p);
            for (std::size_t k = 0; k < p.size(); ++k) mean[k] += p[k];
            each.push_back(p);
        }
        best_broadband = std::max(best_broadband, ac * broadband_share(mean, each));
        best_power = std::max(best_power, power);
    }
    if (!(best_power > 0.0)) return std::nullopt;
    return std::clamp(best_broadband / best_power, 0.0, 1.0);
}

}  // namespace sonaro::analyze
