#include "out_dir.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "base/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "texts.h"

namespace sonaro::deliver {

namespace {

// The real location of a path: every existing part resolved through links,
// the rest appended as written. A path the system cannot resolve at all is
// taken as written, cleaned.
QString real_location(const QString& path) {
    const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::weakly_canonical(platform::to_fs_path(abs), ec);
    if (ec) return abs;
    return QDir::cleanPath(platform::from_fs_path(real));
}

QString comparable(const QString& path) {
    // Lower-cased everywhere: on a file system that tells case apart this can
    // only refuse more, never let an output slip into the work folder.
    QString p = QDir::toNativeSeparators(real_location(path)).toLower();
    while (p.size() > 1 && p.endsWith(QDir::separator())) p.chop(1);
    return p;
}

}  // namespace

bool inside(const QString& path, const QString& folder) {
    const QString p = comparable(path);
    const QString f = comparable(folder);
    if (p == f) return true;
    const QString prefix = f.endsWith(QDir::separator()) ? f : f + QDir::separator();
    return p.startsWith(prefix);
}

QString default_out_dir(const Work& work) {
    const QString parent = QFileInfo(work.path).absolutePath();
    return QDir::toNativeSeparators(QDir(parent).filePath(work.name + QStringLiteral("_ソナロ出力")));
}

void check_out_dir(const Work& work, const QString& out_dir) {
    if (inside(out_dir, work.path))
        throw ValidationError(texts::out_inside_work());
}

void check_writable_place(const QString& out_dir) {
    QString existing = QDir::cleanPath(QFileInfo(out_dir).absoluteFilePath());
    while (platform::path_kind(existing) == platform::PathKind::Missing) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing) break;
        existing = parent;
    }
    const QString shown = QDir::toNativeSeparators(existing);
    if (!QFileInfo(existing).isDir())
        throw ValidationError(texts::out_dir_is_file(shown));
    if (const QString why = platform::cannot_create_in(existing); !why.isEmpty())
        throw ValidationError(texts::out_dir_not_writable(why, shown));
}

}  // namespace sonaro::deliver
