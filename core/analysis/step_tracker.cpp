#include "analysis/step_tracker.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SONARO_STEPS_SSE2 1
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define SONARO_STEPS_AVX 1
#endif

namespace sonaro::analyze {

namespace {

// One cell's four lanes into its channels (lane j holds channel j % CH),
// and the samples that reach back from the next cell, which starts at `end`.
template <int CH>
void merge_lanes(const float* m4, const float* q4, const float* end, float* before, float* out_max, float* out_sq) {
    for (int c = 0; c < CH; ++c) {
        float mc = 0.0f, qc = 0.0f;
        for (int j = c; j < 4; j += CH) {
            mc = std::max(mc, m4[j]);
            qc += q4[j];
        }
        out_max[c] = mc;
        out_sq[c] = qc;
    }
    for (int j = 0; j < 4; ++j) before[j] = end[-CH + j % CH];
}

#ifdef SONARO_STEPS_AVX
bool have_avx() {
    static const bool yes = __builtin_cpu_supports("avx");
    return yes;
}

// StepTracker::whole_cells in vectors of eight: lane j of a vector at
// offset i holds what the narrow loop's first vector (j < 4) or second
// (j ≥ 4) holds there, and its halves are merged as the narrow loop merges
// its two, so the cells come out to the same bits. `before` holds the
// four samples that reach back into the previous cell and is updated.
template <int CH>
__attribute__((target("avx"))) void wide_cells(const float* x, std::int64_t cells, float* before, float* out_max,
                                               float* out_sq) {
    constexpr int N = STEP_CELL * CH;
    const __m256 sign = _mm256_set1_ps(-0.0f);
    for (std::int64_t k = 0; k < cells; ++k, x += N, out_max += CH, out_sq += CH) {
        float back[4];
        for (int j = 0; j < 4; ++j) back[j] = j < CH ? before[j] : x[j - CH];
        const __m256 prev = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(back)), _mm_loadu_ps(x + 4 - CH), 1);
        __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x), prev);
        __m256 m = _mm256_andnot_ps(sign, d), q = _mm256_mul_ps(d, d);
        for (int i = 8; i < N; i += 8) {
            d = _mm256_sub_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(x + i - CH));
            m = _mm256_max_ps(m, _mm256_andnot_ps(sign, d));
            q = _mm256_add_ps(q, _mm256_mul_ps(d, d));
        }
        float m4[4], q4[4];
        _mm_storeu_ps(m4, _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1)));
        _mm_storeu_ps(q4, _mm_add_ps(_mm256_castps256_ps128(q), _mm256_extractf128_ps(q, 1)));
        merge_lanes<CH>(m4, q4, x + N, before, out_max, out_sq);
    }
}
#endif

}  // namespace

StepTracker::StepTracker(int channels, int sample_rate)
    : channels_(channels),
      sample_rate_(sample_rate),
      floor_(std::pow(10.0, STEP_FLOOR_DB / 20.0)),
      prev_(static_cast<std::size_t>(channels), 0.0f),
      max_(static_cast<std::size_t>(channels), 0.0f),
      sq_(static_cast<std::size_t>(channels), 0.0f) {}

