#pragma once
// Made signals for the listening rules' tests: speech, room tone, tones and
// mains hum, the same on every platform. One vector per channel, in [-1, 1]
// as long as the levels asked for leave room.

#include <cstdint>
#include <vector>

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
// Whispered phrases: 2 s of syllables (noise bursts of 120–250 ms between 250
// Hz and 3 kHz under a raised-cosine envelope), then 2.5 s of pause.
void add_speech(std::vector<double>& x, int rate, std::uint32_t seed);

}  // namespace sonaro::test
