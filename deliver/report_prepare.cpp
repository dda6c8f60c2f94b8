/*
 * Picks a target path for each work, runs the checks over these paths and finally notes which of
 * them already exist. The order matters: numbering needs the full list of works, and the checks
 * need the final names. The first refusal returns at once, so a refused plan can hold targets
 * whose `replace` was never filled in.
 */
#include "report_prepare.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include "display/display.h"
#include "names/names.h"
#include "out_dir.h"
#include "files/output_file.h"
#include "report_texts.h"

namespace sonaro::report {

namespace {

QString shown_path(const QString& path) { return display::printable(QDir::toNativeSeparators(path)); }

QString base_of(const QString& folder) {
    return QStringLiteral("検査レポート_") + names::safe_filename(names::work_name(folder));
}

}  // namespace

ReportPlan prepare_reports(const QStringList& work_folders, const QString& given, bool file_only) {
    using Kind = deliver::Refusal::Kind;
    ReportPlan p;
    const QString target = QDir::toNativeSeparators(QFileInfo(given).absoluteFilePath());
    const bool is_dir = !file_only && QFileInfo(target).isDir();
    if (work_folders.size() > 1 && !is_dir) {
        p.refusal = deliver::Refusal{Kind::Choice, texts::several_works_need_folder(shown_path(target))};
        return p;
    }
    if (!is_dir) {
        p.targets.push_back({target, false});
    } else {
        // Counted before naming, so that the first of two equal names, which gets no number, is
        // marked with `show_work` too.
        QHash<QString, int> count;
        for (const QString& f : work_folders) ++count[base_of(f).toLower()];
        QSet<QString> used;
        for (const QString& f : work_folders) {
            const QString base = base_of(f);
            const QString plain = base + QStringLiteral(".html");
            QString name = plain;
            // Tests the names really taken, as a number can collide with another work's own name:
            // bases B, B_2 and B give B.html, B_2.html and B_3.html.
            for (int n = 2; used.contains(name.toLower()); ++n) name = base + QStringLiteral("_%1.html").arg(n);
            used.insert(name.toLower());
            p.targets.push_back({QDir::toNativeSeparators(QDir(target).filePath(name)),
                                 name != plain || count[base.toLower()] > 1});
        }
    }
    for (const ReportTarget& r : p.targets) {
        const QString folder = QFileInfo(r.path).absolutePath();
        // Each report is held against all the works, since one work's report could land in
        // another's folder.
        for (const QString& f : work_folders)
            if (deliver::inside(folder, f)) {
                p.refusal = deliver::Refusal{Kind::Place, deliver::texts::out_inside_work()};
                return p;
            }
        if (!QFileInfo(folder).isDir()) {
            p.refusal = deliver::Refusal{Kind::Place, texts::no_folder(shown_path(folder))};
            return p;
        }
        // The assignment is the test: a stored refusal ends the plan, an empty one goes on.
        if ((p.refusal = deliver::refused(Kind::Place, [&] { deliver::check_writable_place(folder); }))) return p;
        if ((p.refusal = deliver::refused(Kind::Output, [&] { files::check_target(r.path); }))) return p;
    }
    QStringList paths;
    for (const ReportTarget& r : p.targets) paths << r.path;
    p.replaceable = files::Replaceable::existing_among(paths);
    for (ReportTarget& r : p.targets) r.replace = p.replaceable.at(r.path) == files::Replace::Allowed;
    return p;
}

}  // namespace sonaro::report
