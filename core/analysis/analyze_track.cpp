#include "analysis/analyze_track.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "analysis/loudness_meter.h"
#include "analysis/track_meter.h"
#include "analysis/true_peak.h"
#include "base/errors.h"
#include "media/ffmpeg.h"
#include "platform/processes.h"

namespace sonaro::analyze {

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559,
              "the decoder's output is read as IEEE 754 single precision");

namespace {

constexpr int POLL_MS = 100;
constexpr double MIN_BLOCK_POWER = 1e-20;  // -200 dB, the level of digital silence
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

double db(double amplitude) { return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : NEG_INF; }

int round_frames(int sample_rate, double seconds) {
    // nearbyint rounds half to even in the default rounding mode.
    return std::max(1, static_cast<int>(std::nearbyint(static_cast<double>(sample_rate) * seconds)));
}

// "-inf" (or anything else ending in "inf") is the meter's way of saying
// minus infinity; it never reports plus infinity.
std::optional<double> parse_float(const QString& value) {
    if (value.endsWith(QLatin1String("inf"))) return NEG_INF;
    bool ok = false;
    const double v = value.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

std::optional<double> summary_value(const QString& text, const QString& label, const QString& unit) {
    // A fresh expression per call: several measurements parse at once.
    const QRegularExpression re(QStringLiteral("^[ \\t]*") + QRegularExpression::escape(label) +
                                    QStringLiteral("[ \\t]+(-?inf|-?[0-9.]+)[ \\t]+") +
                                    QRegularExpression::escape(unit) + QStringLiteral("$"),
                                QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return parse_float(m.captured(1));
}

void kill_and_reap(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.kill();
    p.waitForFinished(-1);
}

// The read buffer starts small and grows with what the decoder delivers, up
// to one chunk: the memory follows the audio actually decoded, never the
// sample rate and channel count that a header claims.
constexpr qint64 FIRST_BUFFER_BYTES = 1 << 20;

// Fills up to `chunk_bytes` bytes of `buffer` from the decoder's output,
// growing it as needed, or fewer when the output ends. Each run of whole
// level blocks (`block_bytes` each) is handed to `measure` as soon as it has
// come, so that the measuring overlaps the decoding; the rest of the chunk's
// whole frames at its end. Parts on the block grid keep every sum the same
// however the pipe happens to deliver. Returns the bytes read.
template <typename Measure>
qint64 read_chunk(platform::ToolPipes& pipes, std::vector<float>& buffer, qint64 chunk_bytes, qint64 frame_bytes,
                  qint64 block_bytes, DecodeLog& log, const CancelEvent* cancel, Measure&& measure) {
    qint64 got = 0;
    qint64 measured = 0;
    const auto measure_up_to = [&](qint64 unit) {
        const qint64 whole = got - got % unit;
        if (whole == measured) return;
        measure(reinterpret_cast<char*>(buffer.data()) + measured, (whole - measured) / frame_bytes);
        measured = whole;
    };
    while (got < chunk_bytes) {
        auto capacity = static_cast<qint64>(buffer.size() * sizeof(float));
        if (got == capacity) {
            capacity = std::min(chunk_bytes, std::max(FIRST_BUFFER_BYTES, capacity * 2));
            buffer.resize(static_cast<std::size_t>(capacity) / sizeof(float));
        }
        const qint64 n =
            pipes.read(reinterpret_cast<char*>(buffer.data()) + got, std::min<qint64>(PART_BYTES, capacity - got));
        if (n < 0) break;
        if (n > 0) {
            got += n;
            measure_up_to(block_bytes);
            continue;
        }
        throw_if_cancelled(cancel);
        log.feed(pipes.wait(POLL_MS));
    }
    measure_up_to(frame_bytes);
    return got;
}

int exit_code_of(const QProcess& p) { return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1; }

// After the decoder's output has ended its error text may still come: waits
// for the exit, keeping that text, and lets the process go. Returns the
// exit code.
int wait_for_exit(ffmpeg::Stream& tool, DecodeLog& log, const CancelEvent* cancel) {
    QProcess& p = *tool.process;
    try {
        while (p.state() != QProcess::NotRunning) {
            throw_if_cancelled(cancel);
            log.feed(tool.pipes->wait(POLL_MS));
        }
    } catch (...) {
        kill_and_reap(p);
        throw;
    }
    log.feed(tool.pipes->errors());
    log.finish();
    const int exit_code = exit_code_of(p);
    tool = {};
    return exit_code;
}

// A sample's magnitude as its bit pattern: ordered like the magnitudes
// themselves, and at or above NONFINITE_MAG exactly for infinities and NaNs.
// So one integer maximum gives the peak and tells whether a stretch holds a
// non-finite value, and integer maxima vectorise where a float maximum with
// NaN-safe semantics does not.
constexpr std::int32_t NONFINITE_MAG = 0x7f800000;
inline std::int32_t mag_of(float v) { return std::bit_cast<std::int32_t>(v) & 0x7fffffff; }

// Sums of one stretch of `frames` interleaved frames with 1 or 2 channels.
// The samples are spread over LANES independent accumulators (lane j sees
// channel j % CH), which the compiler turns into vector operations; a single
// running sum per channel would wait on the latency of every addition. The
// lanes are added up at the end, so the sums match a sample-by-sample sum
// up to rounding.
template <int CH>
#if defined(__GNUC__)
[[gnu::always_inline]] inline
#endif
void lane_sums(const float* x, std::int64_t frames, double* sq, double* sum, std::int32_t* mag, double& lr) {
    constexpr int LANES = 8;
    static_assert(LANES % CH == 0);
    double q[LANES] = {};
    double s[LANES] = {};
    double p[LANES / 2] = {};
    std::int32_t m[LANES] = {};
    const std::int64_t count = frames * CH;
    std::int64_t i = 0;
    for (; i + LANES <= count; i += LANES) {
        const float* y = x + i;
        for (int j = 0; j < LANES; ++j) {
            const double d = y[j];
            q[j] += d * d;
            s[j] += d;
        }
        for (int j = 0; j < LANES; ++j) m[j] = std::max(m[j], mag_of(y[j]));
        if constexpr (CH == 2)
            for (int j = 0; j < LANES / 2; ++j)
                p[j] += static_cast<double>(y[2 * j]) * static_cast<double>(y[2 * j + 1]);
    }
    // The last few frames; `i` is a multiple of LANES, so lane j still holds
    // channel j % CH.
    for (int j = 0; i + j < count; ++j) {
        const double d = x[i + j];
        q[j] += d * d;
        s[j] += d;
        m[j] = std::max(m[j], mag_of(x[i + j]));
        if constexpr (CH == 2)
            if (j % 2 == 1) p[j / 2] += static_cast<double>(x[i + j - 1]) * d;
    }
    for (int c = 0; c < CH; ++c) {
        sq[c] = 0.0;
        sum[c] = 0.0;
        mag[c] = 0;
    }
    for (int j = 0; j < LANES; ++j) {
        sq[j % CH] += q[j];
        sum[j % CH] += s[j];
        mag[j % CH] = std::max(mag[j % CH], m[j]);
    }
    lr = 0.0;
    if constexpr (CH == 2)
        for (int j = 0; j < LANES / 2; ++j) lr += p[j];
}

// Also built for AVX where the toolchain picks a version per processor at
// load time: the same lanes, so the same sums, in half the instructions.
// Not with FMA, which would round the squares' sums differently.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define SONARO_SPAN_CLONES __attribute__((target_clones("avx", "default")))
#else
#define SONARO_SPAN_CLONES
#endif
SONARO_SPAN_CLONES
void mono_sums(const float* x, std::int64_t frames, double* sq, double* sum, std::int32_t* mag, double& lr) {
    lane_sums<1>(x, frames, sq, sum, mag, lr);
}
SONARO_SPAN_CLONES
void stereo_sums(const float* x, std::int64_t frames, double* sq, double* sum, std::int32_t* mag, double& lr) {
    lane_sums<2>(x, frames, sq, sum, mag, lr);
}

// The same for any channel count, one channel after another, each over a
// few lanes of frames.
void strided_sums(const float* x, std::int64_t frames, int ch, double* sq, double* sum, std::int32_t* mag) {
    constexpr int LANES = 4;
    for (int c = 0; c < ch; ++c) {
        double q[LANES] = {};
        double s[LANES] = {};
        std::int32_t m[LANES] = {};
        const float* y = x + c;
        std::int64_t f = 0;
        for (; f + LANES <= frames; f += LANES, y += LANES * ch) {
            for (int j = 0; j < LANES; ++j) {
                const double d = y[j * ch];
                q[j] += d * d;
                s[j] += d;
                m[j] = std::max(m[j], mag_of(y[j * ch]));
            }
        }
        for (int j = 0; f < frames; ++f, ++j, y += ch) {
            const double d = *y;
            q[j] += d * d;
            s[j] += d;
            m[j] = std::max(m[j], mag_of(*y));
        }
        sq[c] = (q[0] + q[1]) + (q[2] + q[3]);
        sum[c] = (s[0] + s[1]) + (s[2] + s[3]);
        mag[c] = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
    }
}

// The step at one end of a track: `x` holds the edge window's `frames`
// interleaved frames, and playback enters it from silence at its first
// frame (`entering`) or leaves it into silence after its last. Per channel,
// the jump to or from zero against the RMS of the differences between the
// window's own samples; the largest jump that stands EDGE_STEP_RATIO times
// above its channel's slope, or 0 when none does. A fade ends at zero and
// takes its slope with it; a waveform cut mid-cycle jumps by about its
// amplitude while its neighbours differ by a fraction of it.
double edge_step(const std::vector<float>& x, int channels, bool entering) {
    const auto ch = static_cast<std::size_t>(channels);
    const std::size_t frames = x.size() / ch;
    double worst = 0.0;
    if (frames == 0) return worst;
    for (std::size_t c = 0; c < ch; ++c) {
        const double step = std::fabs(x[(entering ? 0 : frames - 1) * ch + c]);
        double sq = 0.0;
        for (std::size_t f = 1; f < frames; ++f) {
            const double d = static_cast<double>(x[f * ch + c]) - x[(f - 1) * ch + c];
            sq += d * d;
        }
        const double slope = frames > 1 ? std::sqrt(sq / static_cast<double>(frames - 1)) : 0.0;
        if (step > EDGE_STEP_RATIO * slope) worst = std::max(worst, step);
    }
    return worst;
}

// Replaces every infinity and NaN by 0; returns how many there were.
std::int64_t zero_nonfinite(float* x, std::int64_t count) {
    std::int64_t bad = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        if (mag_of(x[i]) >= NONFINITE_MAG) {
            x[i] = 0.0f;
            ++bad;
        }
    }
    return bad;
}

}  // namespace

int block_frames(int sample_rate) { return round_frames(sample_rate, BLOCK_SEC); }
int edge_frames(int sample_rate) { return round_frames(sample_rate, EDGE_SEC); }

namespace {

// What every decoding command starts with: the input, and a log with each
// line's level and no progress lines.
QStringList decoder_head(const QString& path) {
    return {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
            QStringLiteral("-loglevel"), QStringLiteral("level+info"), QStringLiteral("-i"),
            path};
}

}  // namespace

QStringList track_args(const QString& path) {
    // framelog=verbose rather than quiet: older builds (5.1) reject "quiet",
    // and at "-loglevel info" the per-frame lines logged at verbose level are
    // dropped all the same, leaving only the summary.
    return decoder_head(path) +
           QStringList{QStringLiteral("-filter_complex"),
                       QStringLiteral("[0:a:0]asplit=2[m][p];[m]ebur128=peak=true:framelog=verbose[mo]"),
                       QStringLiteral("-map"), QStringLiteral("[mo]"), QStringLiteral("-f"), QStringLiteral("null"),
                       QStringLiteral("-"), QStringLiteral("-map"), QStringLiteral("[p]"), QStringLiteral("-f"),
                       QStringLiteral("f32le"), QStringLiteral("-")};
}

QStringList decode_args(const QString& path) {
    return decoder_head(path) + QStringList{QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-f"),
                                            QStringLiteral("f32le"), QStringLiteral("-")};
}

bool own_meter_supports(int sample_rate, int channels) {
    return (channels == 1 || channels == 2) && TruePeakMeter::supports(sample_rate);
}

SampleStats::SampleStats(int sample_rate, int channels, double flat_step)
    : sample_rate_(sample_rate),
      channels_(channels),
      block_(block_frames(sample_rate)),
      edge_(edge_frames(sample_rate)),
      sum_sq_(static_cast<std::size_t>(channels), 0.0),
      sum_(static_cast<std::size_t>(channels), 0.0),
      peak_(static_cast<std::size_t>(channels), 0.0f),
      span_{std::vector<double>(static_cast<std::size_t>(channels)),
            std::vector<double>(static_cast<std::size_t>(channels)),
            std::vector<std::int32_t>(static_cast<std::size_t>(channels)), 0.0},
      block_sq_(static_cast<std::size_t>(channels), 0.0),
      clips_(channels, sample_rate),
      hum_(sample_rate, channels),
      steps_(channels, sample_rate),
      floor_(channels, block_) {
    if (flat_step > 0.0) flats_.emplace(channels, sample_rate, flat_step);
    if (channels == 2 && sample_rate <= FOLD_MAX_RATE) fold_.emplace(sample_rate);
}

void SampleStats::measure_span(const float* samples, std::int64_t frames) {
    switch (channels_) {
    case 1:
        mono_sums(samples, frames, span_.sq.data(), span_.sum.data(), span_.mag.data(), span_.lr);
        break;
    case 2:
        stereo_sums(samples, frames, span_.sq.data(), span_.sum.data(), span_.mag.data(), span_.lr);
        break;
    default:
        strided_sums(samples, frames, channels_, span_.sq.data(), span_.sum.data(), span_.mag.data());
        span_.lr = 0.0;
        break;
    }
}

void SampleStats::add_part(float* samples, std::int64_t frames) {
    if (frames <= 0) return;
    const int ch = channels_;
    const auto chs = static_cast<std::size_t>(ch);
    const auto close_block = [&] {
        double power = 0.0;
        for (std::size_t i = 0; i < chs; ++i) {
            power = std::max(power, block_sq_[i] / static_cast<double>(block_fill_));
            sum_sq_[i] += block_sq_[i];
            block_sq_[i] = 0.0;
        }
        block_power_.push_back(power);
        block_fill_ = 0;
    };

    // The open block carries over from one part to the next, so the blocks
    // stay on one grid from the start of the stream whatever the part
    // sizes. A block is small enough to stay in the cache for the rare
    // second pass below.
    std::int64_t f = 0;
    while (f < frames) {
        const std::int64_t n = std::min<std::int64_t>(block_ - block_fill_, frames - f);
        float* span = samples + f * ch;
        measure_span(span, n);
        // Any infinity or NaN shows as a magnitude beyond every finite one;
        // only then is the stretch cleaned and measured again.
        if (*std::max_element(span_.mag.begin(), span_.mag.end()) >= NONFINITE_MAG) {
            nonfinite_ += zero_nonfinite(span, n * ch);
            measure_span(span, n);
        }
        for (std::size_t i = 0; i < chs; ++i) {
            const float peak = std::bit_cast<float>(span_.mag[i]);
            block_sq_[i] += span_.sq[i];
            sum_[i] += span_.sum[i];
            peak_[i] = std::max(peak_[i], peak);
            piece_peaks_.push_back(peak);
        }
        lr_ += span_.lr;
        block_fill_ += n;
        f += n;
        piece_ends_.push_back(chunk_fill_ + f);
        if (block_fill_ == block_) close_block();
    }
    // Here rather than with the whole chunk: the part is still in the cache.
    hum_.add(samples, frames);
    steps_.add(samples, frames);
    if (fold_) fold_->add(samples, frames);
    chunk_fill_ += frames;
}

void SampleStats::end_chunk(const float* samples, std::int64_t frames) {
    if (frames <= 0) return;
    const int ch = channels_;
    if (total_ < edge_) {
        const std::int64_t n = std::min<std::int64_t>(edge_ - total_, frames) * ch;
        for (std::int64_t i = 0; i < n; ++i) head_ = std::max(head_, std::fabs(samples[i]));
        head_frames_.insert(head_frames_.end(), samples, samples + n);
    }

    const std::int64_t keep = std::min<std::int64_t>(edge_, frames) * ch;
    tail_.insert(tail_.end(), samples + frames * ch - keep, samples + frames * ch);
    const auto limit = static_cast<std::size_t>(edge_) * static_cast<std::size_t>(ch);
    if (tail_.size() > limit) tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(limit));

