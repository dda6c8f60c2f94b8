/*
 * Makes test audio as plain vectors of samples, from spoken text or from seeded noise and sines,
 * and measures it. Some functions return new channels and others change the caller's buffer in
 * place, so a test builds a scene step by step and hands the result to measure, which interleaves
 * it for the analysis. Random parts come from generators seeded by the caller, so equal arguments
 * give equal sound. The one state that outlives a call is the store of voices inside spoken,
 * shared between threads behind a lock.
 */
#include "test_material.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/analyze_track.h"
#include "analysis/constants.h"
#include "test_signals.h"

namespace sonaro::test {

namespace {

constexpr double PI = std::numbers::pi;

// False for a program that cannot be started, crashes, returns non-zero or still runs after 60 s.
// The null device as input keeps a tool from waiting for the terminal.
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

std::vector<double> frames_of(std::size_t n, double v = 0.0) { return std::vector<double>(n, v); }

}  // namespace

bool have_voice_tools() {
    return !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty();
}

// The store holds the voice as sox gave it, before scaling, so calls that differ only in peak_db
// share one synthesis. A failed run stores nothing, and the next call tries again.
std::vector<double> spoken(const QString& text, int rate, double peak_db) {
    static QMutex lock;
    static QMap<QString, std::vector<double>> made;
    const QString key = QString::number(rate) + QLatin1Char('|') + text;
    std::vector<double> v;
    {
        QMutexLocker hold(&lock);
        if (const auto it = made.constFind(key); it != made.constEnd()) v = *it;
    }
    // The lock is not held while the tools run, so other threads need not wait. Two of them may
    // then make the same voice at once; the later insert replaces the earlier.
    if (v.empty()) {
        QTemporaryDir dir;
        const QString wav = dir.filePath(QStringLiteral("voice.wav"));
        const QString raw = dir.filePath(QStringLiteral("voice.f32"));
        if (!dir.isValid() || !run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("ja"),
                                                                 QStringLiteral("-w"), wav, text}))
            return {};
        if (!run(QStringLiteral("sox"), {wav, QStringLiteral("-r"), QString::number(rate), QStringLiteral("-t"),
                                         QStringLiteral("f32"), QStringLiteral("-c"), QStringLiteral("1"), raw}))
            return {};
        QFile f(raw);
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QByteArray bytes = f.readAll();
        const auto n = static_cast<std::size_t>(bytes.size()) / sizeof(float);
        const auto* s = reinterpret_cast<const float*>(bytes.constData());
        v.assign(s, s + n);
        QMutexLocker hold(&lock);
        made.insert(key, v);
    }
    // Scales the copy, not the stored voice: with a peak of 0.25 and peak_db at -6, amp gives
    // 0.501 and each sample is doubled. A silent voice is left alone, which avoids dividing by
    // zero.
    double peak = 0.0;
    for (const double s : v) peak = std::max(peak, std::abs(s));
    if (peak > 0.0)
        for (double& s : v) s *= amp(peak_db) / peak;
    return v;
}

// Compares magnitudes, so negative swings count too. With db at 6 the level is 0.501 of the peak.
// In silence no sample exceeds the one before it, so from comes back, as it does when nothing loud
// enough follows.
std::size_t loud_point(const std::vector<double>& v, std::size_t from, double db) {
    double peak = 0.0;
    for (const double s : v) peak = std::max(peak, std::abs(s));
    const double level = peak * amp(-db);
    for (std::size_t i = std::max<std::size_t>(from, 1); i < v.size(); ++i)
        if (std::abs(v[i]) >= level && std::abs(v[i]) > std::abs(v[i - 1])) return i;
    return from;
}

