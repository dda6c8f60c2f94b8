// The measurement of one track: the sample statistics alone on an hour of
// generated 48 kHz stereo, and a whole ten-minute measurement against a bare
// ffmpeg run with the same arguments, so that the cost of reading the pipe
// and computing shows beside the decoder's own time.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/analyze.h"
#include "core/analyze_track.h"

using namespace sonaro;
using namespace sonaro::analyze;

namespace {

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1.0e6; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int SR = 48000;
    constexpr int CH = 2;
    const std::int64_t chunk = static_cast<std::int64_t>(block_frames(SR)) * CHUNK_BLOCKS;

    {
        std::vector<float> buf(static_cast<std::size_t>(chunk * CH));
        for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<float>(0.5 * std::sin(0.001 * static_cast<double>(i)));
        const std::vector<float> source = buf;
        SampleStats st(SR, CH);
        const std::int64_t chunks = 3600 * SR / chunk;
        QElapsedTimer t;
        t.start();
        for (std::int64_t k = 0; k < chunks; ++k) {
            buf = source;  // as a fresh read would refill it
            st.add(buf.data(), chunk);
        }
        TrackStats out;
        st.finish(out);
        std::printf("sample statistics, 1 h 48 kHz stereo: %.0f ms (%zu blocks)\n", ms(t), out.block_db.size());
    }

    QTemporaryDir tmp;
    const QString wav = tmp.filePath(QStringLiteral("ten_minutes.wav"));
    QProcess gen;
    gen.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("sine=f=440:d=600:r=48000"), QStringLiteral("-ac"),
                                         QStringLiteral("2"), wav});
    gen.waitForFinished(-1);

    QElapsedTimer t;
    t.start();
    QProcess bare;
    bare.setStandardOutputFile(QProcess::nullDevice());
    bare.setStandardErrorFile(QProcess::nullDevice());
    bare.start(QStringLiteral("ffmpeg"), track_args(wav));
    bare.waitForFinished(-1);
    const double bare_ms = ms(t);

    t.restart();
    const TrackStats s = analyze_track(wav, SR, CH, 600.0);
    const double full_ms = ms(t);
    std::printf("10 min 48 kHz stereo: ffmpeg alone %.0f ms, analyze_track %.0f ms (lufs %.1f)\n", bare_ms, full_ms,
                s.lufs.value_or(NAN));
    return 0;
}