// Whole cells of 1 or 2 channels, four samples at a time: with one or two
// channels interleaved, every lane of four holds the same channel each
// time, so the lanes are merged per channel only once per cell. Written
// with SSE2 where there is SSE2: left to the compiler, the lanes went
// through memory every step and cost three times as much.
template <int CH>
void StepTracker::whole_cells(const float* x, std::int64_t cells) {
    constexpr int N = STEP_CELL * CH;
    static_assert(N % 8 == 0 && 4 % CH == 0);
    const std::size_t at = cell_max_.size();
    cell_max_.resize(at + static_cast<std::size_t>(cells * CH));
    cell_sq_.resize(at + static_cast<std::size_t>(cells * CH));
    float* out_max = cell_max_.data() + at;
    float* out_sq = cell_sq_.data() + at;
    float before[4];
    for (int j = 0; j < 4; ++j) before[j] = prev_[static_cast<std::size_t>(j % CH)];
    std::int64_t narrow = cells;
#ifdef SONARO_STEPS_AVX
    if (have_avx()) {
        wide_cells<CH>(x, cells, before, out_max, out_sq);
        narrow = 0;
    }
#endif
    for (std::int64_t k = 0; k < narrow; ++k, x += N, out_max += CH, out_sq += CH) {
        // The first four samples reach back into the previous cell.
        float back[4];
        for (int j = 0; j < 4; ++j) back[j] = j < CH ? before[j] : x[j - CH];
        float m4[4], q4[4];
#ifdef SONARO_STEPS_SSE2
        const __m128 sign = _mm_set1_ps(-0.0f);
        __m128 d = _mm_sub_ps(_mm_loadu_ps(x), _mm_loadu_ps(back));
        __m128 m0 = _mm_andnot_ps(sign, d), q0 = _mm_mul_ps(d, d);
        d = _mm_sub_ps(_mm_loadu_ps(x + 4), _mm_loadu_ps(x + 4 - CH));
        __m128 m1 = _mm_andnot_ps(sign, d), q1 = _mm_mul_ps(d, d);
        for (int i = 8; i < N; i += 8) {
            d = _mm_sub_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(x + i - CH));
            m0 = _mm_max_ps(m0, _mm_andnot_ps(sign, d));
            q0 = _mm_add_ps(q0, _mm_mul_ps(d, d));
            d = _mm_sub_ps(_mm_loadu_ps(x + i + 4), _mm_loadu_ps(x + i + 4 - CH));
            m1 = _mm_max_ps(m1, _mm_andnot_ps(sign, d));
            q1 = _mm_add_ps(q1, _mm_mul_ps(d, d));
        }
        _mm_storeu_ps(m4, _mm_max_ps(m0, m1));
        _mm_storeu_ps(q4, _mm_add_ps(q0, q1));
#else
        for (int j = 0; j < 4; ++j) {
            const float d = x[j] - back[j];
            m4[j] = std::fabs(d);
            q4[j] = d * d;
        }
        for (int i = 4; i < N; i += 4)
            for (int j = 0; j < 4; ++j) {
                const float d = x[i + j] - x[i + j - CH];
                m4[j] = std::max(m4[j], std::fabs(d));
                q4[j] += d * d;
            }
#endif
        merge_lanes<CH>(m4, q4, x + N, before, out_max, out_sq);
    }
    for (int c = 0; c < CH; ++c) prev_[static_cast<std::size_t>(c)] = before[c];
    cells_ += cells;
}

// Whole cells of up to MAX_LANE_CHANNELS channels, four samples at a time.
// Lane k of the p-th vector of a run of `phases` vectors always holds
// channel (4p + k) % channels, since such a run spans a whole number of
// frames; so each phase keeps its own lanes and they are merged per channel
// once per cell. The cell is copied behind the previous frame so that every
// difference is one subtraction.
void StepTracker::whole_cells_any(const float* x, std::int64_t cells) {
    const int ch = channels_;
    const auto chs = static_cast<std::size_t>(ch);
    const int phases = std::lcm(ch, 4) / 4;
    const int n = STEP_CELL * ch;  // floats per cell, a multiple of 4 * phases
    std::vector<float>& buf = scratch_;
    buf.resize(static_cast<std::size_t>(n + ch));
    for (std::int64_t k = 0; k < cells; ++k, x += n) {
        std::copy(prev_.begin(), prev_.end(), buf.begin());
        std::copy(x, x + n, buf.begin() + ch);
        float m[4 * MAX_LANE_CHANNELS] = {};
        float q[4 * MAX_LANE_CHANNELS] = {};
#ifdef SONARO_STEPS_SSE2
        const __m128 sign = _mm_set1_ps(-0.0f);
        __m128 mv[MAX_LANE_CHANNELS], qv[MAX_LANE_CHANNELS];
        for (int p = 0; p < phases; ++p) mv[p] = qv[p] = _mm_setzero_ps();
        for (int i = 0; i < n; i += 4 * phases)
            for (int p = 0; p < phases; ++p) {
                const int at = i + 4 * p;
                const __m128 d = _mm_sub_ps(_mm_loadu_ps(buf.data() + ch + at), _mm_loadu_ps(buf.data() + at));
                mv[p] = _mm_max_ps(mv[p], _mm_andnot_ps(sign, d));
                qv[p] = _mm_add_ps(qv[p], _mm_mul_ps(d, d));
            }
        for (int p = 0; p < phases; ++p) {
            _mm_storeu_ps(m + 4 * p, mv[p]);
            _mm_storeu_ps(q + 4 * p, qv[p]);
        }
#else
        for (int i = 0; i < n; ++i) {
            const float d = buf[static_cast<std::size_t>(ch + i)] - buf[static_cast<std::size_t>(i)];
            const int lane = i % (4 * phases);
            m[lane] = std::max(m[lane], std::fabs(d));
            q[lane] += d * d;
        }
#endif
        for (std::size_t c = 0; c < chs; ++c) {
            float mc = 0.0f, qc = 0.0f;
            for (int lane = static_cast<int>(c); lane < 4 * phases; lane += ch) {
                mc = std::max(mc, m[lane]);
                qc += q[lane];
            }
            cell_max_.push_back(mc);
            cell_sq_.push_back(qc);
        }
        std::copy(x + n - ch, x + n, prev_.begin());
        ++cells_;
    }
}

void StepTracker::one_frame(const float* x) {
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels_); ++c) {
        const float d = x[c] - prev_[c];
        max_[c] = std::max(max_[c], std::fabs(d));
        sq_[c] += d * d;
        prev_[c] = x[c];
    }
    if (++fill_ == STEP_CELL) close_cell();
}