Channels rain(double seconds, int rate, int channels, double rms_db, std::uint32_t seed) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    Channels x;
    for (int c = 0; c < channels; ++c) {
        std::vector<double> ch = frames_of(n);
        // Before darkening the noise has an RMS of 1.0, against drops of height 0.5 to 2.5. The
        // scaling at the end keeps that balance. The seed differs by channel, so the channels are
        // not copies.
        add_noise(ch, 0.0, true, seed + 17 * static_cast<std::uint32_t>(c));
        // Darkened a little: rain on a roof rather than white noise.
        double low = 0.0;
        const double k = 1.0 - std::exp(-2.0 * PI * 4000.0 / rate);
        for (double& s : ch) s = low += k * (s - low);
        Noise drops(seed * 3 + static_cast<std::uint32_t>(c));
        // Drops follow each other after 0.1 to 0.4 s. Pitch, height and the wait for the next drop
        // come from one stream, so changing the order of the draws changes the rain for a given
        // seed.
        for (double t = 0.05; t < seconds - 0.05; t += 0.1 + 0.3 * (drops.next() + 1.0) / 2.0) {
            const auto at = static_cast<std::size_t>(t * rate);
            const double hz = 1500.0 + 1500.0 * (drops.next() + 1.0) / 2.0;
            const double a = 1.5 + drops.next();
            for (std::size_t i = 0; i < static_cast<std::size_t>(0.02 * rate) && at + i < n; ++i) {
                const double u = static_cast<double>(i) / rate;
                const double env = (1.0 - std::exp(-u / 0.0003)) * std::exp(-u / 0.004);
                ch[at + i] += a * env * std::sin(2.0 * PI * hz * u);
            }
        }
        // Measured after the drops are in, so rms_db holds for noise and drops together.
        double sq = 0.0;
        for (const double s : ch) sq += s * s;
        const double g = amp(rms_db) / std::sqrt(sq / static_cast<double>(n));
        for (double& s : ch) s *= g;
        x.push_back(std::move(ch));
    }
    return x;
}

// The weights 0.5, 0.3 and 0.2 add up to 1, so no sample exceeds amp(peak_db). At t = 0 the phases
// give 0.446 + 0.117 + 0.182, about 0.74 of that level.
Channels drone(double seconds, int rate, int channels, double peak_db) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<double> v = frames_of(n);
    const double a = amp(peak_db);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Phases that put the first and the last sample well off zero.
        v[i] = a * (0.5 * std::sin(2.0 * PI * 55.0 * t + 1.1) + 0.3 * std::sin(2.0 * PI * 110.3 * t + 0.4) +
                    0.2 * std::sin(2.0 * PI * 164.7 * t + 2.0));
    }
    return Channels(static_cast<std::size_t>(channels), v);
}

Channels bed(double seconds, int rate, int channels, double rms_db, std::uint32_t seed) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    Channels x;
    for (int c = 0; c < channels; ++c) {
        std::vector<double> ch = frames_of(n);
        add_noise(ch, rms_db - 3.0, true, seed + 31 * static_cast<std::uint32_t>(c));
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            // The pad spread wide too: a quarter turn apart on the two sides.
            const double turn = 0.5 * PI * c;
            ch[i] += amp(rms_db - 4.0) *
                     (std::sin(2.0 * PI * 220.0 * t + 0.7 + turn) + 0.6 * std::sin(2.0 * PI * 330.0 * t + turn));
        }
        x.push_back(std::move(ch));
    }
    return x;
}

namespace {

double fade_gain(double u, bool cubic) { return cubic ? u * u * u : u; }

}  // namespace

// The first sample gets gain 0, and the gain would reach 1 at sample len. Halfway, the linear fade
// is at 0.5 and the cubic one at 0.125. With len at 0 the loop does not run, so nothing is divided
// by zero.
void fade_in(Channels& x, int rate, double seconds, bool cubic) {
    const auto len = static_cast<std::size_t>(seconds * rate);
    for (auto& ch : x)
        for (std::size_t i = 0; i < len && i < ch.size(); ++i)
            ch[i] *= fade_gain(static_cast<double>(i) / static_cast<double>(len), cubic);
}

void fade_out(Channels& x, int rate, double seconds, bool cubic) {
    const auto len = static_cast<std::size_t>(seconds * rate);
    for (auto& ch : x)
        for (std::size_t i = 0; i < len && i < ch.size(); ++i)
            ch[ch.size() - 1 - i] *= fade_gain(static_cast<double>(i) / static_cast<double>(len), cubic);
}

// Draws the pitch (2 to 4 kHz), then the decay (0.5 to 1.5 ms), then one noise value per sample.
// The factor 1.6 is fixed, so the peak lies only near peak_db.
void add_mouth_click(std::vector<double>& x, int rate, double at, double peak_db, std::uint32_t seed) {
    Noise n(seed);
    const double hz = 2000.0 + 2000.0 * (n.next() + 1.0) / 2.0;
    const double decay = 0.0005 + 0.0005 * (n.next() + 1.0);
    const auto first = static_cast<std::size_t>(at * rate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.01 * rate) && first + i < x.size(); ++i) {
        const double u = static_cast<double>(i) / rate;
        const double env = (1.0 - std::exp(-u / 0.00007)) * std::exp(-u / decay);
        x[first + i] += amp(peak_db) * 1.6 * env * (std::sin(2.0 * PI * hz * u) + 0.3 * n.next());
    }
}

