#include "sales_prepare.h"

#include <QDir>
#include <QFileInfo>

#include "sales_summary.h"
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
    p.out_dir = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(request.out_dir).absoluteFilePath()));
    if ((p.refusal = deliver::refused(Kind::Place, [&] {
             deliver::check_out_dir(work, p.out_dir);
             deliver::check_writable_place(p.out_dir);
         })))
        return p;

    if (request.sources.isEmpty()) {
        p.sources = deliver::default_sources(work);
    } else {
        QStringList known;
        for (const VersionDir& d : work.dirs()) known << d.dir_rel;
        for (const QString& rel : request.sources) {
            if (!known.contains(rel)) {
                p.refusal = deliver::Refusal{Kind::Choice, QStringLiteral("音声のある版フォルダではありません：") +
                                                      (rel.isEmpty() ? QStringLiteral(".") : rel)};
                return p;
            }
            if (!p.sources.contains(rel)) p.sources << rel;
        }
    }

    const QString cover = request.cover ? *request.cover : deliver::find_cover(work);
    if (p.cfg.cover && !cover.isEmpty() && QFileInfo(cover).isFile()) p.cover = cover;
    // A file that is no image would otherwise fail every compressed output,
    // one encode at a time.
    if (request.probe_cover && !p.cover.isEmpty() && sales::embeds_cover(p.cfg) &&
        (p.refusal = deliver::refused(Kind::Cover, [&] { deliver::check_cover(p.cover); })))
        return p;

    p.lossy = sales::lossy_sources(work, p.sources);
    if ((p.refusal = deliver::refused(Kind::Plan, [&] { p.jobs = sales::plan(work, p.sources, p.cfg, p.out_dir, settings.thresholds); })))
        return p;
    if (p.jobs.empty()) {
        p.refusal = deliver::Refusal{Kind::Plan, QStringLiteral("書き出せる音声がありません（読み込めなかったファイルは書き出せません）。")};
        return p;
    }
    // The run stops at such a job only when it reaches it, after the earlier
    // outputs are in place; refused here, nothing is written.
    for (const sales::Job& j : p.jobs) {
        p.refusal = deliver::refused(Kind::Output, [&] {
            if (deliver::inside(j.out, j.src.path))
                throw ValidationError(QStringLiteral("出力が原本と同じ場所になります：") + j.out);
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
