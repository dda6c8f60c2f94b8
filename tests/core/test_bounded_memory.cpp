// What a hostile file or a runaway tool may cost: memory follows the audio
// actually decoded and a bounded share of the tools' output, never a word in
// a header or the length of a log. Each test looks at how far this
// program's peak resident size rose while it ran; the tests are small
// otherwise, so an earlier one does not hide a later one's rise. Under
// AddressSanitizer freed memory is held back on purpose, so only the
// behaviour is checked there.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>

#include "analysis/analyze_track.h"
#include "base/errors.h"
#include "media/ffmpeg.h"
#include "test_support.h"
#include "tool_fixtures.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace sonaro;
using namespace sonaro::test;
using sonaro::analyze::analyze_track;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool MEASURED = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool MEASURED = false;
#else
constexpr bool MEASURED = true;
#endif
#else
constexpr bool MEASURED = true;
#endif

// The peak resident size of this program so far, in MiB (0 where unknown).
double peak_mib() {
#ifndef _WIN32
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;  // KiB on Linux
#else
    return 0.0;
#endif
}

// Records the peak before a step and checks its rise after it.
class PeakRise {
public:
    PeakRise() : before_(peak_mib()) {}
    void expect_below(double mib, const char* what) const {
        const double rise = peak_mib() - before_;
        std::printf("[ memory   ] %s: peak rose by %.1f MiB\n", what, rise);
        if (MEASURED) {
            EXPECT_LT(rise, mib) << what;
        }
    }

private:
    double before_;
};

class BoundedMemory : public ::testing::Test {
protected:
    QString at(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
    QString tool(const char* name) const { return program_.path() + QStringLiteral("/ffmpeg/") + QString::fromUtf8(name); }

    ProgramDirScope program_;
    QTemporaryDir dir_;
};

}  // namespace

// A header's sample rate and channel count once sized the read buffer to
// five seconds' worth before a sample arrived: 3.85 GB for 512 channels at
// 384 kHz, 86 GB for stereo at 2,147,483,647 Hz, 20 GB for mono at 1 GHz.
TEST_F(BoundedMemory, HeaderWordsDoNotSizeTheReadBuffer) {
    write_wav(at("small.wav"), 8000, 1, 8000, sine(0.5, 440, 8000));  // 16 KB of samples
    struct Claim {
        int rate;
        int channels;
    } claims[] = {{384000, 512}, {std::numeric_limits<int>::max(), 2}, {1000000000, 1}};
    for (const Claim& c : claims) {
        const PeakRise peak;
        const TrackStats t = analyze_track(at("small.wav"), c.rate, c.channels, 1.0);
        EXPECT_EQ(t.sample_rate, c.rate);
        EXPECT_EQ(t.channels, c.channels);
        // The decoder delivers 8000 mono floats, read as frames of the
        // claimed width.
        EXPECT_NEAR(t.duration * c.rate, static_cast<double>(8000 / c.channels), 1e-6);
        peak.expect_below(64, "header claim");
    }
}

// A decoder that complains without end: the errors are all counted, but
// only the end of the log is kept (50 MB of errors once cost 600 MB).
TEST_F(BoundedMemory, EndlessDecoderErrorsAreCountedNotKept) {
    write_wav(at("a.wav"), 8000, 1, 800, sine(0.5, 440, 8000));
    // 1200 mono frames of silence, 2,000,000 error lines (38 MB), a last
    // line without a line break, and a failed exit.
    write_script(tool("ffmpeg"),
                 "head -c 4800 /dev/zero\n"
                 "yes '[wav @ 0x1] [error] bad packet' | head -n 2000000 >&2\n"
                 "printf '[fatal] giving up' >&2\n"
                 "exit 1");
    const PeakRise peak;
    const TrackStats t = analyze_track(at("a.wav"), 8000, 1, 1.0);
    EXPECT_EQ(t.decode_errors, 2000000 + 1 + 1);
    EXPECT_DOUBLE_EQ(t.duration, 1200.0 / 8000);
    peak.expect_below(64, "decoder errors");

    // Nothing decoded: the message still shows the last lines.
    write_script(tool("ffmpeg"),
                 "yes '[error] bad packet' | head -n 2000000 >&2\n"
                 "echo '[fatal] giving up' >&2\n"
                 "exit 1");
    try {
        analyze_track(at("a.wav"), 8000, 1, 1.0);
        ADD_FAILURE() << "nothing was decoded";
    } catch (const AnalyzeError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("デコードできません：[error] bad packet / [error] bad packet / [fatal] giving up"));
    }
    peak.expect_below(64, "decoder errors without audio");
}

// The prober's output is refused beyond a sane size (100 MB of output once
// cost 1.1 GB), and of its error output only the end is kept.
TEST_F(BoundedMemory, ProberOutputIsBounded) {
    {
        write_script(tool("ffprobe"), "yes '{\"streams\": [{\"codec_type\": \"audio\"}]}' | head -c 100000000");
        const PeakRise peak;
        EXPECT_FALSE(ffmpeg::probe(at("a.wav")));
        peak.expect_below(64, "probe output");
    }
    {
        write_script(tool("ffprobe"),
                     "yes 'error line' | head -n 5000000 >&2\n"
                     "echo '{\"streams\": [{\"codec_type\": \"audio\"}]}'");
        const PeakRise peak;
        EXPECT_TRUE(ffmpeg::probe(at("a.wav")));
        const ffmpeg::RunResult r = ffmpeg::run(QStringLiteral("ffprobe"), {});
        EXPECT_LE(r.err.size(), 2 * ffmpeg::MAX_ERROR_BYTES);
        EXPECT_TRUE(r.err.endsWith(QStringLiteral("error line\n")));
        peak.expect_below(64, "probe errors");
    }
    {
        // Exactly at the limit is still read; a byte more is not.
        const QByteArray json = "{\"streams\": [{\"codec_type\": \"audio\"}]}";
        const qint64 pad = ffmpeg::MAX_OUTPUT_BYTES - json.size();
        write_script(tool("ffprobe"), "head -c " + QByteArray::number(pad) + " /dev/zero | tr '\\0' ' '\nprintf '%s' '" + json + "'");
        EXPECT_TRUE(ffmpeg::probe(at("a.wav")));
        write_script(tool("ffprobe"),
                     "head -c " + QByteArray::number(pad + 1) + " /dev/zero | tr '\\0' ' '\nprintf '%s' '" + json + "'");
        EXPECT_FALSE(ffmpeg::probe(at("a.wav")));
    }
    EXPECT_EQ(child_processes(), QStringList());
}
