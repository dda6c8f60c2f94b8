#include "sales_prepare.h"

#include <QDir>
#include <QFileInfo>

#include "sales_summary.h"
#include "sales_texts.h"
#include "out_dir.h"
#include "files/output_file.h"

namespace sonaro::sales {

QStringList ExportPlan::outputs() const {
    QStringList out;
    for (const sales::Job& j : jobs) out << j.out;
    return out;
}

ExportPlan prepare_export(const Work& work, const ExportRequest& request, const Settings& settings) {
    using Kind = deliver::Refusal::Kind;
    ExportPlan p;
    p.cfg = request.cfg;
    sales::drop_fixes_of_rules_off(p.cfg, settings.rules_off);
    if (p.cfg.formats.isEmpty() || (request.sources_chosen && request.sources.isEmpty())) {
        p.refusal = deliver::Refusal{Kind::Choice, texts::nothing_chosen()};
        return p;
    }
    if (request.sources.isEmpty()) {
        p.sources = deliver::default_sources(work);
    } else {
        QStringList known;
        for (const VersionDir& d : work.dirs()) known << d.dir_rel;
        for (const QString& rel : request.sources) {
            if (!known.contains(rel)) {
                p.refusal = deliver::Refusal{Kind::Choice, texts::not_a_version_folder(rel)};
                return p;
            }
            if (!p.sources.contains(rel)) p.sources << rel;
        }
    }

    const QString out_typed = request.out_dir.trimmed();
    if (out_typed.isEmpty()) {
        p.refusal = deliver::Refusal{Kind::Place, texts::no_out_dir()};
        return p;
    }
    p.out_dir = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(out_typed).absoluteFilePath()));
    if ((p.refusal = deliver::refused(Kind::Place, [&] {
             deliver::check_out_dir(work, p.out_dir);
             deliver::check_writable_place(p.out_dir);
         })))
        return p;

    // The image itself is decoded by the run, off the window thread: it
    // takes the prober.
    const QString cover = request.cover ? *request.cover : deliver::find_cover(work);
    if (p.cfg.cover && !cover.isEmpty()) {
        if (!QFileInfo(cover).isFile()) {
            p.refusal = deliver::Refusal{Kind::Cover, texts::cover_missing(QDir::toNativeSeparators(cover))};
            return p;
        }
        p.cover = cover;
    }

    p.lossy = sales::lossy_sources(work, p.sources);
    if ((p.refusal = deliver::refused(Kind::Plan, [&] { p.jobs = sales::plan(work, p.sources, p.cfg, p.out_dir, settings.thresholds); })))
        return p;
    if (p.jobs.empty()) {
        p.refusal = deliver::Refusal{Kind::Plan, texts::nothing_to_export()};
        return p;
    }
    // The run stops at such a job only when it reaches it, after the earlier
    // outputs are in place; refused here, nothing is written.
    for (const sales::Job& j : p.jobs) {
        p.refusal = deliver::refused(Kind::Output, [&] {
            if (deliver::inside(j.out, j.src.path))
                throw ValidationError(deliver::texts::out_is_source(j.out));
            deliver::check_out_dir(work, j.out);
            files::check_target(j.out);
        });
        if (p.refusal) return p;
    }
    // What stands at the targets now is what the user is asked about, and
    // so all that the run may replace.
    p.replaceable = files::Replaceable::existing_among(p.outputs());
    for (sales::Job& j : p.jobs) j.replace = p.replaceable.at(j.out) == files::Replace::Allowed;
    p.unreadable = deliver::unreadable_sources(work, p.sources);
    if (request.sources.isEmpty()) p.copies_left_out = deliver::lossy_copies(work);
    return p;
}

}  // namespace sonaro::sales
