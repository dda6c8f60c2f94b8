#include "sales.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <system_error>

#include "analysis/analyze_track.h"
#include "analysis/analyze_work.h"
#include "analysis/constants.h"
#include "base/errors.h"
#include "base/numbers.h"
#include "checks/checks_audio.h"
#include "checks/checks_levels.h"
#include "checks/checks_versions.h"
#include "media/ffmpeg.h"
#include "names/names.h"
#include "out_dir.h"
#include "files/output_file.h"
#include "encode.h"
#include "loudness.h"
#include "tool_output.h"
#include "settings/limits.h"
#include "sources.h"

namespace sonaro::sales {

const std::vector<std::pair<QString, QString>> FORMAT_LABELS = {
    {QStringLiteral("wav"), QStringLiteral("WAV")},
    {QStringLiteral("flac"), QStringLiteral("FLAC")},
    {QStringLiteral("mp3"), QStringLiteral("MP3")},
    {QStringLiteral("m4a"), QStringLiteral("M4A（AAC）")},
};

namespace {

// A second-order high-pass far below anything audible removes a constant
// offset wherever it lies in the track, also when silence is trimmed from
// around it, which subtracting the stored whole-track mean would not. Double
// precision: at high sample rates its poles lie very close to 1.
const QString DC_FILTER = QStringLiteral("highpass=f=5:p=2:r=f64");
// Hum is notched out at the mains frequency and its 2nd to 5th harmonics,
// where the rule looks for it, by two like notches at each: for the same
// depth 0.2 Hz beside the mains frequency, a pair takes a third of the
// width that a single notch would. The harmonics lie among a voice's
// fundamental and first overtones, so their notches are narrow: at Q 500 a
// pair takes less than 0.3 dB from any third-octave band of a voice from
// 100 to 250 Hz (Q 30 took up to 3.4 dB). The price is the mains frequency's
// drift: 0.05 Hz off, a harmonic's pair would take only 6 dB, so the
// notches sit at the mains frequency the check measured (HumResult::offset_hz). The fundamental
// lies below the voice and keeps a wide pair (Q 30, 1.7 Hz at -3 dB), which
// also takes the hum's onset and any drift there.
constexpr int HUM_HARMONICS = 5;
constexpr int HUM_Q = 500;
constexpr int HUM_Q_FUNDAMENTAL = 30;
// The narrow notches take seconds to settle (0.6 s per time constant at
// 250 Hz, 1.6 s at 100 Hz), and the hum passes meanwhile: a track that
// opens with room tone, often its quietest second, would still hum there.
// So the notches first hear 12 seconds of the whole periods of the track's
// opening second over and over, and what they make of it is dropped. Cut
// at whole periods, the hum runs on across each seam; a mains 0.05 Hz off
// jumps 18 degrees there. A second is long enough that a short fade-in at
// the start spoils little of it (every seam repeats the fade, and the
// narrow notches ring from each).
constexpr double HUM_PRIME_SEC = 12.0;
constexpr double HUM_SEAM_SEC = 1.0;
// The fades are cubic: they stay low through the 10 ms windows that the
// click check measures and still end after a few tens of milliseconds.
constexpr double FADE_MIN_SEC = 0.02;
constexpr double FADE_MAX_SEC = 1.0;
// Below the click level by this much: the resampler and lossy encoders
// spread some of the louder sound after the window back into it (measured:
// up to about 3 dB on full-scale noise and a loud bass tone in AAC). A
// full-scale track gets a 50 ms fade.
constexpr double FADE_MARGIN_DB = 12.0;

bool known_format(const QString& fmt) {
    for (const auto& f : FORMAT_LABELS)
        if (f.first == fmt) return true;
    return false;
}

using deliver::stem_of;

bool lossy(const QString& fmt) { return fmt == QLatin1String("mp3") || fmt == QLatin1String("m4a"); }

using deliver::Gain;

Gain gain_for(const TrackStats& stats, const ExportSettings& cfg) {
    if (!cfg.normalize) return {};
    return deliver::target_gain(stats.lufs, stats.true_peak, cfg.target_lufs, TP_CEILING);
}

// The album mode's gain of one version folder's usable tracks.
Gain album_gain_of(const std::vector<const AudioFile*>& usable, const ExportSettings& cfg) {
    if (!cfg.normalize) return {};
    std::vector<deliver::TrackLevel> levels;
    for (const AudioFile* a : usable) levels.push_back({a->stats->lufs, a->stats->true_peak, a->duration()});
    return deliver::album_gain(levels, deliver::held_target(cfg.target_lufs), TP_CEILING);
}

QString join_path(const QString& root, const QStringList& components) {
    QString p = root;
    for (const QString& c : components) p += QLatin1Char('/') + c;
    return QDir::toNativeSeparators(QDir::cleanPath(p));
}

// The work folder a file came from: its path without the components of its
// rel path.
QString work_folder_of(const AudioFile& a) {
    QString p = QDir::cleanPath(QDir::fromNativeSeparators(a.path));
    const qsizetype levels = a.rel.count(QLatin1Char('/')) + 1;
    for (qsizetype i = 0; i < levels; ++i) p = p.section(QLatin1Char('/'), 0, -2);
    return p.isEmpty() ? QStringLiteral("/") : p;
}

}  // namespace

namespace detail {

QString hum_filter(int freq, int rate, std::int64_t frames, double offset) {
    QStringList chain;
    std::int64_t span = 0;
    std::int64_t loops = 0;
    // A few thousandths of a hertz are below what a second of sound tells.
    if (!(std::fabs(offset) >= 0.0005 && std::fabs(offset) < 0.5)) offset = 0.0;
    const double mains = freq + offset;
    if (rate > 0 && freq > 0) {
        if (offset == 0.0) {
            // Whole periods that make a whole number of samples: at 48 kHz
            // and 50 Hz one period, at 22.05 kHz and 60 Hz two.
            const std::int64_t unit = rate / std::gcd(rate, freq);
            const auto seam = std::max<std::int64_t>(1, static_cast<std::int64_t>(HUM_SEAM_SEC * rate / unit)) * unit;
            span = std::min(seam, frames / unit * unit);
        } else {
            // Off the nominal frequency, whole periods make no whole number
            // of samples; the nearest keeps the seam within half a sample.
            const double period = rate / mains;
            const auto periods = std::min(std::max<std::int64_t>(1, std::llround(HUM_SEAM_SEC * mains)),
                                          static_cast<std::int64_t>(static_cast<double>(frames) / period));
            span = periods > 0 ? std::llround(static_cast<double>(periods) * period) : 0;
        }
        if (span > 0) loops = (std::llround(HUM_PRIME_SEC * rate) + span - 1) / span;
    }
    if (loops > 0) chain << QStringLiteral("aloop=loop=%1:size=%2:start=0").arg(loops).arg(span);
    for (int k = 1; k <= HUM_HARMONICS; ++k) {
        const QString f = offset == 0.0 ? QString::number(k * freq) : QString::number(k * mains, 'f', 3);
        const QString notch =
            QStringLiteral("bandreject=f=%1:t=q:w=%2:r=f64").arg(f).arg(k == 1 ? HUM_Q_FUNDAMENTAL : HUM_Q);
        chain << notch << notch;
    }
    if (loops > 0) chain << QStringLiteral("atrim=start_sample=%1").arg(loops * span) << QStringLiteral("asetpts=N/SR/TB");
    return chain.join(QLatin1Char(','));
}

QString gain_text(double gain) { return shortest_text(gain); }

double fade_seconds(double peak_db, double click_db) {
    // The gain the fade may have reached at the end of the 10 ms window.
    const double reach_db = click_db - FADE_MARGIN_DB - peak_db;
    if (std::isnan(reach_db)) return FADE_MAX_SEC;
    if (reach_db >= 0.0) return FADE_MIN_SEC;
    // A cubic curve x^3 reaches that gain at x = 10^(reach_db / 60).
    const double sec = analyze::EDGE_SEC / std::pow(10.0, reach_db / 60.0);
    return std::isfinite(sec) ? std::clamp(sec, FADE_MIN_SEC, FADE_MAX_SEC) : FADE_MAX_SEC;
}

}  // namespace detail

namespace {

// What trimming may take off each end of a track, in seconds: its silent
// run there (as the silence rules measure it, long enough to report or not)
// less what is to be kept; and whether either run is one the rules report.
struct Trimmable {
    double head = 0.0;
    double tail = 0.0;
    bool reported = false;
};

Trimmable trimmable(const TrackStats& s, const ExportSettings& cfg, const Thresholds& t) {
    Trimmable out;
    const int rate = s.sample_rate;
    if (rate <= 0 || !(s.duration > 0.0) || !std::isfinite(s.duration)) return out;
    const checks::EdgeSilences edges = checks::edge_silences(s, t);
    if (edges.all_silent) return out;
    out.reported = edges.head > 0 || edges.tail > 0;
    const double block_sec = static_cast<double>(analyze::block_frames(rate)) / rate;
    const double keep = std::isfinite(cfg.keep_silence_sec) ? std::max(0.0, cfg.keep_silence_sec) : 0.0;
    const auto n = static_cast<long long>(s.block_db.size());
    for (const checks::SilentRun& r : checks::silent_runs(s.block_db, t.silence_db)) {
        const double sec = std::min(static_cast<double>(r.length) * block_sec, s.duration);
        if (r.start == 0) out.head = std::max(0.0, sec - keep);
        if (r.start + r.length == n) out.tail = std::max(0.0, sec - keep);
    }
    return out;
}

// The versions of a track stay in step and of one length: where trimming
// takes silence off one of them, every version (in each folder of its
// group, exported or not) loses the same at each end, the least that any
// of them can spare. By track, in seconds (head, tail).
std::map<const AudioFile*, std::pair<double, double>> aligned_cuts(const Work& work, const ExportSettings& cfg,
                                                                    const Thresholds& t) {
    std::map<const AudioFile*, std::pair<double, double>> out;
    if (!cfg.trim_silence) return out;
    for (const auto& [track, partners] : checks::version_partners(work)) {
        if (!track->stats) continue;
        const Trimmable own = trimmable(*track->stats, cfg, t);
        double head = own.head, tail = own.tail;
        bool reported = own.reported;
        for (const AudioFile* p : partners) {
            const Trimmable theirs = p->stats ? trimmable(*p->stats, cfg, t) : Trimmable{};
            head = std::min(head, theirs.head);
            tail = std::min(tail, theirs.tail);
            reported = reported || theirs.reported;
        }
        out[track] = reported ? std::pair{head, tail} : std::pair{0.0, 0.0};
    }
    return out;
}

// As fixes_for, with the cuts (seconds) given instead of taken from the
// track's own silences when `cuts` is set.
Fixes fixes_with(const TrackStats& stats, const ExportSettings& cfg, const Thresholds& thresholds, double gain_db,
                 const std::pair<double, double>* cuts) {
    Fixes f;
    const int rate = stats.sample_rate;
    if (rate <= 0 || !(stats.duration > 0.0) || !std::isfinite(stats.duration)) return f;
    f.frames = std::llround(stats.duration * rate);

    if (cfg.trim_silence && cuts) {
        f.cut_head = std::clamp<std::int64_t>(std::llround(cuts->first * rate), 0, f.frames);
        f.cut_tail = std::clamp<std::int64_t>(std::llround(cuts->second * rate), 0, f.frames - f.cut_head);
    } else if (cfg.trim_silence) {
        const checks::EdgeSilences edges = checks::edge_silences(stats, thresholds);
        const std::int64_t block = analyze::block_frames(rate);
        const double keep_sec = std::isfinite(cfg.keep_silence_sec) ? std::clamp(cfg.keep_silence_sec, 0.0, stats.duration) : 0.0;
        const std::int64_t keep = std::llround(keep_sec * rate);
        if (edges.head) f.cut_head = std::max<std::int64_t>(0, std::min<std::int64_t>(edges.head * block, f.frames) - keep);
        if (edges.tail) {
            const auto silent_from = static_cast<std::int64_t>(stats.block_db.size() - static_cast<size_t>(edges.tail)) * block;
            f.cut_tail = std::max<std::int64_t>(0, f.frames - silent_from - keep);
        }
    }
    f.dc = cfg.fix_dc && checks::dc_offset_channel(stats, thresholds).has_value();
    if (cfg.fix_hum)
        if (const std::optional<checks::Hum> hum = checks::mains_hum(stats, thresholds)) {
            f.hum = hum->freq;
            f.hum_offset = stats.hum_offset_hz.value_or(0.0);
        }
    const bool fade_in = cfg.fix_edges && checks::abrupt_start(stats, thresholds);
    const bool fade_out = cfg.fix_edges && checks::abrupt_end(stats, thresholds);
    if (fade_in || fade_out) {
        double peak_db = stats.ch_peak_db.empty() ? 0.0 : -std::numeric_limits<double>::infinity();
        for (const double p : stats.ch_peak_db) peak_db = std::max(peak_db, p);
        const std::int64_t kept = f.frames - f.cut_head - f.cut_tail;
        // Two fades never overlap, and a fade has at least one sample.
        const std::int64_t len = std::clamp<std::int64_t>(
            std::llround(detail::fade_seconds(peak_db + gain_db, thresholds.click_db) * rate), 1,
            std::max<std::int64_t>(1, kept / 2));
        if (kept > 0 && fade_in) f.fade_in = len;
        if (kept > 0 && fade_out) f.fade_out = len;
    }
    return f;
}

}  // namespace

Fixes fixes_for(const TrackStats& stats, const ExportSettings& cfg, const Thresholds& thresholds, double gain_db) {
    return fixes_with(stats, cfg, thresholds, gain_db, nullptr);
}

std::vector<Job> plan(const Work& work, const QStringList& sources, const ExportSettings& cfg, const QString& out_root,
                      const Thresholds& thresholds) {
    for (const QString& fmt : cfg.formats)
        if (!known_format(fmt)) throw ValidationError(QStringLiteral("書き出し形式が不明です：") + fmt);

    // Absolute against the current folder, as an empty root would be read:
    // the tools get absolute paths only.
    const QString root = QDir::cleanPath(QDir::current().absoluteFilePath(out_root));
    const std::vector<VersionDir> dirs = work.dirs();
    QHash<QString, QString> claimed;  // collision key -> rel of the file
    const auto cuts = aligned_cuts(work, cfg, thresholds);
    std::vector<Job> jobs;
    for (const QString& src_rel : sources) {
        std::vector<const AudioFile*> usable;
        for (const VersionDir& d : dirs)
            if (d.dir_rel == src_rel)
                for (const AudioFile* a : d.files)
                    if (a->probe && a->stats) usable.push_back(a);
        const QStringList label = names::version_label(src_rel).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const int total = static_cast<int>(usable.size());
        const bool album = deliver::is_album(cfg.loudness);
        const bool limiter = deliver::is_limiter(cfg.loudness) && cfg.normalize;
        const Gain folder_gain = album ? album_gain_of(usable, cfg) : Gain{};
        for (int p = 1; p <= total; ++p) {
            const AudioFile& a = *usable[static_cast<size_t>(p - 1)];
            Gain gain = album ? folder_gain : gain_for(*a.stats, cfg);
            const bool limited = limiter && a.stats->lufs && std::isfinite(*a.stats->lufs);
            // The whole way to the target: the limiter takes what the ceiling
            // would have held back.
            if (limited) gain = {deliver::limiter_gain(a.stats->lufs, cfg.target_lufs), false};
            const auto cut = cuts.find(&a);
            const Fixes fixes =
                fixes_with(*a.stats, cfg, thresholds, gain.gain_db, cut == cuts.end() ? nullptr : &cut->second);
            const int number = deliver::leading_number(a.name()).value_or(p);
            const QString stem = stem_of(a.name());
            for (const QString& fmt : cfg.formats) {
                const QStringList components = cfg.layout == QLatin1String("format")
                                                   ? QStringList{fmt} + label
                                                   : label + QStringList{fmt};
                const QString out = join_path(root, components + QStringList{stem + QLatin1Char('.') + fmt});
                const QString key = out.toLower().replace(QLatin1Char('/'), QLatin1Char('\\'));
                if (const auto it = claimed.constFind(key); it != claimed.constEnd())
                    throw ValidationError(
                        QStringLiteral("同じ名前のファイルに書き出すものがあります。元にする版を減らすか、ファイル名を変えてください。\n") +
                        *it + QLatin1Char('\n') + a.rel + QStringLiteral("\n→ ") + out);
                claimed.insert(key, a.rel);
                Job job{a, fmt, out, gain.gain_db, gain.capped, number, total, fixes};
                if (limited) {
                    job.limit_db = deliver::first_limit(lossy(fmt), TP_CEILING);
                    job.aim_lufs = deliver::held_target(cfg.target_lufs);
                }
                jobs.push_back(job);
            }
        }
    }
    return jobs;
}

CodecArgs codec_args(const QString& fmt, const ExportSettings& cfg, int src_rate, int src_bits) {
    const int lossy_rate = (src_rate == 44100 || src_rate == 48000) ? src_rate : 48000;
    const auto rate = [src_rate](std::int64_t chosen) {
        if (chosen != KEEP_SOURCE) return static_cast<int>(chosen);
        return src_rate > 0 ? src_rate : 48000;
    };
    const auto bits = [src_bits](std::int64_t chosen) -> std::int64_t {
        if (chosen != KEEP_SOURCE) return chosen;
        return src_bits == 16 ? 16 : 24;
    };
    if (fmt == QLatin1String("wav")) {
        const bool b16 = bits(cfg.wav_bits) == 16;
        return {rate(cfg.wav_rate), b16 ? QStringLiteral("s16") : QStringLiteral("s32"),
                {QStringLiteral("-c:a"), b16 ? QStringLiteral("pcm_s16le") : QStringLiteral("pcm_s24le")}};
    }
    if (fmt == QLatin1String("flac")) {
        const std::int64_t b = bits(cfg.flac_bits);
        return {rate(cfg.flac_rate), b == 16 ? QStringLiteral("s16") : QStringLiteral("s32"),
                {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-bits_per_raw_sample"),
                 QString::number(b)}};
    }
    if (fmt == QLatin1String("mp3")) {
        QStringList args{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")};
        if (cfg.mp3_mode == QLatin1String("v0")) args << QStringLiteral("-q:a") << QStringLiteral("0");
        else args << QStringLiteral("-b:a") << QStringLiteral("320k");
        args << QStringLiteral("-id3v2_version") << QStringLiteral("3") << deliver::LAME_MARK;
        return {lossy_rate, std::nullopt, args};
    }
    if (fmt == QLatin1String("m4a")) {
        return {lossy_rate, std::nullopt,
                {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("256k"),
                 QStringLiteral("-movflags"), QStringLiteral("+faststart")}};
    }
    throw std::invalid_argument("unknown export format");
}

bool embeds_cover(const ExportSettings& cfg) {
    return cfg.cover &&
           std::any_of(cfg.formats.begin(), cfg.formats.end(), [](const QString& f) { return f != QLatin1String("wav"); });
}

QStringList command(const Job& job, const ExportSettings& cfg, const QString& cover) {
    const CodecArgs codec = codec_args(job.fmt, cfg, job.src.sample_rate(), job.src.bits());
    QStringList filters;
    // The fixes come before the gain, which was chosen for the track as
    // measured: the loudness meter's weighting ignores DC, its gate ignores
    // silence, fades of some tens of milliseconds do not count, and the hum
    // notches take out too narrow a share of a voice to move it.
    const Fixes& x = job.fixes;
    if (x.any()) {
        // Positions counted in decoded samples from the first one, whatever
        // timestamps the container starts at; again after a cut.
        const QString renumber = QStringLiteral("asetpts=N/SR/TB");
        filters << renumber;
        if (x.cut_head || x.cut_tail) {
            QStringList trim;
            if (x.cut_head) trim << QStringLiteral("start_sample=") + QString::number(x.cut_head);
            if (x.cut_tail) trim << QStringLiteral("end_sample=") + QString::number(x.frames - x.cut_tail);
            filters << QStringLiteral("atrim=") + trim.join(QLatin1Char(':')) << renumber;
        }
        if (x.dc) filters << DC_FILTER;
        if (x.hum) filters << detail::hum_filter(x.hum, job.src.stats ? job.src.stats->sample_rate : job.src.sample_rate(),
                                                 x.frames - x.cut_head - x.cut_tail, x.hum_offset);
        if (x.fade_in) filters << QStringLiteral("afade=t=in:ss=0:ns=%1:curve=cub").arg(x.fade_in);
        if (x.fade_out)
            filters << QStringLiteral("afade=t=out:ss=%1:ns=%2:curve=cub")
                           .arg(std::max<std::int64_t>(0, x.frames - x.cut_head - x.cut_tail - x.fade_out))
                           .arg(x.fade_out);
    }
    if (job.gain_db != 0.0) filters << QStringLiteral("volume=") + detail::gain_text(job.gain_db) + QStringLiteral("dB");
    if (job.limit_db) filters << deliver::limiter_filters(codec.rate, *job.limit_db);
    QString resample = QStringLiteral("aresample=osr=") + QString::number(codec.rate);
    if (codec.sample_fmt) resample += QStringLiteral(":osf=") + *codec.sample_fmt + QStringLiteral(":dither_method=triangular");
    filters << resample;

    const bool with_cover = !cover.isEmpty() && cfg.cover && job.fmt != QLatin1String("wav");

    QStringList a{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                  QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), job.src.path};
    if (with_cover) a << QStringLiteral("-i") << cover;
    a << QStringLiteral("-map") << QStringLiteral("0:a:0");
    if (with_cover)
        a << QStringLiteral("-map") << QStringLiteral("1:v:0") << QStringLiteral("-c:v") << QStringLiteral("copy")
          << QStringLiteral("-disposition:v:0") << QStringLiteral("attached_pic");
    a << QStringLiteral("-af") << filters.join(QLatin1Char(','));
    a << codec.args;
    // Without these the muxers add an encoder tag and the encoders their
    // name and version, which no buyer should find in a file.
    a << QStringLiteral("-fflags") << QStringLiteral("+bitexact") << QStringLiteral("-flags:a")
      << QStringLiteral("+bitexact");
    a << QStringLiteral("-map_metadata") << QStringLiteral("-1");
    a << QStringLiteral("-metadata")
      << QStringLiteral("title=") + deliver::title_of(stem_of(job.src.name()), cfg.keep_number_in_title);
    a << QStringLiteral("-metadata")
      << QStringLiteral("track=%1/%2").arg(QString::number(job.track_no), QString::number(job.track_total));
    if (!cfg.tag_album.isEmpty()) a << QStringLiteral("-metadata") << QStringLiteral("album=") + cfg.tag_album;
    if (!cfg.tag_artist.isEmpty())
        a << QStringLiteral("-metadata") << QStringLiteral("artist=") + cfg.tag_artist << QStringLiteral("-metadata")
          << QStringLiteral("album_artist=") + cfg.tag_artist;
    a << job.out;
    return a;
}


QString muxer_of(const QString& fmt) {
    if (fmt == QLatin1String("m4a")) return QStringLiteral("ipod");
    return fmt;
}

namespace {

// The length the written file must have: the source's, less what the fixes
// cut away.
double planned_seconds(const Job& job) {
    const int rate = job.src.stats ? job.src.stats->sample_rate : 0;
    if (job.fixes.frames > 0 && rate > 0)
        return static_cast<double>(job.fixes.frames - job.fixes.cut_head - job.fixes.cut_tail) / rate;
    return job.src.duration();
}

using JobResult = deliver::Encoded;

// One job from its encode to its output in place, its folder already made.
// Runs on a pool thread; touches nothing that another job shares.
JobResult write_job(const Job& job, const ExportSettings& cfg, const QString& cover, const CancelEvent* cancel) {
    std::optional<deliver::Limit> limit;
    if (job.limit_db && job.aim_lufs) limit = deliver::Limit{*job.aim_lufs, *job.limit_db};
    const deliver::Output out{
        .target = job.out,
        .replace = job.replace ? files::Replace::Allowed : files::Replace::Never,
        .muxer = muxer_of(job.fmt),
        .expected_sec = planned_seconds(job),
        .rate = codec_args(job.fmt, cfg, job.src.sample_rate(), job.src.bits()).rate,
        .channels = job.src.channels(),
        .gain_db = job.gain_db,
        .peak_db = job.src.stats ? job.src.stats->true_peak : std::nullopt,
        // The encoder's overshoot, whatever the gain: an MP3 or M4A of a
        // track that peaks near the ceiling can land above it.
        .guard_peak = lossy(job.fmt),
        .limit = limit,
        .measure = cfg.normalize,
    };
    return deliver::encode(
        out,
        [&](double gain_db, std::optional<double> limit_db) {
            Job at = job;
            at.gain_db = gain_db;
            at.limit_db = limit_db;
            return command(at, cfg, cover);
        },
        cancel);
}

// Where the pool threads leave what came of their jobs for the calling
// thread.
class Mailbox {
public:
    struct Letter {
        size_t index = 0;
        JobResult result;
        std::exception_ptr error;  // what the job threw instead
    };
    void post(Letter l) {
        {
            const std::lock_guard lock(mutex_);
            letters_.push_back(std::move(l));
        }
        ready_.notify_one();
    }
    std::optional<Letter> take(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, wait, [this] { return !letters_.empty(); })) return std::nullopt;
        Letter l = std::move(letters_.front());
        letters_.pop_front();
        return l;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Letter> letters_;
};

// How often the calling thread looks at the caller's cancel event while
// the encoders run.
constexpr std::chrono::milliseconds CANCEL_POLL{20};

}  // namespace