    // Every block closed in this chunk; chunks on the block grid (as the
    // decoding pass makes them) need no copy.
    const auto chs = static_cast<std::size_t>(ch);
    std::int64_t at = 0;
    for (; floor_fed_ < block_power_.size(); ++floor_fed_) {
        if (floor_open_.empty()) {
            floor_.add_block(samples + at * ch, block_power_[floor_fed_]);
            at += block_;
        } else {
            const auto need = static_cast<std::int64_t>(block_) - static_cast<std::int64_t>(floor_open_.size() / chs);
            floor_open_.insert(floor_open_.end(), samples + at * ch, samples + (at + need) * ch);
            floor_.add_block(floor_open_.data(), block_power_[floor_fed_]);
            floor_open_.clear();
            at += need;
        }
    }
    floor_open_.insert(floor_open_.end(), samples + at * ch, samples + frames * ch);

    clips_.feed(samples, frames, total_, piece_ends_, piece_peaks_.data());
    if (flats_) flats_->feed(samples, frames, total_, piece_ends_, piece_peaks_.data());
    total_ += frames;
    chunk_fill_ = 0;
    piece_ends_.clear();
    piece_peaks_.clear();
}

void SampleStats::finish(TrackStats& out) {
    if (block_fill_ > 0) {
        // The short last block: its power is the mean over the frames it has.
        double power = 0.0;
        for (int c = 0; c < channels_; ++c) {
            const auto i = static_cast<std::size_t>(c);
            power = std::max(power, block_sq_[i] / static_cast<double>(block_fill_));
            sum_sq_[i] += block_sq_[i];
            block_sq_[i] = 0.0;
        }
        block_power_.push_back(power);
        block_fill_ = 0;
    }
    clips_.finish();

    const double total = static_cast<double>(total_);
    out.duration = total / sample_rate_;
    out.sample_rate = sample_rate_;
    out.channels = channels_;
    out.ch_rms_db.clear();
    out.ch_peak_db.clear();
    out.dc.clear();
    for (int c = 0; c < channels_; ++c) {
        const auto i = static_cast<std::size_t>(c);
        out.ch_rms_db.push_back(sum_sq_[i] > 0.0 ? 10.0 * std::log10(sum_sq_[i] / total) : NEG_INF);
        out.ch_peak_db.push_back(db(peak_[i]));
        out.dc.push_back(total_ > 0 ? sum_[i] / total : 0.0);
    }
    out.low_fold_db = fold_ ? fold_->finish() : std::nullopt;
    out.corr.reset();
    if (channels_ == 2 && sum_sq_[0] > 0.0 && sum_sq_[1] > 0.0) out.corr = lr_ / std::sqrt(sum_sq_[0] * sum_sq_[1]);
    out.head_db = db(head_);
    float tail_peak = 0.0f;
    for (float v : tail_) tail_peak = std::max(tail_peak, std::fabs(v));
    out.tail_db = db(tail_peak);
    out.head_step_db = db(edge_step(head_frames_, channels_, true));
    out.tail_step_db = db(edge_step(tail_, channels_, false));
    out.block_db.clear();
    out.block_db.reserve(block_power_.size());
    for (double p : block_power_)
        out.block_db.push_back(static_cast<float>(10.0 * std::log10(std::max(p, MIN_BLOCK_POWER))));
    out.clip_runs = clips_.take_runs();
    out.clip_runs_truncated = clips_.truncated();
    out.flat_runs.clear();
    out.flat_runs_truncated = false;
    out.flat_db = NEG_INF;
    const HumResult hum = hum_.finish();
    out.hum_50_db = hum.excess_50_db;
    out.hum_60_db = hum.excess_60_db;
    out.hum_freq = hum.freq;
    steps_.finish();
    out.steps = steps_.take_steps();
    out.steps_truncated = steps_.truncated();
    out.hum_coherence = hum.coherence;
    out.hum_offset_hz = hum.offset_hz;
    out.floor_broadband = floor_.finish(block_power_);
    if (flats_) {
        flats_->finish();
        out.flat_runs = flats_->take_runs();
        out.flat_runs_truncated = flats_->truncated();
        out.flat_db = db(flats_->level());
    }
    out.nonfinite = nonfinite_;
}

