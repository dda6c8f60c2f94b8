// Which tracks A3 compares. A short track beside chapters is mostly a
// jingle, a title call, a preview or a sound effect, mixed to a level of its
// own on purpose, so a work with two chapters or more compares its chapters
// only. A work without them (a pack of situation voices of 10-15 s, a common
// format, perhaps beside a single chapter) would compare nothing that way,
// and compares its tracks of 10 s or more instead. The integrated loudness
// gates out the pauses between phrases, so a 10 s voice gets as fair a
// figure as a chapter; a shorter track is a word or a sound rather than a
// line, as the work loudness has it too.

#include "checks/loudness_spread.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace sonaro::checks {

namespace {

constexpr std::size_t LEFT_OUT_LIST_LEN = 10;

bool has_loudness(const AudioFile& f) { return f.stats && f.stats->lufs && std::isfinite(*f.stats->lufs); }

QString seconds_text(double s) { return QString::number(static_cast<int>(s)); }

// Said once for the work, since a list of tracks that nothing was said
// about reads as a list of tracks that passed.
void left_out_note(const LoudnessSpread& spread, Adder& add) {
    const auto compared = std::count(spread.compared.begin(), spread.compared.end(), true);
    const auto left = static_cast<long long>(spread.left_out.size());
    // A lone track has nothing to be compared with: nothing was left out.
    if (left == 0 || compared + left < 2) return;
    const QString sec = seconds_text(spread.min_sec);
    QStringList names;
    for (std::size_t i = 0; i < std::min(spread.left_out.size(), LEFT_OUT_LIST_LEN); ++i)
        names << spread.left_out[i]->rel;
    const QString list = names.join(QStringLiteral("、")) +
                         (spread.left_out.size() > LEFT_OUT_LIST_LEN ? QStringLiteral("…") : QString());
    QString why;
    if (compared < 2)
        why = sec + QStringLiteral(" 秒以上のトラックが 2 個に満たないため、トラック間の音量のばらつきは確かめていません。");
    else if (spread.min_sec >= MIN_SEC_FOR_A3)
        why = sec + QStringLiteral(" 秒以上のトラックどうしで音量を比べました。ジングルや効果音のような短いトラックは、"
                                   "わざと音量を変えていることが多いため外しています。");
    else
        why = sec + QStringLiteral(" 秒以上のトラックどうしで音量を比べました。それより短いひと言や効果音は外しています。");
    add.note(QStringLiteral("A3"),
             QStringLiteral("音量の比較から外したトラックが ") + QString::number(left) + QStringLiteral(" 個（") + sec +
                 QStringLiteral(" 秒未満）"),
             why + QStringLiteral("外したトラック：") + list,
             QStringLiteral("外したトラックの音量は、トラックごとの LUFS で確かめてください。"));
}

}  // namespace

LoudnessSpread loudness_spread(const Work& work) {
    LoudnessSpread out;
    const auto long_tracks = std::count_if(work.audio.begin(), work.audio.end(), [](const AudioFile& f) {
        return has_loudness(f) && f.stats->duration >= MIN_SEC_FOR_A3;
    });
    if (long_tracks < 2) out.min_sec = MIN_SEC_FOR_A3_SHORT;
    std::vector<double> values;
    out.compared.reserve(work.audio.size());
    for (const AudioFile& f : work.audio) {
        const bool in = has_loudness(f) && f.stats->duration >= out.min_sec;
        out.compared.push_back(in);
        if (in) values.push_back(*f.stats->lufs);
        else if (has_loudness(f)) out.left_out.push_back(&f);
    }
    if (values.size() < 2) return out;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    out.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
    return out;
}

void spread_checks(const Work& work, const Thresholds& t, Adder& add) {
    const LoudnessSpread spread = loudness_spread(work);
    if (spread.median) {
        const double median = *spread.median;
        for (std::size_t i = 0; i < work.audio.size(); ++i) {
            if (!spread.compared[i]) continue;
            const AudioFile& f = work.audio[i];
            const double lufs = *f.stats->lufs;
            const double dev = lufs - median;
            if (!(std::abs(dev) > t.dev_warn)) continue;
            add(std::abs(dev) > t.dev_err ? QStringLiteral("E") : QStringLiteral("W"), QStringLiteral("A3"),
                QStringLiteral("ほかのトラックより ") + fmt_fixed(std::abs(dev), 1) + QStringLiteral(" LU ") +
                    (dev > 0 ? QStringLiteral("大きい") : QStringLiteral("小さい")),
                QStringLiteral("このトラック ") + fmt_db(lufs, QStringLiteral("LUFS")) +
                    QStringLiteral("、作品の中央値 ") + fmt_db(median, QStringLiteral("LUFS")) +
                    QStringLiteral("。続けて聴くと音量を調整し直す必要があります。"),
                QStringLiteral("ほかのトラックに音量をそろえてください（ソナロの書き出しでもそろえられます）。"), f.rel);
        }
    }
    left_out_note(spread, add);
}

}  // namespace sonaro::checks
