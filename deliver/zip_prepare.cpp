/*
 * Decides a zip run in a fixed order. The output folder is checked first, then links in the
 * choice, then the archives are planned and their paths checked. The first refusal returns at
 * once, so fields that later steps fill are still empty then, and a caller must look at the
 * refusal before using the plan.
 */
#include "zip_prepare.h"

#include <QDir>
#include <QFileInfo>

#include "out_dir.h"
#include "files/output_file.h"
#include "zip_texts.h"

namespace sonaro::zip {

ZipPlan prepare_zip(const Work& work, const ZipChoice& choice, const QString& out_dir) {
    using Kind = deliver::Refusal::Kind;
    ZipPlan p;
    const QString out_typed = out_dir.trimmed();
    if (out_typed.isEmpty()) {
        p.refusal = deliver::Refusal{Kind::Place, texts::no_out_dir()};
        return p;
    }
    p.out_dir = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(out_typed).absoluteFilePath()));
    p.refusal = deliver::refused(Kind::Place, [&] {
        deliver::check_out_dir(work, p.out_dir);
        check_zip_out_dir(choice, p.out_dir);
        deliver::check_writable_place(p.out_dir);
    });
    if (p.refusal) return p;
    if ((p.refusal = deliver::refused(Kind::Choice, [&] { check_zip_links(choice); }))) return p;
    p.archives = zip_plans(work, choice, &p.links);
    if (p.archives.empty()) {
        p.refusal = deliver::Refusal{Kind::Plan, texts::nothing_to_pack()};
        return p;
    }
    p.over = over_limit(p.archives, choice.limit);
    p.unfit = unfit(p.archives);
    // Unfit archives get no path here, so targets can be shorter than archives and the two must
    // not be matched by index.
    for (const auto& a : p.archives)
        if (a.unfit.isEmpty()) p.targets << QDir::toNativeSeparators(QDir(p.out_dir).filePath(a.file_name));
    for (const QString& t : p.targets)
        if ((p.refusal = deliver::refused(Kind::Output, [&] { files::check_target(t); }))) return p;
    p.replaceable = files::Replaceable::existing_among(p.targets);
    return p;
}

}  // namespace sonaro::zip