LoudnessSummary parse_summary(const QString& text) {
    LoudnessSummary r;
    // The meter prints a summary for every graph it was part of (ffmpeg may
    // configure one before the real run); the last one is the track's.
    const qsizetype at = text.lastIndexOf(QLatin1String("Summary:"));
    if (at < 0) return r;
    const QString rest = text.mid(at);
    const std::optional<double> lufs = summary_value(rest, QStringLiteral("I:"), QStringLiteral("LUFS"));
    if (lufs && *lufs > SILENT_LUFS) r.lufs = lufs;
    const std::optional<double> tp = summary_value(rest, QStringLiteral("Peak:"), QStringLiteral("dBFS"));
    if (tp && !std::isinf(*tp)) r.true_peak = tp;
    return r;
}

QStringList split_lines(const QByteArray& raw) {
    QString text = QString::fromUtf8(raw);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

int count_decode_errors(const QStringList& lines) {
    // The level word stands at the start of the line or right after the
    // context tag ("[wav @ 0x...] [error] ..."); anywhere else it is text.
    int count = 0;
    for (const QString& line : lines) {
        for (const QLatin1String word : {QLatin1String("[error]"), QLatin1String("[fatal]")}) {
            if (line.startsWith(word) || line.contains(QLatin1String("] ") + word)) {
                ++count;
                break;
            }
        }
    }
    return count;
}

QString no_audio_message(const QStringList& lines, int exit_code) {
    QStringList last;
    for (auto it = lines.crbegin(); it != lines.crend() && last.size() < 3; ++it)
        if (!it->trimmed().isEmpty()) last.prepend(*it);
    const QString detail = last.isEmpty() ? QStringLiteral("終了コード ") + QString::number(exit_code)
                                          : last.join(QStringLiteral(" / "));
    return QStringLiteral("デコードできません：") + detail;
}

TrackStats analyze_track(const QString& path, int sample_rate, int channels, double expected_sec,
                         const CancelEvent* cancel, const RatioProgress& progress, const std::filesystem::path& raw,
                         Meter meter, double flat_step) {
    if (sample_rate <= 0 || channels <= 0)
        throw AnalyzeError(QStringLiteral("サンプリング周波数またはチャンネル数が取得できません"));
    throw_if_cancelled(cancel);

    const auto frame_bytes = static_cast<qint64>(channels) * static_cast<qint64>(sizeof(float));
    // Whole chunks of 50 blocks keep the block grid; a chunk is a multiple
    // of the frame size, so a full read never ends inside a frame.
    const qint64 block_bytes = static_cast<qint64>(block_frames(sample_rate)) * frame_bytes;
    const qint64 chunk_bytes = block_bytes * CHUNK_BLOCKS;
    std::vector<float> buffer;
    const double expected_frames = std::max(1.0, expected_sec * sample_rate);
    const bool own = meter == Meter::Own && own_meter_supports(sample_rate, channels);
    TrackMeter measured(sample_rate, channels, flat_step, own);
    DecodeLog log;

    // One thread serves both pipes. Every wait below watches both and
    // moves whatever error text has come into the log, and reading never
    // blocks, so the child cannot stall on a full error pipe while this
    // thread waits for samples, and nothing is left running to hold up the
    // application's exit.
    const platform::ToolInput input(path, raw);
    ffmpeg::Stream tool = ffmpeg::open_stream(
        QStringLiteral("ffmpeg"), own ? decode_args(input.arg()) : track_args(input.arg()), input.inherit_fd());
    QProcess& p = *tool.process;
    platform::ToolPipes& pipes = *tool.pipes;

    const auto measure = [&](char* bytes, std::int64_t frames) {
        float* samples = reinterpret_cast<float*>(bytes);
        if constexpr (std::endian::native == std::endian::big)
            qFromLittleEndian<float>(samples, frames * channels, samples);
        measured.add_part(samples, frames);
    };
    try {
        for (;;) {
            throw_if_cancelled(cancel);
            const qint64 n = read_chunk(pipes, buffer, chunk_bytes, frame_bytes, block_bytes, log, cancel, measure);
            const std::int64_t frames = n / frame_bytes;  // a trailing part frame is dropped
            if (frames == 0) break;
            measured.end_chunk(buffer.data(), frames);
            log.feed(pipes.errors());
            if (progress) progress(std::min(1.0, static_cast<double>(measured.total_frames()) / expected_frames));
            if (n < chunk_bytes) break;
        }
    } catch (...) {
        kill_and_reap(p);
        throw;
    }
    const int exit_code = wait_for_exit(tool, log, cancel);

    const QStringList lines = log.lines();
    if (measured.total_frames() == 0) throw AnalyzeError(no_audio_message(lines, exit_code));

    TrackStats out = measured.finish();
    out.decode_errors = log.decode_errors() + (exit_code != 0 ? 1 : 0);
    if (!own) {
        const LoudnessSummary summary = parse_summary(lines.join(QLatin1Char('\n')));
        out.lufs = summary.lufs;
        out.true_peak = summary.true_peak;
    }
    return out;
}

namespace {

// The decoding command for a stretch of a file; -ss before the input seeks
// exactly in the decoder, as the trial's excerpts are cut.
QStringList range_head(const QString& path, double start, double length) {
    QStringList a{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                  QStringLiteral("-loglevel"), QStringLiteral("level+info")};
    if (start > 0.0) a << QStringLiteral("-ss") << QString::number(start, 'f', 3);
    if (length > 0.0) a << QStringLiteral("-t") << QString::number(length, 'f', 3);
    a << QStringLiteral("-i") << path;
    return a;
}

Level level_by_ffmpeg(const QString& path, double start, double length, const CancelEvent* cancel, int inherit_fd) {
    const ffmpeg::CancellableResult r = ffmpeg::run_cancellable(
        QStringLiteral("ffmpeg"),
        range_head(path, start, length) +
            QStringList{QStringLiteral("-filter_complex"), QStringLiteral("[0:a:0]ebur128=peak=true:framelog=verbose"),
                        QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
        cancel, inherit_fd);
    if (r.exit_code != 0 || !r.err.contains(QLatin1String("Summary:")))
        throw AnalyzeError(no_audio_message(split_lines(r.err.toUtf8()), r.exit_code));
    const LoudnessSummary summary = parse_summary(r.err);
    Level level;
    if (summary.lufs && *summary.lufs > -70.0) level.lufs = summary.lufs;
    level.true_peak = summary.true_peak;
    return level;
}

}  // namespace

Level measure_level(const QString& path, int sample_rate, int channels, double start, double length,
                    const CancelEvent* cancel, int inherit_fd) {
    throw_if_cancelled(cancel);
    if (!own_meter_supports(sample_rate, channels)) return level_by_ffmpeg(path, start, length, cancel, inherit_fd);

    const auto frame_bytes = static_cast<qint64>(channels) * static_cast<qint64>(sizeof(float));
    const qint64 block_bytes = static_cast<qint64>(block_frames(sample_rate)) * frame_bytes;
    const qint64 chunk_bytes = block_bytes * CHUNK_BLOCKS;
    std::vector<float> buffer;
    LoudnessMeter loudness(sample_rate, channels);
    TruePeakMeter peak(sample_rate, channels);
    std::int64_t frames_seen = 0;
    DecodeLog log;
    ffmpeg::Stream tool = ffmpeg::open_stream(
        QStringLiteral("ffmpeg"),
        range_head(path, start, length) + QStringList{QStringLiteral("-map"), QStringLiteral("0:a:0"),
                                                      QStringLiteral("-f"), QStringLiteral("f32le"),
                                                      QStringLiteral("-")},
        inherit_fd);
    QProcess& p = *tool.process;
    platform::ToolPipes& pipes = *tool.pipes;
    const auto measure = [&](char* bytes, std::int64_t frames) {
        float* samples = reinterpret_cast<float*>(bytes);
        if constexpr (std::endian::native == std::endian::big)
            qFromLittleEndian<float>(samples, frames * channels, samples);
        zero_nonfinite(samples, frames * channels);
        loudness.add(samples, frames);
        peak.add(samples, frames);
        frames_seen += frames;
    };
    try {
        for (;;) {
            throw_if_cancelled(cancel);
            const qint64 n = read_chunk(pipes, buffer, chunk_bytes, frame_bytes, block_bytes, log, cancel, measure);
            log.feed(pipes.errors());
            if (n < chunk_bytes) break;
        }
    } catch (...) {
        kill_and_reap(p);
        throw;
    }
    const int exit_code = wait_for_exit(tool, log, cancel);
    if (frames_seen == 0) throw AnalyzeError(no_audio_message(log.lines(), exit_code));

    Level level;
    if (const double lufs = loudness.integrated(); lufs > -70.0) level.lufs = lufs;
    const double tp = peak.finish();
    level.true_peak = tp > 0.0 ? 20.0 * std::log10(tp) : NEG_INF;
    return level;
}

}  // namespace sonaro::analyze
