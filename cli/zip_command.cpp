/*
 * Reads the arguments into ZipOptions, fills the gaps from the stored settings and the work's
 * default output folder, then plans the archives and writes them. Mistakes in the options end the
 * run before the work folder is resolved. The plan carries targets, refusals and over-limit names,
 * so the warnings and the overwrite check come before the first archive is written. Finished
 * archives are reported through out_line, warnings and the summary through err_line.
 */
#include "zip_command.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "base/errors.h"
#include "base/numbers.h"
#include "deliver_common.h"
#include "stored_settings.h"
#include "out_dir.h"
#include "files/output_file.h"
#include "zip.h"
#include "progress.h"
#include "usage.h"
#include "settings/settings.h"
#include "zip_prepare.h"
#include "zip_set.h"
#include "zip_summary.h"
#include "zip_texts.h"

namespace sonaro::cli {

namespace {

// Records only what was typed. An empty optional or list means the option was absent, which lets
// run_zip tell a default from an explicit choice and be stricter about folders the user named.
struct ZipOptions {
    QString folder;
    std::optional<QString> out, sales, trial;
    bool split = false;
    std::optional<bool> split_size;       // the settings' choice when not given
    std::optional<std::int64_t> limit_mb;  // for this run only
    bool no_trial = false;
    QStringList extras, trial_extras;
    bool no_extras = false;
    bool no_trial_extras = false;
    bool yes = false;
};

// Returns the exit code so that a caller can report and leave in one statement.
int usage_error(const QString& text) {
    err_line(text);
    err_line(usage_line(QStringLiteral("zip")));
    return EXIT_USAGE;
}

// Works on the path text alone, so the folder need not exist yet: "a/../b" typed in /work becomes
// /work/b.
QString absolute(const QString& path) {
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// Rel paths compare with either separator, as a user may type them.
QString rel_key(const QString& rel) { return QDir::fromNativeSeparators(rel); }

}  // namespace

// Gives EXIT_USAGE for bad options, an unresolved folder or a refused overwrite, and
// EXIT_HAS_ERRORS when writing fails as a whole or for some archives.
int run_zip(const QStringList& args, const CancelEvent* cancel) {
    ZipOptions o;
    OptionReader r(args);
    while (r.next()) {
        if (r.positional()) {
            // A second folder is an error rather than a silent replacement of the first.
            if (!o.folder.isEmpty()) return usage_error(one_work_folder());
            o.folder = r.current();
            continue;
        }
        // The three path options share one read below; null means the argument is some other
        // option. A repeated path option keeps its last value.
        std::optional<QString>* target = nullptr;
        if (r.is("--out")) target = &o.out;
        else if (r.is("--sales")) target = &o.sales;
        else if (r.is("--trial")) target = &o.trial;
        if (target) {
            *target = r.value();
            if (!*target) return usage_error(r.error());
        } else if (r.is("--extra") || r.is("--trial-extra")) {
            QStringList& list = r.is("--extra") ? o.extras : o.trial_extras;
            const std::optional<QString> v = r.value();
            if (!v) return usage_error(r.error());
            list << *v;
        } else if (r.is("--split")) {
            o.split = true;
        } else if (r.is("--split-size") || r.is("--no-split-size")) {
            // Either spelling fills the optional, so the stored setting is no longer consulted;
            // when both are typed, the last one wins.
            o.split_size = r.is("--split-size");
        } else if (r.is("--limit-mb")) {
            const QString option = r.current();
            const std::optional<QString> v = r.value();
            if (!v) return usage_error(r.error());
            const std::optional<double> n = num(*v, NumKind::Integer);
            // "1.5" is a number, only not the whole one the limit takes.
            if (!n && !num(*v)) return usage_error(not_a_number(option, *v));
            // n is still empty here for input such as "1.5". The dereference below depends on
            // out_of_range refusing that case as well as values outside the limits.
            if (const QString refused = out_of_range(option, *v, n, settings::ZIP_LIMIT_MB); !refused.isEmpty())
                return usage_error(refused);
            o.limit_mb = static_cast<std::int64_t>(*n);
        } else if (r.is("--no-trial")) {
            o.no_trial = true;
        } else if (r.is("--no-extras")) {
            o.no_extras = true;
        } else if (r.is("--no-trial-extras")) {
            o.no_trial_extras = true;
        } else if (r.is("--yes")) {
            o.yes = true;
        } else {
            return usage_error(unknown_option(r.current()));
        }
    }
    if (o.folder.isEmpty()) return usage_error(one_work_folder());
    // Contradictions are checked after the loop, so they are caught in whichever order the options
    // were typed.
    if (o.no_trial && o.trial) return usage_error(not_together(QStringLiteral("--trial"), QStringLiteral("--no-trial")));
    if (o.no_extras && !o.extras.isEmpty()) return usage_error(not_together(QStringLiteral("--extra"), QStringLiteral("--no-extras")));
    if (o.no_trial_extras && !o.trial_extras.isEmpty())
        return usage_error(not_together(QStringLiteral("--trial-extra"), QStringLiteral("--no-trial-extras")));
    const QString folder = resolve_work_folder(o.folder);
    if (folder.isEmpty()) return EXIT_USAGE;

    return guarded([&]() -> int {
        const Settings settings = load_stored_settings();
        // Packing reads files only: no analysis, so no FFmpeg needed.
        const Work work = load_work(folder, cancel);
        // Parent of the default sales and trial folders, and the output folder when --out is
        // absent.
        const QDir base(deliver::default_out_dir(work));

        zip::ZipChoice choice;
        choice.split = o.split;
        choice.split_size = o.split_size.value_or(settings.zip_split_size);
        choice.limit = zip::zip_limit_bytes(o.limit_mb.value_or(settings.zip_limit_mb));
        choice.sales = absolute(o.sales.value_or(base.filePath(QStringLiteral("販売用"))));
        // A folder named on the command line must be there; the defaults
        // are simply left out when they were never made.
        if (o.sales && !QFileInfo(choice.sales).isDir())
            throw ValidationError(zip::texts::sales_folder_missing(choice.sales));
        if (!o.no_trial) {
            choice.trial = absolute(o.trial.value_or(base.filePath(QStringLiteral("体験版"))));
            if (o.trial && !QFileInfo(choice.trial).isDir())
                throw ValidationError(zip::texts::trial_folder_missing(choice.trial));
        }
        QStringList link_extras;
        const std::vector<zip::Extra> offered = zip::work_extras(work, &link_extras);
        // The extras named on the command line, in the order given.
        const auto named = [&](const QStringList& wanted) {
            // Builds a new list in the order typed and throws at the first name that matches no
            // offered extra, with a separate message when that name is a link.
            std::vector<zip::Extra> out;
            for (const QString& want : wanted) {
                auto it = std::find_if(offered.begin(), offered.end(),
                                       [&](const zip::Extra& e) { return rel_key(e.rel) == rel_key(want); });
                if (it == offered.end()) {
                    const bool link = std::any_of(link_extras.begin(), link_extras.end(),
                                                  [&](const QString& rel) { return rel_key(rel) == rel_key(want); });
                    throw ValidationError(link ? zip::link_left_out(want)
                                               : zip::texts::extra_not_in_work(want));
                }
                // Named twice is packed once.
                if (std::none_of(out.begin(), out.end(), [&](const zip::Extra& e) { return e.path == it->path; }))
                    out.push_back(*it);
            }
            return out;
        };
        // Without options, each kind gets what the window would tick.
        const bool default_sales = o.extras.isEmpty() && !o.no_extras;
        const bool default_trial = o.trial_extras.isEmpty() && !o.no_trial_extras;
        const zip::ExtraTicks ticks = zip::remembered_ticks(settings, work, offered);
        // Three cases: named extras are packed alone, no option takes the remembered ticks, and
        // --no-extras reaches named() with an empty list, which yields no extras.
        choice.extras = default_sales ? zip::ticked(offered, ticks.sales) : named(o.extras);
        choice.trial_extras = default_trial ? zip::ticked(offered, ticks.trial) : named(o.trial_extras);

        // When the user names the extras of both kinds, the links among the
        // others need no word.
        QStringList links = default_sales || default_trial ? link_extras : QStringList();
        const zip::ZipPlan plan = zip::prepare_zip(work, choice, o.out.value_or(base.path()));
        const QString& out_dir = plan.out_dir;
        // An Output refusal is held back until the link and over-limit lines are printed; any
        // other kind stops the run here, before them.
        if (plan.refusal && plan.refusal->kind != deliver::Refusal::Kind::Output) throw ValidationError(plan.refusal->message);
        links << plan.links;
        // The same link can come from both work_extras and the plan, and would otherwise be
        // reported twice.
        links.removeDuplicates();
        for (const QString& link : links) err_line(zip::link_left_out(link));

        // An archive stays over the limit only while the size split is off,
        // so the size split is the way out to name, --split given or not.
        if (!plan.over.isEmpty()) {
            err_line(zip::texts::over_limit_line(zip::human(choice.limit)));
            for (const QString& name : plan.over) err_line(QStringLiteral("  ") + name);
        }
        // Only an Output refusal can still be set at this point.
        if (plan.refusal) throw ValidationError(plan.refusal->message);
        // Has to stay ahead of write_zips, so that a refused overwrite ends the run with no
        // archive written.
        if (refuse_overwrite(plan.targets, plan.replaceable, o.yes)) return EXIT_USAGE;
        const std::vector<zip::ArchivePlan>& plans = plan.archives;
        ProgressBar bar;
        zip::ZipResult result;
        try {
            result = zip::write_zips(
                plans, out_dir, plan.replaceable, cancel, [&](double ratio, const QString& text) { bar.update(work.name, ratio, text); },
                [&](const zip::MadeZip& m) {
                    // Closes the bar before the archive's path is printed. It runs for each
                    // finished archive and once more after write_zips returns, so finish() has to
                    // tolerate repeated calls and later updates.
                    bar.finish();
                    out_line(QDir::toNativeSeparators(QDir(out_dir).filePath(m.name)) + QStringLiteral("  ") +
                             zip::human(m.size));
                });
        } catch (const Cancelled&) {
            // Cancelling is passed on to guarded instead of being reported as a failed write.
            bar.finish();
            throw;
        } catch (const UserError& e) {
            // Handled here rather than in guarded, so that the message gets the failure prefix and
            // the run ends with EXIT_HAS_ERRORS.
            bar.finish();
            err_line(zip::texts::failed() + e.message());
            return EXIT_HAS_ERRORS;
        }
        bar.finish();
        for (const QString& line : zip::summary_lines(result)) err_line(line);
        // write_zips can return normally with some archives failed; the exit code then still shows
        // it.
        return result.failed.empty() ? EXIT_OK : EXIT_HAS_ERRORS;
    });
}

}  // namespace sonaro::cli
