/*
 * Cuts trial excerpts from the tracks of a work with FFmpeg and writes them as MP3, on request
 * with a digest that joins their openings by crossfades. run() names the outputs, refuses those
 * that would hit a source, measures each segment when loudness is aligned, and hands every output
 * to deliver::encode with a callback that builds the FFmpeg arguments for a given gain and limit.
 * The filter graph and the input list are built side by side, so stream indices depend on the
 * order in which inputs are added: segments, watermark, cover.
 */
#include "trial.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringBuilder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "analysis/constants.h"
#include "base/errors.h"
#include "base/numbers.h"
#include "checks/checks_audio.h"
#include "display/labels.h"
#include "names/names.h"
#include "out_dir.h"
#include "encode.h"
#include "files/output_file.h"
#include "loudness.h"
#include "sources.h"
#include "tool_output.h"

namespace sonaro::trial {

// The "{rate}" is filled in by watermark_inputs(), so that the tone is made at the excerpt's own
// rate.
const QString BEEP = QStringLiteral("sine=f=1000:d=0.3:sample_rate={rate}");

namespace {

const QString DIGEST_SUBJECT = QStringLiteral("ダイジェスト");

using deliver::stem_of;

// Sources with more than two channels go out as stereo; mono stays mono.
int channels_of(const AudioFile& src) { return std::min(2, src.channels()); }

// "volume={gain}dB", or nothing for no gain.
QStringList volume(double gain_db) {
    // An exact zero adds no filter at all, so the callers can append the result to their filter
    // list without a check.
    if (gain_db == 0.0) return {};
    return {QStringLiteral("volume=") % shortest_text(round2(gain_db)) % QStringLiteral("dB")};
}

// The cover as one more input, after the source(s) and the watermark.
QStringList cover_input(const Tags& tags) {
    // cover_map() tests the same field. Both have to agree, or the mapped index would point at an
    // input that was not added.
    if (tags.cover.isEmpty()) return {};
    return {QStringLiteral("-i"), tags.cover};
}

// The cover's picture as the MP3's attached picture.
QStringList cover_map(const Tags& tags, int input) {
    // `input` is the cover's place among all `-i` options, which the caller counts. The picture is
    // copied, not encoded again.
    if (tags.cover.isEmpty()) return {};
    return {QStringLiteral("-map"),   QString::number(input) + QStringLiteral(":v:0"),
            QStringLiteral("-c:v"),   QStringLiteral("copy"),
            QStringLiteral("-disposition:v:0"), QStringLiteral("attached_pic")};
}

// The limiter last, after the watermark, so that nothing passes it; back
// at the excerpt's rate for the encoder.
QString limit_end(QStringList& graph, const QString& label, int rate, double limit_db) {
    // The filters are appended as one more chain that reads `label`. The returned name is the one
    // the caller has to map, as the earlier label is consumed here.
    graph << QLatin1Char('[') % label % QLatin1Char(']') %
                 (deliver::limiter_filters(rate, limit_db) << QStringLiteral("aresample=") + QString::number(rate))
                     .join(QLatin1Char(',')) %
                 QStringLiteral("[limited]");
    return QStringLiteral("limited");
}

// The gain of one segment and the peak it is planned to reach, or why its
// source could not be measured.
struct Leveling {
    // Stays zero when loudness is not aligned or the measurement failed.
    double gain_db = 0.0;
    std::optional<double> planned_tp;  // absent without a measurement
    // When not empty, the excerpt is not made, and neither is a digest that uses a part of it.
    QString error;
    analyze::Level level;
};

// Returns an unchanged level when loudness is not aligned. A failed measurement is kept in
// `error`, so that it costs only the outputs that need this segment.
Leveling level_of(const Segment& seg, const TrialSettings& cfg, const CancelEvent* cancel) {
    Leveling l;
    if (!cfg.align_loudness) return l;
    try {
        const analyze::Level level =
            analyze::measure_level(seg.src.path, seg.src.sample_rate(), seg.src.channels(), seg.start, seg.length(),
                                   cancel);
        l.level = level;
        // The limiter's gain looks at loudness alone, because the limiter deals with the peaks
        // later; the other gain also takes the true peak into account.
        l.gain_db = deliver::is_limiter(cfg.loudness) ? limiter_gain(level, cfg.target_lufs)
                                                      : align_gain(level, cfg.target_lufs);
        // A gain in dB simply adds to the peak: a peak of -3.0 with a gain of 1.5 is planned at
        // -1.5.
        if (level.true_peak) l.planned_tp = *level.true_peak + l.gain_db;
    } catch (const FFmpegMissing&) {
        // A missing FFmpeg concerns the whole run, so it goes on to the caller instead of being
        // noted as the error of one segment.
        throw;
    } catch (const UserError& e) {
        l.error = e.message();
    }
    return l;
}

double held_target(const TrialSettings& cfg) { return deliver::held_target(cfg.target_lufs); }

// The album mode: one gain for the excerpts of each version folder, from
// their stretches as measured; the others keep their own.
void level_by_folder(std::vector<Leveling>& levels, const std::vector<Segment>& segs, const TrialSettings& cfg) {
    // Needs `levels` complete and in the order of `segs`, since both are read by the same index.
    // Folders are taken in order of first appearance.
    QStringList folders;
    for (const Segment& s : segs)
        if (!folders.contains(s.src.dir_rel)) folders << s.src.dir_rel;
    for (const QString& folder : folders) {
        std::vector<deliver::TrackLevel> members;
        for (std::size_t i = 0; i < segs.size(); ++i)
            if (segs[i].src.dir_rel == folder && levels[i].error.isEmpty())
                members.push_back({levels[i].level.lufs, levels[i].level.true_peak, segs[i].length()});
        // Segments that could not be measured are left out of the members, so they do not sway the
        // gain of the rest. If a whole folder failed, the gain computed here is given to no
        // segment.
        const double gain = deliver::album_gain(members, held_target(cfg), TP_CEILING).gain_db;
        for (std::size_t i = 0; i < segs.size(); ++i) {
            if (segs[i].src.dir_rel != folder || !levels[i].error.isEmpty()) continue;
            levels[i].gain_db = gain;
            // The planned peak held so far was reckoned with the segment's own gain, so it is made
            // anew from the measured peak and the folder's gain.
            levels[i].planned_tp.reset();
            if (levels[i].level.true_peak) levels[i].planned_tp = *levels[i].level.true_peak + gain;
        }
    }
}

// An excerpt or the digest as the one encode takes it (deliver/encode.h).
deliver::Output output_of(const QString& out, const files::Replaceable& replaceable, double expected_sec, int rate,
                          int channels, double gain_db, std::optional<double> peak_db, bool limited,
                          const TrialSettings& cfg) {
    // `peak_db` is the peak before `gain_db` is applied. An excerpt therefore passes its measured
    // peak with its gain, while the digest passes a gain of zero with a peak that already includes
    // the gains of its parts.
    std::optional<deliver::Limit> limit;
    if (limited) limit = deliver::Limit{held_target(cfg), deliver::first_limit(true, TP_CEILING)};
    return {
        .target = out,
        .replace = replaceable.at(out),
        .muxer = QStringLiteral("mp3"),
        .expected_sec = expected_sec,
        .rate = rate,
        .channels = channels,
        .gain_db = gain_db,
        .peak_db = peak_db,
        // Without a gain there is nothing of ours to hold back.
        .guard_peak = cfg.align_loudness,
        .limit = limit,
        // What a target made of the file is read back for the summary.
        .measure = cfg.align_loudness,
    };
}

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// Whether two paths name the same file, judged as the work-folder refusal
// judges (real locations, letter case ignored). The names are compared
// first so that most pairs cost no file-system look-up.
bool same_file(const QString& a, const QString& b) {
    return file_name(a).toLower() == file_name(b).toLower() && deliver::inside(a, b);
}

}  // namespace

namespace detail {

// Writes a number for FFmpeg with three decimals and a point whatever the locale, as 0.1 gives
// "0.100". The largest finite double needs 309 digits before the point, so with sign, point and
// decimals it still fits the buffer.
QString fixed3(double value) {
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
    if (res.ec != std::errc()) return QString::number(value, 'f', 3);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

// Brings a stream to the output's rate and layout, so that streams which are later joined or mixed
// agree. Any channel count other than 1 is taken as stereo.
QString fmt(int rate, int channels) {
    return QStringLiteral("aformat=sample_rates=") % QString::number(rate) % QStringLiteral(":channel_layouts=") %
           (channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"));
}

// Each fade gets at most a third of the length, so the two cannot overlap. For 6 seconds with both
// fades set to 3, each becomes 2 and the fade-out starts at 4. A fade of zero is left out.
QStringList fades(double length, const TrialSettings& cfg) {
    const double fade_in = std::min(cfg.fade_in, length / 3.0);
    const double fade_out = std::min(cfg.fade_out, length / 3.0);
    QStringList out;
    if (fade_in > 0) out << QStringLiteral("afade=t=in:st=0:d=") % fixed3(fade_in);
    if (fade_out > 0)
        out << QStringLiteral("afade=t=out:st=") % fixed3(length - fade_out) % QStringLiteral(":d=") %
                   fixed3(fade_out);
    return out;
}

// Gives the input options and whether there is a watermark at all. The callers rely on this adding
// exactly one input when it is on, as the cover's index is counted from it. A voice without a file
// counts as no watermark.
WatermarkInput watermark_inputs(const TrialSettings& cfg, int rate) {
    if (cfg.watermark == QLatin1String("voice") && !cfg.watermark_file.isEmpty())
        return {{QStringLiteral("-i"), QDir::toNativeSeparators(QFileInfo(cfg.watermark_file).absoluteFilePath())},
                true};
    if (cfg.watermark == QLatin1String("beep")) {
        QString beep = BEEP;
        beep.replace(QStringLiteral("{rate}"), QString::number(rate));
        return {{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), beep}, true};
    }
    return {};
}

// Lays the watermark over `main` at each of the times and returns the label to go on with. For 35
// seconds and an interval of 10 the times are 10, 20 and 30: the input is split into three,
// delayed by 10000, 20000 and 30000 ms, and mixed with the excerpt as four inputs.
QString mix_watermark(QStringList& graph, const QString& main, int input, double length, const TrialSettings& cfg,
                      int rate, int channels) {
    const std::vector<double> times = watermark_times(length, cfg.watermark_every);
    // Nothing is added to the graph then and the label stays as it was. The watermark's input
    // remains on the command line, so the cover's index still counts it.
    if (times.empty()) return main;
    const int k = int(times.size());
    // A labelled stream can be read only once in a filter graph, so every time needs a copy of its
    // own. Format and volume are set before the split, once for all copies.
    QString split = QLatin1Char('[') % QString::number(input) % QStringLiteral(":a]") % fmt(rate, channels) %
                    QStringLiteral(",volume=") % shortest_text(cfg.watermark_db) % QStringLiteral("dB,asplit=") %
                    QString::number(k);
    for (int i = 0; i < k; ++i) split += QStringLiteral("[w") % QString::number(i) % QLatin1Char(']');
    graph << split;
    for (int i = 0; i < k; ++i) {
        // adelay takes milliseconds here; `all=1` applies the one value to every channel, where
        // otherwise only the first would be delayed.
        const auto ms = static_cast<long long>(times[std::size_t(i)] * 1000.0);  // toward zero
        graph << QStringLiteral("[w") % QString::number(i) % QStringLiteral("]adelay=") % QString::number(ms) %
                     QStringLiteral(":all=1[d") % QString::number(i) % QLatin1Char(']');
    }
    // The excerpt has to be the first input, because the mix takes its length from that one.
    QString mix = QLatin1Char('[') % main % QLatin1Char(']');
    for (int i = 0; i < k; ++i) mix += QStringLiteral("[d") % QString::number(i) % QLatin1Char(']');
    // duration=first keeps the excerpt's own length; normalize=0 keeps the
    // excerpt at its level instead of dividing it by the number of inputs.
    mix += QStringLiteral("amix=inputs=") % QString::number(k + 1) %
           QStringLiteral(":duration=first:normalize=0[mixed]");
    graph << mix;
    return QStringLiteral("mixed");
}

// The source's own metadata is dropped by `-map_metadata -1`, so the file carries only what is set
// here. The title is written in any case, album and artist only when they are not empty.
QStringList encode_args(const TrialSettings& cfg, const QString& title, const Tags& tags) {
    QStringList a{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                  QString::number(cfg.mp3_kbps) + QLatin1Char('k'), QStringLiteral("-id3v2_version"),
                  QStringLiteral("3")};
    a << deliver::LAME_MARK;
    a << QStringLiteral("-map_metadata") << QStringLiteral("-1") << QStringLiteral("-metadata")
      << QStringLiteral("title=") + title;
    if (!tags.album.isEmpty()) a << QStringLiteral("-metadata") << QStringLiteral("album=") + tags.album;
    if (!tags.artist.isEmpty())
        a << QStringLiteral("-metadata") << QStringLiteral("artist=") + tags.artist << QStringLiteral("-metadata")
          << QStringLiteral("album_artist=") + tags.artist;
    // Without these the muxer and the encoder name themselves (TSSE, "Lavc").
    a << QStringLiteral("-fflags") << QStringLiteral("+bitexact") << QStringLiteral("-flags:a")
      << QStringLiteral("+bitexact");
    return a;
}

// 44100 and 48000 are kept, and any other rate becomes 48000, so 96000 and 22050 both do. The
// commands and run() both ask here, so the expected output and the graph agree on the rate.
int rate(const AudioFile& src) {
    const int r = src.sample_rate();
    return (r == 44100 || r == 48000) ? r : 48000;
}

}  // namespace detail

// An empty album setting falls back on the work's name, while an empty artist stays empty and is
// then not written. The cover is searched for only when the export uses one.
Tags tags_of(const Work& work, const ExportSettings& export_cfg) {
    Tags t;
    t.album = export_cfg.tag_album.isEmpty() ? work.name : export_cfg.tag_album;
    t.artist = export_cfg.tag_artist;
    if (export_cfg.cover) t.cover = deliver::find_cover(work);
    t.keep_number = export_cfg.keep_number_in_title;
    return t;
}

// Seconds of silence before the first sound. Zero when the track was not measured, and also when
// it is silent throughout, since skipping the silence would then leave nothing.
double head_silence(const AudioFile& src, const Thresholds& t) {
    if (!src.stats) return 0.0;
    const TrackStats& s = *src.stats;
    const checks::EdgeSilences edges = checks::edge_silences(s, t);
    if (edges.all_silent || edges.head <= 0) return 0.0;
    // Blocks are whole frames, so the time is that of the frame the sound
    // starts at.
    if (s.sample_rate <= 0) return double(edges.head) * analyze::BLOCK_SEC;
    // Counted in frames instead of nominal block lengths: if a block held 4410 frames at 44100 Hz,
    // 12 blocks would give 1.2 seconds.
    return double(edges.head) * analyze::block_frames(s.sample_rate) / s.sample_rate;
}

// Start and end are both held within the track. With 3 seconds of silence skipped, 30 seconds of a
// 100-second track run from 3 to 33; asking for the full 100 gives 3 to 100.
Segment head_segment(const AudioFile& src, double head_sec, bool skip_silence, const Thresholds& t) {
    const double duration = src.duration();
    const double start = skip_silence ? std::min(head_silence(src, t), duration) : 0.0;
    return {src, start, std::min(start + std::min(head_sec, duration), duration)};
}

Segment default_segment(const AudioFile& src, const TrialSettings& cfg, const Thresholds& t) {
    if (cfg.mode == QLatin1String("whole")) return head_segment(src, src.duration(), cfg.skip_head_silence, t);
    // A short track would otherwise go out whole: at most half of what
    // follows the skipped silence is given away.
    const Segment longest = head_segment(src, src.duration(), cfg.skip_head_silence, t);
    // A 63-second track with 3 seconds of silence has 60 left, so a setting of 45 is cut to 30 and
    // the excerpt runs from 3 to 33. With a setting of 20 the half does not matter.
    return head_segment(src, std::min(double(cfg.head_sec), longest.length() / 2.0), cfg.skip_head_silence, t);
}

// The peak and the ceiling go into this gain, unlike limiter_gain(), which has only the loudness
// to go by.
double align_gain(const analyze::Level& level, double target) {
    return deliver::target_gain(level.lufs, level.true_peak, target, TP_CEILING).gain_db;
}

double limiter_gain(const analyze::Level& level, double target) { return deliver::limiter_gain(level.lufs, target); }

// Times in seconds from the start of the excerpt. No time is given for an interval of zero or
// less, nor for an excerpt of 2 seconds or shorter.
std::vector<double> watermark_times(double length, double every) {
    if (every <= 0 || length <= 2.0) return {};
    // An excerpt no longer than the interval gets one mark in its middle: 8 seconds with an
    // interval of 10 gives 4.
    if (length <= every) return {round2(length / 2.0)};
    std::vector<double> times;
    // Each time is the previous one plus the interval, as a person counting
    // along the excerpt would place them.
    for (double t = every; t < length - 1.0 && times.size() < MAX_WATERMARKS; t += every) times.push_back(t);
    // The last mark lies more than a second before the end: 31 seconds at an interval of 10 gives
    // 10 and 20, as 30 is not below 30. MAX_WATERMARKS bounds the list and with it the filter
    // graph.
    return times;
}

// Builds the arguments for one excerpt: input 0 is the source, then the watermark if there is one,
// then the cover. Without `limit_db` the graph ends at the watermark or, lacking that, at the
// fades.
QStringList track_command(const Segment& seg, const TrialSettings& cfg, const QString& out, double gain_db,
                          const Tags& tags, std::optional<double> limit_db) {
    const int r = detail::rate(seg.src);
    const int ch = channels_of(seg.src);
    const detail::WatermarkInput wm = detail::watermark_inputs(cfg, r);
    const double length = seg.length();

    QStringList graph;
    // Gain and fades come before the watermark is mixed in, so the watermark keeps its own level
    // and is not faded with the music.
    const QStringList filters = QStringList{detail::fmt(r, ch)} + volume(gain_db) + detail::fades(length, cfg);
    graph << QStringLiteral("[0:a:0]") % filters.join(QLatin1Char(',')) % QStringLiteral("[main]");
    QString label = QStringLiteral("main");
    if (wm.on) label = detail::mix_watermark(graph, label, 1, length, cfg, r, ch);
    if (limit_db) label = limit_end(graph, label, r, *limit_db);

    // `-ss` and `-t` stand before `-i` and so apply to reading the source. The graph sees a stream
    // that starts at zero, which the fade and watermark times count on.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                     QStringLiteral("error"),    QStringLiteral("-y"),           QStringLiteral("-ss"),
                     detail::fixed3(seg.start),  QStringLiteral("-t"),           detail::fixed3(length),
                     QStringLiteral("-i"),       seg.src.path};
    args << wm.args << cover_input(tags);
    args << QStringLiteral("-filter_complex") << graph.join(QLatin1Char(';'));
    args << QStringLiteral("-map") << QLatin1Char('[') % label % QLatin1Char(']');
    // The source is input 0, so the cover is input 2 behind a watermark and input 1 without one.
    args << cover_map(tags, wm.on ? 2 : 1);
    args << detail::encode_args(
        cfg, deliver::title_of(stem_of(seg.src.name()), tags.keep_number) + QStringLiteral("（体験版）"), tags);
    args << out;
    return args;
}

// Joins the segments in order into one stream, then adds fades, watermark and limiter to the
// whole. `gains` is either empty, for no gain anywhere, or has one value per segment.
QStringList digest_command(const std::vector<Segment>& segs, const TrialSettings& cfg, const QString& out,
                           const QString& title, const std::vector<double>& gains, const Tags& tags,
                           std::optional<double> limit_db) {
    if (segs.empty()) throw std::invalid_argument("trial::digest_command: no segment");
    if (!gains.empty() && gains.size() != segs.size())
        throw std::invalid_argument("trial::digest_command: one gain per segment");
    // The first segment's rate serves the whole digest, and the other segments are converted to
    // it.
    const int r = detail::rate(segs.front().src);
    int ch = 0;
    // The digest is mono only if every segment is; one stereo source makes it stereo.
    for (const Segment& s : segs) ch = std::max(ch, s.src.channels());
    ch = std::min(2, ch);

    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                     QStringLiteral("error"), QStringLiteral("-y")};
    QStringList graph;
    double total = 0.0;
    const int n = int(segs.size());
    for (int i = 0; i < n; ++i) {
        const Segment& s = segs[std::size_t(i)];
        args << QStringLiteral("-ss") << detail::fixed3(s.start) << QStringLiteral("-t") << detail::fixed3(s.length())
             << QStringLiteral("-i") << s.src.path;
        // No fades here: the inner edges are shaped by the crossfades, and the outer ones are
        // faded once the parts are joined.
        const QStringList filters =
            QStringList{detail::fmt(r, ch)} + volume(gains.empty() ? 0.0 : gains[std::size_t(i)]);
        graph << QLatin1Char('[') % QString::number(i) % QStringLiteral(":a:0]") % filters.join(QLatin1Char(',')) %
                     QStringLiteral("[s") % QString::number(i) % QLatin1Char(']');
        total += s.length();
    }
    // The chain grows by one segment a turn: s0 and s1 give x1, x1 and s2 give x2. A single
    // segment goes on as s0 without a crossfade.
    QString current = QStringLiteral("s0");
    for (int i = 1; i < n; ++i) {
        const QString next = QLatin1Char('x') + QString::number(i);
        // The duration written here has to match CROSSFADE, by which the joined length is counted.
        // The two triangular curves are linear and add up to one, which the peak planned in run()
        // relies on.
        graph << QLatin1Char('[') % current % QStringLiteral("][s") % QString::number(i) %
                     QStringLiteral("]acrossfade=d=1.0:c1=tri:c2=tri[") % next % QLatin1Char(']');
        current = next;
    }
    // Every join overlaps two segments, so three of 10 seconds with crossfades of one second make
    // 28 seconds, not 30.
    const double combined = total - CROSSFADE * (n - 1);
    // `anull` passes the sound through unchanged; it keeps the chain valid when there are no fades
    // to put in it.
    graph << QLatin1Char('[') % current % QLatin1Char(']') %
                 (QStringList{QStringLiteral("anull")} + detail::fades(combined, cfg)).join(QLatin1Char(',')) %
                 QStringLiteral("[main]");

