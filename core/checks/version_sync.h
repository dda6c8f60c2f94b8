#pragma once
// Whether the versions of a track run in step: their 100 ms levels lined up
// by normalised cross-correlation, and what the version rule concludes from
// the match (an offset, tracks swapped between versions, other content).

#include <cstddef>
#include <optional>
#include <vector>

namespace sonaro::checks {

inline constexpr double SYNC_BLOCK_SEC = 0.1;  // one level block
inline constexpr int SYNC_MAX_SHIFT = 100;     // blocks searched either way: 10 s

// A track's block levels as the comparison reads them: amplitudes of the
// first few minutes (the stretch that is compared) above the track's own
// floor nearby, so that a bed under one version does not count, and their
// means over several blocks for the coarse search, made on first use.
class SyncTrack {
public:
    explicit SyncTrack(const std::vector<float>& block_db);

    // At least 3 s long. Whether it varies enough is for the comparison.
    bool usable() const { return usable_; }
    std::size_t size() const { return by_factor_[1].size(); }
    // The amplitudes averaged over `factor` consecutive blocks (1: as they
    // are); whole groups only.
    const std::vector<float>& levels(int factor) const;

private:
    mutable std::vector<std::vector<float>> by_factor_;  // index 1 made at once, the others on first use
    bool usable_ = false;
};

struct Alignment {
    double shift = 0.0;  // blocks; above 0: the track starts later than the reference
    double corr = 0.0;   // normalised cross-correlation at that shift
    // How far the coarse search's best stands above its best more than a
    // second away (the correlation plus 1 when there is none).
    double lead = 0.0;
    std::size_t overlap = 0;  // blocks the correlation was taken over
    // The correlation at the refined shift, the track's levels interpolated
    // between blocks there: what a shift of half a block really matches.
    double refined_corr = 0.0;
};

// The best alignment of `track` against `ref` with the shift within
// `radius` blocks of `centre`; absent when no shift leaves enough overlap
// or a track is silent or steady there. The search is coarse first and
// then block by block near the coarse best; the shift is refined between
// blocks from the correlations on either side.
std::optional<Alignment> align(const SyncTrack& ref, const SyncTrack& track, int centre = 0,
                               int radius = SYNC_MAX_SHIFT);

// The correlation of `track` with `ref` at the best shift of the coarse
// search alone: cheap enough to rank every candidate of a swap.
std::optional<double> coarse_corr(const SyncTrack& ref, const SyncTrack& track, int centre, int radius);

// One track of a version and the index of the reference version's track
// with the same key.
struct SyncPair {
    std::size_t ref = 0;
    const SyncTrack* track = nullptr;
};

enum class SyncKind { Offset, Swapped, Different };

struct SyncOutcome {
    std::size_t pair = 0;  // index into the pairs
    SyncKind kind = SyncKind::Offset;
    double offset_sec = 0.0;  // Offset: above 0 the pair's track starts later
    std::size_t matches = 0;  // Swapped: the reference track it matches instead
    // Swapped: the pair whose track matches this pair's reference track,
    // when the two were exchanged; that pair gets no outcome of its own.
    std::optional<std::size_t> mutual;
};

// Compares one version's tracks with the reference version's. `refs` are
// all the reference version's tracks (null where one cannot be compared);
// every pair's `ref` indexes them. Outcomes come in the order of the pairs.
std::vector<SyncOutcome> compare_versions(const std::vector<const SyncTrack*>& refs,
                                          const std::vector<SyncPair>& pairs, double sync_sec);

namespace detail {

// Every shift in [lo, hi] block by block over the same stretch that align
// compares, without the coarse step or the refinement; the tests hold the
// fast search to it.
std::optional<Alignment> align_exhaustive(const SyncTrack& ref, const SyncTrack& track, int lo, int hi);

}  // namespace detail

}  // namespace sonaro::checks
