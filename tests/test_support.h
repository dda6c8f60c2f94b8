#pragma once
// Fixtures shared by the tests: temporary folders, generated WAV files and a
// program folder that points the settings store and tool lookup elsewhere.

#include <QString>
#include "model/work.h"
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <string>
#include <gtest/gtest.h>
#include <vector>

namespace sonaro::test {

// A fixture that could not be made ends the test: an ASSERT in a helper
// would only return from the helper and let the test run on, so the
// helpers throw this instead, which GoogleTest reports as a failure of the
// test (or of the suite's set-up) and which stops it.
[[noreturn]] void fixture_failed(const std::string& what);

// Writes text or bytes to a file, creating its folders; fixture_failed when
// it cannot.
void write_file(const QString& path, const QByteArray& content);

// espeak-ng's reading of `text` in mono at `rate` (by linear
// interpolation), peaking at `peak_db`: a voice with real pitch, formants
// and pauses, the same wherever espeak-ng is the same.
std::vector<double> spoken_voice(const QString& text, int rate, double peak_db);

// Random bytes that deflate cannot shrink, the same for the same seed text.
QByteArray noise(qint64 size, const QString& seed);

// Sample generator: (frame index, channel) -> sample value in [-1, 1].
using SampleFn = std::function<double(long long frame, int channel)>;

enum class WavFormat { Pcm16, Pcm24, Float32 };

// Writes a canonical WAV file; creates its folders.
void write_wav(const QString& path, int sample_rate, int channels, long long frames, const SampleFn& fn,
               WavFormat format = WavFormat::Pcm16);

// A sine of the given peak amplitude and frequency on every channel.
SampleFn sine(double amplitude, double freq_hz, int sample_rate);
// The same starting at its peak: a track of whole periods of it starts and
// ends with a step out of and into silence (an edge click).
SampleFn cosine(double amplitude, double freq_hz, int sample_rate);

// Points the program folder (the ffmpeg folder) at a fresh temporary folder
// for the lifetime of the object, a portable one, so that settings.json is
// kept there too; and the user's folder of an installed program at another.
class ProgramDirScope {
public:
    ProgramDirScope();
    ~ProgramDirScope();
    QString path() const { return dir_.path(); }
    QString user_path() const { return user_.path(); }

private:
    QTemporaryDir dir_;
    QTemporaryDir user_;
};

// The folder that holds the built sonaro and sonaro-cli.
QString program_bin_dir();

// Names of the live processes whose parent is the given process (this test
// program by default), from /proc; zombies count too, since they were not
// reaped. With a wait, polls until none is left or the time is up (a killed
// child leaves /proc a moment after it was reaped). Empty where there is no
// /proc.
QStringList child_processes(qint64 parent = 0, int wait_ms = 0);

// The live processes whose command line mentions `needle`, from /proc, as
// "pid command line". With a wait, polls until none is left or the time is
// up. Empty where there is no /proc.
QStringList processes_mentioning(const QString& needle, int wait_ms = 0);

// Every entry below a folder, one line each: the path relative to the
// folder, the kind, the permissions, for files the size, modification time
// and SHA-1 of the content, for links their target. Two snapshots compare equal exactly when nothing below the
// folder was added, removed, renamed or written. Links are not followed.
QStringList tree_snapshot(const QString& folder);

// What ffmpeg's own loudness filter prints for a file (or `length` seconds
// of it from `start`; 0: to the end): the independent reader of the levels
// of what we write. Fields are absent when the summary lacks them; the
// peak is -inf for silence.
struct EburReading {
    std::optional<double> lufs;
    std::optional<double> true_peak;
};
EburReading ebur128(const QString& file, double start = 0.0, double length = 0.0);

// ---- measurement records made by hand ----

// Block levels as runs of (count, level).
std::vector<float> spans(std::initializer_list<std::pair<int, float>> parts);

// A measured stereo track without a file behind it: steady channel levels,
// the given block levels (100 ms each), loudness and true peak.
AudioFile measured_track(const QString& rel, std::vector<float> blocks, double lufs = -20.0, double tp = -3.0);

// Expects two measurement records to agree in every measured field, to the
// last bit.
void expect_same_stats(const TrackStats& x, const TrackStats& y);

}  // namespace sonaro::test