// Pool threads only encode (write_job). The calling thread does everything
// in between: the checks before a job, its folder, the callbacks and the
// tally, so none of them is ever shared between threads. The caller's
// cancel event, or a failure that ends the run, sets `stop`, which the
// encoders watch; the run returns or throws only once every one of them
// has ended.
std::vector<Failure> run(const std::vector<Job>& jobs, const ExportSettings& cfg, const QString& cover,
                         const CancelEvent* cancel, const Progress& progress,
                         const std::function<void(const Job&)>& written, files::WriteTally* tally,
                         std::vector<Lowered>* lowered, int workers, std::vector<Reached>* reached) {
    // A file that is no usable image would fail every compressed output,
    // one encode at a time: it is refused before the first.
    if (!cover.isEmpty() && embeds_cover(cfg)) deliver::check_cover(cover);
    std::vector<double> weights;
    double total = 0.0;
    for (const Job& j : jobs) {
        weights.push_back(std::max(1.0, j.src.duration()));
        total += weights.back();
    }
    if (jobs.empty()) total = 1.0;
    const int lanes = static_cast<int>(
        std::clamp<std::size_t>(static_cast<std::size_t>(analyze::measure_worker_count(workers)), 1,
                                std::max<std::size_t>(1, jobs.size())));

    std::vector<std::optional<JobResult>> results(jobs.size());  // by job, once it has ended
    files::MadeFolders folders;
    files::WriteTally counts;
    double done = 0.0;
    CancelEvent stop;
    Mailbox mailbox;
    std::set<size_t> running;
    // Declared last: its threads use everything above, and it waits for
    // them when it goes.
    QThreadPool pool;
    pool.setMaxThreadCount(lanes);

    // `written` hears of the outputs in job order: each as soon as it and
    // every job before it have ended, and when the run stops early, of
    // every output in place.
    size_t heard = 0;
    const auto tell = [&](bool all) {
        for (; heard < jobs.size() && (all || results[heard]); ++heard)
            if (results[heard] && results[heard]->error.isEmpty() && written) written(jobs[heard]);
    };
    const auto ended = [&](size_t i, JobResult r) {
        deliver::count(counts, r);
        results[i] = std::move(r);
        done += weights[i];
        tell(false);
    };
    const auto collect_lowered = [&] {
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (!results[i] || !results[i]->error.isEmpty()) continue;
            const JobResult& r = *results[i];
            // A limited job's gain is corrected both ways, which is no
            // lowering.
            if (lowered && r.gain_db != jobs[i].gain_db && !jobs[i].limit_db)
                lowered->push_back({jobs[i], r.gain_db, r.level ? r.level->true_peak : std::nullopt});
            if (reached && cfg.normalize && r.level) reached->push_back({jobs[i], r.gain_db, *r.level, r.limited_db});
        }
    };

    try {
        std::exception_ptr fatal;  // what ends the run once the encoders have stopped
        size_t next = 0;
        for (;;) {
            if (!fatal && cancel && cancel->is_set()) fatal = std::make_exception_ptr(Cancelled{});
            if (fatal) stop.set();
            while (!fatal && running.size() < static_cast<size_t>(lanes) && next < jobs.size()) {
                const size_t i = next++;
                const Job& job = jobs[i];
                if (progress) progress(done / total, QFileInfo(job.out).fileName());
                if (deliver::inside(job.out, job.src.path)) {
                    fatal = std::make_exception_ptr(
                        ValidationError(QStringLiteral("出力が原本と同じ場所になります：") + job.out));
                    break;
                }
                // The caller has checked the output root; a link below it may
                // still lead back into the work folder, and nothing may be made
                // there.
                if (deliver::inside(job.out, work_folder_of(job.src))) {
                    fatal = std::make_exception_ptr(ValidationError(
                        QStringLiteral("出力先が作品フォルダの中です。原本を守るため、作品フォルダの外を選んでください。")));
                    break;
                }
                try {
                    // Here, not on the pool: two jobs never make one folder.
                    folders.make(QFileInfo(job.out).absolutePath());
                } catch (const UserError& e) {
                    ended(i, deliver::not_written(job.out, e.message()));
                    continue;
                }
                running.insert(i);
                pool.start([&jobs, &cfg, &cover, &stop, &mailbox, i] {
                    Mailbox::Letter l;
                    l.index = i;
                    try {
                        l.result = write_job(jobs[i], cfg, cover, &stop);
                    } catch (...) {
                        l.error = std::current_exception();
                    }
                    mailbox.post(std::move(l));
                });
            }
            if (running.empty()) {
                if (fatal || next >= jobs.size()) break;
                continue;
            }
            std::optional<Mailbox::Letter> l = mailbox.take(CANCEL_POLL);
            if (!l) continue;
            running.erase(l->index);
            if (l->error) {
                // An encoder stopped by `stop` throws Cancelled; what set it
                // is already in `fatal`.
                if (!fatal) fatal = l->error;
            } else {
                ended(l->index, std::move(l->result));
                // Every start names its file; once none is left to start,
                // the ratio moves on under a file still being written.
                if (!fatal && next >= jobs.size() && !running.empty() && progress)
                    progress(done / total, QFileInfo(jobs[*running.begin()].out).fileName());
            }
        }
        pool.waitForDone();
        if (fatal) {
            tell(true);
            std::rethrow_exception(fatal);
        }
    } catch (...) {
        stop.set();
        pool.waitForDone();
        // Finished outputs stay; folders made for this run and left empty go.
        folders.remove_empty();
        if (tally) *tally = counts;
        collect_lowered();
        throw;
    }
    if (tally) *tally = counts;
    collect_lowered();
    if (progress) progress(1.0, QString());
    std::vector<Failure> failures;
    for (size_t i = 0; i < jobs.size(); ++i)
        if (results[i] && !results[i]->error.isEmpty()) failures.push_back({jobs[i], results[i]->error});
    return failures;
}

}  // namespace sonaro::sales
