// Parsing objects with many members: a prober's output with tens of
// thousands of tags, and a settings file with as many keys. Keys are found
// through an index, so doubling the members should about double the time
// (a ratio near 2; a linear search per key gives near 4).

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "base/json.h"
#include "media/ffmpeg.h"
#include "model/work.h"
#include "settings/settings.h"

using namespace sonaro;

namespace {

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1.0e6; }

// ffprobe's output for a FLAC file with `n` Vorbis comments.
QByteArray probe_output(int n) {
    QByteArray tags;
    for (int i = 0; i < n; ++i) tags += "\"COMMENT" + QByteArray::number(i) + "\": \"value " + QByteArray::number(i) + "\",";
    tags += "\"TITLE\": \"t\"";
    return "{\"streams\": [{\"codec_type\": \"audio\", \"codec_name\": \"flac\", \"sample_rate\": \"48000\", "
           "\"channels\": 2, \"tags\": {" + tags + "}}], \"format\": {\"format_name\": \"flac\", \"tags\": {" + tags +
           "}}}";
}

QByteArray settings_file(int n) {
    QByteArray text = "{";
    for (int i = 0; i < n; ++i) text += "\"ignored_key_" + QByteArray::number(i) + "\": 1, ";
    return text + "\"preset\": \"P\"}";
}

double time_probe(int n) {
    const QByteArray out = probe_output(n);
    QElapsedTimer t;
    t.start();
    const auto p = ffmpeg::detail::read_probe(out);
    AudioFile a;
    a.rel = QStringLiteral("a.flac");
    a.probe = p;
    const auto tags = a.tags();
    const double elapsed = ms(t);
    if (tags.size() != static_cast<std::size_t>(n + 1)) std::printf("unexpected tag count %zu\n", tags.size());
    return elapsed;
}

double time_settings(int n) {
    const QByteArray text = settings_file(n);
    QElapsedTimer t;
    t.start();
    const Settings s = settings::parse(text);
    const double elapsed = ms(t);
    if (s.preset != u"P") std::printf("unexpected preset\n");
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int N = 40000;
    const double probe_n = time_probe(N);
    const double probe_2n = time_probe(2 * N);
    std::printf("probe with %d tags: %.1f ms, with %d: %.1f ms, ratio %.2f\n", N, probe_n, 2 * N, probe_2n,
                probe_2n / probe_n);
    const double settings_n = time_settings(55000);
    const double settings_2n = time_settings(110000);
    std::printf("settings with %d unknown keys: %.1f ms, with %d: %.1f ms, ratio %.2f\n", 55000, settings_n, 110000,
                settings_2n, settings_2n / settings_n);
    return 0;
}
