/*
 * Runs deliver::encode on a one-second WAV in a fresh temporary directory and checks the files
 * left there, the returned deliver::Encoded and the tally that deliver::count makes of it.
 * wav_args is what the encoder callbacks return: a real ffmpeg command that copies the source to
 * 16-bit WAV with an optional gain. The first test walks a table of endings through one shared
 * target path, so each round must clear that path before it starts. The second hands over a
 * command for a different file and expects an exception.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

#include "encode.h"
#include "test_support.h"

using namespace sonaro;

namespace {

// The output path goes last because deliver::encode throws when the list does not end with its
// target.
QStringList wav_args(const QString& src, const QString& out, double gain) {
    QStringList a{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                  QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), src};
    // Two decimals are written, so -3.0 becomes "volume=-3.00dB"; a gain of exactly zero adds no
    // filter.
    if (gain != 0.0) a << QStringLiteral("-af") << QStringLiteral("volume=%1dB").arg(gain, 0, 'f', 2);
    a << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le") << out;
    return a;
}

QByteArray read_all(const QString& path) {
    // A file that cannot be opened reads as empty, so comparing with the earlier file's bytes also
    // fails when that file is gone.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// What an output leaves at its target and in the tally, for each way it can
// end; a failed one never touches the earlier file, and no round's
// temporary file is left beside it.
TEST(Encode, WhatAnOutputLeavesAtItsTarget) {
    test::ProgramDirScope program;
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("voice.wav"));
    test::write_wav(src, 8000, 1, 8000, test::sine(0.3, 440, 8000));
    const QByteArray mine = "an earlier file";

    // In the expected tally the first number counts an earlier file replaced and the second an
    // earlier file that stayed because the output was refused or failed. Where nothing was there
    // before, both stay 0, whether the encode succeeds or not.
    const struct {
        const char* name;
        bool earlier;
        files::Replace replace;
        bool source_there;
        bool measure;
        bool ok;
        files::WriteTally tally;
    } cases[] = {
        {"new", false, files::Replace::Never, true, false, true, {0, 0}},
        {"replaces, read back", true, files::Replace::Allowed, true, true, true, {1, 0}},
        {"refused", true, files::Replace::Never, true, false, false, {0, 1}},
        {"encode fails over an earlier file", true, files::Replace::Allowed, false, true, false, {0, 1}},
        {"encode fails on its own", false, files::Replace::Allowed, false, false, false, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir.filePath(QStringLiteral("out.wav"));
        // An output from the round before would otherwise count as an earlier file in the rounds
        // that want none.
        QFile::remove(out);
        if (c.earlier) test::write_file(out, mine);
        // gone.wav is never created, so ffmpeg cannot open its input and the encode fails.
        const QString from = c.source_there ? src : dir.filePath(QStringLiteral("gone.wav"));
        deliver::Output o;
        o.target = out;
        o.replace = c.replace;
        o.muxer = QStringLiteral("wav");
        o.expected_sec = 1.0;
        o.rate = 8000;
        o.channels = 1;
        o.gain_db = -3.0;
        o.measure = c.measure;
        // The gain comes from encode as an argument, not from o.gain_db directly; the second
        // argument is not needed for a plain volume filter.
        const deliver::Encoded e = deliver::encode(
            o, [&](double gain, std::optional<double>) { return wav_args(from, out, gain); }, nullptr);
        files::WriteTally tally;
        deliver::count(tally, e);
        EXPECT_EQ(e.error.isEmpty(), c.ok) << e.error.toStdString();
        EXPECT_EQ(tally, c.tally);
        if (c.ok) {
            EXPECT_EQ(e.gain_db, -3.0);
            EXPECT_NE(read_all(out), mine);
            EXPECT_EQ(e.level.has_value(), c.measure);
            if (e.level) {
                // A second measurement of the same file must agree within 0.1; both readings are
                // optional, so they are asserted before being dereferenced.
                const test::EburReading theirs = test::ebur128(out);
                ASSERT_TRUE(e.level->lufs && theirs.lufs);
                EXPECT_NEAR(*e.level->lufs, *theirs.lufs, 0.1);
            }
        } else {
            // Holds even for the failing round that asked for a measurement.
            EXPECT_FALSE(e.level);
            EXPECT_EQ(QFile::exists(out), c.earlier);
            if (c.earlier) {
                EXPECT_EQ(read_all(out), mine);
            }
        }
        // voice.wav is always there, so the count is 2 with an output and 1 without; one more
        // would be a leftover.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), QFile::exists(out) ? 2 : 1);
    }
}

// The writer names the output itself: a builder that puts anything else
// last would have the tool write where the writer never looks.
TEST(Encode, TheArgumentsMustEndWithTheTarget) {
    test::ProgramDirScope program;
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("voice.wav"));
    test::write_wav(src, 8000, 1, 8000, test::sine(0.3, 440, 8000));
    const QString out = dir.filePath(QStringLiteral("out.wav"));
    deliver::Output o;
    o.target = out;
    o.muxer = QStringLiteral("wav");
    o.expected_sec = 1.0;
    const auto elsewhere = [&](double gain, std::optional<double>) {
        return wav_args(src, dir.filePath(QStringLiteral("other.wav")), gain);
    };
    EXPECT_THROW(deliver::encode(o, elsewhere, nullptr), std::invalid_argument);
    // Neither out.wav nor other.wav exists, so the exception came before the tool could write
    // anything.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("voice.wav")});
}
