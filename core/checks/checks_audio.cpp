// The audio rules A1-A14 and A16. Everything is derived from the stored
// measurements, so a changed threshold needs no second decoding pass.

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <map>

#include "checks/checks_audio.h"
#include "checks/checks_levels.h"
#include "checks/checks_versions.h"
#include "checks/loudness_spread.h"
#include "display/labels.h"

namespace sonaro::checks {

namespace {

// Turns the stored measurements of a work's tracks into findings handed to an Adder. audio_checks
// drives it: one loop runs the per-track rules on each track that has stats and gathers the hummy
// ones, then the rules that need the whole work run over noise, hum, spread, loudness and running
// time. Whether a click, seam, offset, turned-down clip, loud floor or hum counts is decided by
// the functions after the unnamed namespace; the rules before them word the result. There is no
// shared state, but many intermediate results are pointers into the work, which must stay
// unchanged and alive until the call returns.
constexpr double BLOCK_STEP = 0.1;           // seconds per level block
constexpr double SILENT_CHANNEL_DB = -90.0;  // a channel peaking below this is silent
// Hum 12 dB or more above its neighbours keeps 0.98 or more; heartbeats and
// footsteps over room tone reach 0.83 at most.
constexpr double HUM_COHERENCE = 0.9;
constexpr std::size_t NOISY_LIST_LEN = 10;  // noisy tracks named in the summary

// Number to text, the opposite direction of sonaro::num, which parses; where both are visible,
// this one hides the other for unqualified calls in this namespace.
QString num(double v, int decimals) { return fmt_fixed(v, decimals); }

// Plain digits without group separators, since QString::number formats in the C locale whatever
// the user's.
QString int_text(long long v) { return QString::number(v); }

// The runs long enough to count, as the findings tell them.
struct RunSummary {
    long long count = 0;
    long long longest = 0;
    // Points into the vector given to summarise, so it is valid no longer than that vector; null
    // means that no run counted, and the other members then keep their defaults.
    const ClipRun* first = nullptr;
    QString place;  // where the first one is, and on which channels
};

// One pass filters with counted_clip and collects count, greatest length and channels together.
// The first run is the first in list order, so the text is right about time only if the list is in
// time order. Example: three counted runs of 30, 90 and 50 samples on channels 1, 0 and 1 give
// count 3, longest 90, the run of 30 as first, and both channels named once.
RunSummary summarise(const std::vector<ClipRun>& runs, int channels, const Thresholds& t) {
    RunSummary out;
    std::vector<int> chans;
    for (const ClipRun& r : runs) {
        if (!counted_clip(r, t)) continue;
        if (!out.first) out.first = &r;
        ++out.count;
        out.longest = std::max<long long>(out.longest, r.length);
        if (std::find(chans.begin(), chans.end(), r.channel) == chans.end()) chans.push_back(r.channel);
    }
    if (!out.first) return out;
    // Channels were met in the order of their runs; sorting names them in channel order, so a run
    // on 1 before one on 0 still lists channel 0 first.
    std::sort(chans.begin(), chans.end());
    QStringList names;
    for (int c : chans) names << ch_name(c, channels);
    out.place = QStringLiteral("最初は ") + fmt_time(out.first->start) + QStringLiteral("（") +
                names.join(QStringLiteral("・")) + QStringLiteral("）。");
    return out;
}

// A13: clipping turned down afterwards.
void flattened(const AudioFile& f, const TrackStats& s, const Thresholds& t, Adder& add) {
    // A non-empty result means that at least one flat run passes counted_clip. summarise applies
    // the same test to the same list, so flats.first, dereferenced at the end, is not null here.
    if (turned_down_clips(s, t).empty()) return;
    const RunSummary flats = summarise(s.flat_runs, s.channels, t);
    // When the measurement cut its list short, the count is only a lower bound, and the title says
    // "or more".
    add(QStringLiteral("W"), QStringLiteral("A13"),
        QStringLiteral("下げられた音割れ ") + int_text(flats.count) + QStringLiteral(" か所") +
            (s.flat_runs_truncated ? QStringLiteral("以上") : QString()),
        QStringLiteral("音割れした音を後から下げた跡があります（最大 ") + fmt_db(s.flat_db, QStringLiteral("dBFS")) +
            QStringLiteral(" で波形の頭が平らです、最長 ") + int_text(flats.longest) +
            QStringLiteral(" サンプル）。音量を下げても音割れは直りません。") + flats.place,
        QStringLiteral("音割れする前の素材から書き出し直すか、音割れの修復をかけてください。"), f.rel,
        flats.first->start);
}

void clipping(const AudioFile& f, const TrackStats& s, const Thresholds& t, Adder& add) {
    const RunSummary clips = summarise(s.clip_runs, s.channels, t);
    // Has to come before the severity test and the use of first->start: with no counted run there
    // is no place to name and no finding to raise.
    if (!clips.first) return;
    const long long n = clips.count, longest = clips.longest;
    const ClipRun* first = clips.first;
    const QString& place = clips.place;
    const QString fix = QStringLiteral("DAW でその部分のゲインを下げるか、リミッターを掛けて書き出し直してください。");
    // Any one of the three makes it an error: a single long run, many runs, or a list that was cut
    // short, whose true count is unknown. The milder branch is therefore reached only with a
    // complete list, and its title needs no "or more".
    if (longest >= CLIP_SEVERE_RUN || n >= CLIP_SEVERE_COUNT || s.clip_runs_truncated) {
        add(QStringLiteral("E"), QStringLiteral("A1"),
            QStringLiteral("音割れ ") + int_text(n) + QStringLiteral(" か所") +
                (s.clip_runs_truncated ? QStringLiteral("以上") : QString()),
            QStringLiteral("フルスケールを超える・張り付くサンプルが続いています（最長 ") + int_text(longest) +
                QStringLiteral(" サンプル）。") + place,
            fix, f.rel, first->start);
    } else {
        add(QStringLiteral("W"), QStringLiteral("A1"),
            QStringLiteral("フルスケールに張り付いた箇所 ") + int_text(n) + QStringLiteral(" か所"),
            QStringLiteral("最長 ") + int_text(longest) + QStringLiteral(" サンプルと短く、聴いて分かることはまれです。") +
                place + QStringLiteral("mp3 などに変換すると音割れが目立つことがあります。"),
            fix, f.rel, first->start);
    }
}

void true_peak(const AudioFile& f, const TrackStats& s, const Thresholds& t, Adder& add) {
    // The negated comparison also turns away a NaN, and a peak exactly at the limit passes. With
    // tp_max at -1 and tp_warn at 0, a peak of -1.0 gives nothing, -0.4 a notice and 0.3 a
    // warning.
    if (!s.true_peak || !(*s.true_peak > t.tp_max)) return;
    const QString title = QStringLiteral("トゥルーピーク ") + fmt_db(*s.true_peak, QStringLiteral("dBTP"));
    const QString fix = QStringLiteral("リミッターの上限を \u22121 dBTP 程度にして書き出し直してください。");
    // Asked only of peaks already past tp_max, so should the settings put tp_warn below tp_max,
    // every reported peak becomes a warning.
    if (*s.true_peak > t.tp_warn)
        add(QStringLiteral("W"), QStringLiteral("A2"), title,
            fmt_db(t.tp_warn, QStringLiteral("dBTP")) +
                QStringLiteral(" を超えています。再生機器や mp3 への変換で音割れする恐れがあります。"),
            fix, f.rel);
    else
        add(QStringLiteral("I"), QStringLiteral("A2"), title,
            QStringLiteral("推奨値の ") + fmt_db(t.tp_max, QStringLiteral("dBTP")) +
                QStringLiteral(" を超えています。mp3 などに変換すると、ごくわずかに音割れすることがあります。"),
            fix, f.rel);
}

void stereo(const AudioFile& f, const TrackStats& s, const Thresholds& t, Adder& add) {
    // Two separate judgements follow, balance (A5) and polarity (A6), and one track can get both.
    // Both compare a left with a right channel, so mono and multichannel tracks leave here.
    if (s.channels != 2) return;
    if (s.ch_peak_db.size() >= 2) {
        const bool l_silent = s.ch_peak_db[0] < SILENT_CHANNEL_DB;
        const bool r_silent = s.ch_peak_db[1] < SILENT_CHANNEL_DB;
        // Exactly one silent channel is the error. With both silent neither branch runs; with both
        // audible the levels are compared, and there testing !l_silent alone is enough because the
        // two flags are equal by then.
        if (l_silent != r_silent) {
            add(QStringLiteral("E"), QStringLiteral("A5"),
                (l_silent ? QStringLiteral("L") : QStringLiteral("R")) + QStringLiteral(" 側が完全に無音です"),
                QStringLiteral("片耳からしか聞こえません。パンやルーティングの設定ミスの疑いがあります。"),
                QStringLiteral("意図したものでなければ、ステレオで書き出し直してください。"), f.rel);
        } else if (!l_silent && s.ch_rms_db.size() >= 2) {
            // Positive when the left is louder: -20.0 and -26.5 dB give 6.5, reported as 6.5 dB
            // towards L if lr_diff is below that. The sign picks the letter, the absolute value
            // meets the limit.
            const double d = s.ch_rms_db[0] - s.ch_rms_db[1];
            if (std::abs(d) > t.lr_diff)
                add(QStringLiteral("I"), QStringLiteral("A5"),
                    QStringLiteral("左右の音量差 ") + num(std::abs(d), 1) + QStringLiteral(" dB（") +
                        (d > 0 ? QStringLiteral("L") : QStringLiteral("R")) + QStringLiteral(" が大きい）"),
                    QStringLiteral("トラック全体を通して片側に偏っています。片耳の演出でなければ、パンの設定ミスの疑いがあります。"),
                    QStringLiteral("意図した演出なら問題ありません。"), f.rel);
        }
    }
    // The low band tells an inverted channel from a delay between the
    // channels, which lowers the correlation just as much but only cancels
    // the highs; only without it does the correlation decide, and then the
    // fix does not presume an inversion.
    if (s.low_fold_db) {
        // Past 60 dB nothing is left to hear: a copy inverted sample for
        // sample cancels to silence, whatever the figure says.
        const bool gone = *s.low_fold_db >= 60.0;
        // The limit alone decides whether to report; gone changes just the wording. The figure is
        // a loss, so 12 appears as -12 in the title and as 12 dB quieter in the detail. A figure
        // within the limit ends the matter: the correlation is not consulted, however low it is.
        if (*s.low_fold_db > t.fold_db)
            add(QStringLiteral("E"), QStringLiteral("A6"),
                gone ? QStringLiteral("左右の位相が反転しています（モノラルで低域が消えます）")
                     : QStringLiteral("左右の位相が反転しています（モノラルで低域 ") + fmt_db(-*s.low_fold_db) +
                           QStringLiteral("）"),
                QStringLiteral("低い音は左右でほぼ同じはずですが、モノラルにすると 500 Hz 以下が ") +
                    (gone ? QStringLiteral("打ち消し合って消えます") : fmt_db(*s.low_fold_db) + QStringLiteral(" 小さくなります")) +
                    QStringLiteral("。片側の極性が逆です。スマホのスピーカーなどでは声が痩せるか消えます。"),
                QStringLiteral("片側の位相反転（極性反転）を解除して書き出し直してください。"), f.rel);
    } else if (s.corr && *s.corr < t.corr_min) {
        add(QStringLiteral("E"), QStringLiteral("A6"),
            QStringLiteral("左右の位相が反転しています（相関 ") + num(*s.corr, 2) + QStringLiteral("）"),
            QStringLiteral("モノラルで再生すると声が打ち消し合って消えます（スマホのスピーカーなど）。"),
            QStringLiteral("モノラルで聴いて確かめてください。声が消えるなら片側の極性が逆です。左右の時間差（バイノーラルの配置）でも相関は下がります。"),
            f.rel);
    }
}

void silences(const AudioFile& f, const TrackStats& s, const Thresholds& t, Adder& add) {
    // reported_silences has already applied the limits and sorted the runs by kind, so each entry
    // becomes one finding here and no threshold is tested again.
    for (const Silence& x : reported_silences(s.block_db, t)) {
        const SilentRun& r = x.run;
        // Run lengths and starts are counted in blocks: 35 blocks read as 3.5 seconds, and a run
        // starting at block 5400 is placed at 540 seconds.
        const QString sec = num(static_cast<double>(r.length) * BLOCK_STEP, 1);
        switch (x.kind) {
        // Comes alone in the list, as reported_silences returns right after adding it. It carries
        // no time, since no one place is at fault.
        case SilenceKind::Whole:
            add(QStringLiteral("E"), QStringLiteral("A7"), QStringLiteral("全体がほぼ無音です"),
                fmt_db(t.silence_db, QStringLiteral("dBFS")) + QStringLiteral(" を超える音がありません。"),
                QStringLiteral("書き出し範囲やミュートの設定を確認してください。"), f.rel);
            break;
        case SilenceKind::Head:
            add(QStringLiteral("W"), QStringLiteral("A7"), QStringLiteral("先頭の無音 ") + sec + QStringLiteral(" 秒"),
                QStringLiteral("再生しても音が出ず、壊れていると思われる恐れがあります。"),
                QStringLiteral("先頭の無音を削ってください。"), f.rel, 0.0);
            break;
        case SilenceKind::Tail:
            add(QStringLiteral("W"), QStringLiteral("A7"), QStringLiteral("末尾の無音 ") + sec + QStringLiteral(" 秒"),
                QStringLiteral("書き出し範囲が長すぎる疑いがあります。"), QStringLiteral("末尾の無音を削ってください。"),
                f.rel, static_cast<double>(r.start) * BLOCK_STEP);
            break;
        // A pause may well be intended, so this is a notice under its own rule A8 and has an empty
        // fix text, unlike the silences at the ends.
        case SilenceKind::Middle:
            add(QStringLiteral("I"), QStringLiteral("A8"), QStringLiteral("途中の無音 ") + sec + QStringLiteral(" 秒"),
                QStringLiteral("意図した「間」なら問題ありません。書き出し範囲やミュートのミスでないか確認してください。"),
                QString(), f.rel, static_cast<double>(r.start) * BLOCK_STEP);
            break;
        }
    }
}

void clicks(const AudioFile& f, const TrackStats& s, const Thresholds& t, Adder& add) {
    // Start and end are judged independently, so a track cut hard at both sides gets two A9
    // findings.
    if (abrupt_start(s, t))
        add(QStringLiteral("W"), QStringLiteral("A9"),
            QStringLiteral("冒頭が波形の途中から始まります（") + fmt_db(s.head_step_db, QStringLiteral("dBFS")) +
                QStringLiteral("）"),
            QStringLiteral("最初のサンプルで無音から ") + fmt_db(s.head_step_db, QStringLiteral("dBFS")) +
                QStringLiteral(" へ一気に跳んでいます。再生開始時に「プチッ」と鳴る恐れがあります。"),
            QStringLiteral("冒頭に短いフェードインを付けてください。"), f.rel, 0.0);
    // The place given is 10 ms before the end, so it falls inside the track; for a track shorter
    // than that, the maximum keeps it at 0 instead of a negative time.
    if (abrupt_end(s, t))
        add(QStringLiteral("W"), QStringLiteral("A9"),
            QStringLiteral("末尾が途中でぶつ切りです（") + fmt_db(s.tail_step_db, QStringLiteral("dBFS")) +
                QStringLiteral("）"),
            QStringLiteral("最後のサンプルが ") + fmt_db(s.tail_step_db, QStringLiteral("dBFS")) +
                QStringLiteral(" のまま途切れています。「プチッ」と鳴るか、書き出し範囲が短すぎる疑いがあります。"),
            QStringLiteral("末尾に短いフェードアウトを付けてください。"), f.rel, std::max(0.0, s.duration - 0.01));
}

// A16: steps inside a track.
void seams(const AudioFile& f, const TrackStats& s, const Thresholds& t, Adder& add) {
    // The pointers lead into s.steps and keep its order, so the front one is the step that the
    // text names as the first and that gives the finding its time.
    const std::vector<const Step*> found = clicking_steps(s, t);
    if (found.empty()) return;
    // Starts from a real step and not from 0: levels in dBFS are usually negative, and a start at
    // 0 would then win over all of them.
    double loudest = found.front()->db;
    std::vector<int> chans;
    for (const Step* x : found) {
        loudest = std::max(loudest, x->db);
        if (std::find(chans.begin(), chans.end(), x->channel) == chans.end()) chans.push_back(x->channel);
    }
    std::sort(chans.begin(), chans.end());
    QStringList names;
    for (int c : chans) names << ch_name(c, s.channels);
    add(QStringLiteral("W"), QStringLiteral("A16"),
        QStringLiteral("つなぎ目のノイズ ") + int_text(static_cast<long long>(found.size())) + QStringLiteral(" か所") +
            (s.steps_truncated ? QStringLiteral("以上") : QString()),
        QStringLiteral("波形が 1 サンプルで不自然に跳んでいます（最大 ") + fmt_db(loudest, QStringLiteral("dBFS")) +
            QStringLiteral("）。クロスフェードのない編集点や音の欠けの跡で、「プチッ」と鳴ります。最初は ") +
            fmt_time(found.front()->time) + QStringLiteral("（") + names.join(QStringLiteral("・")) + QStringLiteral("）。"),
        QStringLiteral("その位置を波形で確かめ、編集点に短いクロスフェードを付けるか、欠けた部分を修復してください。"), f.rel,
        found.front()->time);
}

void dc(const AudioFile& f, const TrackStats& s, const Thresholds& t, Adder& add) {
    const std::optional<std::size_t> worst = dc_offset_channel(s, t);
    if (!worst) return;
    // The stored offset is a fraction of full scale with a sign: -0.0123 becomes 1.23 %. The
    // direction is dropped, as the remedy is the same for both.
    const double pct = std::abs(s.dc[*worst]) * 100.0;
    add(QStringLiteral("W"), QStringLiteral("A10"),
        QStringLiteral("DC オフセット ") + num(pct, 2) + QStringLiteral(" %（") +
            ch_name(static_cast<int>(*worst), s.channels) + QStringLiteral("）"),
        QStringLiteral("波形が上下どちらかにずれています。音量の上げ幅が減り、編集点でプチノイズの原因になります。"),
        QStringLiteral("DAW の DC オフセット除去（ハイパスフィルター）を掛けてください。"), f.rel);
}

void noise_findings(const std::vector<NoisyTrack>& noisy, Adder& add) {
    const QString detail =
        QStringLiteral("静かな部分でも環境ノイズ（エアコン・ホワイトノイズ）が大きめです。耳元で聴くと目立ちます。");
    const QString fix = QStringLiteral("ノイズ除去を検討してください（環境音作品なら問題ありません）。");
    // Two noisy tracks give two findings, three give a single one for the work. The return at the
    // end of this branch keeps the separate findings from being added as well.
    if (noisy.size() >= NOISY_SUMMARY) {
        // Every track, as for hum: the creator cleans them one by one, and
        // the noisiest alone would hide the rest.
        std::vector<const NoisyTrack*> order;
        for (const NoisyTrack& x : noisy) order.push_back(&x);
        // Levels are negative, so descending order puts -48 before -55, the noisier first; equal
        // floors keep the work's order. A NaN would break the ordering the sort relies on, but
        // loud_noise_floor lets none through.
        std::stable_sort(order.begin(), order.end(),
                         [](const NoisyTrack* a, const NoisyTrack* b) { return a->floor > b->floor; });
        QStringList each;
        for (std::size_t i = 0; i < order.size() && i < NOISY_LIST_LEN; ++i)
            each << order[i]->file->rel + QStringLiteral("（") + fmt_db(order[i]->floor, QStringLiteral("dBFS")) +
                        QStringLiteral("）");
        // Twelve noisy tracks name ten and add "2 others"; with ten or fewer this stays empty, and
        // so does its separator.
        const QString rest = order.size() > NOISY_LIST_LEN
                                 ? QStringLiteral("ほか ") + int_text(static_cast<long long>(order.size() - NOISY_LIST_LEN)) +
                                       QStringLiteral(" 個")
                                 : QString();
        // The title counts all the noisy tracks, not just those named, and the finding is attached
        // to the noisiest one.
        add(QStringLiteral("I"), QStringLiteral("A11"),
            QStringLiteral("ノイズフロアが大きめのトラックが ") + int_text(static_cast<long long>(noisy.size())) +
                QStringLiteral(" 個"),
            detail + QStringLiteral("強い順に ") + each.join(QStringLiteral("、")) +
                (rest.isEmpty() ? QString() : QStringLiteral("、") + rest) + QStringLiteral("。"),
            fix, order.front()->file->rel);
        return;
    }
    for (const NoisyTrack& x : noisy)
        add(QStringLiteral("I"), QStringLiteral("A11"),
            QStringLiteral("ノイズフロア ") + fmt_db(x.floor, QStringLiteral("dBFS")), detail, fix, x.file->rel);
}

// A hum paired with its track, kept until the loop of audio_checks is over, because one finding or
// several depends on how many there are. The file pointer leads into work.audio.
struct Hummy {
    Hum hum;
    const AudioFile* file;
};

void hum_findings(const std::vector<Hummy>& hummy, Adder& add) {
    const QString fix = QStringLiteral("機材の電源とアースを見直すか、書き出し時の「ハムを除く」を使ってください。");
    // Shares its limit with the noise rule, but the list has no cap: every track is named with its
    // own frequency and excess, as the tracks of one work can differ between 50 and 60 Hz.
    if (hummy.size() >= NOISY_SUMMARY) {
        // Every track, so that a strong one does not hide the others from
        // the creator, who fixes them one by one.
        std::vector<const Hummy*> order;
        for (const Hummy& x : hummy) order.push_back(&x);
        std::stable_sort(order.begin(), order.end(),
                         [](const Hummy* a, const Hummy* b) { return a->hum.excess_db > b->hum.excess_db; });
        QStringList each;
        for (const Hummy* x : order)
            each << x->file->rel + QStringLiteral("（") + int_text(x->hum.freq) + QStringLiteral(" Hz、") +
                        num(x->hum.excess_db, 1) + QStringLiteral(" dB）");
        add(QStringLiteral("I"), QStringLiteral("A14"),
            QStringLiteral("ハムノイズのあるトラックが ") + int_text(static_cast<long long>(hummy.size())) +
                QStringLiteral(" 個"),
            QStringLiteral("静かな部分で電源の周波数とその倍音が周りより強く鳴っています。強い順に ") +
                each.join(QStringLiteral("、")) + QStringLiteral("。"),
            fix, order.front()->file->rel);
        return;
    }
    for (const Hummy& x : hummy)
        add(QStringLiteral("I"), QStringLiteral("A14"), QStringLiteral("ハムノイズ ") + int_text(x.hum.freq) + QStringLiteral(" Hz"),
            QStringLiteral("静かな部分で ") + int_text(x.hum.freq) + QStringLiteral(" Hz とその倍音が周りより ") +
                num(x.hum.excess_db, 1) + QStringLiteral(" dB 強く鳴っています。電源から入るノイズです。"),
            fix, x.file->rel);
}

void work_level(const Work& work, const Thresholds& t, Adder& add) {
    // Judges the work as one figure, so the findings below name no file.
    const std::optional<double> lufs = work_loudness(work);
    if (!lufs) {
        // Tracks with a loudness but none long enough to count (a pack of
        // short voices): without a word, the work's loudness would pass
        // unjudged.
        const bool measured = std::any_of(work.audio.begin(), work.audio.end(), [](const AudioFile& f) {
            return f.stats && f.stats->lufs && std::isfinite(*f.stats->lufs);
        });
        // The cast drops any fraction of the minimum length, so the text shows whole seconds.
        const QString sec = int_text(static_cast<long long>(MIN_SEC_FOR_LOUDNESS));
        if (measured)
            add.note(QStringLiteral("A4"),
                     QStringLiteral("作品全体の音量は確かめていません（") + sec +
                         QStringLiteral(" 秒以上のトラックがありません）"),
                     QStringLiteral("作品全体の音量は ") + sec + QStringLiteral(" 秒以上のトラックから求めています。"),
                     QStringLiteral("トラックごとの LUFS で音量を確かめてください。"));
        return;
    }
    // At most one of the two is raised, and a loudness exactly on a limit passes. With limits of
    // -30 and -16, a work at -14 is too loud, one at -33 too quiet, and one at -16 fine.
    if (*lufs > t.loud_max)
        add(QStringLiteral("W"), QStringLiteral("A4"),
            QStringLiteral("作品全体が大きすぎます（") + fmt_db(*lufs, QStringLiteral("LUFS")) + QStringLiteral("）"),
            QStringLiteral("目安の上限 ") + fmt_db(t.loud_max, QStringLiteral("LUFS")) +
                QStringLiteral(" を超えています。耳元で聴く作品では耳が疲れる原因になります。"),
            QStringLiteral("全体の音量を下げてください。"));
    else if (*lufs < t.loud_min)
        add(QStringLiteral("W"), QStringLiteral("A4"),
            QStringLiteral("作品全体が小さすぎます（") + fmt_db(*lufs, QStringLiteral("LUFS")) + QStringLiteral("）"),
            QStringLiteral("目安の下限 ") + fmt_db(t.loud_min, QStringLiteral("LUFS")) +
                QStringLiteral(" を下回っています。スマホの音量を最大にしても聞こえにくい恐れがあります。"),
            QStringLiteral("全体の音量を上げてください。"));
}

void total_time(const Work& work, Adder& add) {
    // With no file probed there are no running times to tell, so the rule stays silent.
    if (std::none_of(work.audio.begin(), work.audio.end(), [](const AudioFile& f) { return f.probe.has_value(); }))
        return;
    QStringList parts;
    double longest = 0.0;
    for (const auto& [dir_rel, sum] : work.running_times()) {
        if (sum == 0.0) continue;
        // Must run before the append below: the still empty list is what marks the first sum.
        longest = parts.isEmpty() ? sum : std::max(longest, sum);
        parts << display::folder_name(dir_rel) + QLatin1Char(' ') + fmt_time(sum);
    }
    if (parts.isEmpty()) return;
    // The title carries the longest folder, not the sum, because versions of a work repeat the
    // same content: folders of 3600 s and 3480 s give 3600 s, not 7080 s. The detail lists each
    // folder, and only when there are at least two.
    add(QStringLiteral("I"), QStringLiteral("A12"), QStringLiteral("総再生時間 ") + fmt_time(longest),
        parts.size() > 1 ? QStringLiteral("版ごと：") + parts.join(QStringLiteral("、")) : QString(),
        QStringLiteral("販売ページの「総再生時間」と一致しているか確認してください。"));
}

}  // namespace

// Strictly above the limit, here and for the end: a step exactly at click_db is let through.
bool abrupt_start(const TrackStats& s, const Thresholds& t) { return s.head_step_db > t.click_db; }
bool abrupt_end(const TrackStats& s, const Thresholds& t) { return s.tail_step_db > t.click_db; }

// The result borrows from s.steps, so the stats must outlive it; passing a temporary would leave
// the pointers dangling.
std::vector<const Step*> clicking_steps(const TrackStats& s, const Thresholds& t) {
    std::vector<const Step*> out;
    for (const Step& x : s.steps)
        if (x.db > t.seam_db) out.push_back(&x);
    return out;
}

std::optional<std::size_t> dc_offset_channel(const TrackStats& s, const Thresholds& t) {
    if (s.dc.empty()) return std::nullopt;
    std::size_t worst = 0;
    // Compares magnitudes, so a negative offset counts like a positive one, and the strict
    // comparison keeps the lower index on a tie. Offsets of 0.002 and -0.006 pick channel 1; at
    // 0.6 % it is returned under a limit of 0.5 and absent under one of 0.6 or more.
    for (std::size_t c = 1; c < s.dc.size(); ++c)
        if (std::abs(s.dc[c]) > std::abs(s.dc[worst])) worst = c;
    if (!(std::abs(s.dc[worst]) * 100.0 > t.dc_pct)) return std::nullopt;
    return worst;
}

EdgeSilences edge_silences(const TrackStats& s, const Thresholds& t) {
    EdgeSilences e;
    // A whole-track silence arrives as the sole entry, so head and tail then stay 0 and a caller
    // has to look at all_silent to tell this from a track with nothing to trim.
    for (const Silence& x : reported_silences(s.block_db, t)) {
        if (x.kind == SilenceKind::Whole) e.all_silent = true;
        else if (x.kind == SilenceKind::Head) e.head = x.run.length;
        else if (x.kind == SilenceKind::Tail) e.tail = x.run.length;
    }
    return e;
}

std::optional<double> loud_noise_floor(const TrackStats& s, const Thresholds& t) {
    if (s.block_db.empty()) return std::nullopt;
    const std::optional<double> floor = noise_floor(s);
    // noise_floor is absent for a track that is too short or has too few blocks above digital
    // silence; such a track is not called noisy. A floor exactly at the limit is not either.
    if (!floor || !(*floor > t.noise_db)) return std::nullopt;
    return floor;
}

std::vector<NoisyTrack> noisy_tracks(const Work& work, const Thresholds& t) {
    std::vector<NoisyTrack> out;
    std::map<const AudioFile*, std::vector<const AudioFile*>> partners;
    bool paired = false;
    for (const AudioFile& f : work.audio) {
        if (!f.stats) continue;
        const std::optional<double> floor = loud_noise_floor(*f.stats, t);
        if (!floor) continue;
        // The partners are worked out for the whole work, so this waits for the first loud floor
        // and then happens once; a quiet work skips it.
        if (!paired) {
            partners = version_partners(work);
            paired = true;
        }
        // A version without the effect (SEなし beside SEあり) that is quiet
        // shows the floor to be the rain or the bed mixed in, not noise in
        // the recording.
        const auto it = partners.find(&f);
        // The lookup goes by address, so f has to be the element of work.audio itself, not a copy.
        // One quiet partner is enough: with a limit of -50, a floor of -44 beside a partner at -62
        // is taken for the effect and left out, while beside one at -45 both are reported.
        const bool effect = it != partners.end() &&
                            std::any_of(it->second.begin(), it->second.end(), [&](const AudioFile* other) {
                                // A partner without levels, or without a floor just below, proves
                                // nothing and does not excuse the track.
                                if (!other->stats || other->stats->block_db.empty()) return false;
                                const std::optional<double> theirs = noise_floor(*other->stats);
                                return theirs && *theirs <= t.noise_db;
                            });
        if (!effect) out.push_back({&f, *floor});
    }
    return out;
}

std::vector<const ClipRun*> turned_down_clips(const TrackStats& s, const Thresholds& t) {
    std::vector<const ClipRun*> out;
    if (std::any_of(s.clip_runs.begin(), s.clip_runs.end(), [&](const ClipRun& r) { return counted_clip(r, t); }))
        return out;
    for (const ClipRun& r : s.flat_runs)
        if (counted_clip(r, t)) out.push_back(&r);
    // Too few runs empty the list, so callers need test nothing but emptiness: two flat runs under
    // a flat_count of 3 count as none.
    if (static_cast<std::int64_t>(out.size()) < t.flat_count) out.clear();
    return out;
}

std::optional<Hum> mains_hum(const TrackStats& s, const Thresholds& t) {
    // Any frequency other than 50 picks the 60 Hz figure here, which is harmless only because the
    // next test rejects everything but 50 and 60. Keep the two together.
    const std::optional<double>& excess = s.hum_freq == 50 ? s.hum_50_db : s.hum_60_db;
    if ((s.hum_freq != 50 && s.hum_freq != 60) || !excess || !(*excess > t.hum_db)) return std::nullopt;
    // A pulsed low sound (a heartbeat, footsteps) stands out as much but
    // keeps no phase from one second to the next.
    if (s.hum_coherence && !(*s.hum_coherence >= HUM_COHERENCE)) return std::nullopt;
    // Reached also by records that have no coherence stored: for them the excess alone decides. A
    // stored coherence that is NaN fails the test above and gives no hum.
    return Hum{s.hum_freq, *excess};
}

void audio_checks(const Work& work, const Thresholds& t, Adder& add) {
    std::vector<Hummy> hummy;
    for (const AudioFile& f : work.audio) {
        if (!f.stats) continue;
        const TrackStats& s = *f.stats;
        // Clipping and its turned-down form exclude each other: turned_down_clips is empty as soon
        // as one full-scale run counts, so a track gets A1 or A13, not both.
        clipping(f, s, t, add);
        flattened(f, s, t, add);
        true_peak(f, s, t, add);
        stereo(f, s, t, add);
        if (!s.block_db.empty()) silences(f, s, t, add);
        // Only collected here; the finding waits until the number of hummy tracks is known.
        if (const std::optional<Hum> hum = mains_hum(s, t)) hummy.push_back({*hum, &f});
        clicks(f, s, t, add);
        seams(f, s, t, add);
        dc(f, s, t, add);
    }
    // From here on the rules look across tracks. noisy_tracks goes over the work again by itself,
    // since it has to compare a track with its versions wherever they stand in the list.
    noise_findings(noisy_tracks(work, t), add);
    hum_findings(hummy, add);
    spread_checks(work, t, add);
    work_level(work, t, add);
    total_time(work, add);
}

}  // namespace sonaro::checks
