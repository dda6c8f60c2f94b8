#include "zip_set.h"

#include <QDir>
#include <QFileInfo>

#include "base/errors.h"

namespace sonaro::deliver {

std::vector<package::Extra> work_extras(const Work& work) {
    std::vector<package::Extra> out;
    for (const OtherFile* f : work.extras()) out.push_back({f->path, f->rel});
    return out;
}

std::vector<package::ArchivePlan> zip_plans(const Work& work, const ZipChoice& choice) {
    std::vector<package::ArchivePlan> out;
    if (!choice.sales.isEmpty() && QFileInfo(choice.sales).isDir())
        out = package::plan(choice.sales, choice.extras, work.name, choice.split);
    if (!choice.trial.isEmpty() && QFileInfo(choice.trial).isDir()) {
        auto trial = package::plan(choice.trial, choice.extras, work.name + QStringLiteral("_体験版"), false);
        for (auto& p : trial) out.push_back(std::move(p));
    }
    return out;
}

qint64 zip_limit_bytes(std::int64_t limit_mb) { return limit_mb > 0 ? static_cast<qint64>(limit_mb) * 1024 * 1024 : 0; }

QStringList over_limit(const std::vector<package::ArchivePlan>& plans, qint64 limit) {
    QStringList out;
    for (const auto& p : plans)
        if (over_zip_limit(package::total_size(p.entries), limit)) out << p.file_name;
    return out;
}

QString made_label(const MadeZip& made) {
    return made.name + QStringLiteral("（") + package::human(made.size) + QStringLiteral("）");
}

std::vector<MadeZip> write_zips(const std::vector<package::ArchivePlan>& plans, const QString& out_dir,
                                const CancelEvent* cancel, const package::Progress& progress,
                                const std::function<void(const MadeZip&)>& on_made) {
    throw_if_cancelled(cancel);
    if (!QDir().mkpath(out_dir))
        throw SystemError(QStringLiteral("フォルダを作れませんでした：") + QDir::toNativeSeparators(out_dir));
    std::vector<MadeZip> made;
    const double n = static_cast<double>(plans.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const package::ArchivePlan& p = plans[i];
        const QString path = QDir::toNativeSeparators(QDir(out_dir).filePath(p.file_name));
        package::Progress own;
        if (progress)
            own = [&](double r, const QString& entry) {
                progress((static_cast<double>(i) + r) / n, p.file_name + QStringLiteral("  ") + entry);
            };
        made.push_back({p.file_name, package::write(path, p.entries, cancel, own)});
        if (on_made) on_made(made.back());
    }
    return made;
}

}  // namespace sonaro::deliver
