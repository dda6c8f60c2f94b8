#pragma once
// Sales files: every usable track of the chosen version folders written once
// per chosen format by its own ffmpeg run, with an optional loudness gain
// held under a true-peak ceiling, resampling, our own tags and the cover.
// Planning never touches the disk; running writes only below the output
// folder, several ffmpeg runs at a time.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/analyze_track.h"
#include "base/cancel.h"
#include "model/work.h"
#include "settings/settings.h"
#include "encode.h"
#include "files/output_file.h"
#include "sources.h"

// `export` is a keyword, so the module is called after what it makes.
namespace sonaro::sales {

// Format id (also the output file's extension) and the label of its check
// box, in the order of the dialog's rows.
extern const std::vector<std::pair<QString, QString>> FORMAT_LABELS;
using deliver::IMAGE_EXTS;
using deliver::TP_CEILING;

// What an export changes in a track besides its level and format, decided
// from the track's stored measurements. Counts are samples at the source's
// rate, on the decoded stream.
struct Fixes {
    std::int64_t frames = 0;    // the source's length
    std::int64_t cut_head = 0;  // dropped at the start
    std::int64_t cut_tail = 0;  // dropped at the end
    bool dc = false;            // the DC offset filtered away
    std::int64_t fade_in = 0;   // length of the fade-in; 0: none
    std::int64_t fade_out = 0;  // length of the fade-out; 0: none
    int hum = 0;                // mains frequency notched out with its harmonics; 0: none
    double hum_offset = 0.0;    // how far the track's mains lay from `hum`, in Hz, as measured

