#include "core/scan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/names.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <set>
#include <sys/stat.h>
#endif

// The scan only lists folders: it never opens a file and never follows a
// symbolic link. QDir is not used because it cannot tell a folder that cannot
// be listed from an empty one; std::filesystem reports the error. The kind
// of each entry comes from lstat or FindFirstFileW, which never follow links.

namespace sonaro::scan {

const QStringList AUDIO_EXTS = {QStringLiteral("aac"), QStringLiteral("m4a"), QStringLiteral("mp3"),
                                QStringLiteral("ogg"), QStringLiteral("wav"), QStringLiteral("flac"),
                                QStringLiteral("opus")};
const QStringList LOSSLESS_CODECS = {QStringLiteral("ape"), QStringLiteral("tta"), QStringLiteral("alac"),
                                     QStringLiteral("flac"), QStringLiteral("wavpack")};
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

const QStringList& _junk_prefixes() {
    static const QStringList p = {QStringLiteral("._"), QStringLiteral("~$")};
    return p;
}

fs::path _to_fs(const QString& p) {
#ifdef _WIN32
    return fs::path(p.toStdWString());
#else
    return fs::path(QFile::encodeName(p).toStdString());
#endif
}

// The path by which the walk lists folders and reads entries. On Windows it
// carries the extended-length prefix: without it, listing and reading fail
// once a path passes 260 characters, and deeply nested files would silently
// drop out of the work. The records keep the plain path.
fs::path _walk_path(const QString& abs) {
#ifdef _WIN32
    const QString p = QDir::toNativeSeparators(abs);
    if (p.startsWith(QLatin1String("\\\\?\\")) || p.startsWith(QLatin1String("\\\\.\\"))) return _to_fs(p);
    if (p.startsWith(QLatin1String("\\\\"))) return _to_fs(QStringLiteral("\\\\?\\UNC\\") + p.mid(2));
    if (p.size() >= 3 && p[1] == QLatin1Char(':') && p[2] == QLatin1Char('\\'))
        return _to_fs(QStringLiteral("\\\\?\\") + p);
    return _to_fs(p);
#else
    return _to_fs(abs);
#endif
}

QString _from_fs(const fs::path& p) {
#ifdef _WIN32
    return QString::fromStdWString(p.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
#endif
}

QString _join(const QString& folder, const QString& name) {
    if (folder.endsWith(QDir::separator())) return folder + name;
    return folder + QDir::separator() + name;
}

// What the scan needs to know of one entry, read without following a
// symbolic link or a junction.
struct Kind {
    bool folder = false;
    qint64 size = 0;  // the entry's own size; for a link, the link's
};

std::optional<Kind> _kind(const fs::path& p) {
#ifdef _WIN32
    // FindFirstFileW reads the folder's record of the entry without opening
    // it, and gives the reparse tag. Symbolic links and junctions (which
    // include mounted volume folders) count as links: listed, not walked,
    // which also keeps a junction that points upwards from looping. Other
    // reparse points, such as cloud-synchronised folders, are ordinary
    // folders and files. This does not rely on how a particular standard
    // library classifies junctions.
    WIN32_FIND_DATAW fd;
    const HANDLE h = FindFirstFileW(p.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(h);
    const bool link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      (fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK || fd.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    Kind k;
    k.folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link;
    k.size = (static_cast<qint64>(fd.nFileSizeHigh) << 32) | static_cast<qint64>(fd.nFileSizeLow);
    return k;
#else
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return Kind{S_ISDIR(st.st_mode), static_cast<qint64>(st.st_size)};
#endif
}

struct Entry {
    fs::path fs_path;
    QString name;
};

// All entries of a folder, or nullopt when listing fails at any point.
std::optional<std::vector<Entry>> _list(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<Entry> entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        entries.push_back({it->path(), _from_fs(it->path().filename())});
    }
    if (ec) return std::nullopt;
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

class _Walker {
public:
    explicit _Walker(Work& work) : work_(work) {}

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
            const QString path = _join(f.path, e.name);
            const QString dir_rel = f.rel;  // f may move when enter() grows the stack
            visit(e, rel, path, dir_rel);
        }
    }

private:
    void enter(const fs::path& fs_path, const QString& path, const QString& rel) {
        auto entries = _list(fs_path);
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
        const auto kind = _kind(e.fs_path);
        if (!kind) return;
        if (kind->folder) {
            if (is_junk(e.name, true)) {
                work_.others.push_back(OtherFile{rel, path, 0, true, true});
            } else {
                enter(e.fs_path, path, rel);
            }
            return;
        }
        const qint64 size = kind->size;
        if (is_junk(e.name, false)) {
            work_.others.push_back(OtherFile{rel, path, size, true, false});
        } else if (AUDIO_EXTS.contains(names::ext_of(e.name))) {
            AudioFile a;
            a.rel = rel;
            a.path = path;
            a.size = size;
            a.dir_rel = dir_rel;
            work_.audio.push_back(std::move(a));
        } else {
            work_.others.push_back(OtherFile{rel, path, size, false, false});
        }
    }

    // Links are never followed, yet a bind mount on POSIX can still show a
    // folder inside itself; a folder already walked is not walked again.
    bool first_visit([[maybe_unused]] const fs::path& p) {
#ifdef _WIN32
        return true;
#else
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) return true;
        return visited_.insert({st.st_dev, st.st_ino}).second;
#endif
    }

    Work& work_;
    std::vector<Frame> stack_;
#ifndef _WIN32
    std::set<std::pair<dev_t, ino_t>> visited_;
#endif
};

QString _absolute(const QString& folder) {
    const QString abs = folder.isEmpty() ? QDir::currentPath() : QFileInfo(folder).absoluteFilePath();
    return QDir::toNativeSeparators(QDir::cleanPath(abs));
}

}  // namespace

bool is_junk(const QString& name, bool is_dir) {
    const QString lower = name.toLower();
    if (JUNK_NAMES.contains(lower)) return true;
    for (const QString& prefix : _junk_prefixes())
        if (lower.startsWith(prefix)) return true;
    const QString ext = names::ext_of(lower);
    if (is_dir) return ext == QLatin1String("logicx");
    return JUNK_EXTS.contains(ext);
}

Work scan(const QString& folder) {
    Work work;
    work.path = _absolute(folder);
    work.name = names::work_name(work.path);

    _Walker(work).walk(_walk_path(work.path), work.path);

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