    const detail::WatermarkInput wm = detail::watermark_inputs(cfg, r);
    // Added only after all segments, which hold the inputs 0 to n - 1. The watermark is therefore
    // input n, and the cover follows it or takes its place.
    args << wm.args << cover_input(tags);
    QString label = QStringLiteral("main");
    if (wm.on) label = detail::mix_watermark(graph, label, n, combined, cfg, r, ch);
    if (limit_db) label = limit_end(graph, label, r, *limit_db);

    args << QStringLiteral("-filter_complex") << graph.join(QLatin1Char(';'));
    args << QStringLiteral("-map") << QLatin1Char('[') % label % QLatin1Char(']');
    args << cover_map(tags, wm.on ? n + 1 : n);
    args << detail::encode_args(cfg, title, tags);
    args << out;
    return args;
}

// Only the end moves, so the part lies within the excerpt it is taken from: 10 to 40 cut to 8
// seconds gives 10 to 18. A `part_sec` of zero or less keeps the whole excerpt.
Segment digest_part(const Segment& seg, double part_sec) {
    Segment part = seg;
    if (part_sec > 0.0 && part.length() > part_sec) part.end = part.start + part_sec;
    return part;
}

// One path per segment in the same order, which run() relies on when it pairs them by index. No
// two paths are the same, even when letter case is ignored.
QStringList out_paths(const std::vector<Segment>& segs, const QString& out_dir) {
    QStringList stems;
    for (const Segment& s : segs) stems << stem_of(s.src.name());
    const QDir dir(out_dir);
    QSet<QString> taken;
    QStringList paths;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const QString& stem = stems[qsizetype(i)];
        QString name = stem;
        // A stem found in several folders is prefixed with the label of its folder. The slashes in
        // the label are replaced so that it stays a file name and does not name a subfolder.
        if (stems.count(stem) > 1) {
            QString label = display::folder_name(names::version_label(segs[i].src.dir_rel));
            name = label.replace(QLatin1Char('/'), QLatin1Char('_')) % QLatin1Char('_') % stem;
        }
        name = names::safe_filename(name, QStringLiteral("トラック"));
        QString candidate = name;
        // Catches what the prefix does not, such as names that differ only in case: after "intro",
        // a track "Intro" becomes "Intro_2", as some file systems would take the two for one file.
        for (int n = 2; taken.contains(candidate.toLower()); ++n)
            candidate = name % QLatin1Char('_') % QString::number(n);
        taken.insert(candidate.toLower());
        paths << QDir::toNativeSeparators(dir.absoluteFilePath(candidate + QStringLiteral("_体験版.mp3")));
    }
    return paths;
}