    bool any() const { return cut_head || cut_tail || dc || fade_in || fade_out || hum; }
    friend bool operator==(const Fixes&, const Fixes&) = default;
};

// One output file.
struct Job {
    AudioFile src;
    QString fmt;    // "wav", "flac", "mp3" or "m4a"
    QString out;    // absolute path of the output file
    double gain_db = 0.0;  // already rounded to 0.01 dB; 0 means no gain stage
    bool capped = false;   // the loudness gain was lowered to keep TP_CEILING
    int track_no = 0;
    int track_total = 0;  // usable tracks of the source folder
    Fixes fixes;          // none unless a fix option is on and the track needs it
    // Whether the output may replace a file at `out`: set by the preparation
    // for the outputs that existed when the user was asked. Any other file
    // found at `out` is kept, and the job fails.
    bool replace = false;
    // The limiter mode: the limit (dBFS) of the limiter stage after the
    // gain, and the loudness the written file is brought to; absent in the
    // other modes.
    std::optional<double> limit_db = std::nullopt;
    std::optional<double> aim_lufs = std::nullopt;
};

// The jobs for the source folders (rel paths, in the order given), formats
// in the order of cfg.formats; the output paths are made absolute against
// the current folder. A fix that cfg switches on applies to a track exactly
// when `thresholds` raise its finding. The gain follows cfg.loudness (see
// deliver/loudness.h): per track, per version folder, or the whole way to
// the target with a limiter. Throws ValidationError when two jobs
// would write the same file (letter case does not count) or a format id is
// unknown.
std::vector<Job> plan(const Work& work, const QStringList& sources, const ExportSettings& cfg, const QString& out_root,
                      const Thresholds& thresholds = {});

// The fixes for one track with the given export gain (dB); cfg says which
// are switched on.
Fixes fixes_for(const TrackStats& stats, const ExportSettings& cfg, const Thresholds& thresholds, double gain_db);

struct CodecArgs {
    int rate = 0;                        // output sample rate
    std::optional<QString> sample_fmt;  // internal sample format, WAV and FLAC only
    QStringList args;
};
// A WAV or FLAC rate or bit depth of KEEP_SOURCE keeps the source's: its
// rate (48000 when unknown), and 16 bits for a 16-bit source, else 24.
constexpr std::int64_t KEEP_SOURCE = 0;
// Throws std::invalid_argument for an unknown format id.
CodecArgs codec_args(const QString& fmt, const ExportSettings& cfg, int src_rate, int src_bits = 0);

// The container a format is written in, named to the tool: the output is
// named by a descriptor, not by its extension.
QString muxer_of(const QString& fmt);

// Whether any output of these settings carries the cover (WAV files do not).
bool embeds_cover(const ExportSettings& cfg);

// The ffmpeg arguments (program name not included) that write job.out.
// The outputs carry only our tags: no encoder name or version.
QStringList command(const Job& job, const ExportSettings& cfg, const QString& cover);

struct Failure {
    Job job;
    QString error;  // one line
};

// An MP3 or M4A output written quieter than planned: at the planned gain
// the encoder's overshoot took its true peak above TP_CEILING.
struct Lowered {
    Job job;         // as planned
    double gain_db;  // as written, below job.gain_db
    // As measured on the written file; above TP_CEILING only when every
    // encoding overshot.
    std::optional<double> true_peak;
};

// The loudness an output reached, as measured on the written file.
struct Reached {
    Job job;               // as planned
    double gain_db = 0.0;  // as written
    analyze::Level level;
    // How far the limiter held the loudest peak below where the gain alone
    // would have taken it; 0 without a limiter.
    double limited_db = 0.0;
};

using Progress = std::function<void(double ratio, const QString& text)>;

// Runs the jobs, `workers` at a time (0: as many as the measuring workers
// of analyze::measure_worker_count), started in job order, each ffmpeg
// writing a new temporary file beside its output that replaces the output
// only once it reads back whole (see files/output_file.h). A job that fails
// (the tool, a full disk, a target that turned into a link) is recorded with
// a one-line reason and leaves whatever stood at its output before; so does
// a job whose folder cannot be made (no rights, a read-only disk). The
// others still run. The failures come in job order, whatever order the jobs
// end in. Throws Cancelled (no job is started after it; the encoders running
// are stopped and their outputs not touched; every finished output stays;
// folders made and left empty are removed), ValidationError when the cover
// is no usable image (before anything is written) or an output
// would replace its own source or lie in the source's work folder (jobs
// before it may have been written), FFmpegMissing; it returns or throws only
// once no encoder of it runs any more.
// An MP3 or M4A output planned to peak within reach of TP_CEILING is
// measured once written and, while it peaks above the ceiling, encoded
// again quieter (see deliver/peak_guard.h); `lowered` collects those, in
// job order. One planned above the ceiling (no alignment asked for it) is
// left as it is.
// `written` hears of each job whose output is in place, in job order: as
// soon as it and every job before it have ended, and at a cancel or an
// error, of every output in place before the run throws. `tally` counts the
// outputs replaced and the earlier ones kept. `progress` names each file as
// its job starts; its ratio (the finished jobs by duration) never goes
// back. Every callback is called on the calling thread, never two at once.
// A limited job is measured and corrected as deliver/loudness.h says. With
// cfg.normalize every output is measured once written; `reached` collects
// the figures, in job order.
std::vector<Failure> run(const std::vector<Job>& jobs, const ExportSettings& cfg, const QString& cover,
                         const CancelEvent* cancel = nullptr, const Progress& progress = {},
                         const std::function<void(const Job&)>& written = {}, files::WriteTally* tally = nullptr,
                         std::vector<Lowered>* lowered = nullptr, int workers = 0,
                         std::vector<Reached>* reached = nullptr);

namespace detail {
// The filters that take mains hum at `freq` Hz and its harmonics out of a
// track of `frames` samples at `rate`, counted from its first sample.
// `offset` (Hz) tunes the notches to the mains as measured.
QString hum_filter(int freq, int rate, std::int64_t frames, double offset = 0.0);
// The shortest decimal that reads back as `gain`, with at least one digit
// after the point: 3.5, -2.25, 10.0.
QString gain_text(double gain);
// Length in seconds of a cubic fade that keeps the first (last) 10 ms of a
// track peaking at `peak_db` (after the gain) a margin below `click_db`.
double fade_seconds(double peak_db, double click_db);
}  // namespace detail

}  // namespace sonaro::sales
