/*
 * Checks the guard that keeps an encoded file's true peak under a ceiling. The first test covers
 * the decision whether a planned peak is worth measuring. The second encodes square-wave bursts to
 * AAC with ffmpeg-style arguments twice, once without a guard to show that the peak overshoots and
 * once with it. Each result has to be committed before its target file is measured, since both
 * encodings go to the same name.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>

#include "peak_guard.h"
#include "test_support.h"

using namespace sonaro;

namespace {

// Bursts of a 3 kHz square wave: the AAC encoder's band limit turns their
// edges into ringing several dB above the source's true peak.
void write_square_bursts(const QString& path, double amplitude) {
    // Four seconds of stereo at 48 kHz, 192000 frames, with the same value in both channels. Each
    // 0.2 s period holds 50 ms of square wave and 150 ms of silence, which makes 20 bursts.
    test::write_wav(path, 48000, 2, 4 * 48000, [=](long long f, int) {
        const double t = double(f) / 48000.0;
        if (std::fmod(t, 0.2) >= 0.05) return 0.0;
        return std::sin(2.0 * M_PI * 3000.0 * t) >= 0.0 ? amplitude : -amplitude;
    });
}

QStringList aac_args(const QString& src, double gain) {
    QStringList a{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                  QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), src};
    // At a gain of 0 the filter is left out altogether. Otherwise the gain is written with two
    // decimals, so -1.234 becomes volume=-1.23dB.
    if (gain != 0.0) a << QStringLiteral("-af") << QStringLiteral("volume=%1dB").arg(gain, 0, 'f', 2);
    a << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("256k");
    return a;
}

}  // namespace

TEST(PeakGuard, WhichPlannedPeaksAreMeasured) {
    const struct {
        std::optional<double> planned;
        bool measured;
    } cases[] = {
        {-1.0, true}, {-1.5, true}, {-6.9, true}, {-7.1, false}, {-0.5, false}, {std::nullopt, true},
    };
    // With the ceiling at -1.0, a plan 5.9 dB below it is still measured and one 6.1 dB below is
    // not. A plan already above the ceiling is not measured, while an unknown one is.
    for (const auto& c : cases)
        EXPECT_EQ(deliver::needs_peak_check(c.planned, -1.0), c.measured) << (c.planned ? *c.planned : 99.0);
}

TEST(PeakGuard, AnOvershootingEncodingIsLoweredUnderTheCeiling) {
    test::ProgramDirScope program;
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("bursts.wav"));
    write_square_bursts(src, 0.7);
    const QString out = dir.filePath(QStringLiteral("bursts.m4a"));
    const auto args = [&](double gain) { return aac_args(src, gain); };

    // Unguarded, the encoder lands above the ceiling: the fixture shows the fault.
    {
        deliver::GuardedWrite w = deliver::encode_guarded(out, files::Replace::Allowed, args, QStringLiteral("ipod"), 4.0, 0.0, std::nullopt,
                                                          nullptr);
        ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
        w.file->commit();
        const test::EburReading r = test::ebur128(out);
        ASSERT_TRUE(r.true_peak);
        EXPECT_GT(*r.true_peak, -1.0);
    }
    deliver::GuardedWrite w = deliver::encode_guarded(out, files::Replace::Allowed, args, QStringLiteral("ipod"), 4.0, 0.0,
                                                      deliver::PeakGuard{-1.0, 48000, 2}, nullptr);
    ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    ASSERT_TRUE(w.true_peak);
    EXPECT_LE(*w.true_peak, -1.0);
    // The requested gain was 0.0, so a returned gain below -1.0 is the guard's own lowering.
    EXPECT_LT(w.gain_db, -1.0);
    w.file->commit();
    const test::EburReading r = test::ebur128(out);
    ASSERT_TRUE(r.true_peak);
    EXPECT_LE(*r.true_peak, -1.0);
    // Only the target and its source are left: no temporary file of a round.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}
