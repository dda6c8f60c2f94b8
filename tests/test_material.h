#pragma once
// Realistic material for the rules that listen to the waveform itself:
// synthetic voices read by espeak-ng (resampled by sox), beds, rain, drones,
// mouth clicks and binaural placement, made at test time and measured by
// the analysis' own sample statistics. Channels are vectors of doubles at
// the given rate.

#include <QString>
#include <cstdint>
#include <vector>

#include "model/track_stats.h"

namespace sonaro::test {

using Channels = std::vector<std::vector<double>>;

// Whether espeak-ng and sox are on the search path; a test that needs a
// voice skips with this reason when they are not.
bool have_voice_tools();
inline constexpr const char* NO_VOICE_TOOLS = "espeak-ng or sox is not installed (scripts/deps.sh installs both)";

// `text` read by espeak-ng's Japanese voice, resampled to `rate`, its peak
// at `peak_db`. Made once per text and rate within a test program. Empty
// when the tools failed.
std::vector<double> spoken(const QString& text, int rate, double peak_db);

// The first sample from `from` on where the voice is at least `db` below
// its peak and rising through it: a place inside a word to cut at.
std::size_t loud_point(const std::vector<double>& v, std::size_t from, double db);

// Rain: darkened noise at `rms_db` with drops (short bright decaying
// ticks) a few times a second; independent on each channel of `channels`.
Channels rain(double seconds, int rate, int channels, double rms_db, std::uint32_t seed);
// A drone: three low partials (55, 110 and 165 Hz, slowly beating) with
// their peak near `peak_db`, the same on every channel, from the first
// sample to the last at full level.
Channels drone(double seconds, int rate, int channels, double peak_db);
// A wide bed: pink noise, independent on each channel, with a pad of two
// tones (220 and 330 Hz) a quarter period apart on the two sides.
Channels bed(double seconds, int rate, int channels, double rms_db, std::uint32_t seed);

// A linear or cubic fade over the first (last) `seconds` of every channel.
void fade_in(Channels& x, int rate, double seconds, bool cubic = false);
void fade_out(Channels& x, int rate, double seconds, bool cubic = false);

// Mouth sounds: a click (a few cycles of 2-4 kHz rising in 0.2 ms and
// dying in 1-3 ms), added at `at` seconds with its peak at `peak_db`.
void add_mouth_click(std::vector<double>& x, int rate, double at, double peak_db, std::uint32_t seed);
// A tap or scratch on the microphone: a thump of low noise with a 1 ms
// rise and a 30 ms decay.
void add_tap(std::vector<double>& x, int rate, double at, double peak_db, std::uint32_t seed);

// A breath blown at the ear: a burst of dark noise (below about 500 Hz)
// rising in 5 ms and dying over some 60 ms, its peak exactly at `peak_db`.
void add_ear_blow(std::vector<double>& x, int rate, double at, double peak_db, std::uint32_t seed);

// A mono source placed binaurally: the right channel `delay_ms` later and
// `right_db` louder (negative: quieter) than the left.
Channels binaural(const std::vector<double>& mono, int rate, double delay_ms, double right_db);

// The channels mixed sample by sample (the longer one decides the length).
void mix_into(Channels& into, const Channels& add);

// Measured by SampleStats in chunks of 50 blocks, as the decoding pass
// feeds it.
TrackStats measure(const Channels& x, int rate);

}  // namespace sonaro::test
