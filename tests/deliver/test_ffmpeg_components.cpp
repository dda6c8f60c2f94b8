// The FFmpeg built for Windows has only the components listed in
// scripts/ffmpeg-components.txt. What the program asks of the tools, read
// from its argument builders and from the argument lists written out in its
// sources, must all be in that list, or the Windows package fails there.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "analysis/analyze_track.h"
#include "loudness.h"
#include "sales.h"
#include "settings/limits.h"
#include "trial.h"

using namespace sonaro;

namespace {

using Component = std::pair<QString, QString>;  // kind as configure's --enable-KIND, name
using Components = std::set<Component>;

// SONARO_TEST_DATA is a string literal joined to "/../..", so the root is two levels above the
// test data; absolutePath resolves the dots.
QString source_root() { return QDir(QStringLiteral(SONARO_TEST_DATA "/../..")).absolutePath(); }

// Reads one "kind name" pair per line, such as "filter volume", past blank lines and # comments. A
// file that cannot be opened gives an empty set, which the last test reports as such.
Components listed() {
    QFile f(source_root() + QStringLiteral("/scripts/ffmpeg-components.txt"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    Components out;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A line that does not split into exactly two words adds nothing, so a component named on
        // it counts as not listed.
        if (parts.size() == 2) out.insert({parts[0], parts[1]});
    }
    return out;
}

// A raw sample format's muxer and demuxer carry a "pcm_" in front of the
// name the tool is given ("-f f32le").
QString muxer_component(const QString& format) {
    // Sign or float letter, width, then an optional byte order: "f32le" becomes "pcm_f32le" and
    // "u8" becomes "pcm_u8", while "wav" and "framecrc" pass unchanged.
    static const QRegularExpression raw(QStringLiteral("^[suf](8|16|24|32|64)(le|be)?$"));
    return raw.match(format).hasMatch() ? QStringLiteral("pcm_") + format : format;
}

// The filters of a graph in the tool's syntax: chains split at ';' and
// ',', link labels taken off.
void add_graph(const QString& graph, Components& out) {
    static const QRegularExpression labels(QStringLiteral("^(\\[[^\\]]*\\])+"));
    for (const QString& chain : graph.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        for (QString f : chain.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            // Only the labels in front go here: "[0:a:0]asplit=2[m][p]" becomes "asplit=2[m][p]".
            f = f.trimmed().remove(labels);
            // Cutting at '=' drops the options and with them the labels behind; the cut at '[' is
            // for a filter without options, where "anull[out]" must give "anull".
            const QString name = f.section(QLatin1Char('='), 0, 0).section(QLatin1Char('['), 0, 0).trimmed();
            if (!name.isEmpty()) out.insert({QStringLiteral("filter"), name});
        }
    }
}

// The components an ffmpeg argument list uses: formats given with -f (an
// input's when an -i follows), encoders, filter graphs and lavfi inputs.
Components used_by(const QStringList& a) {
    Components out;
    // Moves one argument at a time, not in pairs, because options such as -nostdin take no value
    // and would shift the pairing. The bound guarantees that a[i + 1] exists.
    for (qsizetype i = 0; i + 1 < a.size(); ++i) {
        const QString& opt = a[i];
        const QString& v = a[i + 1];
        if (opt == QLatin1String("-f")) {
            // The same option names a demuxer or a muxer depending on what follows: "-f wav -i in"
            // reads WAV, "-f wav out" writes it.
            const bool input = i + 2 < a.size() && a[i + 2] == QLatin1String("-i");
            if (input && v == QLatin1String("lavfi")) {
                out.insert({QStringLiteral("indev"), v});
                // What follows -i is itself a filter graph for lavfi, not a file name. The bound
                // matters for the fragments from used_in_sources, which end at "-i": those record
                // the input device alone.
                if (i + 3 < a.size()) add_graph(a[i + 3], out);
            } else {
                out.insert({input ? QStringLiteral("demuxer") : QStringLiteral("muxer"), muxer_component(v)});
            }
        } else if (opt == QLatin1String("-c:a") || opt == QLatin1String("-c:v")) {
            // "copy" passes the stream through without encoding, so no encoder is needed.
            if (v != QLatin1String("copy")) out.insert({QStringLiteral("encoder"), v});
        } else if (opt == QLatin1String("-af") || opt == QLatin1String("-filter_complex")) {
            add_graph(v, out);
        }
    }
    return out;
}

void add(Components& to, const Components& from) { to.insert(from.begin(), from.end()); }

// A stereo 24-bit source described by hand; its path need not exist, as the argument lists are
// only inspected and never run. Rate and duration are strings, as ffprobe writes them in its JSON,
// and the channel count and bit depth are numbers.
AudioFile source(int rate, double duration) {
    AudioFile f;
    f.rel = QStringLiteral("a/01.wav");
    f.path = QStringLiteral("/w/a/01.wav");
    f.dir_rel = QStringLiteral("a");
    Probe p;
    p.stream.set(QStringLiteral("codec_name"), QStringLiteral("pcm_s24le"));
    p.stream.set(QStringLiteral("sample_rate"), QString::number(rate));
    p.stream.set(QStringLiteral("channels"), 2);
    p.stream.set(QStringLiteral("bits_per_sample"), 24);
    p.stream.set(QStringLiteral("duration"), QString::number(duration, 'f', 6));
    f.probe = p;
    return f;
}

// The export of every format and MP3 mode with every fix, a gain, the
// limiter and a cover; the trial's excerpts and digest with each watermark
// and the limiter; the check's decoding commands.
Components used_by_builders() {
    Components out;
    const AudioFile src = source(44100, 30.0);
    sales::Fixes fixes;
    // Matches the 30 seconds at 44100 Hz of src, 1323000 frames, so the fixes describe the same
    // length as the probe.
    fixes.frames = 44100 * 30;
    fixes.cut_head = 100;
    fixes.cut_tail = 100;
    fixes.dc = true;
    fixes.fade_in = 441;
    fixes.fade_out = 4410;
    fixes.hum = 50;
    for (const QString& fmt : settings::EXPORT_FORMATS) {
        // The modes are also run for formats other than MP3; repeated components merge in the set,
        // so this costs only time.
        for (const QString& mode : settings::MP3_MODES) {
            ExportSettings cfg;
            cfg.formats = {fmt};
            cfg.mp3_mode = mode;
            cfg.cover = true;
            sales::Job job{src, fmt, QStringLiteral("/o/01.") + fmt, -3.5, false, 1, 1, fixes};
            add(out, used_by(sales::command(job, cfg, QStringLiteral("/w/cover.jpg"))));
            // The same job again with a limit and a loudness aim, so components from both forms of
            // the command are collected, once with each cover extension.
            job.limit_db = -1.5;
            job.aim_lufs = -16.0;
            add(out, used_by(sales::command(job, cfg, QStringLiteral("/w/cover.png"))));
        }
        // Asks for the format's muxer through a minimal list of its own, so it is collected
        // whether or not the command above names it with -f.
        add(out, used_by({QStringLiteral("-f"), sales::muxer_of(fmt), QStringLiteral("/o/x")}));
    }
    for (const char* watermark : {"none", "beep", "file"}) {
        TrialSettings cfg;
        cfg.watermark = QString::fromLatin1(watermark);
        cfg.watermark_file = QStringLiteral("/w/mark.wav");
        cfg.watermark_every = 10;
        const trial::Segment a{source(48000, 60.0), 5.0, 35.0};
        const trial::Segment b{source(44100, 60.0), 0.0, 20.0};
        // An empty limit and a set one, for each of the three watermarks: six rounds, each
        // building a single excerpt and a digest of two segments whose sources differ in sample
        // rate.
        for (const std::optional<double> limit : {std::optional<double>{}, std::optional<double>{-2.0}}) {
            add(out, used_by(trial::track_command(a, cfg, QStringLiteral("/o/a.mp3"), 2.0, {}, limit)));
            add(out, used_by(trial::digest_command({a, b}, cfg, QStringLiteral("/o/d.mp3"), QStringLiteral("d"),
                                                   {1.0, -1.0}, {}, limit)));
        }
    }
    add(out, used_by(analyze::track_args(QStringLiteral("/w/a.flac"))));
    add(out, used_by(analyze::decode_args(QStringLiteral("/w/a.flac"))));
    return out;
}

// The argument lists written out in the sources, which no builder above
// reaches (the level by FFmpeg's meter, the cover check, playback), and the
// encoders the measuring worker opens through libavcodec.
Components used_in_sources() {
    // Matches an option and its value only where both are literals side by side, joined by a comma
    // or <<. A value held in a variable does not match. The optional third group catches a
    // following "-i", without which used_by would take an input format for a muxer.
    static const QRegularExpression pair(QStringLiteral(
        "QStringLiteral\\(\"(-f|-c:a|-c:v|-af|-filter_complex)\"\\)\\s*(?:,|<<)\\s*QStringLiteral\\(\"([^\"]*)\"\\)"
        "(?:\\s*(?:,|<<)\\s*QStringLiteral\\(\"(-i)\"\\))?"));
    // The codec id's tail is lower-cased below to serve as the encoder name: AV_CODEC_ID_PCM_S16LE
    // gives "pcm_s16le".
    static const QRegularExpression encoder(QStringLiteral("avcodec_find_encoder\\(AV_CODEC_ID_([A-Z0-9_]+)\\)"));
    Components out;
    // The tests directory is left out, so a component that only a test uses need not be in the
    // Windows list.
    for (const char* dir : {"core", "deliver", "app", "cli", "measure"}) {
        QDirIterator it(source_root() + QLatin1Char('/') + QLatin1String(dir), {QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = pair.globalMatch(text); m.hasNext();) {
                const auto hit = m.next();
                // Rebuilds a short argument list, so literals go through the same rules as the
                // builders' output: "-af" with "ebur128=peak=true" yields the filter ebur128.
                QStringList args{hit.captured(1), hit.captured(2)};
                if (!hit.captured(3).isEmpty()) args << hit.captured(3);
                add(out, used_by(args));
            }
            for (auto m = encoder.globalMatch(text); m.hasNext();)
                out.insert({QStringLiteral("encoder"), m.next().captured(1).toLower()});
        }
    }
    return out;
}

}  // namespace

// Whole sets are compared, so a component too many fails as much as one too few. In the second
// case "copy" must leave no trace, and the lavfi input must give both the device and the filter
// sine.
TEST(FFmpegComponents, ArgumentListsAreReadAsTheToolReadsThem) {
    const struct {
        const char* name;
        QStringList args;
        Components want;
    } cases[] = {
        {"graph with labels and a raw output",
         {QStringLiteral("-i"), QStringLiteral("in"), QStringLiteral("-filter_complex"),
          QStringLiteral("[0:a:0]asplit=2[m][p];[m]ebur128=peak=true[mo]"), QStringLiteral("-f"), QStringLiteral("f32le"),
          QStringLiteral("-")},
         {{QStringLiteral("filter"), QStringLiteral("asplit")},
          {QStringLiteral("filter"), QStringLiteral("ebur128")},
          {QStringLiteral("muxer"), QStringLiteral("pcm_f32le")}}},
        {"lavfi input, copied video, an encoder",
         {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=f=1000:d=0.3"),
          QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
          QStringLiteral("-af"), QStringLiteral("volume=2dB,aresample=48000"), QStringLiteral("out")},
         {{QStringLiteral("indev"), QStringLiteral("lavfi")},
          {QStringLiteral("filter"), QStringLiteral("sine")},
          {QStringLiteral("encoder"), QStringLiteral("libmp3lame")},
          {QStringLiteral("filter"), QStringLiteral("volume")},
          {QStringLiteral("filter"), QStringLiteral("aresample")}}},
        {"input format", {QStringLiteral("-f"), QStringLiteral("wav"), QStringLiteral("-i"), QStringLiteral("in")},
         {{QStringLiteral("demuxer"), QStringLiteral("wav")}}},
    };
    for (const auto& c : cases) EXPECT_EQ(used_by(c.args), c.want) << c.name;
}

TEST(FFmpegComponents, EverythingTheProgramAsksForIsBuilt) {
    const Components have = listed();
    // Stops here, since with an empty list each component used would be reported as missing and
    // hide the real cause.
    ASSERT_FALSE(have.empty()) << "scripts/ffmpeg-components.txt is missing or empty";
    Components used = used_by_builders();
    // What the builders must at least name, or reading them went wrong.
    for (const Component& c : {Component{QStringLiteral("encoder"), QStringLiteral("libmp3lame")},
                               Component{QStringLiteral("encoder"), QStringLiteral("aac")},
                               Component{QStringLiteral("filter"), QStringLiteral("alimiter")},
                               Component{QStringLiteral("muxer"), QStringLiteral("ipod")}})
        EXPECT_TRUE(used.count(c)) << c.first.toStdString() << " " << c.second.toStdString() << " not seen";
    // Kept apart from the builders' set until both checks below are done, so that they prove the
    // source scan itself found something; a pattern that no longer matches would otherwise pass
    // unnoticed.
    const Components in_sources = used_in_sources();
    EXPECT_TRUE(in_sources.count({QStringLiteral("filter"), QStringLiteral("ebur128")}));
    EXPECT_TRUE(in_sources.count({QStringLiteral("muxer"), QStringLiteral("framecrc")}));
    add(used, in_sources);
    // Checked in one direction only: a listed component that nothing uses is not an error. EXPECT
    // rather than ASSERT reports the missing ones together in a single run.
    for (const Component& c : used)
        EXPECT_TRUE(have.count(c)) << "the program uses " << c.first.toStdString() << " " << c.second.toStdString()
                                   << ", which scripts/ffmpeg-components.txt does not build";
}
