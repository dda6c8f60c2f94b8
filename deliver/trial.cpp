#include "trial.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringBuilder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "base/errors.h"
#include "names/names.h"
#include "out_dir.h"
#include "output_file.h"
#include "tool_output.h"

namespace sonaro::trial {

const QString BEEP = QStringLiteral("sine=f=1000:d=0.3:sample_rate={rate}");

namespace {

const QString DIGEST_SUBJECT = QStringLiteral("ダイジェスト");

// Shortest text that reads back to the same value, always with a point, in
// plain notation (ffmpeg's expression parser would take an exponent too, but
// a graph a person can read is easier to check).
QString shortest_real(double value) {
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    QString text = res.ec == std::errc() ? QString::fromLatin1(buf, int(res.ptr - buf)) : QString::number(value);
    if (!text.contains(QLatin1Char('.')) && std::isfinite(value)) text += QStringLiteral(".0");
    return text;
}

// The file name without the dot that begins its extension; a name whose
// dots all lead it (".wav") stays whole.
QString stem_of(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    qsizetype first_other = 0;
    while (first_other < name.size() && name[first_other] == QLatin1Char('.')) ++first_other;
    return dot < first_other ? name : name.left(dot);
}

int channels_of(const AudioFile& src) { return std::min(2, src.channels()); }

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// Whether two paths name the same file, judged as the work-folder refusal
// judges (real locations, letter case ignored). The names are compared
// first so that most pairs cost no file-system look-up.
bool same_file(const QString& a, const QString& b) {
    return file_name(a).toLower() == file_name(b).toLower() && deliver::detail::inside(a, b);
}

}  // namespace

namespace detail {

QString fixed3(double value) {
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
    if (res.ec != std::errc()) return QString::number(value, 'f', 3);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

QString fmt(int rate, int channels) {
    return QStringLiteral("aformat=sample_rates=") % QString::number(rate) % QStringLiteral(":channel_layouts=") %
           (channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"));
}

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

QString mix_watermark(QStringList& graph, const QString& main, int input, double length, const TrialSettings& cfg,
                      int rate, int channels) {
    const std::vector<double> times = watermark_times(length, cfg.watermark_every);
    if (times.empty()) return main;
    const int k = int(times.size());
    QString split = QLatin1Char('[') % QString::number(input) % QStringLiteral(":a]") % fmt(rate, channels) %
                    QStringLiteral(",volume=") % shortest_real(cfg.watermark_db) % QStringLiteral("dB,asplit=") %
                    QString::number(k);
    for (int i = 0; i < k; ++i) split += QStringLiteral("[w") % QString::number(i) % QLatin1Char(']');
    graph << split;
    for (int i = 0; i < k; ++i) {
        const auto ms = static_cast<long long>(times[std::size_t(i)] * 1000.0);  // toward zero
        graph << QStringLiteral("[w") % QString::number(i) % QStringLiteral("]adelay=") % QString::number(ms) %
                     QStringLiteral(":all=1[d") % QString::number(i) % QLatin1Char(']');
    }
    QString mix = QLatin1Char('[') % main % QLatin1Char(']');
    for (int i = 0; i < k; ++i) mix += QStringLiteral("[d") % QString::number(i) % QLatin1Char(']');
    // duration=first keeps the excerpt's own length; normalize=0 keeps the
    // excerpt at its level instead of dividing it by the number of inputs.
    mix += QStringLiteral("amix=inputs=") % QString::number(k + 1) %
           QStringLiteral(":duration=first:normalize=0[mixed]");
    graph << mix;
    return QStringLiteral("mixed");
}

QStringList encode_args(const TrialSettings& cfg, const QString& title) {
    return {QStringLiteral("-c:a"),
            QStringLiteral("libmp3lame"),
            QStringLiteral("-b:a"),
            QString::number(cfg.mp3_kbps) + QLatin1Char('k'),
            QStringLiteral("-id3v2_version"),
            QStringLiteral("3"),
            QStringLiteral("-map_metadata"),
            QStringLiteral("-1"),
            QStringLiteral("-metadata"),
            QStringLiteral("title=") + title};
}

int rate(const AudioFile& src) {
    const int r = src.sample_rate();
    return (r == 44100 || r == 48000) ? r : 48000;
}

QString encode(const QStringList& args, const QString& out, double expected_sec, const CancelEvent* cancel,
               deliver::WriteTally& tally) {
    if (args.isEmpty() || args.last() != out)
        throw std::invalid_argument("trial::encode: the output path must be the last argument");
    QString error;
    try {
        deliver::OutputFile file(out);
        error = deliver::encode_into(file, args.mid(0, args.size() - 1), QStringLiteral("mp3"), expected_sec, cancel);
        throw_if_cancelled(cancel);
        if (error.isEmpty()) {
            file.commit();
            if (file.replaces()) ++tally.replaced;
        }
    } catch (const FFmpegMissing&) {
        throw;
    } catch (const UserError& e) {
        error = e.message();
    }
    // An earlier excerpt stays as it was; the summary says so.
    if (!error.isEmpty() && QFileInfo::exists(out)) ++tally.kept;
    return error;
}

}  // namespace detail

Segment default_segment(const AudioFile& src, const TrialSettings& cfg) {
    const double duration = src.duration();
    const double end = cfg.mode == QLatin1String("whole") ? duration : std::min(double(cfg.head_sec), duration);
    return {src, 0.0, end};
}

std::vector<double> watermark_times(double length, double every) {
    if (every <= 0 || length <= 2.0) return {};
    if (length <= every) return {std::nearbyint(length / 2.0 * 100.0) / 100.0};
    std::vector<double> times;
    // Each time is the previous one plus the interval, as a person counting
    // along the excerpt would place them.
    for (double t = every; t < length - 1.0 && times.size() < MAX_WATERMARKS; t += every) times.push_back(t);
    return times;
}

QStringList track_command(const Segment& seg, const TrialSettings& cfg, const QString& out) {
    const int r = detail::rate(seg.src);
    const int ch = channels_of(seg.src);
    const detail::WatermarkInput wm = detail::watermark_inputs(cfg, r);
    const double length = seg.length();

    QStringList graph;
    const QStringList filters = QStringList{detail::fmt(r, ch)} + detail::fades(length, cfg);
    graph << QStringLiteral("[0:a:0]") % filters.join(QLatin1Char(',')) % QStringLiteral("[main]");
    QString label = QStringLiteral("main");
    if (wm.on) label = detail::mix_watermark(graph, label, 1, length, cfg, r, ch);

    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                     QStringLiteral("error"),    QStringLiteral("-y"),           QStringLiteral("-ss"),
                     detail::fixed3(seg.start),  QStringLiteral("-t"),           detail::fixed3(length),
                     QStringLiteral("-i"),       seg.src.path};
    args << wm.args;
    args << QStringLiteral("-filter_complex") << graph.join(QLatin1Char(';'));
    args << QStringLiteral("-map") << QLatin1Char('[') % label % QLatin1Char(']');
    args << detail::encode_args(cfg, stem_of(seg.src.name()) + QStringLiteral("（体験版）"));
    args << out;
    return args;
}

QStringList digest_command(const std::vector<Segment>& segs, const TrialSettings& cfg, const QString& out,
                           const QString& title) {
    if (segs.empty()) throw std::invalid_argument("trial::digest_command: no segment");
    const int r = detail::rate(segs.front().src);
    int ch = 0;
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
        graph << QLatin1Char('[') % QString::number(i) % QStringLiteral(":a:0]") % detail::fmt(r, ch) %
                     QStringLiteral("[s") % QString::number(i) % QLatin1Char(']');
        total += s.length();
    }
    QString current = QStringLiteral("s0");
    for (int i = 1; i < n; ++i) {
        const QString next = QLatin1Char('x') + QString::number(i);
        graph << QLatin1Char('[') % current % QStringLiteral("][s") % QString::number(i) %
                     QStringLiteral("]acrossfade=d=1.0:c1=tri:c2=tri[") % next % QLatin1Char(']');
        current = next;
    }
    const double combined = total - CROSSFADE * (n - 1);
    graph << QLatin1Char('[') % current % QLatin1Char(']') %
                 (QStringList{QStringLiteral("anull")} + detail::fades(combined, cfg)).join(QLatin1Char(',')) %
                 QStringLiteral("[main]");