// Its ending differs from that of the excerpts, so the digest cannot take the name of one of them.
QString digest_path(const QString& out_dir, const QString& work_name) {
    return QDir::toNativeSeparators(
        QDir(out_dir).absoluteFilePath(names::safe_filename(work_name) + QStringLiteral("_試聴ダイジェスト.mp3")));
}

// A failure of one output is noted in the result and the others go on. Cancelling, a missing
// FFmpeg and an output that would hit a source end the run with an exception.
Result run(const std::vector<Segment>& segments, const TrialSettings& cfg, const QString& out_dir,
           const QString& work_name, const Tags& tags, const CancelEvent* cancel, const Progress& progress,
           const files::Replaceable& replaceable) {
    auto report = [&](double ratio, const QString& text) {
        if (progress) progress(ratio, text);
    };
    const std::vector<Segment>& segs = segments;
    const QStringList paths = out_paths(segs, out_dir);
    const bool digest = cfg.digest && !segs.empty();
    const QString digest_out = digest_path(out_dir, work_name);
    // Without the tags the titles are still made as the export makes them.
    Tags written;
    written.keep_number = tags.keep_number;
    if (cfg.tags) written = tags;

    // Writing goes through a temporary file that is renamed over the target,
    // so an output that names a source would replace the original.
    QStringList outputs = paths;
    // The digest's path is checked along with the rest, before any folder is made or any file
    // written.
    if (digest) outputs << digest_out;
    for (const QString& out : outputs)
        for (const Segment& s : segs)
            if (same_file(out, s.src.path))
                throw ValidationError(QStringLiteral("出力が原本と同じ場所になります：") % out);
    // A file that is no image would fail every output, one encode at a time.
    if (!segs.empty() && !written.cover.isEmpty()) deliver::check_cover(written.cover);

    // Three excerpts and a digest make four steps, reported at 0, 0.25, 0.5 and 0.75 as each
    // begins, and 1 at the end.
    const double steps = std::max(1.0, double(segs.size()) + (digest ? 1.0 : 0.0));
    Result result;
    files::MadeFolders folders;
    try {
        folders.make(out_dir);
    } catch (const SystemError& e) {
        // No output can be written; each is named with the reason, as any
        // other failed output.
        for (const Segment& s : segs) result.failures.push_back({s.src.rel, e.message()});
        if (digest) result.failures.push_back({DIGEST_SUBJECT, e.message()});
        report(1.0, QString());
        return result;
    }
    try {
        // Measured once per segment: the digest takes the same stretches or
        // their openings. The album mode needs them all before the first
        // gain.
        const bool by_folder = cfg.align_loudness && deliver::is_album(cfg.loudness);
        // Without alignment there is no limiter either, whatever the loudness mode says.
        const bool limited = cfg.align_loudness && deliver::is_limiter(cfg.loudness);
        // Has the order of `segs`. It is filled beforehand in the album mode and otherwise by one
        // entry per turn of the loop, so `levels[i]` exists once segment i is reached.
        std::vector<Leveling> levels;
        if (by_folder) {
            for (const Segment& seg : segs) {
                throw_if_cancelled(cancel);
                levels.push_back(level_of(seg, cfg, cancel));
            }
            level_by_folder(levels, segs, cfg);
        }
        for (std::size_t i = 0; i < segs.size(); ++i) {
            throw_if_cancelled(cancel);
            const Segment& seg = segs[i];
            const QString& out = paths[qsizetype(i)];
            report(double(i) / steps, file_name(out));
            if (!by_folder) levels.push_back(level_of(seg, cfg, cancel));
            // Taken only after this turn's entry is added, because growing the vector may move its
            // elements; the reference must not outlive the turn. A segment for which no loudness
            // was found is encoded without the limiter.
            const Leveling& l = levels[i];
            // An output whose source could not be measured is not made; an
            // earlier file of its name stays, and the summary says so.
            const deliver::Encoded e =
                !l.error.isEmpty()
                    ? deliver::not_written(out, l.error)
                    : deliver::encode(output_of(out, replaceable, seg.length(), detail::rate(seg.src),
                                                channels_of(seg.src), l.gain_db, l.level.true_peak,
                                                limited && l.level.lufs, cfg),
                                      [&](double gain, std::optional<double> limit) {
                                          return track_command(seg, cfg, out, gain, written, limit);
                                      },
                                      cancel);
            deliver::count(result.tally, e);
            if (e.error.isEmpty()) {
                result.made << out;
                // A level is there only if the finished file was read back, so `reached` may hold
                // fewer entries than `made`.
                if (e.level) result.reached.push_back({seg.src.rel, *e.level, e.limited_db});
            } else {
                result.failures.push_back({seg.src.rel, e.error});
            }
        }
        if (digest) {
            std::vector<Segment> usable;
            std::vector<double> gains;
            // Starts below any real peak, so that the first part sets it. Once a part has no
            // planned peak the value is emptied and stays so, since the peak of the whole is then
            // unknown.
            std::optional<double> planned_tp = -std::numeric_limits<double>::infinity();
            QString error;
            double length = 0.0;
            for (std::size_t i = 0; i < segs.size(); ++i) {
                // The part is the excerpt's opening: the excerpt's gain
                // serves it, and its peak is no higher than the excerpt's.
                const Segment part = digest_part(segs[i], cfg.digest_part_sec);
                // A part in the middle is overlapped at both ends, so it has to be longer than two
                // crossfades to have sound of its own between them.
                if (!(part.length() > 2.0 * CROSSFADE)) continue;
                usable.push_back(part);
                // Grows together with `usable`, as digest_command() wants one gain per segment;
                // the index `i` no longer fits either list once a part is left out.
                gains.push_back(levels[i].gain_db);
                length += part.length();
                // The first error among the parts used stands for the whole digest, which is then
                // not written. The error of a part left out as too short does not count.
                if (error.isEmpty()) error = levels[i].error;
                // The crossfades weigh the two sides to a sum of one, so the
                // joined stream peaks no higher than its loudest part.
                if (!levels[i].planned_tp) planned_tp.reset();
                else if (planned_tp) planned_tp = std::max(*planned_tp, *levels[i].planned_tp);
            }
            // The same length that digest_command() works out for its fades. The size is raised to
            // at least 1 before the subtraction, because an unsigned zero minus one would wrap
            // around.
            length -= CROSSFADE * double(std::max<std::size_t>(usable.size(), 1) - 1);
            report(double(segs.size()) / steps, file_name(digest_out));
            // With no part long enough, no digest is attempted.
            if (!usable.empty()) {
                throw_if_cancelled(cancel);
                const QString title = work_name + QStringLiteral("（試聴ダイジェスト）");
                int ch = 0;
                // Has to come to the same channel count as digest_command() chooses, since the
                // encode is told what to expect.
                for (const Segment& s : usable) ch = std::max(ch, channels_of(s.src));
                // The guard's gain is a trim on top of every part's own.
                const auto trimmed_args = [&](double trim, std::optional<double> limit) {
                    // Every call starts from the untouched gains, so trims of repeated calls do
                    // not add up. Gains of 2.0 and -1.0 with a trim of -0.5 become 1.5 and -1.5,
                    // which keeps the balance between the parts.
                    std::vector<double> trimmed = gains;
                    for (double& g : trimmed) g = round2(g + trim);
                    return digest_command(usable, cfg, digest_out, title, trimmed, written, limit);
                };
                const deliver::Encoded e =
                    !error.isEmpty()
                        ? deliver::not_written(digest_out, error)
                        : deliver::encode(output_of(digest_out, replaceable, length, detail::rate(usable.front().src),
                                                    ch, 0.0, planned_tp, limited, cfg),
                                          trimmed_args, cancel);
                deliver::count(result.tally, e);
                if (e.error.isEmpty()) {
                    result.made << digest_out;
                    if (e.level) result.reached.push_back({DIGEST_SUBJECT, *e.level, e.limited_db});
                } else {
                    result.failures.push_back({DIGEST_SUBJECT, e.error});
                }
            }
        }
    } catch (...) {
        // Reached on cancelling too: folders made for this run that hold nothing are taken away
        // before the exception goes on.
        folders.remove_empty();
        throw;
    }
    report(1.0, QString());
    return result;
}

}  // namespace sonaro::trial
