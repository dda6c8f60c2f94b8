#pragma once
// The trial version of a work: per-track MP3 excerpts with fades and an
// optional watermark, and optionally a digest of all excerpts joined by
// crossfades. Every output is one ffmpeg run; the sources are only read.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <vector>

#include "base/cancel.h"
#include "media/ffmpeg.h"
#include "model/work.h"
#include "output_file.h"
#include "settings/limits.h"
#include "settings/settings.h"

namespace sonaro::trial {

// Length in seconds of each crossfade of the digest.
inline constexpr double CROSSFADE = 1.0;
// The generated beep watermark; {rate} stands for the output sample rate.
extern const QString BEEP;

// One excerpt of a track. The source is held by value so that a run on the
// task thread never reads a record that the window thread replaces.
struct Segment {
    AudioFile src;
    double start = 0.0;  // seconds into the track
    double end = 0.0;

    double length() const { return end > start ? end - start : 0.0; }
};

struct Failure {
    QString subject;  // the source's rel path, or "ダイジェスト"
    QString error;    // one line
};

struct Result {
    QStringList made;  // paths of the outputs written, in order
    std::vector<Failure> failures;
    deliver::WriteTally tally;  // earlier outputs replaced, or kept after a failure
};

using Progress = std::function<void(double ratio, const QString& text)>;

// From 0 to the track's duration ("whole"), else to the smaller of head_sec
// and the duration.
Segment default_segment(const AudioFile& src, const TrialSettings& cfg);

// A mark at the shortest interval the choices allow for a whole day: only
// an interval that slipped past that limit meets this cap, which keeps the
// list, and the tool's mix, bounded.
inline constexpr auto MAX_WATERMARKS = static_cast<std::size_t>(24 * 3600 / settings::WATERMARK_EVERY_SEC.min);

// Watermark start times from the excerpt's start: none for an interval of 0
// or less or an excerpt of 2 s or less; one in the middle when the excerpt
// is no longer than the interval; else every interval while the time stays
// more than a second before the end, at most MAX_WATERMARKS of them.
std::vector<double> watermark_times(double length, double every);

// The ffmpeg argument list of one excerpt (without the program).
QStringList track_command(const Segment& seg, const TrialSettings& cfg, const QString& out);

// The ffmpeg argument list of the digest over `segs` (at least one).
QStringList digest_command(const std::vector<Segment>& segs, const TrialSettings& cfg, const QString& out,
                           const QString& title);

// One output path per segment, in order: "{name}_体験版.mp3" in `out_dir`,
// names made unique regardless of letter case. Paths are absolute, since
// they are handed to the tool.
QStringList out_paths(const std::vector<Segment>& segs, const QString& out_dir);

// "{safe work name}_試聴ダイジェスト.mp3" in `out_dir`, absolute.
QString digest_path(const QString& out_dir, const QString& work_name);

// Makes the excerpts and, when asked, the digest. Segments shorter than
// 1 s are skipped; the digest takes only segments longer than two
// crossfades. Each output goes through the one writer (deliver/output_file.h):
// a failed one is recorded, leaves an earlier file of its name as it was,
// and the run goes on. Throws Cancelled (finished outputs kept, the current
// target untouched, a folder made for the run and left empty removed),
// FFmpegMissing, ValidationError (an output would replace its own source;
// nothing written) and SystemError (the output folder cannot be made).
Result run(const std::vector<Segment>& segments, const TrialSettings& cfg, const QString& out_dir,
           const QString& work_name, const CancelEvent* cancel = nullptr, const Progress& progress = {});

namespace detail {

// "aformat=sample_rates={rate}:channel_layouts={mono|stereo}".
QString fmt(int rate, int channels);

// Zero, one or two afade filters for an excerpt of `length` seconds, each
// fade at most a third of the length, numbers with three decimals.
QStringList fades(double length, const TrialSettings& cfg);

struct WatermarkInput {
    QStringList args;  // the extra input arguments
    bool on = false;
};
WatermarkInput watermark_inputs(const TrialSettings& cfg, int rate);

// Appends the watermark chains to `graph` when the excerpt gets watermarks
// and gives the label of the graph's final output (`main` otherwise).
QString mix_watermark(QStringList& graph, const QString& main, int input, double length, const TrialSettings& cfg,
                      int rate, int channels);

// Encoder and tag arguments: MP3 at mp3_kbps, the title as the only tag.
QStringList encode_args(const TrialSettings& cfg, const QString& title);

// 44100 and 48000 stay; every other rate becomes 48000.
int rate(const AudioFile& src);

// Runs ffmpeg with `args`, whose last element must be `out`, into a new
// temporary file that replaces `out` once it reads back whole, about
// `expected_sec` long. Returns the one-line reason of a failure, else empty
// text; counts in `tally` what it replaced or kept. Throws Cancelled.
QString encode(const QStringList& args, const QString& out, double expected_sec, const CancelEvent* cancel,
               deliver::WriteTally& tally);

// Three decimals, independent of the locale.
QString fixed3(double value);

}  // namespace detail
}  // namespace sonaro::trial