    const detail::WatermarkInput wm = detail::watermark_inputs(cfg, r);
    args << wm.args;
    QString label = QStringLiteral("main");
    if (wm.on) label = detail::mix_watermark(graph, label, n, combined, cfg, r, ch);

    args << QStringLiteral("-filter_complex") << graph.join(QLatin1Char(';'));
    args << QStringLiteral("-map") << QLatin1Char('[') % label % QLatin1Char(']');
    args << detail::encode_args(cfg, title);
    args << out;
    return args;
}

QStringList out_paths(const std::vector<Segment>& segs, const QString& out_dir) {
    QStringList stems;
    for (const Segment& s : segs) stems << stem_of(s.src.name());
    const QDir dir(out_dir);
    QSet<QString> taken;
    QStringList paths;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const QString& stem = stems[qsizetype(i)];
        QString name = stem;
        if (stems.count(stem) > 1) {
            QString label = names::version_label(segs[i].src.dir_rel);
            if (label.isEmpty()) label = QStringLiteral("直下");
            name = label.replace(QLatin1Char('/'), QLatin1Char('_')) % QLatin1Char('_') % stem;
        }
        name = names::safe_filename(name, QStringLiteral("トラック"));
        QString candidate = name;
        for (int n = 2; taken.contains(candidate.toLower()); ++n)
            candidate = name % QLatin1Char('_') % QString::number(n);
        taken.insert(candidate.toLower());
        paths << QDir::toNativeSeparators(dir.absoluteFilePath(candidate + QStringLiteral("_体験版.mp3")));
    }
    return paths;
}

