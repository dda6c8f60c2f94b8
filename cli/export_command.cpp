/*
 * Reads the export options, lays them over the stored settings for one run, and writes a work's
 * sales files. run_export parses into ExportArgs, finds the folder and hands both to export_work
 * inside guarded(). There the work is loaded, the effective settings are built, and prepare_export
 * makes a plan; a refusal in it or an overwrite conflict ends the run before sales::run starts.
 * Output paths and closing reports go to standard output, warnings and failures to standard error.
 */
#include "export_command.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <optional>

#include "base/errors.h"
#include "base/numbers.h"
#include "checks/findings.h"
#include "checks/run_checks.h"
#include "deliver_common.h"
#include "display/labels.h"
#include "sales.h"
#include "sales_summary.h"
#include "sales_prepare.h"
#include "sales_texts.h"
#include "out_dir.h"
#include "files/output_file.h"
#include "progress.h"
#include "usage.h"
#include "settings/settings.h"
#include "settings/limits.h"
#include "sources.h"
#include "stored_settings.h"

namespace sonaro::cli {

namespace {

constexpr int EXIT_JOBS_FAILED = 1;  // some outputs could not be written; the others were

// What the command line says; every absent value comes from the settings.
struct ExportArgs {
    QString folder;
    std::optional<QString> out;
    std::optional<QStringList> formats;
    std::optional<QString> layout;
    std::optional<bool> normalize;
    std::optional<double> target;
    std::optional<QString> loudness;
    std::optional<QString> album;
    std::optional<QString> artist;
    std::optional<QString> cover;  // empty: --no-cover
    std::optional<bool> fix_edges;
    std::optional<bool> fix_dc;
    std::optional<bool> fix_hum;
    std::optional<bool> trim_silence;
    // Set only when --trim-silence came with a number; without one the stored seconds stay in
    // force.
    std::optional<double> keep_silence;
    std::optional<bool> keep_number;
    // Already passed through source_rel(), so an empty entry stands for the work folder itself.
    QStringList sources;
    bool yes = false;
};

// Folder rel paths as the work names them: "/" separators, none at either
// end, "." for the work folder itself.
QString source_rel(QString rel) {
    // Backslashes go first, so that the loops below have one separator to look for: ".\disc1\"
    // becomes "./disc1/", then "disc1/", then "disc1".
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (rel.startsWith(QLatin1String("./"))) rel.remove(0, 2);
    while (rel.startsWith(QLatin1Char('/'))) rel.remove(0, 1);
    while (rel.endsWith(QLatin1Char('/'))) rel.chop(1);
    return rel == QLatin1String(".") ? QString() : rel;
}

// A folder as --source takes it back: "." for the work folder, quoted
// when a shell would split it at a space.
QString source_arg(const QString& rel) {
    // The reverse of source_rel() for the work folder: empty text becomes ".", which source_rel()
    // turns back into empty text.
    if (rel.isEmpty()) return QStringLiteral(".");
    if (std::any_of(rel.begin(), rel.end(), [](QChar c) { return c.isSpace(); }))
        return QLatin1Char('"') + rel + QLatin1Char('"');
    return rel;
}

// The comparison is exact, so the caller must lower the case and trim first, as parse() does.
bool known_format(const QString& id) {
    for (const auto& f : sales::FORMAT_LABELS)
        if (f.first == id) return true;
    return false;
}

// Gives an error message, or empty text when the arguments are usable.
QString parse(const QStringList& args, ExportArgs& a) {
    // Options are handled in the order given, so of two that set the same field the later one
    // wins. Rules that span several options wait until the loop is done.
    OptionReader r(args);
    QStringList positional;
    while (r.next()) {
        if (r.positional()) {
            positional << r.current();
            continue;
        }
        const auto take = [&r]() -> std::optional<QString> { return r.value(); };
        if (r.is("--yes")) {
            a.yes = true;
        } else if (r.is("--no-normalize")) {
            a.normalize = false;
        } else if (r.is("--no-cover")) {
            a.cover = QString();
        } else if (r.is("--fix-edges") || r.is("--no-fix-edges")) {
            // One branch serves both spellings: asking again for the positive one gives true for
            // it and false for the "--no-" form. Either way the field is now set and overrides the
            // stored choice.
            a.fix_edges = r.is("--fix-edges");
        } else if (r.is("--fix-dc") || r.is("--no-fix-dc")) {
            a.fix_dc = r.is("--fix-dc");
        } else if (r.is("--fix-hum") || r.is("--no-fix-hum")) {
            a.fix_hum = r.is("--fix-hum");
        } else if (r.is("--keep-number-in-title") || r.is("--no-keep-number-in-title")) {
            a.keep_number = r.is("--keep-number-in-title");
        } else if (r.is("--no-trim-silence")) {
            a.trim_silence = false;
        } else if (r.is("--trim-silence")) {
            a.trim_silence = true;
            // The kept seconds are optional: the next argument is taken for
            // them unless it is an option or names something that exists
            // (the work folder), so a mistyped number is refused as one.
            std::optional<QString> v = r.inline_value();
            // With "--trim-silence 0.5 work", "0.5" is taken as the seconds if no such file
            // exists; with "--trim-silence work", an existing "work" stays the positional folder.
            // Only a leading "--" marks an option here, so "-1" is still taken and reaches the
            // range check.
            if (!v && r.peek() && !r.peek()->startsWith(QLatin1String("--")) && !QFileInfo::exists(*r.peek()))
                v = r.value();
            if (v) {
                // The result may be absent after a typing error, but out_of_range() refuses that
                // as well, so parsing goes on only with a real number.
                a.keep_silence = num(*v);
                const QString refused =
                    out_of_range(QStringLiteral("--trim-silence"), *v, a.keep_silence, settings::KEEP_SILENCE_SEC);
                if (!refused.isEmpty()) return refused;
            }
        } else if (r.is("--out") || r.is("--format") || r.is("--layout") || r.is("--normalize") || r.is("--loudness") || r.is("--album") ||
                   r.is("--artist") || r.is("--cover") || r.is("--source")) {
            // The name is copied before the value is read, so the comparisons below do not depend
            // on what the reader holds as current afterwards.
            const QString name = r.current();
            const std::optional<QString> v = take();
            if (!v) return r.error();
            if (name == QLatin1String("--out")) {
                a.out = *v;
            } else if (name == QLatin1String("--format")) {
                QStringList ids;
                for (const QString& part : v->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    // Trimming and lowering come before both checks, so two spellings of a format
                    // that differ only in case or surrounding blanks count as a repeat.
                    const QString id = part.trimmed().toLower();
                    if (!known_format(id)) return QStringLiteral("不明な形式です：") + part.trimmed();
                    if (ids.contains(id)) return QStringLiteral("同じ形式が 2 回あります：") + id;
                    ids << id;
                }
                // None at all is the plan's refusal, in the window's words.
                a.formats = ids;
            } else if (name == QLatin1String("--layout")) {
                if (*v != QLatin1String("format") && *v != QLatin1String("version"))
                    return QStringLiteral("--layout は format か version です：") + *v;
                a.layout = *v;
            } else if (name == QLatin1String("--normalize")) {
                a.target = num(*v);
                // Text that is no number gets its own message here; the range check below then has
                // a value to work with.
                if (!a.target) return not_a_number(name, *v);
                if (const QString refused = out_of_range(name, *v, *a.target, settings::TARGET_LUFS); !refused.isEmpty())
                    return refused;
                // Naming a target also switches levelling on, even if the stored settings have it
                // off.
                a.normalize = true;
            } else if (name == QLatin1String("--loudness")) {
                if (!settings::LOUDNESS_MODES.contains(*v)) return loudness_refused(*v);
                a.loudness = *v;
            } else if (name == QLatin1String("--album")) {
                a.album = *v;
            } else if (name == QLatin1String("--artist")) {
                a.artist = *v;
            } else if (name == QLatin1String("--cover")) {
                // A relative path is resolved against the current directory, not the work folder.
                a.cover = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(*v).absoluteFilePath()));
            } else {
                a.sources << source_rel(*v);
            }
        } else {
            return unknown_option(r.current());
        }
    }
    // Neither zero nor several folders are accepted: one run exports one work.
    if (positional.size() != 1) return one_work_folder();
    // A mode that levels the tracks asks for the levelling.
    if (a.loudness && *a.loudness != QLatin1String("gain")) {
        // Comparing the optional with false is true only for an explicit --no-normalize; an absent
        // value does not match. Because this runs after the loop, the conflict is found whichever
        // option came first.
        if (a.normalize == false) return not_together(QStringLiteral("--loudness ") + *a.loudness, QStringLiteral("--no-normalize"));
        a.normalize = true;
    }
    a.folder = positional.front();
    return {};
}

