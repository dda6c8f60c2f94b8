#include "trial_command.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/numbers.h"
#include "deliver_common.h"
#include "out_dir.h"
#include "files/output_file.h"
#include "progress.h"
#include "sources.h"
#include "stored_settings.h"
#include "trial.h"
#include "trial_prepare.h"
#include "trial_summary.h"
#include "trial_texts.h"
#include "usage.h"

namespace sonaro::cli {

namespace {

// Some excerpt or the digest could not be made; the others were.
constexpr int EXIT_JOBS_FAILED = 1;

QString absolute(const QString& path) {
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// A version folder as the command line names it: "/" or "\" between
// folders, "." or nothing for the work folder itself.
QString folder_rel(QString text) {
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    text = QDir::cleanPath(text);
    if (text == QLatin1String(".")) return {};
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

struct TrialOptions {
    QString folder;
    std::optional<QString> out;
    std::optional<double> head;  // seconds; --head
    bool whole = false;
    QStringList sources;
    bool yes = false;
    TrialSettings cfg;
    Thresholds thresholds;   // the silence the rules report
    ExportSettings tagging;  // album, artist and cover, as the export writes them
    analyze::MeasureWay way;
};

// Reads the options over the settings' trial record. Empty text when they
// hold together, else the complaint.
QString read_options(const QStringList& args, TrialOptions& o) {
    OptionReader r(args);
    const auto number = [&](double& into, const settings::Limit& limit) -> QString {
        const std::optional<QString> v = r.value();
        if (!v) return r.error();
        const std::optional<double> n = num(*v);
        if (!n) return not_a_number(r.current(), *v);
        into = *n;
        return out_of_range(r.current(), *v, n, limit);
    };
    bool head_seen = false;
    bool target_seen = false;
    bool no_align = false;
    bool levelling = false;  // a --loudness mode other than gain
    while (r.next()) {
        QString problem;
        if (r.positional()) {
            if (!o.folder.isEmpty()) return one_work_folder() + QStringLiteral("：") + r.current();
            o.folder = r.current();
        } else if (r.is("--out")) {
            const auto v = r.value();
            if (!v) return r.error();
            o.out = *v;
        } else if (r.is("--head")) {
            double h = 0.0;
            problem = number(h, settings::TRIAL_HEAD_SEC);
            o.head = h;
            head_seen = true;
        } else if (r.is("--whole")) {
            o.whole = true;
        } else if (r.is("--fade-in")) {
            problem = number(o.cfg.fade_in, settings::FADE_IN_SEC);
        } else if (r.is("--fade-out")) {
            problem = number(o.cfg.fade_out, settings::FADE_OUT_SEC);
        } else if (r.is("--every")) {
            problem = number(o.cfg.watermark_every, settings::WATERMARK_EVERY_SEC);
        } else if (r.is("--watermark-db")) {
            problem = number(o.cfg.watermark_db, settings::WATERMARK_DB);
        } else if (r.is("--watermark")) {
            const auto v = r.value();
            if (!v) return r.error();
            if (*v == QLatin1String("none") || *v == QLatin1String("beep")) {
                o.cfg.watermark = *v;
            } else {
                o.cfg.watermark = QStringLiteral("voice");
                o.cfg.watermark_file = *v;
            }
        } else if (r.is("--digest")) {
            o.cfg.digest = true;
        } else if (r.is("--no-digest")) {
            o.cfg.digest = false;
        } else if (r.is("--digest-part")) {
            problem = number(o.cfg.digest_part_sec, settings::DIGEST_PART_SEC);
        } else if (r.is("--target-lufs")) {
            problem = number(o.cfg.target_lufs, settings::TARGET_LUFS);
            target_seen = true;
        } else if (r.is("--loudness")) {
            const auto v = r.value();
            if (!v) return r.error();
            if (!settings::LOUDNESS_MODES.contains(*v)) return loudness_refused(*v);
            o.cfg.loudness = *v;
            levelling = *v != QLatin1String("gain");
        } else if (r.is("--align")) {
            o.cfg.align_loudness = true;
        } else if (r.is("--no-align")) {
            no_align = true;
        } else if (r.is("--skip-silence")) {
            o.cfg.skip_head_silence = true;
        } else if (r.is("--no-skip-silence")) {
            o.cfg.skip_head_silence = false;
        } else if (r.is("--tags")) {
            o.cfg.tags = true;
        } else if (r.is("--no-tags")) {
            o.cfg.tags = false;
        } else if (r.is("--kbps")) {
            const auto v = r.value();
            if (!v) return r.error();
            static const QStringList rates = {QStringLiteral("128"), QStringLiteral("192"), QStringLiteral("256"),
                                              QStringLiteral("320")};
            if (!rates.contains(v->trimmed())) return QStringLiteral("--kbps は 128、192、256、320 のどれかです：") + *v;
            o.cfg.mp3_kbps = v->trimmed().toLongLong();
        } else if (r.is("--source")) {
            const auto v = r.value();
            if (!v) return r.error();
            o.sources << folder_rel(*v);
        } else if (r.is("--yes")) {
            o.yes = true;
        } else {
            return unknown_option(r.current());
        }
        if (!problem.isEmpty()) return problem;
    }
    if (o.folder.isEmpty()) return one_work_folder();
    if (head_seen && o.whole) return not_together(QStringLiteral("--head"), QStringLiteral("--whole"));
    if (target_seen && no_align) return not_together(QStringLiteral("--target-lufs"), QStringLiteral("--no-align"));
    if (levelling && no_align)
        return not_together(QStringLiteral("--loudness ") + o.cfg.loudness, QStringLiteral("--no-align"));
    // A target or a levelling mode asks for the alignment, whatever the
    // settings say.
    if (target_seen || levelling) o.cfg.align_loudness = true;
    if (no_align) o.cfg.align_loudness = false;
    if (o.whole) o.cfg.mode = QStringLiteral("whole");
    else if (o.head) o.cfg.mode = QStringLiteral("head");
    return {};
}

// The folders the excerpts come from: those asked for, else the one the
// dialog ticks (the best in quality).
QStringList folders_of(const Work& w, const TrialOptions& o) {
    if (!o.sources.isEmpty()) return o.sources;
    if (const std::optional<QString> best = deliver::default_trial_source(w)) return {*best};
    return {};
}

// The excerpts: every measured track of the chosen folders, from the start
// or after its head silence, as long as asked.
std::vector<trial::Segment> segments_of(const Work& w, const TrialOptions& o, QStringList& too_short) {
    const QStringList folders = folders_of(w, o);
    QStringList known;
    for (const VersionDir& d : w.dirs()) known << d.dir_rel;
    for (const QString& f : folders)
        if (!known.contains(f)) throw ValidationError(trial::texts::not_an_audio_folder(f));
    std::vector<trial::Segment> segs;
    for (const AudioFile& f : w.audio) {
        if (!f.stats || !folders.contains(f.dir_rel)) continue;
        // An excerpt asked for under a second is refused by the plan, as in
        // the window; a default one that short (a track under about two
        // seconds) is left out, as the window leaves its row unticked.
        if (o.head && !o.whole) {
            segs.push_back(trial::head_segment(f, *o.head, o.cfg.skip_head_silence, o.thresholds));
            continue;
        }
        const trial::Segment seg = trial::default_segment(f, o.cfg, o.thresholds);
        if (!o.whole && seg.length() < trial::MIN_SEGMENT_SEC) {
            too_short << f.rel;
            continue;
        }
        segs.push_back(seg);
    }
    return segs;
}

int trial_body(const TrialOptions& o, const CancelEvent* cancel) {
    const QString folder = resolve_work_folder(o.folder);
    if (folder.isEmpty()) return EXIT_USAGE;
    Work w = load_work(folder, cancel);
    const QString out_text = o.out ? *o.out : QDir(deliver::default_out_dir(w)).filePath(QStringLiteral("体験版"));
    // A folder in the work is refused before the long analysis, from the
    // scan, in the words the plan uses.
    if (!out_text.trimmed().isEmpty()) deliver::check_out_dir(w, absolute(out_text.trimmed()));

    analyse_work(w, cancel, o.way);
    QStringList too_short;
    const trial::TrialPlan plan = trial::prepare_trial(w, {segments_of(w, o, too_short), o.cfg, out_text});
    for (const QString& rel : too_short) err_line(trial::texts::too_short_left_out(rel));
    if (plan.refusal) {
        err_line(plan.refusal->message);
        return EXIT_USAGE;
    }
    if (refuse_overwrite(plan.outputs, plan.replaceable, o.yes)) return EXIT_USAGE;
    if (!plan.warning.isEmpty()) err_line(plan.warning);
    for (const QString& rel : deliver::unreadable_sources(w, folders_of(w, o)))
        err_line(trial::texts::unreadable_left_out(rel));

    ProgressBar bar;
    trial::Result result;
    try {
        result = trial::run(plan.segments, plan.cfg, plan.out_dir, w.name, trial::tags_of(w, o.tagging), cancel,
                            [&](double ratio, const QString& text) { bar.update(w.name, ratio, text); },
                            plan.replaceable);
    } catch (...) {
        bar.finish();
        throw;
    }
    bar.finish();
    // Standard output stays the list of files made, for scripts.
    for (const QString& path : result.made) out_line(path);
    for (const QString& line : trial::reached_lines(result)) err_line(line);
    for (const QString& line : trial::summary_lines(result)) err_line(line);
    return result.failures.empty() ? EXIT_OK : EXIT_JOBS_FAILED;
}

}  // namespace

int run_trial(const QStringList& args, const CancelEvent* cancel) {
    TrialOptions o;
    // Defaults are the window's last choices; the command never saves them.
    const Settings stored = load_stored_settings();
    o.cfg = stored.trial;
    o.thresholds = stored.thresholds;
    o.tagging = stored.export_;
    o.way = settings::measure_way(stored);
    const QString problem = read_options(args, o);
    if (!problem.isEmpty()) {
        err_line(problem);
        err_line(usage_line(QStringLiteral("trial")));
        return EXIT_USAGE;
    }
    return guarded([&] { return trial_body(o, cancel); });
}

}  // namespace sonaro::cli
