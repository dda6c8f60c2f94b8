#include "model/scan.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "names/names.h"
#include "platform/paths.h"

// The scan only lists folders: it never opens a file and never follows a
// symbolic link. QDir is not used because it cannot tell a folder that cannot
// be listed from an empty one; std::filesystem reports the error. The kind
// of each entry is read without following links (platform::entry_kind). The
// walk lists by an extended-length path on Windows, so that deeply nested
// files do not silently drop out of the work; the records keep the plain path.

namespace sonaro::scan {

const QStringList AUDIO_EXTS = {QStringLiteral("aac"), QStringLiteral("m4a"), QStringLiteral("mp3"),
                                QStringLiteral("ogg"), QStringLiteral("wav"), QStringLiteral("flac"),
                                QStringLiteral("opus")};
const QStringList JUNK_NAMES = {QStringLiteral("__macosx"),   QStringLiteral(".ds_store"),   QStringLiteral("thumbs.db"),
                                QStringLiteral(".localized"), QStringLiteral("desktop.ini"), QStringLiteral("ehthumbs.db")};
const QStringList JUNK_EXTS = {
    QStringLiteral("als"),  QStringLiteral("asd"),    QStringLiteral("aup"),      QStringLiteral("bak"),
    QStringLiteral("cfa"),  QStringLiteral("cpr"),    QStringLiteral("csh"),      QStringLiteral("flp"),
    QStringLiteral("lnk"),  QStringLiteral("npr"),    QStringLiteral("pkf"),      QStringLiteral("ptx"),
    QStringLiteral("rpp"),  QStringLiteral("sfk"),    QStringLiteral("tmp"),      QStringLiteral("aup3"),
    QStringLiteral("peak"), QStringLiteral("sesx"),   QStringLiteral("song"),     QStringLiteral("logicx"),
    QStringLiteral("reapeaks"), QStringLiteral("rpp-bak")};

namespace {

namespace fs = std::filesystem;

const QStringList& junk_prefixes() {
    static const QStringList p = {QStringLiteral("._"), QStringLiteral("~$")};
    return p;
}

QString join(const QString& folder, const QString& name) {
    if (folder.endsWith(QDir::separator())) return folder + name;
    return folder + QDir::separator() + name;
}

struct Entry {
    fs::path fs_path;
    QString name;
};

// All entries of a folder, or nullopt when listing fails at any point.
std::optional<std::vector<Entry>> list_folder(const fs::path& folder) {
    const auto paths = platform::list_entries(folder);
    if (!paths) return std::nullopt;
    std::vector<Entry> entries;
    entries.reserve(paths->size());
    for (const fs::path& p : *paths) entries.push_back({p, platform::from_fs_path(p.filename())});
    names::natural_sort(entries, [](const Entry& e) { return e.name; });
    return entries;
}

// One folder being walked: its sorted entries and how far the walk got.
struct Frame {
    fs::path fs_path;
    QString path;
    QString rel;
    std::vector<Entry> entries;
    size_t next = 0;
};

class Walker {
public:
    explicit Walker(Work& work) : work_(work) {}

    // Depth first in natural order, with an explicit stack so that a very
    // deep tree cannot exhaust the thread's stack.
    void walk(const fs::path& root, const QString& root_path) {
        enter(root, root_path, QString());
        while (!stack_.empty()) {
            Frame& f = stack_.back();
            if (f.next >= f.entries.size()) {
                stack_.pop_back();
                continue;
            }
            const Entry e = f.entries[f.next++];
            const QString rel = f.rel.isEmpty() ? e.name : f.rel + QLatin1Char('/') + e.name;
            const QString path = join(f.path, e.name);
            const QString dir_rel = f.rel;  // f may move when enter() grows the stack
            visit(e, rel, path, dir_rel);
        }
    }

private:
    void enter(const fs::path& fs_path, const QString& path, const QString& rel) {
        auto entries = list_folder(fs_path);
        if (!entries) {
            work_.unreadable << (rel.isEmpty() ? QStringLiteral(".") : rel);
            return;
        }
        if (entries->empty() && !rel.isEmpty()) work_.empty_dirs << rel;
        if (!first_visit(fs_path)) return;
        stack_.push_back(Frame{fs_path, path, rel, std::move(*entries), 0});
    }

