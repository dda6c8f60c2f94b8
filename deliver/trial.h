#pragma once
// The trial version of a work: per-track MP3 excerpts with fades and an
// optional watermark, and optionally a digest of all excerpts joined by
// crossfades. Each excerpt is brought to one loudness, so that the shop page
// does not jump from a whisper to a shout, and carries the work's album,
// artist and cover. The sources are only read.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/analyze_track.h"
#include "base/cancel.h"
#include "media/ffmpeg.h"
#include "model/work.h"
#include "files/output_file.h"
#include "encode.h"
#include "settings/limits.h"
#include "settings/settings.h"

namespace sonaro::trial {

// Length in seconds of each crossfade of the digest.
inline constexpr double CROSSFADE = 1.0;
// The generated beep watermark; {rate} stands for the output sample rate.
extern const QString BEEP;
using deliver::TP_CEILING;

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

// The loudness a written excerpt (or the digest) reached, as measured on
// the file.
struct Reached {
    QString subject;  // the source's rel, or DIGEST_SUBJECT
    analyze::Level level;
    double limited_db = 0.0;  // what a limiter took off its loudest peak
};

struct Result {
    QStringList made;  // paths of the outputs written, in order
    std::vector<Failure> failures;
    files::WriteTally tally;  // earlier outputs replaced, or kept after a failure
    // With the loudness brought to a target: every file made, in order.
    std::vector<Reached> reached;
};

using Progress = std::function<void(double ratio, const QString& text)>;

// What the trial files carry besides their titles, and how the titles are
// made; empty fields are left out.
struct Tags {
    QString album;
    QString artist;
    QString cover;  // path of a JPEG or PNG image
    bool keep_number = false;  // titles keep a leading track number, as the export's

    friend bool operator==(const Tags&, const Tags&) = default;
};

// The export's tags, as its dialog proposes them: the album, or the work's
// name when none is stored; the artist; the cover it would find when it
// embeds one; its choice about track numbers in titles. Reads no file.
Tags tags_of(const Work& work, const ExportSettings& export_cfg);

// Seconds of silence at the start of a track as the silence rule reports
// it with `t`; 0 when it reports none, or the track is silent throughout.
double head_silence(const AudioFile& src, const Thresholds& t);

// `head_sec` seconds from the start of the track, or from the end of its
// reported head silence when `skip_silence` is set; the end stays within
// the track.
Segment head_segment(const AudioFile& src, double head_sec, bool skip_silence, const Thresholds& t);

// head_sec seconds, but at most half of the track from where the excerpt
// starts, or the whole track ("whole"), from the start or after the head
// silence as cfg.skip_head_silence says.
Segment default_segment(const AudioFile& src, const TrialSettings& cfg, const Thresholds& t);

// The gain (dB, to hundredths) that brings a stretch measured at `level` to
// `target` LUFS, lowered as far as its true peak needs to stay at or below
// TP_CEILING; 0 for a silent stretch. The target is held to the range the
// choices allow.
double align_gain(const analyze::Level& level, double target);
// The limiter mode's gain: the whole way to `target` (held to the choices'
// range), peaks left to the limiter; 0 for a silent stretch.
double limiter_gain(const analyze::Level& level, double target);

// A mark at the shortest interval the choices allow for a whole day: only
// an interval that slipped past that limit meets this cap, which keeps the
// list, and the tool's mix, bounded.
inline constexpr auto MAX_WATERMARKS = static_cast<std::size_t>(24 * 3600 / settings::WATERMARK_EVERY_SEC.min);

// Watermark start times from the excerpt's start: none for an interval of 0
// or less or an excerpt of 2 s or less; one in the middle when the excerpt
// is no longer than the interval; else every interval while the time stays
// more than a second before the end, at most MAX_WATERMARKS of them.
std::vector<double> watermark_times(double length, double every);

// The ffmpeg argument list of one excerpt (without the program), with a
// gain before the fades (0: none) and the tags; with `limit_db`, a
// true-peak limiter at that limit (dBFS) at the end (deliver/loudness.h).
QStringList track_command(const Segment& seg, const TrialSettings& cfg, const QString& out, double gain_db = 0.0,
                          const Tags& tags = {}, std::optional<double> limit_db = std::nullopt);

// The ffmpeg argument list of the digest over `segs` (at least one), each
// segment with its own gain (`gains` empty: none).
QStringList digest_command(const std::vector<Segment>& segs, const TrialSettings& cfg, const QString& out,
                           const QString& title, const std::vector<double>& gains = {}, const Tags& tags = {},
                           std::optional<double> limit_db = std::nullopt);

// The stretch of an excerpt that the digest takes: its first `part_sec`
// seconds, or all of it when it is shorter or `part_sec` is 0 or less.
Segment digest_part(const Segment& seg, double part_sec);

// One output path per segment, in order: "{name}_体験版.mp3" in `out_dir`,
// names made unique regardless of letter case. Paths are absolute, since
// they are handed to the tool.
QStringList out_paths(const std::vector<Segment>& segs, const QString& out_dir);

// "{safe work name}_試聴ダイジェスト.mp3" in `out_dir`, absolute.
QString digest_path(const QString& out_dir, const QString& work_name);

// Makes the excerpts (as prepare_trial planned them) and, when asked, the
// digest. The digest takes the digest_part of each segment, only
// those longer than two crossfades, at the gain of the whole excerpt. With
// align_loudness each segment's stretch of its source is measured first
// and gets its align_gain, and a written file that peaks
// above TP_CEILING is encoded again quieter (deliver/peak_guard.h); in the
// album mode the excerpts of a version folder share one gain; in the
// limiter mode each excerpt and the digest get the whole gain and a
// limiter, and are measured and corrected once written
// (deliver/loudness.h); with
// `cfg.tags` the files carry `tags`. Each output goes through the one
// writer (files/output_file.h): a failed one (a source that cannot be
// measured too) is recorded, leaves an earlier file of its name as it was,
// and the run goes on. Throws Cancelled (finished outputs kept, the current
// target untouched, a folder made for the run and left empty removed),
// FFmpegMissing and ValidationError (an output would replace its own
// source, or the cover is no usable image; nothing written). An output
// folder that cannot be made fails every output. Only the outputs in
// `replaceable` may take the place of a file at their target (see
// files::Replaceable); a file found at any other is kept and that output
// fails.
Result run(const std::vector<Segment>& segments, const TrialSettings& cfg, const QString& out_dir,
           const QString& work_name, const Tags& tags = {}, const CancelEvent* cancel = nullptr,
           const Progress& progress = {}, const files::Replaceable& replaceable = {});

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

// Encoder and tag arguments: MP3 at mp3_kbps, the title and the tags that
// are not empty, and nothing that names the encoder.
QStringList encode_args(const TrialSettings& cfg, const QString& title, const Tags& tags = {});

// 44100 and 48000 stay; every other rate becomes 48000.
int rate(const AudioFile& src);

// Three decimals, independent of the locale.
QString fixed3(double value);

}  // namespace detail
}  // namespace sonaro::trial
