/*
 * Turns an export's jobs and results into track lists, counts and Japanese text lines to show
 * before and after the run. Nothing is kept between calls: the functions work from the jobs, the
 * check's findings and the run's records of lowered, reached and failed outputs. A track can have
 * several jobs, so they are mostly folded by src.rel, and failures are matched to jobs by output
 * path. For problems the export leaves in place, unmended_findings picks candidates from the
 * findings, unmended_in_outputs measures the noisy ones again on written files, and unmended_lines
 * lays the result out. Fixes are counted per track, either from a trial plan with the fixes on or
 * from the jobs that succeeded.
 */
#include "sales_summary.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "analysis/analyze_work.h"
#include "base/errors.h"
#include "display/display.h"
#include "checks/checks_audio.h"
#include "checks/checks_levels.h"
#include "display/labels.h"
#include "loudness.h"
#include "texts.h"


namespace sonaro::sales {

QStringList lossy_sources(const Work& work, const QStringList& sources) {
    const std::vector<VersionDir> dirs = work.dirs();
    QStringList lossy;
    for (const QString& rel : sources)
        for (const VersionDir& d : dirs) {
            if (d.dir_rel != rel) continue;
            // A file without a probe says nothing about its format and is passed over, so a folder
            // holding just such files is not reported as lossy.
            if (std::any_of(d.files.begin(), d.files.end(), [](const AudioFile* a) { return a->probe && !a->lossless(); }))
                lossy << rel;
        }
    return lossy;
}

// The figure in these headings comes from TP_CEILING, the constant lowered_lines and
// expected_lines compare with, so wording and judgement change together.
const QString HELD_BELOW_HEADING = QStringLiteral("ピークが ") + display::ceiling_text(TP_CEILING) +
                                   QStringLiteral(" を超えるため、目標の音量まで上げなかったトラック：");
const QString TURNED_DOWN_HEADING = QStringLiteral("ピークが ") + display::ceiling_text(TP_CEILING) +
                                    QStringLiteral(" を超えないよう、目標より小さい音量まで下げたトラック：");
const QString LOWERED_HEADING = QStringLiteral("AAC・MP3 に変換するとピークが ") + display::ceiling_text(TP_CEILING) +
                                QStringLiteral(" を超えたため、さらに下げたファイル：");
const QString UNMENDED_HEADING = QStringLiteral("次の問題は書き出しでは直らず、書き出したファイルにも残っています：");

namespace {

// Code points, not UTF-16 units: characters beyond the BMP sort last.
void sort_by_code_points(QStringList& rels) {
    // QString's own < compares UTF-16 units, where surrogates (D800 to DFFF) sort before U+E000 to
    // U+FFFF: U+1F600, stored as D83D DE00, would land ahead of U+FF21. As UCS-4 it comes after.
    std::sort(rels.begin(), rels.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
}

}  // namespace

CappedTracks capped_tracks(const std::vector<Job>& jobs) {
    CappedTracks c;
    for (const Job& j : jobs) {
        if (!j.capped) continue;
        // The sign of the planned gain decides: a capped job at −2.0 dB was turned down, one at
        // +1.5 dB or exactly 0.0 was held below the target.
        QStringList& list = j.gain_db < 0.0 ? c.turned_down : c.held_below;
        if (!list.contains(j.src.rel)) list << j.src.rel;
    }
    sort_by_code_points(c.held_below);
    sort_by_code_points(c.turned_down);
    return c;
}

// Groups the records by source track: rels holds the tracks, by_rel the text for each of their
// formats. The tracks are sorted at the end, while the formats within a line stay in the order of
// `lowered`.
QStringList lowered_lines(const std::vector<Lowered>& lowered) {
    QStringList rels;
    QHash<QString, QStringList> by_rel;
    for (const Lowered& l : lowered) {
        if (!by_rel.contains(l.job.src.rel)) rels << l.job.src.rel;
        // The figure is the extra reduction, not the gain itself: planned at +4.5 dB and written
        // at +4.2 dB gives −0.3 dB.
        QString text = l.job.fmt.toUpper() + QLatin1Char(' ') + checks::fmt_db(l.gain_db - l.job.gain_db);
        // The peak is optional; without one the line just gives the reduction and makes no
        // statement about the ceiling.
        if (l.true_peak && *l.true_peak > TP_CEILING)
            text += QStringLiteral(" でもなお ") + checks::fmt_db(*l.true_peak, QStringLiteral("dBTP"));
        by_rel[l.job.src.rel] << text;
    }
    sort_by_code_points(rels);
    QStringList lines;
    for (const QString& rel : rels)
        lines << rel + QStringLiteral("（") + by_rel.value(rel).join(QStringLiteral("、")) + QStringLiteral("）");
    return lines;
}

const QString EXPECTED_HEADING = QStringLiteral("書き出し後の音量の見込み（チェックで測った値と予定のゲインから）：");
const QString REACHED_HEADING = deliver::texts::reached_heading();

namespace {

// A gain with its sign: "+4.5 dB", "−2.0 dB".
QString signed_db(double db) {
    // The sign is chosen after rounding: a tiny positive gain that fmt_db writes as "0.0 dB" must
    // not become "+0.0 dB". Negative values bring their own sign from fmt_db.
    const QString text = checks::fmt_db(db);
    return db > 0.0 && text != QStringLiteral("0.0 dB") ? QLatin1Char('+') + text : text;
}

}  // namespace

QStringList expected_lines(const std::vector<Job>& jobs) {
    QStringList lines;
    QSet<QString> seen;
    for (const Job& j : jobs) {
        // The first job of a track speaks for its other formats, so the gain, aim and cap shown
        // are those of that job.
        if (seen.contains(j.src.rel)) continue;
        seen.insert(j.src.rel);
        const TrackStats* st = j.src.stats ? &*j.src.stats : nullptr;
        // Without a finite loudness there is nothing to add the gain to. Missing stats, a missing
        // figure and an infinite one all end in the same silence line, and the gain is not
        // mentioned.
        if (!st || !st->lufs || !std::isfinite(*st->lufs)) {
            lines << j.src.rel + QStringLiteral("：無音のため音量は変わりません");
            continue;
        }
        QStringList notes{QStringLiteral("ゲイン ") + signed_db(j.gain_db)};
        // Gain shifts loudness one for one: −22.5 LUFS with +4.5 dB is expected at −18.0 LUFS. For
        // a capped job gain_db is what the cap left, so the sum needs no further correction.
        double lufs = *st->lufs + j.gain_db;
        // With an aim set, the limiter also takes part, so measured loudness plus gain would not
        // be the result; the aim itself is shown instead.
        if (j.aim_lufs) {
            lufs = *j.aim_lufs;
            if (st->true_peak) {
                // How far the loudest peak would pass the ceiling after the gain. Were the ceiling
                // −1.0 dBTP, a peak of −3.0 raised by 6.0 dB would reach +3.0, leaving 4.0 dB to
                // the limiter. Amounts up to LIMITED_SHOWN_DB are not mentioned.
                const double held = *st->true_peak + j.gain_db - TP_CEILING;
                if (held > deliver::LIMITED_SHOWN_DB)
                    notes << QStringLiteral("リミッターでピークを約 ") + checks::fmt_db(held) + QStringLiteral(" 抑える");
            }
        } else if (j.capped) {
            notes << QStringLiteral("ピークが ") + display::ceiling_text(TP_CEILING) + QStringLiteral(" で頭打ち");
        }
        lines << j.src.rel + QStringLiteral("：") + checks::fmt_db(lufs, QStringLiteral("LUFS")) + QStringLiteral("（") +
                     notes.join(QStringLiteral("、")) + QStringLiteral("）");
    }
    return lines;
}

// Groups by track like lowered_lines, but without sorting: tracks keep the order in which they
// first appear in `reached`.
QStringList reached_lines(const std::vector<Reached>& reached) {
    QStringList rels;
    QHash<QString, QStringList> by_rel;
    QHash<QString, double> limited;
    for (const Reached& r : reached) {
        const QString& rel = r.job.src.rel;
        if (!by_rel.contains(rel)) rels << rel;
        by_rel[rel] << r.job.fmt.toUpper() + QLatin1Char(' ') + deliver::reached_level_text(r.level);
        // One limiter note serves the whole line, so the largest value among the track's files is
        // kept: 1.2 and then 4.1 give 4.1. The default of 0.0 covers the first file.
        limited[rel] = std::max(limited.value(rel, 0.0), r.limited_db);
    }
    QStringList lines;
    for (const QString& rel : rels) {
        QString line = rel + QStringLiteral("：") + by_rel.value(rel).join(QStringLiteral("、"));
        lines << line + deliver::limiter_note(limited.value(rel));
    }
    return lines;
}

namespace {

// The order here is the order of the result, and it keeps the entries of one code together, which
// unmended_lines relies on for its headings. A code added here also needs a sentence in
// unmended_reason, or its heading ends after the colon.
const QString UNMENDED_CODES[] = {QStringLiteral("A1"), QStringLiteral("A6"), QStringLiteral("A11"), QStringLiteral("A13"),
                                  QStringLiteral("A16")};

}  // namespace

std::vector<Unmended> unmended_findings(const Work& work, const std::vector<Finding>& findings,
                                        const std::vector<Job>& jobs, const std::vector<Failure>& failures,
                                        const Thresholds& thresholds) {
    QSet<QString> failed;
    for (const Failure& f : failures) failed.insert(f.job.out);
    std::vector<const AudioFile*> written;  // each track once, in job order
    QSet<QString> seen;
    for (const Job& j : jobs) {
        // A failed output does not rule out its track: if the WAV failed but the MP3 was written,
        // the MP3's job still brings the track in.
        if (failed.contains(j.out) || seen.contains(j.src.rel)) continue;
        seen.insert(j.src.rel);
        // These pointers lead into the caller's `jobs`, which stays unchanged during the call;
        // what is returned holds copies of the strings.
        written.push_back(&j.src);
    }
    // Past a few noisy tracks the check raises one finding for them all,
    // named after the noisiest; it stands for every one of them.
    QHash<QString, double> noisy;  // by rel: the jobs hold copies of the tracks
    for (const checks::NoisyTrack& x : checks::noisy_tracks(work, thresholds)) noisy.insert(x.file->rel, x.floor);
    const bool noise_summarised = noisy.size() >= checks::NOISY_SUMMARY;

    // The first finding with this code and track that is not ignored, or null. The pointer leads
    // into `findings`.
    const auto shown = [&findings](const QString& code, const QString& rel) -> const Finding* {
        for (const Finding& f : findings)
            if (!f.ignored && f.code == code && f.rel == rel) return &f;
        return nullptr;
    };
    std::vector<Unmended> out;
    for (const QString& code : UNMENDED_CODES) {
        const bool summary = code == QLatin1String("A11") && noise_summarised;
        // noisy_tracks works from the work and the thresholds, not from the findings. Without this
        // test, noise the user chose to ignore, or whose rule raised nothing, would still be
        // listed.
        if (summary && std::none_of(findings.begin(), findings.end(),
                                    [&code](const Finding& f) { return !f.ignored && f.code == code; }))
            continue;
        for (const AudioFile* a : written) {
            if (summary) {
                // The summary finding names a single track, so its title would not suit the
                // others. Each noisy track gets a title made from its own floor instead.
                if (const auto it = noisy.constFind(a->rel); it != noisy.cend())
                    out.push_back({code, a->rel, QStringLiteral("ノイズフロア ") + checks::fmt_db(*it, QStringLiteral("dBFS"))});
            } else if (const Finding* f = shown(code, a->rel)) {
                out.push_back({code, a->rel, f->title});
            }
        }
    }
    return out;
}

namespace {

// Which output of a track tells most about its floor: lossless first (its
// gain is the planned one), then the richer lossy format.
int output_rank(const QString& fmt) {
    // The position in this list is the rank, lower being better: wav 0, flac 1, m4a 2, mp3 3. An
    // unknown format gets 4 and is taken when the track has nothing better.
    static const QStringList ORDER{QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("m4a"), QStringLiteral("mp3")};
    const qsizetype i = ORDER.indexOf(fmt);
    return i < 0 ? static_cast<int>(ORDER.size()) : static_cast<int>(i);
}

}  // namespace

std::vector<Unmended> unmended_in_outputs(const Work& work, const std::vector<Finding>& findings,
                                          const std::vector<Job>& jobs, const std::vector<Failure>& failures,
                                          const Thresholds& thresholds, const CancelEvent* cancel) {
    std::vector<Unmended> candidates = unmended_findings(work, findings, jobs, failures, thresholds);
    QSet<QString> noisy;
    for (const Unmended& u : candidates)
        if (u.code == QLatin1String("A11")) noisy.insert(u.rel);
    // Without a noise candidate the source's judgement stands for all of them, and no written file
    // has to be decoded.
    if (noisy.isEmpty()) return candidates;
    QSet<QString> failed;
    for (const Failure& f : failures) failed.insert(f.job.out);
    QHash<QString, const Job*> chosen;  // by source rel
    for (const Job& j : jobs) {
        if (!noisy.contains(j.src.rel) || failed.contains(j.out)) continue;
        // operator[] adds a null entry for a new track, and the reference lets the next line fill
        // or replace it in place. With mp3 (3) followed by flac (1) the flac wins; on equal ranks
        // the earlier job stays.
        const Job*& c = chosen[j.src.rel];
        if (!c || output_rank(j.fmt) < output_rank(c->fmt)) c = &j;
    }

    // The chosen outputs as one work of their own, measured as the check
    // measures a track.
    Work written;
    written.path = QDir::rootPath();
    QHash<QString, std::size_t> index;  // source rel -> place in written.audio
    for (auto it = chosen.cbegin(); it != chosen.cend(); ++it) {
        AudioFile a;
        a.path = QDir::toNativeSeparators(it.value()->out);
        // The running number keeps the rel paths apart when outputs in different folders share a
        // file name: "0/01.wav" and "1/01.wav".
        a.dir_rel = QString::number(written.audio.size());
        a.rel = a.dir_rel + QLatin1Char('/') + QFileInfo(it.value()->out).fileName();
        a.size = QFileInfo(it.value()->out).size();
        // Taken before the push, so the size is the place the file is about to get. The lookups
        // below need written.audio to keep this order.
        index.insert(it.key(), written.audio.size());
        written.audio.push_back(std::move(a));
    }
    analyze::analyze_work(written, 0, cancel);
    // A cancelled analysis may leave files without stats. The loop below would take those for
    // files that could not be measured and report the source's judgement as a finished result.
    if (cancel && cancel->is_set()) throw Cancelled{};

    std::vector<Unmended> out;
    for (Unmended& u : candidates) {
        const auto at = index.constFind(u.rel);
        // Clipping, an inverted channel and steps: no fix of the export
        // touches them, and a written file turned down can hide clipping
        // from a new check, so the source's judgement holds. So it does for
        // a floor whose file could not be measured.
        if (u.code != QLatin1String("A11") || at == index.cend() || !written.audio[*at].stats) {
            out.push_back(std::move(u));
            continue;
        }
        // The noise with the export's gain taken off: a track turned down
        // keeps the noise beside its voice, a floor that was an offset or
        // hum and was filtered away is gone.
        const TrackStats& st = *written.audio[*at].stats;
        const std::optional<double> floor = checks::noise_floor(st);
        const double gain = chosen.value(u.rel)->gain_db;
        // With a limit of −55 dBFS, a source floor of −50 turned down by 6 dB reads −56 in the
        // file; −56 − (−6) = −50 is above the limit, so the track stays, titled with −56. Had
        // filtering brought the file to −70, −64 would drop it. A track with no floor found is
        // dropped too.
        if (floor && *floor - gain > thresholds.noise_db)
            out.push_back({u.code, u.rel, QStringLiteral("ノイズフロア ") + checks::fmt_db(*floor, QStringLiteral("dBFS"))});
    }
    return out;
}

QString unmended_reason(const QString& code) {
    if (code == QLatin1String("A1")) return QStringLiteral("波形の頭が平らに切れているので、音量を下げても元には戻りません。");
    if (code == QLatin1String("A6"))
        return QStringLiteral("左右の片方の極性が逆になっているので、音量を変えても、モノラルで聴くと声が打ち消し合うことは変わりません。");
    if (code == QLatin1String("A11"))
        return QStringLiteral("ノイズは声と一緒に録音されているので、音量を変えても声との差は変わりません。");
    if (code == QLatin1String("A13"))
        return QStringLiteral("音割れした後で音量が下げられているので、平らに切れた波形の頭は書き出しでは元に戻りません。");
    if (code == QLatin1String("A16"))
        return QStringLiteral("波形の段差は音声そのものにあるので、音量を変えても「プチッ」という音は残ります。");
    return {};
}

QStringList unmended_lines(const std::vector<Unmended>& unmended, int max_tracks) {
    QStringList lines;
    QString code;
    int listed = 0;
    for (const Unmended& u : unmended) {
        // `code` starts out empty, so the first entry opens a heading. Entries must come grouped
        // by code: a code that returned later would get its heading a second time.
        if (u.code != code) {
            code = u.code;
            listed = 0;
            const Rule* rule = checks::rule(code);
            lines << code + QLatin1Char(' ') + (rule ? rule->name : QString()) + QStringLiteral("：") + unmended_reason(code);
        }
        // `listed` also counts the tracks not shown, so it equals the limit once per rule and the
        // "…" appears once. With a limit of 2 and four tracks: two tracks, then "…". A limit of 0
        // leaves just the "…" under the heading.
        if (max_tracks >= 0 && listed == max_tracks) lines << QStringLiteral("  …");
        if (max_tracks < 0 || listed < max_tracks)
            lines << QStringLiteral("  ") + u.rel + QStringLiteral("（") + u.title + QStringLiteral("）");
        ++listed;
    }
    return lines;
}

namespace {

// Adds one track to the counts. Both fades together count once, as do both cuts, but a track with
// several kinds of fix counts under each kind.
void count(FixCounts& c, const Fixes& f) {
    if (f.fade_in || f.fade_out) ++c.edges;
    if (f.dc) ++c.dc;
    if (f.hum) ++c.hum;
    if (f.cut_head || f.cut_tail) ++c.trim;
}

// The cast keeps the division from being an integer one: 2205 frames at 44100 Hz give "0.05" with
// two decimals. `rate` must not be zero, which fix_summary checks first.
QString seconds(std::int64_t frames, int rate, int decimals) {
    return QString::number(static_cast<double>(frames) / rate, 'f', decimals);
}

}  // namespace

// Can switch fixes off but not on, so a fix the user left off stays off. prepare_export calls it
// on its own copy of the settings before planning, so that the jobs already follow it.
void drop_fixes_of_rules_off(ExportSettings& cfg, const QStringList& rules_off) {
    if (rules_off.contains(QStringLiteral("A9"))) cfg.fix_edges = false;
    if (rules_off.contains(QStringLiteral("A10"))) cfg.fix_dc = false;
    if (rules_off.contains(QStringLiteral("A7"))) cfg.trim_silence = false;
    if (rules_off.contains(QStringLiteral("A14"))) cfg.fix_hum = false;
}

FixCounts fixable_tracks(const Work& work, const QStringList& sources, const ExportSettings& cfg,
                         const Thresholds& thresholds) {
    ExportSettings all = cfg;
    all.fix_edges = all.fix_dc = all.trim_silence = all.fix_hum = true;
    // As the plan decides them, so that trimming counts as it cuts every
    // version of a track alike. Whether a fix applies does not depend on
    // the gain or the format, only how long a fade is.
    all.formats = {QStringLiteral("wav")};
    all.normalize = false;
    std::vector<Job> jobs;
    try {
        // The jobs are merely counted and then dropped, so the root folder just stands in where
        // the plan wants an output folder.
        jobs = plan(work, sources, all, QDir::rootPath(), thresholds);
    } catch (const ValidationError&) {
        // Outputs that would clash: the run refuses them; until then each
        // track counts on its own.
        for (const VersionDir& d : work.dirs()) {
            if (!sources.contains(d.dir_rel)) continue;
            // The loop below reads just src and fixes, so the other fields get placeholders. The
            // initialiser goes by position and has to follow the order of Job's fields.
            for (const AudioFile* a : d.files)
                if (a->probe && a->stats) jobs.push_back(Job{*a, {}, {}, 0.0, false, 0, 0, fixes_for(*a->stats, all, thresholds, 0.0)});
        }
    }
    FixCounts c;
    QSet<QString> seen;
    for (const Job& j : jobs) {
        if (seen.contains(j.src.rel)) continue;
        seen.insert(j.src.rel);
        count(c, j.fixes);
    }
    return c;
}

FixCounts fixed_tracks(const std::vector<Job>& jobs, const std::vector<Failure>& failures) {
    QSet<QString> failed;
    for (const Failure& f : failures) failed.insert(f.job.out);
    FixCounts c;
    QSet<QString> seen;
    for (const Job& j : jobs) {
        // A job without fixes is skipped before its track is marked as seen, so a later job of the
        // same track that does have fixes still counts.
        if (failed.contains(j.out) || seen.contains(j.src.rel) || !j.fixes.any()) continue;
        seen.insert(j.src.rel);
        count(c, j.fixes);
    }
    return c;
}

QString fix_summary(const Job& job) {
    const Fixes& f = job.fixes;
    // Without stats there is no sample rate to turn frames into seconds. The rate then stays 0 and
    // the whole summary is empty, even if the job has fixes.
    const int rate = job.src.stats ? job.src.stats->sample_rate : 0;
    if (!f.any() || rate <= 0) return {};
    QStringList parts;
    if (f.fade_in) parts << QStringLiteral("フェードイン ") + seconds(f.fade_in, rate, 2) + QStringLiteral(" 秒");
    if (f.fade_out) parts << QStringLiteral("フェードアウト ") + seconds(f.fade_out, rate, 2) + QStringLiteral(" 秒");
    if (f.dc) parts << QStringLiteral("DC 除去");
    if (f.hum) parts << QStringLiteral("ハム除去");
    // Cuts are shown with one decimal and fades with two, as a fade may last a few hundredths of a
    // second: 441000 frames at 44100 Hz read "10.0".
    if (f.cut_head) parts << QStringLiteral("先頭の無音を ") + seconds(f.cut_head, rate, 1) + QStringLiteral(" 秒詰める");
    if (f.cut_tail) parts << QStringLiteral("末尾の無音を ") + seconds(f.cut_tail, rate, 1) + QStringLiteral(" 秒詰める");
    return parts.join(QStringLiteral("、"));
}

// Looks at the disk as it is now, so it belongs after the run has stopped: a file found at an
// output that is not in `written` is taken for one from before. The paths in `written` must be
// spelled exactly as in Job::out to match.
QString cancelled_text(const std::vector<Job>& jobs, const QStringList& written, const QString& out_dir) {
    const QDir root(QFileInfo(out_dir).absoluteFilePath());
    const auto shown = [&root](const QString& path) { return QDir::toNativeSeparators(root.relativeFilePath(path)); };
    QStringList done;
    for (const QString& path : written) done << shown(path);
    QStringList kept;
    for (const Job& j : jobs)
        if (!written.contains(j.out) && QFileInfo::exists(j.out)) kept << shown(j.out);
    QString text = QStringLiteral("書き出しを中止しました。\n") + out_dir;
    // arg() applies to the literal alone, before the paths are appended, so a "%1" in a file name
    // is left as it is. The number is the full count, even where the list below it is shortened.
    text += done.isEmpty() ? QStringLiteral("\n\n書き出し終えたファイルはありません。")
                           : QStringLiteral("\n\n書き出し終えたファイル（%1 個）：\n").arg(done.size()) +
                                 display::capped(done).join(QLatin1Char('\n'));
    if (!kept.isEmpty())
        text += QStringLiteral("\n\n前からあったファイルが、新しくならずにそのまま残っています（%1 個）：\n")
                    .arg(kept.size()) +
                display::capped(kept).join(QLatin1Char('\n'));
    return text;
}

}  // namespace sonaro::sales
