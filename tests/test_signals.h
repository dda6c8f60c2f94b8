#pragma once
// Made signals for the listening rules' tests: speech, room tone, tones and
// mains hum, the same on every platform. One vector per channel, in [-1, 1]
// as long as the levels asked for leave room.

#include <cstdint>
#include <vector>

#include "model/track_stats.h"

namespace sonaro::test {

double amp(double db);

// Uniform white noise in [−1, 1), the same on every platform.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed) {}
    double next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
    }

private:
    std::uint32_t state_;
};

// Noise at an RMS level: white, or pink by Paul Kellet's filter (room tone).
void add_noise(std::vector<double>& x, double rms_db, bool pink, std::uint32_t seed);
// A steady sine over [from, to) seconds, with 20 ms fades so that its edges
// do not splash over the spectrum.
void add_tone(std::vector<double>& x, int rate, double hz, double peak_db, double from = 0.0, double to = 1e9);
// Mains hum: the fundamental with weaker 2nd to 5th harmonics.
void add_hum(std::vector<double>& x, int rate, double hz, double peak_db);
// A heartbeat effect: "lub-dub" pairs of thumps at `hz` with a weaker
// second harmonic, each decaying over some tens of milliseconds, about 66
// beats a minute with the small unevenness of a real pulse.
void add_heartbeat(std::vector<double>& x, int rate, double hz, double peak_db, std::uint32_t seed);
// Footsteps (thuds of low noise about every 0.6 s) or knocks (groups of two
// or three short knocks of a wooden 90–180 Hz ring, a few seconds apart).
void add_footsteps(std::vector<double>& x, int rate, double peak_db, std::uint32_t seed);
void add_knocks(std::vector<double>& x, int rate, double peak_db, std::uint32_t seed);
// Whispered phrases: 2 s of syllables (noise bursts of 120–250 ms between 250
// Hz and 3 kHz under a raised-cosine envelope), then 2.5 s of pause.
void add_speech(std::vector<double>& x, int rate, std::uint32_t seed);

// ---- a voice and its versions, measured ----

// A noise burst: a syllable of a voice or a sound effect, rising and
// falling over its length.
struct Burst {
    double start = 0.0;  // seconds
    double length = 0.0;
    double db = 0.0;  // RMS level at its middle, dBFS
};

// Levels of the voice: phrases between -24 and -16 dBFS, syllables within
// -6 to +4 dB of their phrase.
inline constexpr double VOICE_DB = -20.0;

// A reading of some lines, irregular unlike add_speech, so that only one
// shift lines two readings up: phrases of 3 to 14 syllables of 80-350 ms,
// with pauses of 0.25-1.5 s and now and then 2-4 s, from 0.5 s on. `lines`
// fixes how many syllables each phrase has; `reading` the timing and the
// levels, so two readings of the same lines are two takes.
std::vector<Burst> speech_bursts(std::uint32_t lines, std::uint32_t reading, double seconds);

// Sound effects of 0.3-3 s with gaps of 0.2-3 s, within 4 dB of `db`.
std::vector<Burst> effect_bursts(std::uint32_t seed, double seconds, double db);

struct Layer {
    std::vector<Burst> bursts;
    double delay = 0.0;  // seconds
};

// The layers mixed, the same on every channel, over room noise at
// `room_db` (none at -150 or below), `seconds` long, measured by the
// analysis' own sample statistics.
TrackStats measure_mix(const std::vector<Layer>& layers, double seconds, int rate, int channels,
                       double room_db = -200.0);

}  // namespace sonaro::test
