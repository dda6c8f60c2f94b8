/*
 * Walks a folder tree through a chain of open folders kept in `open_`, the root first and then one
 * level per path component. list(), open_file() and check_file() call enter() first, which moves
 * the chain to the wanted folder, and then work through its last level. An error comes back with
 * the "/" path at which the walk stopped.
 */
#include "tree_reader.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <utility>

namespace sonaro::deliver {

namespace fs = std::filesystem;

namespace {

QString rel_text(const std::vector<fs::path>& parts, std::size_t count) {
    QStringList names;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) names << platform::from_fs_path(parts[i]);
    return names.join(QLatin1Char('/'));
}

// Empty components are dropped, so "a//b/" gives "a" and "b", and "" gives no part.
std::vector<fs::path> split(const QString& rel) {
    std::vector<fs::path> parts;
    for (const QString& name : QDir::fromNativeSeparators(rel).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        parts.push_back(platform::to_fs_path(name));
    return parts;
}

}  // namespace

TreeReader::TreeReader(QString root) : root_(std::move(root)) {}

TreeOpen TreeReader::enter(const std::vector<fs::path>& parts) {
    // A level stays open only while it lies on the way to `parts`.
    std::size_t keep = open_.empty() ? 0 : 1;
    while (keep > 0 && keep < open_.size() && keep - 1 < parts.size() && open_[keep].name == parts[keep - 1]) ++keep;
    // Dropping a level closes its folder. After "a/b/c", a call for "a/b/d" keeps the root, "a"
    // and "b", closes "c" and opens "d".
    open_.resize(keep);
    if (open_.empty()) {
        Level root;
        TreeOpen r = OpenFolder::open_root(root_, root.folder);
        if (!r.ok()) return r;
        open_.push_back(std::move(root));
    }
    // `open_[i]` is the parent of `parts[i]`, as the root takes the first place. On failure the
    // levels opened so far stay for the next call.
    for (std::size_t i = open_.size() - 1; i < parts.size(); ++i) {
        Level next{parts[i], {}};
        TreeOpen r = open_.back().folder.open_folder(parts[i], next.folder);
        if (!r.ok()) {
            r.at = rel_text(parts, i + 1);
            return r;
        }
        open_.push_back(std::move(next));
    }
    return {};
}

TreeOpen TreeReader::list(const std::vector<fs::path>& parts, std::vector<TreeEntry>& out,
                          std::optional<platform::FolderId>* id) {
    out.clear();
    TreeOpen r = enter(parts);
    if (!r.ok()) return r;
    const OpenFolder& folder = open_.back().folder;
    if (id) *id = folder.id();
    if (!folder.list(out)) {
        r.status = TreeOpen::Status::Failed;
        r.at = rel_text(parts, parts.size());
    }
    return r;
}

TreeOpen TreeReader::open_file(const QString& rel, QFile& f) {
    std::vector<fs::path> parts = split(rel);
    if (parts.empty()) return {TreeOpen::Status::NotFile, rel, {}};
    const fs::path name = parts.back();
    parts.pop_back();
    TreeOpen r = enter(parts);
    if (!r.ok()) return r;
    r = open_.back().folder.open_file(name, f);
    if (!r.ok()) r.at = QDir::fromNativeSeparators(rel);
    return r;
}

TreeOpen TreeReader::check_file(const QString& rel) {
    std::vector<fs::path> parts = split(rel);
    if (parts.empty()) return {TreeOpen::Status::NotFile, rel, {}};
    const fs::path name = parts.back();
    parts.pop_back();
    TreeOpen r = enter(parts);
    if (!r.ok()) return r;
    // Anything but a regular file is turned into an error here, since enter() has vouched only for
    // the folders above it.
    const std::optional<TreeEntry::Kind> kind = open_.back().folder.kind_of(name);
    if (kind == TreeEntry::Kind::File) return r;
    r.at = QDir::fromNativeSeparators(rel);
    if (!kind) r.status = TreeOpen::Status::Failed;
    else r.status = *kind == TreeEntry::Kind::Link ? TreeOpen::Status::Link : TreeOpen::Status::NotFile;
    return r;
}

}  // namespace sonaro::deliver