void StepTracker::close_cell() {
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels_); ++c) {
        cell_max_.push_back(max_[c]);
        cell_sq_.push_back(sq_[c]);
        max_[c] = 0.0f;
        sq_[c] = 0.0f;
    }
    last_frames_ = fill_;
    fill_ = 0;
    ++cells_;
}

void StepTracker::add(const float* samples, std::int64_t frames) {
    if (frames <= 0) return;
    const auto ch = static_cast<std::int64_t>(channels_);
    if (!started_) {
        // The jump into the first sample is the edge's business, not a step
        // inside the track.
        std::copy(samples, samples + ch, prev_.begin());
        started_ = true;
    }
    std::int64_t f = 0;
    // Up to the cell grid, frame by frame; then whole cells; then the rest.
    while (f < frames && fill_ != 0) one_frame(samples + f++ * ch);
    const std::int64_t cells = (frames - f) / STEP_CELL;
    if (cells > 0) {
        if (channels_ == 2) whole_cells<2>(samples + f * ch, cells);
        else if (channels_ == 1) whole_cells<1>(samples + f * ch, cells);
        else if (channels_ <= MAX_LANE_CHANNELS) whole_cells_any(samples + f * ch, cells);
        else
            for (std::int64_t i = 0; i < cells * STEP_CELL; ++i) one_frame(samples + (f + i) * ch);
        f += cells * STEP_CELL;
    }
    while (f < frames) one_frame(samples + f++ * ch);
    // A cell is judged once the cells on its right have come.
    judge_up_to(cells_ - REACH);
}

void StepTracker::judge_up_to(std::int64_t end) {
    const auto ch = static_cast<std::size_t>(channels_);
    // Nearly every cell fails on its own differences already: the window's
    // RMS is at least theirs spread over the whole window.
    const float span = (2 * REACH + 1) * STEP_CELL - 1;
    const auto bound = static_cast<float>(STEP_RATIO * STEP_RATIO);
    const auto floor = static_cast<float>(floor_);
    for (std::int64_t k = judged_; k < end; ++k) {
        const auto at = static_cast<std::size_t>(k - first_) * ch;
        bool maybe = false;
        for (std::size_t c = 0; c < ch; ++c) {
            const float step = cell_max_[at + c];
            const float own = cell_sq_[at + c] - step * step;
            maybe |= step >= floor && step * step * span > bound * own;
        }
        if (maybe) judge(k);
    }
    judged_ = std::max(judged_, end);
    // Keep the cells that later ones still need as neighbours.
    const std::int64_t keep_from = std::max(first_, judged_ - REACH);
    const auto drop = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(keep_from - first_) * ch);
    if (drop > 0) {
        cell_max_.erase(cell_max_.begin(), cell_max_.begin() + drop);
        cell_sq_.erase(cell_sq_.begin(), cell_sq_.begin() + drop);
        first_ = keep_from;
    }
}

void StepTracker::judge(std::int64_t cell) {
    const auto ch = static_cast<std::size_t>(channels_);
    const std::int64_t from = std::max<std::int64_t>(first_, cell - REACH);
    const std::int64_t to = std::min<std::int64_t>(cells_ - 1, cell + REACH);
    double count = 0.0;
    for (std::int64_t k = from; k <= to; ++k) count += k == cells_ - 1 ? last_frames_ : STEP_CELL;
    if (count < 2.0) return;
    const auto at = static_cast<std::size_t>(cell - first_) * ch;
    int worst = -1;
    double worst_step = 0.0;
    for (std::size_t c = 0; c < ch; ++c) {
        const double step = cell_max_[at + c];
        if (step < floor_ || step <= worst_step) continue;
        double sq = 0.0;
        for (std::int64_t k = from; k <= to; ++k) sq += cell_sq_[static_cast<std::size_t>(k - first_) * ch + c];
        const double rest = std::max(0.0, sq - step * step) / (count - 1.0);
        if (step * step > STEP_RATIO * STEP_RATIO * rest) {
            worst = static_cast<int>(c);
            worst_step = step;
        }
    }
    if (worst < 0) return;
    const double time = static_cast<double>(cell * STEP_CELL) / sample_rate_;
    const double db = 20.0 * std::log10(worst_step);
    if (!steps_.empty() && time - steps_.back().time < STEP_MERGE_SEC) {
        if (db > steps_.back().db) steps_.back() = {steps_.back().time, db, worst};
        return;
    }
    if (steps_.size() >= static_cast<std::size_t>(MAX_STEPS)) {
        truncated_ = true;
        return;
    }
    steps_.push_back({time, db, worst});
}

void StepTracker::finish() {
    if (fill_ > 0) close_cell();
    judge_up_to(cells_);
}

}  // namespace sonaro::analyze
