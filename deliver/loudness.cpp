/*
 * Works out gains from measured levels and, for the limiter mode, corrects them against what was
 * really written. target_gain, limiter_gain and album_gain are pure arithmetic on loudness and
 * peak, and answer 0 dB when there is no usable loudness. encode_limited starts from a planned
 * gain and limit, then repeats encode_round and measure_written, feeding each reading into the
 * next round's gain and limit. It hands back an uncommitted file, which the caller has to commit.
 */
#include "loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/errors.h"
#include "base/numbers.h"
#include "checks/findings.h"
#include "settings/limits.h"
#include "encode.h"

namespace sonaro::deliver {

// The ids must stay the same as the strings is_limiter and is_album compare with; an id that
// neither knows is treated as neither mode.
const std::vector<std::pair<QString, QString>> LOUDNESS_LABELS = {
    {QStringLiteral("gain"), QStringLiteral("ゲインのみ")},
    {QStringLiteral("limiter"), QStringLiteral("リミッターで目標までそろえる")},
    {QStringLiteral("album"), QStringLiteral("作品全体で同じゲイン")},
};

QString reached_level_text(const analyze::Level& level) {
    if (!level.lufs || !std::isfinite(*level.lufs)) return QStringLiteral("無音");
    QString text = checks::fmt_db(level.lufs, QStringLiteral("LUFS"));
    if (level.true_peak) text += QStringLiteral("・") + checks::fmt_db(*level.true_peak, QStringLiteral("dBTP"));
    return text;
}

QString limiter_note(double limited_db) {
    // Written as a negated comparison so that a NaN gives no note either.
    if (!(limited_db > LIMITED_SHOWN_DB)) return {};
    return QStringLiteral("（リミッター ") + checks::fmt_db(-limited_db) + QStringLiteral("）");
}

bool is_limiter(const QString& mode) { return mode == QLatin1String("limiter"); }
bool is_album(const QString& mode) { return mode == QLatin1String("album"); }

namespace {

// Fast enough to catch a click's first cycle, slow enough to let go between
// syllables without pumping the room tone.
constexpr double ATTACK_MS = 1.0;
constexpr double RELEASE_MS = 60.0;
// Four times 44.1 kHz: a true-peak meter's own oversampling.
constexpr int OVERSAMPLED_MIN = 176400;
// The integrated loudness' relative gate.
constexpr double RELATIVE_GATE_LU = 10.0;
// The limiter takes no limit below -24 dBFS.
constexpr double LOWEST_LIMIT_DB = -24.0;

QString number(double v) { return QString::number(v, 'f', 6); }

}  // namespace

QStringList limiter_filters(int rate, double limit_db) {
    if (rate <= 0) rate = 48000;
    // Rounded up to a whole factor: 44100 and 48000 both give 4 (176400 and 192000), 96000 gives
    // 2, and 192000 stays as it is.
    const int factor = std::max(1, (OVERSAMPLED_MIN + rate - 1) / rate);
    // The filter wants a linear amplitude: -1.5 dBFS becomes about 0.841. A limit above 0 dBFS is
    // held at 1.0 below.
    const double limit = std::pow(10.0, std::max(limit_db, LOWEST_LIMIT_DB) / 20.0);
    // level=false: no make-up gain behind our back; latency=true: the
    // lookahead does not shift the track.
    return {QStringLiteral("aresample=") + QString::number(rate * factor),
            QStringLiteral("alimiter=limit=") + number(std::min(limit, 1.0)) + QStringLiteral(":attack=") +
                QString::number(ATTACK_MS) + QStringLiteral(":release=") + QString::number(RELEASE_MS) +
                QStringLiteral(":level=false:latency=true")};
}

// With a ceiling of -1 dBTP this gives -1.5 for a lossless output and -2 for a lossy one.
double first_limit(bool lossy, double ceiling) { return ceiling - (lossy ? LIMIT_MARGIN_LOSSY_DB : LIMIT_MARGIN_DB); }

double held_target(double target) { return std::clamp(target, settings::TARGET_LUFS.min, settings::TARGET_LUFS.max); }

Gain target_gain(std::optional<double> lufs, std::optional<double> true_peak, double target, double ceiling) {
    if (!lufs || !std::isfinite(*lufs)) return {};
    Gain g{round2(held_target(target) - *lufs), false};
    // At -30 LUFS with a peak of -6.506 dBTP, a target of -18 asks for 12 dB, but the ceiling of
    // -1 leaves 5.506. Rounding down gives 5.50; 5.51 would put the peak at -0.996, over the
    // ceiling.
    if (true_peak && std::isfinite(*true_peak) && g.gain_db + *true_peak > ceiling) {
        g.gain_db = floor2(ceiling - *true_peak);
        g.capped = true;
    }
    // Checked after the cap, which may have replaced the gain; the default also clears `capped`.
    if (!std::isfinite(g.gain_db)) return {};
    return g;
}

double limiter_gain(std::optional<double> lufs, double target) {
    if (!lufs || !std::isfinite(*lufs)) return 0.0;
    const double gain = round2(held_target(target) - *lufs);
    return std::isfinite(gain) ? gain : 0.0;
}

// Two passes over the same mean. Equally long tracks at -20 and -40 LUFS first average to about
// -23; the gate at about -33 then drops the quiet one, the second mean is -20, and a target of -18
// gives +2 dB. The peak is taken over all tracks, gated ones too, because the gain is applied to
// them as well.
AlbumGain album_gain(const std::vector<TrackLevel>& tracks, double target, double ceiling) {
    std::optional<double> loudest_peak;
    for (const TrackLevel& t : tracks)
        if (t.true_peak && std::isfinite(*t.true_peak))
            loudest_peak = std::max(loudest_peak.value_or(*t.true_peak), *t.true_peak);
    // The power mean, weighted by length, of the tracks louder than `floor`.
    const auto mean = [&tracks](double floor) -> std::optional<double> {
        double energy = 0.0;
        double seconds = 0.0;
        for (const TrackLevel& t : tracks) {
            if (!t.lufs || !std::isfinite(*t.lufs) || *t.lufs <= floor) continue;
            // A track without a length still counts, as if it lasted one second.
            const double w = t.seconds > 0.0 ? t.seconds : 1.0;
            energy += w * std::pow(10.0, *t.lufs / 10.0);
            seconds += w;
        }
        // No track passed the floor, so there is nothing to divide by.
        if (!(energy > 0.0)) return std::nullopt;
        return 10.0 * std::log10(energy / seconds);
    };
    const std::optional<double> ungated = mean(-std::numeric_limits<double>::infinity());
    if (!ungated) return {};
    // As the meter's relative gate leaves out the blocks 10 LU below the
    // rest, a track that far below the others (a quiet bonus, a silent
    // interlude) does not pull the work's loudness down.
    const double lufs = mean(*ungated - RELATIVE_GATE_LU).value_or(*ungated);
    AlbumGain g{round2(target - lufs), false};
    if (loudest_peak && g.gain_db + *loudest_peak > ceiling) {
        g.gain_db = floor2(ceiling - *loudest_peak);
        g.capped = true;
    }
    if (!std::isfinite(g.gain_db)) return {};
    return g;
}

analyze::Level measure_written(files::OutputFile& file, int rate, int channels, const CancelEvent* cancel,
                               QString& error) {
    // Checked before the decode, so that a file swapped in at the temporary name is not measured
    // as ours. On failure the returned level is empty, which looks like silence: callers must test
    // `error` first.
    if (!file.intact()) {
        error = files::swapped_message(file.temp_path());
        return {};
    }
    try {
        return analyze::measure_level(file.tool_path(), rate, channels, 0.0, 0.0, cancel, file.tool_fd());
    } catch (const AnalyzeError& e) {
        error = QStringLiteral("書き出したファイルの音量を測れません（") + e.message() + QStringLiteral("）：") +
                file.target();
        return {};
    }
}

LimitedWrite encode_limited(const QString& target, files::Replace replace,
                            const std::function<QStringList(double gain_db, double limit_db)>& args_for,
                            const QString& muxer, double expected_sec, double gain_db, const LimitFit& fit,
                            const CancelEvent* cancel) {
    LimitedWrite best;
    double best_miss = 0.0;
    bool best_under = false;
    double gain = gain_db;
    double limit = fit.limit_db;
    for (int round = 0;; ++round) {
        QString error;
        std::unique_ptr<files::OutputFile> file =
            encode_round(target, replace, args_for(gain, limit), muxer, expected_sec, cancel, error);
        analyze::Level level;
        if (file) level = measure_written(*file, fit.rate, fit.channels, cancel, error);
        // A failure in any round ends the output, even when `best` already holds an earlier
        // encoding.
        if (!error.isEmpty()) return LimitedWrite{nullptr, error, gain, limit, {}};

        // Silence has no loudness to bring anywhere.
        const double miss = level.lufs ? std::fabs(*level.lufs - fit.target) : 0.0;
        // An unknown peak counts as under the ceiling.
        const double over = level.true_peak ? *level.true_peak - fit.ceiling : -1.0;
        const bool under = !(over > 1e-9);
        // Being under the ceiling outranks loudness: a file 0.4 LU off but under it beats one 0.05
        // LU off that peaks over. Between two on the same side the nearer wins, and a tie keeps
        // the earlier.
        if (!best.file || (under && !best_under) || (under == best_under && miss < best_miss)) {
            best = LimitedWrite{std::move(file), QString(), gain, limit, level};
            best_miss = miss;
            best_under = under;
        }
        // After the last round `best` may come from an earlier one and may still miss the aim or
        // the ceiling, without an error; its level tells.
        if ((under && miss <= LOUDNESS_AIM_LU) || round == LIMIT_ROUNDS) return best;
        // The extra margin grows by 0.1 dB a round, so that repeated overshoots are not chased in
        // ever smaller steps. A limit of -1.5 with 0.3 dB over goes to about -1.9 first.
        if (!under) limit = floor2(limit - over - 0.1 * (round + 1));
        // Read back at -18.4 LUFS for a target of -18, a gain of 6 becomes 6.4. Limit and gain may
        // both move in one round.
        if (level.lufs && miss > LOUDNESS_AIM_LU) gain = round2(gain + fit.target - *level.lufs);
    }
}

}  // namespace sonaro::deliver