    void visit(const Entry& e, const QString& rel, const QString& path, const QString& dir_rel) {
        // Kind and size in one reading, so that they belong to the same
        // entry; an entry that vanished since the listing is skipped.
        const platform::EntryKind kind = platform::entry_kind(e.fs_path);
        if (kind.status == platform::EntryKind::Status::Gone) return;
        if (kind.status == platform::EntryKind::Status::Denied) {
            // A folder that can be listed but not searched shows names whose
            // entries cannot be examined: the folder is unreadable, not empty.
            const QString folder = dir_rel.isEmpty() ? QStringLiteral(".") : dir_rel;
            if (!work_.unreadable.contains(folder)) work_.unreadable << folder;
            return;
        }
        if (kind.folder) {
            if (is_junk(e.name, true)) {
                work_.others.push_back(OtherFile{rel, path, 0, true, true});
            } else {
                enter(e.fs_path, path, rel);
            }
            return;
        }
        const qint64 size = kind.size;
        if (is_junk(e.name, false)) {
            work_.others.push_back(OtherFile{rel, path, size, true, false});
        } else if (AUDIO_EXTS.contains(names::ext_of(e.name))) {
            AudioFile a;
            a.rel = rel;
            a.path = path;
            a.size = size;
            a.dir_rel = dir_rel;
            a.fs_path = e.fs_path;
            work_.audio.push_back(std::move(a));
        } else {
            work_.others.push_back(OtherFile{rel, path, size, false, false});
        }
    }

    // Links are never followed, yet a bind mount on POSIX can still show a
    // folder inside itself; a folder already walked is not walked again.
    // On Windows junctions count as links, so there is no identity to keep.
    bool first_visit(const fs::path& p) {
        const auto id = platform::folder_id(p);
        return !id || visited_.insert(*id).second;
    }

    Work& work_;
    std::vector<Frame> stack_;
    std::set<platform::FolderId> visited_;
};

QString absolute(const QString& folder) {
    const QString abs = folder.isEmpty() ? QDir::currentPath() : QFileInfo(folder).absoluteFilePath();
    return QDir::toNativeSeparators(QDir::cleanPath(abs));
}

}  // namespace

bool is_junk(const QString& name, bool is_dir) {
    const QString lower = name.toLower();
    if (JUNK_NAMES.contains(lower)) return true;
    for (const QString& prefix : junk_prefixes())
        if (lower.startsWith(prefix)) return true;
    const QString ext = names::ext_of(lower);
    if (is_dir) return ext == QLatin1String("logicx");
    return JUNK_EXTS.contains(ext);
}

Work scan(const QString& folder) {
    Work work;
    work.path = absolute(folder);
    work.name = names::work_name(work.path);

    Walker(work).walk(platform::walk_path(work.path), work.path);

    // Audio by folder, then by name within equal folders; keys computed once.
    struct Key {
        names::NaturalKey dir;
        names::NaturalKey name;
        size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(work.audio.size());
    for (size_t i = 0; i < work.audio.size(); ++i)
        keys.push_back({names::natural_key(work.audio[i].dir_rel), names::natural_key(work.audio[i].name()), i});
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (const int c = compare(a.dir, b.dir); c != 0) return c < 0;
        return compare(a.name, b.name) < 0;
    });
    std::vector<AudioFile> audio;
    audio.reserve(work.audio.size());
    for (const Key& k : keys) audio.push_back(std::move(work.audio[k.index]));
    work.audio = std::move(audio);

    names::natural_sort(work.others, [](const OtherFile& o) { return o.rel; });
    return work;
}

}  // namespace sonaro::scan