void add_tap(std::vector<double>& x, int rate, double at, double peak_db, std::uint32_t seed) {
    Noise n(seed);
    const auto first = static_cast<std::size_t>(at * rate);
    double low = 0.0;
    const double k = 1.0 - std::exp(-2.0 * PI * 800.0 / rate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.15 * rate) && first + i < x.size(); ++i) {
        const double u = static_cast<double>(i) / rate;
        const double env = (1.0 - std::exp(-u / 0.0003)) * std::exp(-u / 0.03);
        // The 800 Hz low-pass leaves little of the noise, an RMS of about 0.13 at 48 kHz, which
        // the factor 4 below makes up for.
        low += k * (n.next() - low);
        x[first + i] += amp(peak_db) * 4.0 * env * (low + 0.3 * std::sin(2.0 * PI * 120.0 * u));
    }
}

// Builds the burst apart from x, because its peak is known only once it is complete. Only the
// burst itself peaks at peak_db; whatever x already holds comes on top.
void add_ear_blow(std::vector<double>& x, int rate, double at, double peak_db, std::uint32_t seed) {
    Noise n(seed);
    const auto first = static_cast<std::size_t>(at * rate);
    const double k = 1.0 - std::exp(-2.0 * PI * 500.0 / rate);
    std::vector<double> burst(static_cast<std::size_t>(0.3 * rate));
    double low = 0.0;
    double peak = 0.0;
    for (std::size_t i = 0; i < burst.size(); ++i) {
        const double u = static_cast<double>(i) / rate;
        low += k * (n.next() - low);
        burst[i] = (1.0 - std::exp(-u / 0.005)) * std::exp(-u / 0.06) * low;
        peak = std::max(peak, std::fabs(burst[i]));
    }
    if (peak <= 0.0) return;
    for (std::size_t i = 0; i < burst.size() && first + i < x.size(); ++i) x[first + i] += amp(peak_db) / peak * burst[i];
}

Channels binaural(const std::vector<double>& mono, int rate, double delay_ms, double right_db) {
    Channels x(2, mono);
    // A fractional delay by linear interpolation is enough for 0.1 ms at
    // 48 kHz (4.8 samples): the placement, not the exact filter, is tested.
    const double d = delay_ms / 1000.0 * rate;
    // For a delay of 4.8 samples, whole is 4 and frac 0.8, so the right channel takes 0.2 of the
    // sample 4 back and 0.8 of the one 5 back. The delay must not be negative, as whole is
    // unsigned.
    const auto whole = static_cast<std::size_t>(d);
    const double frac = d - static_cast<double>(whole);
    const double g = amp(right_db);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const double a = i >= whole ? mono[i - whole] : 0.0;
        const double b = i >= whole + 1 ? mono[i - whole - 1] : 0.0;
        x[1][i] = g * ((1.0 - frac) * a + frac * b);
    }
    return x;
}

// Channels that only add has are left out, while a shorter channel of into grows with silence
// first.
void mix_into(Channels& into, const Channels& add) {
    for (std::size_t c = 0; c < into.size() && c < add.size(); ++c) {
        if (into[c].size() < add[c].size()) into[c].resize(add[c].size(), 0.0);
        for (std::size_t i = 0; i < add[c].size(); ++i) into[c][i] += add[c][i];
    }
}

// Takes the length from the first channel, so the others must be at least as long.
TrackStats measure(const Channels& x, int rate) {
    const auto ch = x.size();
    const std::size_t frames = x.empty() ? 0 : x[0].size();
    std::vector<float> s(frames * ch);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < ch; ++c) s[f * ch + c] = static_cast<float>(x[c][f]);
    analyze::SampleStats stats(rate, static_cast<int>(ch));
    const auto chunk = static_cast<std::size_t>(analyze::block_frames(rate)) * analyze::CHUNK_BLOCKS;
    for (std::size_t f = 0; f < frames; f += chunk)
        stats.add(s.data() + f * ch, static_cast<std::int64_t>(std::min(chunk, frames - f)));
    TrackStats out;
    stats.finish(out);
    return out;
}

}  // namespace sonaro::test
