#pragma once
// Measuring whole works: probing, measuring and hashing on thread pools.

#include <QString>
#include <cstddef>
#include <filesystem>
#include <functional>

#include "analysis/analyze_track.h"
#include "base/cancel.h"
#include "model/work.h"

namespace sonaro::analyze {

using WorkProgress = std::function<void(double ratio, const QString& text)>;

// Who decodes: our measuring worker, which probes, decodes and measures
// file after file in one process, or a prober and a decoder started for
// each file (the older way, kept as the reference and as the fallback where
// the worker is not built). FFmpeg's meter lives in the tools' way only.
enum class Decoding { Worker, Tools };

// Both choices, as the settings and the command line make them.
struct MeasureWay {
    Meter meter = Meter::Own;
    Decoding decoding = Decoding::Worker;
};

// Probes, measures and hashes every audio file of the work in place and sets
// `analyzed`. workers 0 picks the default count for the way of decoding
// (see worker_count). The progress callback is called from pool threads.
// `meter` picks where loudness and true peak come from (see analyze_track).
void analyze_work(Work& work, int workers = 0, const CancelEvent* cancel = nullptr, const WorkProgress& progress = {},
                  Meter meter = Meter::Own, Decoding decoding = Decoding::Worker);

// Measuring threads of the tools' way for a requested count (0: half the
// logical processors, at least 1; a system that reports none counts as 2).
// Probing uses max(this, 4).
int worker_count(int requested);
// Measuring workers for a requested count (0: one per logical processor; a
// system that reports none counts as 2).
int measure_worker_count(int requested);

// One quantisation step of a lossless source, where flat tops below full
// scale can be told; 0 for a lossy source or an unknown depth. Needs the
// probe record.
double flat_step(const AudioFile& a);

namespace detail {

int worker_count(int requested, unsigned logical_processors);
int measure_worker_count(int requested, unsigned logical_processors);

// Runs step(i) for every i in [0, count) on `threads` pool threads, starting
// them in index order, and returns when all have ended. The first failure in
// index order sets `stop`, lets every other step end (steps not yet started
// still run and should see `stop`), and is then rethrown; later failures are
// dropped. While waiting, a set `outer` event is passed on to `stop`, so the
// steps need to watch `stop` only.
void run_pool(const std::function<void(std::size_t)>& step, std::size_t count, int threads, CancelEvent& stop,
               const CancelEvent* outer = nullptr);

// Whether a measured track is shorter than its header promises: the probe's
// duration exceeds the decoded one by more than max(1 s, 2 %), judged only
// for formats whose header duration is exact (not "mp3" or "aac").
bool is_truncated(double probe_sec, const QString& format_name, double measured_sec);

}  // namespace detail

// SHA-1 as 40 lower-case hex digits. Throws SystemError when the file cannot
// be read or is no regular file (a FIFO is never waited on), Cancelled when
// the event is set. `raw` is the path as the system gave it, when `path`
// is only its text.
QString sha1_of(const QString& path, const CancelEvent* cancel = nullptr, const std::filesystem::path& raw = {});

}  // namespace sonaro::analyze
