#pragma once
// The measurement's fixed quantities, shared by the decoding pass, the run
// tracker and the checks that read their results.

namespace sonaro::analyze {

constexpr double BLOCK_SEC = 0.1;
constexpr int CHUNK_BLOCKS = 50;
constexpr double EDGE_SEC = 0.01;
// An edge step counts when it is this many times the RMS of the sample-to-
// sample differences in the edge window beside it. A voice cut mid-word
// stops at some 5 to 50 times that slope; white noise reaches 4 once in
// tens of thousands of cuts, a fade never.
constexpr double EDGE_STEP_RATIO = 4.0;
constexpr double FULL_SCALE = 0.9999;
constexpr int MAX_CLIP_RUNS = 5000;
// The most measured at a time: small enough to stay in the cache, large
// enough that the meters' per-call work (the true-peak filter's odd columns)
// is spread thin.
constexpr long long PART_BYTES = 256 * 1024;
constexpr double SILENT_LUFS = -69.9;

}  // namespace sonaro::analyze