// Returns the status as well as printing, so that callers can return the call directly.
int usage_error(const QString& message) {
    err_line(message);
    err_line(usage_line(QStringLiteral("export")));
    return EXIT_USAGE;
}

// `stored` is the program folder's settings: the window's choices, which
// the command line only overrides for this run and never saves.
int export_work(const ExportArgs& a, const QString& folder, const Settings& stored, const CancelEvent* cancel) {
    // A copy, changed field by field below; `stored` itself stays as loaded and is still used for
    // the measuring, the plan and the checks.
    ExportSettings cfg = stored.export_;
    if (a.formats) cfg.formats = *a.formats;
    if (a.layout) cfg.layout = *a.layout;
    if (a.normalize) cfg.normalize = *a.normalize;
    if (a.target) cfg.target_lufs = *a.target;
    if (a.loudness) cfg.loudness = *a.loudness;
    if (a.artist) cfg.tag_artist = a.artist->trimmed();
    // Three cases: no option keeps the stored choice, the empty text of --no-cover turns the cover
    // off, and a path turns it on.
    if (a.cover) cfg.cover = !a.cover->isEmpty();
    if (a.keep_silence) cfg.keep_silence_sec = *a.keep_silence;
    if (a.keep_number) cfg.keep_number_in_title = *a.keep_number;

    // The work has to be loaded before the fixes can be settled, because the remembered ones are
    // looked up by a key made from it.
    const Work work = load_work(folder, cancel, settings::measure_way(stored));
    // The fixes the window last ticked for this work, where the command line
    // does not say otherwise: a fix answers one work's findings.
    settings::apply_fixes(cfg, settings::remembered_fixes(stored, checks::work_key(work)));
    // These four overrides must follow apply_fixes(); placed before it, the remembered fixes could
    // replace what the command line says.
    if (a.fix_edges) cfg.fix_edges = *a.fix_edges;
    if (a.fix_dc) cfg.fix_dc = *a.fix_dc;
    if (a.fix_hum) cfg.fix_hum = *a.fix_hum;
    if (a.trim_silence) cfg.trim_silence = *a.trim_silence;
    // The order is command line, stored album, work name. An explicit empty --album counts as
    // given and leaves the tag empty instead of falling back to the work's name.
    cfg.tag_album = a.album ? a.album->trimmed() : (cfg.tag_album.isEmpty() ? work.name : cfg.tag_album);

    const QString out_text = a.out ? a.out->trimmed() : deliver::default_out_dir(work) + QStringLiteral("/販売用");
    sales::ExportRequest request;
    request.sources = a.sources;
    request.cfg = cfg;
    request.out_dir = out_text;
    // Only a real path is passed on; --no-cover has already acted through cfg.cover.
    if (a.cover && !a.cover->isEmpty()) request.cover = *a.cover;
    const sales::ExportPlan plan = sales::prepare_export(work, request, stored);
    // Printed before the refusal is looked at, so the warning appears even when the run then
    // stops.
    if (!plan.lossy.isEmpty()) {
        QStringList names;
        for (const QString& rel : plan.lossy) names << display::folder_text(rel);
        err_line(sales::texts::lossy_warning(names));
    }
    if (plan.refusal) {
        // A refusal over a choice adds the usage line, since other options would answer it; any
        // other kind prints its message alone. Both end with status 2.
        if (plan.refusal->kind == deliver::Refusal::Kind::Choice) return usage_error(plan.refusal->message);
        err_line(plan.refusal->message);
        return EXIT_USAGE;
    }
    const std::vector<sales::Job>& jobs = plan.jobs;
    // The last stop before writing. The notes on left-out files come after it, so they appear only
    // for a run that goes ahead.
    if (refuse_overwrite(plan.outputs(), plan.replaceable, a.yes)) return EXIT_USAGE;
    for (const QString& rel : plan.unreadable) err_line(sales::texts::unreadable_left_out(rel));
    // The note ends with the exact --source option that would bring the copy in, which is why
    // source_arg() has to give a form that parse() reads back.
    for (const deliver::LossyCopy& c : plan.copies_left_out)
        err_line(deliver::lossy_copy_note(c) + QStringLiteral("--source ") + source_arg(c.dir_rel) +
                 QStringLiteral(" で含められます。"));
    const QString& cover = plan.cover;

    ProgressBar bar;
    // These collectors are declared outside the try block because the handlers and the reports
    // after it read them as well.
    std::vector<sales::Failure> failures;
    files::WriteTally tally;
    std::vector<sales::Lowered> lowered;
    std::vector<sales::Reached> reached;
    QStringList written;
    try {
        failures = sales::run(
            jobs, plan.cfg, cover, cancel, [&](double r, const QString& text) { bar.update(work.name, r, text); },
            [&](const sales::Job& j) {
                // The bar is closed first so that the path gets a line of its own. `written` then
                // tells the handlers below which outputs were reported before the run was cut
                // short.
                bar.finish();
                out_line(j.out);
                written << j.out;
            },
            &tally, &lowered, 0, &reached);
    } catch (const Cancelled&) {
        bar.finish();
        err_line(sales::cancelled_text(jobs, written, out_text));
        // Rethrown after the report, so that guarded() still turns it into the cancelled status.
        throw;
    } catch (const ValidationError& e) {
        // A cover that does not decode is refused before the first output;
        // once some are in place, it is no longer a refusal.
        bar.finish();
        err_line(e.message());
        return written.isEmpty() && tally == files::WriteTally{} ? EXIT_USAGE : EXIT_FAILED;
    } catch (...) {
        // Only the display is tidied here; the error goes on unchanged to guarded(), which prints
        // it and picks the status.
        bar.finish();
        throw;
    }
    bar.finish();

    // An empty list prints no heading either, so a report appears only when it has something to
    // say.
    const auto list = [](const QString& heading, const QStringList& lines) {
        if (lines.isEmpty()) return;
        out_line(heading);
        for (const QString& line : lines) out_line(QStringLiteral("  ") + line);
    };
    // These tracks follow from the planned jobs alone, while the lowered and reached lists below
    // were filled during the run.
    const sales::CappedTracks capped = sales::capped_tracks(jobs);
    list(sales::HELD_BELOW_HEADING, capped.held_below);
    list(sales::TURNED_DOWN_HEADING, capped.turned_down);
    list(sales::LOWERED_HEADING, sales::lowered_lines(lowered));
    list(sales::REACHED_HEADING, sales::reached_lines(reached));
    QStringList fixed;
    for (const sales::Job& j : jobs) {
        // A failure is matched by output path, not by track, because one track can have several
        // jobs, one for each format.
        const bool failed = std::any_of(failures.begin(), failures.end(),
                                        [&j](const sales::Failure& f) { return f.job.out == j.out; });
        // A track is listed once, through its first job that succeeded and has fixes. If its first
        // format failed and its second was written, the second puts it on the list; if both were
        // written, the second is skipped.
        if (failed || !j.fixes.any() || fixed.contains(j.src.rel)) continue;
        if (fixed.isEmpty()) out_line(QStringLiteral("書き出し時に直したトラック："));
        fixed << j.src.rel;
        out_line(QStringLiteral("  ") + j.src.rel + QStringLiteral("：") + sales::fix_summary(j));
    }
    // What the export leaves as it was, lest a clean check of the written
    // files be taken for a mended master: as the written files show it.
    const std::vector<sales::Unmended> unmended =
        sales::unmended_in_outputs(work, checks::run(work, stored), jobs, failures, stored.thresholds, cancel);
    if (!unmended.empty()) {
        out_line(sales::UNMENDED_HEADING);
        for (const QString& line : sales::unmended_lines(unmended)) out_line(QStringLiteral("  ") + line);
    }
    for (const sales::Failure& f : failures)
        err_line(QStringLiteral("失敗：") + f.job.src.rel + QStringLiteral("（") + f.job.fmt + QStringLiteral("）：") + f.error);
    if (const QString text = files::tally_text(tally); !text.isEmpty()) err_line(text);
    // A single failure is enough for status 1, even if every other output was written; the tally
    // text has no influence on it.
    return failures.empty() ? EXIT_OK : EXIT_JOBS_FAILED;
}

}  // namespace

int run_export(const QStringList& args, const CancelEvent* cancel) {
    ExportArgs a;
    if (const QString error = parse(args, a); !error.isEmpty()) return usage_error(error);
    // The folder is resolved only once the arguments hold together. Empty text means that the
    // message has already been printed, so nothing is added here.
    const QString folder = resolve_work_folder(a.folder);
    if (folder.isEmpty()) return EXIT_USAGE;
    const Settings stored = load_stored_settings();
    return guarded([&] { return export_work(a, folder, stored, cancel); });
}

}  // namespace sonaro::cli