QString digest_path(const QString& out_dir, const QString& work_name) {
    return QDir::toNativeSeparators(
        QDir(out_dir).absoluteFilePath(names::safe_filename(work_name) + QStringLiteral("_試聴ダイジェスト.mp3")));
}

Result run(const std::vector<Segment>& segments, const TrialSettings& cfg, const QString& out_dir,
           const QString& work_name, const CancelEvent* cancel, const Progress& progress) {
    auto report = [&](double ratio, const QString& text) {
        if (progress) progress(ratio, text);
    };
    std::vector<Segment> segs;
    for (const Segment& s : segments)
        if (s.length() >= 1.0) segs.push_back(s);
    const QStringList paths = out_paths(segs, out_dir);
    const bool digest = cfg.digest && !segs.empty();
    const QString digest_out = digest_path(out_dir, work_name);

    // Writing goes through a temporary file that is renamed over the target,
    // so an output that names a source would replace the original.
    QStringList outputs = paths;
    if (digest) outputs << digest_out;
    for (const QString& out : outputs)
        for (const Segment& s : segs)
            if (same_file(out, s.src.path))
                throw ValidationError(QStringLiteral("出力が原本と同じ場所になります：") % out);

    deliver::MadeFolders folders;
    folders.make(out_dir);

    const double steps = std::max(1.0, double(segs.size()) + (digest ? 1.0 : 0.0));
    Result result;
    try {
        for (std::size_t i = 0; i < segs.size(); ++i) {
            throw_if_cancelled(cancel);
            const QString& out = paths[qsizetype(i)];
            report(double(i) / steps, file_name(out));
            const QString error =
                detail::encode(track_command(segs[i], cfg, out), out, segs[i].length(), cancel, result.tally);
            if (error.isEmpty()) result.made << out;
            else result.failures.push_back({segs[i].src.rel, error});
        }
        if (digest) {
            std::vector<Segment> usable;
            double length = 0.0;
            for (const Segment& s : segs)
                if (s.length() > 2.0 * CROSSFADE) {
                    usable.push_back(s);
                    length += s.length();
                }
            length -= CROSSFADE * double(std::max<std::size_t>(usable.size(), 1) - 1);
            report(double(segs.size()) / steps, file_name(digest_out));
            if (!usable.empty()) {
                throw_if_cancelled(cancel);
                const QString title = work_name + QStringLiteral("（試聴ダイジェスト）");
                const QString error = detail::encode(digest_command(usable, cfg, digest_out, title), digest_out,
                                                     length, cancel, result.tally);
                if (error.isEmpty()) result.made << digest_out;
                else result.failures.push_back({DIGEST_SUBJECT, error});
            }
        }
    } catch (...) {
        folders.remove_empty();
        throw;
    }
    report(1.0, QString());
    return result;
}

}  // namespace sonaro::trial
