#include "zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/errors.h"
#include "model/scan.h"
#include "names/names.h"
#include "files/output_file.h"
#include "platform/paths.h"
#include "tree_reader.h"

namespace sonaro::zip {

const QStringList STORE_EXTS = {
    QStringLiteral("aac"), QStringLiteral("m4a"), QStringLiteral("mp3"),  QStringLiteral("ogg"),
    QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("opus"), QStringLiteral("gif"),
    QStringLiteral("jpg"), QStringLiteral("mp4"), QStringLiteral("pdf"),  QStringLiteral("png"),
    QStringLiteral("zip"), QStringLiteral("jpeg"), QStringLiteral("webp")};

namespace {

namespace fs = std::filesystem;

// ---- collecting ---------------------------------------------------------

struct Listed {
    fs::path raw;
    QString name;
};

struct Listing {
    std::vector<Listed> files;
    std::vector<Listed> folders;
    std::vector<Listed> links;
};

QString join(const QString& folder, const QString& name) {
    if (folder.endsWith(QDir::separator())) return folder + name;
    return folder + QDir::separator() + name;
}

// The files and subfolders of one folder as listed, junk left out, each in
// natural order. Only regular files of their own count as files: links are
// listed apart (never followed, so that nothing from outside the folder is
// packed), and devices, pipes and sockets are nothing to pack.
Listing sort_listing(const std::vector<deliver::TreeEntry>& entries) {
    using Kind = deliver::TreeEntry::Kind;
    Listing out;
    for (const deliver::TreeEntry& e : entries) {
        if (e.kind == Kind::Folder) {
            if (!scan::is_junk(e.name, true)) out.folders.push_back({e.raw, e.name});
            continue;
        }
        if (scan::is_junk(e.name, false)) continue;
        if (e.kind == Kind::Link) out.links.push_back({e.raw, e.name});
        // An output being written into this folder meanwhile is no deliverable yet.
        else if (e.kind == Kind::File && !files::is_temp_name(e.name)) out.files.push_back({e.raw, e.name});
    }
    names::natural_sort(out.files, [](const Listed& l) { return l.name; });
    names::natural_sort(out.folders, [](const Listed& l) { return l.name; });
    names::natural_sort(out.links, [](const Listed& l) { return l.name; });
    return out;
}

struct Pending {
    std::vector<fs::path> parts;  // below the root
    QString path;
    QString rel;
};

QString absolute(const QString& folder) {
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
}

// ---- writing ------------------------------------------------------------

// Large reads and writes keep the copy bound by the disk, not by calls.
constexpr qint64 CHUNK = 1 << 20;
constexpr int BLOCK = 1 << 20;
// Within a large file, progress is reported about this often.
constexpr qint64 PROGRESS_STEP = 32 << 20;

[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason) {
    throw SystemError(QStringLiteral("%1：%2（%3）").arg(what, QDir::toNativeSeparators(path), reason));
}

// Why an entry could not be opened, naming the part of its path at fault.
QString not_opened(const deliver::TreeOpen& r) {
    using Status = deliver::TreeOpen::Status;
    const QString at = r.at.isEmpty() ? QStringLiteral("zip にするフォルダ") : QStringLiteral("「%1」").arg(r.at);
    switch (r.status) {
    case Status::Link:
        return at + QStringLiteral("がリンクに置き換えられています。リンクの先は読みません");
    case Status::NotFolder:
        return at + QStringLiteral("がフォルダではなくなっています");
    case Status::NotFile:
        return at + QStringLiteral("がふつうのファイルではなくなっています");
    case Status::Ok:
    case Status::Failed:
        break;
    }
    return r.error;
}

// The archive's own output: the library hands its blocks to the one writer
// of outputs, which keeps the system's wording of a failed write.
struct Sink {
    files::OutputFile* file = nullptr;
    QString error;
};

la_ssize_t sink_write(struct archive* a, void* client, const void* buffer, size_t length) {
    auto* sink = static_cast<Sink*>(client);
    try {
        sink->file->write(static_cast<const char*>(buffer), static_cast<std::int64_t>(length));
    } catch (const UserError& e) {
        // Nothing may be thrown through the library.
        sink->error = e.message();
        archive_set_error(a, EIO, "write failed");
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// The zip date fields reach from 1980 to 2107 in local time. Clamping here
// rather than leaving it to the library keeps the extended timestamp that
// the library also writes in step with the date fields.
qint64 clamp_mtime(qint64 secs) {
    static const qint64 first = QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0)).toSecsSinceEpoch();
    static const qint64 last = QDateTime(QDate(2107, 12, 31), QTime(23, 59, 59)).toSecsSinceEpoch();
    return std::clamp(secs, first, last);
}

}  // namespace

namespace detail {

std::vector<Entry> dedupe(std::vector<Entry> entries) {
    QSet<QString> seen;
    std::vector<Entry> kept;
    kept.reserve(entries.size());
    for (Entry& e : entries) {
        const QString key = e.name.toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        kept.push_back(std::move(e));
    }
    return kept;
}

bool stored(const QString& path) { return STORE_EXTS.contains(names::ext_of(path)); }

}  // namespace detail

std::vector<Entry> collect(const QString& folder, QStringList* links) {
    std::vector<Entry> out;
    const QString root = absolute(folder);
    // Listed through the folders opened as the writer opens them, so that
    // what is planned is what can be read.
    deliver::TreeReader reader(root);
    // A stack in reverse natural order pops folders depth first in natural
    // order; it cannot exhaust the thread's stack however deep the tree is.
    std::vector<Pending> stack{{{}, root, QString()}};
    std::set<platform::FolderId> visited;
    std::vector<deliver::TreeEntry> entries;
    while (!stack.empty()) {
        const Pending f = std::move(stack.back());
        stack.pop_back();
        std::optional<platform::FolderId> id;
        const deliver::TreeOpen opened = reader.list(f.parts, entries, &id);
        if (!opened.ok()) {
            // Folders that cannot be listed are skipped; the root, when it
            // is a link, is named like any other link left out.
            if (f.parts.empty() && opened.status == deliver::TreeOpen::Status::Link && links) *links << root;
            continue;
        }
        // Links are not followed, yet a bind mount can show a folder inside
        // itself: a folder already walked is not walked again.
        if (id && !visited.insert(*id).second) continue;
        const Listing listing = sort_listing(entries);
        auto rel_of = [&f](const QString& name) { return f.rel.isEmpty() ? name : f.rel + QLatin1Char('/') + name; };
        for (const Listed& l : listing.files)
            out.push_back({join(f.path, l.name), rel_of(l.name), root, rel_of(l.name)});
        if (links)
            for (const Listed& l : listing.links) *links << join(f.path, l.name);
        for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it) {
            std::vector<fs::path> parts = f.parts;
            parts.push_back(it->raw);
            stack.push_back({std::move(parts), join(f.path, it->name), rel_of(it->name)});
        }
    }
    return out;
}

std::vector<ArchivePlan> plan(const QString& folder, const std::vector<Extra>& extras, const QString& base,
                              bool split, QStringList* links) {
    const QString safe_base = names::safe_filename(base);
    std::vector<Entry> files;
    if (!folder.isEmpty() && platform::path_kind(folder) != platform::PathKind::Missing) files = collect(folder, links);
    std::vector<Entry> present;
    std::optional<deliver::TreeReader> reader;
    for (const Extra& x : extras) {
        // The work as the user named it, which may be reached through a
        // link; below it, nothing is followed.
        const QString canonical = QFileInfo(x.root).canonicalFilePath();
        const QString root = canonical.isEmpty() ? absolute(x.root) : QDir::toNativeSeparators(canonical);
        if (!reader || reader->root() != root) reader.emplace(root);
        const deliver::TreeOpen found = reader->check_file(x.rel);
        if (found.ok()) present.push_back({x.path, QString(), root, QDir::fromNativeSeparators(x.rel)});
        else if (found.status == deliver::TreeOpen::Status::Link && links) *links << x.rel;
    }

    auto make = [&present](const QString& name, std::vector<Entry> entries) {
        for (Entry x : present) {
            x.name = name + QLatin1Char('/') + x.rel;
            entries.push_back(std::move(x));
        }
        return ArchivePlan{name + QStringLiteral(".zip"), detail::dedupe(std::move(entries)), {}};
    };
    auto renamed = [](Entry e, const QString& name) {
        e.name = name;
        return e;
    };

    if (!split) {
        std::vector<Entry> entries;
        for (const Entry& e : files) entries.push_back(renamed(e, safe_base + QLatin1Char('/') + e.name));
        return {make(safe_base, std::move(entries))};
    }

    // Groups by top folder; the files directly in the folder form the group
    // "" and come first.
    std::vector<QString> tops;
    std::map<QString, std::vector<Entry>> groups;
    for (const Entry& e : files) {
        const qsizetype slash = e.name.indexOf(QLatin1Char('/'));
        const QString top = slash < 0 ? QString() : e.name.left(slash);
        auto [it, fresh] = groups.try_emplace(top);
        if (fresh) tops.push_back(top);
        it->second.push_back(renamed(e, slash < 0 ? e.name : e.name.mid(slash + 1)));
    }
    names::natural_sort(tops, [](const QString& t) { return t; });
    std::stable_partition(tops.begin(), tops.end(), [](const QString& t) { return t.isEmpty(); });

    std::vector<ArchivePlan> plans;
    QSet<QString> used;
    for (const QString& top : tops) {
        QString name = top.isEmpty() ? safe_base : names::safe_filename(safe_base + QLatin1Char('_') + top);
        // Two top folders can come out under one safe name ("a:b" and
        // "a_b" where the file system allows both); the later archive would
        // replace the earlier one on disk, so it is numbered instead.
        for (int n = 2; used.contains(name.toLower()); ++n)
            name = names::safe_filename(safe_base + QLatin1Char('_') + top) + QStringLiteral("_%1").arg(n);
        used.insert(name.toLower());
        std::vector<Entry> entries;
        for (const Entry& e : groups[top]) entries.push_back(renamed(e, name + QLatin1Char('/') + e.name));
        plans.push_back(make(name, std::move(entries)));
    }
    return plans;
}

qint64 total_size(const std::vector<Entry>& entries) {
    qint64 total = 0;
    for (const Entry& e : entries) {
        const QFileInfo info(e.path);
        if (info.exists()) total += info.size();
    }
    return total;
}

namespace {

// What the writer adds around the files, as libarchive writes a zip, taken
// generously: a local header (30 bytes), a data descriptor (at most 24), a
// central header (46), and in both headers the name and the extra fields
// (time, owner, ZIP64 sizes and offset: under 64 bytes each time).
constexpr qint64 ENTRY_HEADERS = 30 + 24 + 46 + 2 * 64;
// The end of the central directory (22 bytes), with its ZIP64 record (56)
// and locator (20).
constexpr qint64 ARCHIVE_END = 22 + 56 + 20;

// zlib's bound for deflate with the default window and memory: data that
// does not compress is sent in stored blocks, a few bytes more per block.
qint64 deflate_bound(qint64 size) { return size + (size >> 12) + (size >> 14) + (size >> 25) + 13; }

qint64 entry_bound(const Entry& e) {
    const QFileInfo info(e.path);
    const qint64 size = info.exists() ? info.size() : 0;
    const qint64 data = detail::stored(e.path) ? size : deflate_bound(size);
    return data + ENTRY_HEADERS + 2 * static_cast<qint64>(e.name.toUtf8().size());
}

// Next fit in the entries' order: a part is closed for good once something
// does not fit into it, so that the parts keep the order of the files.
class Packer {
public:
    Packer(const std::vector<Entry>& entries, qint64 limit) : entries_(entries), limit_(limit) {
        for (const Entry& e : entries) {
            parts_of_.push_back(e.name.split(QLatin1Char('/')));
            bounds_.push_back(entry_bound(e));
        }
    }

    // The entries [first, last), which share their first `depth` folders.
    void pack(std::size_t first, std::size_t last, qsizetype depth) {
        for (std::size_t i = first; i < last;) {
            const bool file = parts_of_[i].size() <= depth + 1;
            std::size_t j = i + 1;
            if (!file)
                while (j < last && parts_of_[j].size() > depth + 1 && parts_of_[j][depth] == parts_of_[i][depth]) ++j;
            qint64 bound = 0;
            for (std::size_t k = i; k < j; ++k) bound += bounds_[k];
            if (used_ + bound <= limit_) {
                add(i, j, bound);
            } else if (ARCHIVE_END + bound <= limit_) {
                close();
                add(i, j, bound);
            } else if (file) {
                close();
                parts_.push_back({{i}, true});
            } else {
                pack(i, j, depth + 1);
            }
            i = j;
        }
    }

    std::vector<ArchivePlan> parts() {
        close();
        std::vector<ArchivePlan> out;
        for (const Part& p : parts_) {
            ArchivePlan a;
            for (std::size_t k : p.entries) a.entries.push_back(entries_[k]);
            if (p.unfit)
                a.unfit = QStringLiteral("「%1」は 1 つで上限（%2）を超えるため、zip に入れられません")
                              .arg(QDir::toNativeSeparators(entries_[p.entries[0]].path), human(limit_));
            out.push_back(std::move(a));
        }
        return out;
    }

private:
    struct Part {
        std::vector<std::size_t> entries;
        bool unfit = false;
    };
    void add(std::size_t first, std::size_t last, qint64 bound) {
        for (std::size_t k = first; k < last; ++k) open_.push_back(k);
        used_ += bound;
    }
    void close() {
        if (!open_.empty()) parts_.push_back({std::move(open_), false});
        open_.clear();
        used_ = ARCHIVE_END;
    }

    const std::vector<Entry>& entries_;
    const qint64 limit_;
    std::vector<QStringList> parts_of_;
    std::vector<qint64> bounds_;
    std::vector<Part> parts_;
    std::vector<std::size_t> open_;
    qint64 used_ = ARCHIVE_END;
};

}  // namespace

qint64 archive_bound(const std::vector<Entry>& entries) {
    qint64 total = ARCHIVE_END;
    for (const Entry& e : entries) total += entry_bound(e);
    return total;
}

std::vector<ArchivePlan> split_to_fit(const ArchivePlan& plan, qint64 limit, QSet<QString>& used) {
    if (limit <= 0 || archive_bound(plan.entries) <= limit) return {plan};
    Packer packer(plan.entries, limit);
    packer.pack(0, plan.entries.size(), 0);
    std::vector<ArchivePlan> parts = packer.parts();
    if (parts.size() == 1) {
        parts[0].file_name = plan.file_name;
        return parts;
    }
    const QString stem = plan.file_name.chopped(4);  // ".zip"
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const QString numbered = stem + QStringLiteral("_%1").arg(i + 1);
        QString name = numbered;
        // A top folder of that name may have its own archive already.
        for (int n = 2; used.contains(name.toLower() + QStringLiteral(".zip")); ++n)
            name = numbered + QStringLiteral("_%1").arg(n);
        parts[i].file_name = name + QStringLiteral(".zip");
        used.insert(parts[i].file_name.toLower());
    }
    return parts;
}

qint64 write(const QString& archive_path, files::Replace replace, const std::vector<Entry>& entries,
             const CancelEvent* cancel, const Progress& progress) {
    const qint64 estimate = total_size(entries);
    const double total = estimate > 0 ? static_cast<double>(estimate) : 1.0;
    qint64 done = 0;
    auto report = [&](const QString& name) {
        if (progress) progress(std::min(1.0, static_cast<double>(done) / total), name);
    };

    // The temporary file goes when this returns or throws, unless the
    // archive took its final name.
    files::OutputFile out(archive_path, replace);
    const QString part = out.temp_path();
    Sink sink{&out, {}};

    std::unique_ptr<struct archive, ArchiveFree> a(archive_write_new());
    if (!a) fail(QStringLiteral("zip を作れません"), part, QStringLiteral("out of memory"));
    auto check = [&](int status, const QString& what, const QString& path) {
        if (status >= ARCHIVE_WARN) return;
        // The writer's own message already names the file and the reason.
        if (!sink.error.isEmpty()) throw SystemError(sink.error);
        fail(what, path, QString::fromUtf8(archive_error_string(a.get())));
    };
    const QString cannot_write = QStringLiteral("zip を書き込めません");
    check(archive_write_set_format_zip(a.get()), cannot_write, part);
    // Names go in as UTF-8; the library then marks exactly the names that
    // are not plain ASCII with the language encoding flag.
    check(archive_write_set_options(a.get(), "zip:hdrcharset=UTF-8,zip:compression-level=6"), cannot_write, part);
    check(archive_write_set_bytes_per_block(a.get(), BLOCK), cannot_write, part);
    check(archive_write_set_bytes_in_last_block(a.get(), 1), cannot_write, part);
    check(archive_write_open(a.get(), &sink, nullptr, sink_write, nullptr), cannot_write, part);

    std::unique_ptr<char[]> buffer(new char[CHUNK]);
    std::optional<deliver::TreeReader> reader;
    for (const Entry& e : entries) {
        throw_if_cancelled(cancel);
        const QString cannot_read = QStringLiteral("ファイルを読み込めません");
        QFile src;
        // Through the folders of the entry's root, each opened through the
        // one above it: a folder or file put in place of a planned one since
        // the plan (a link, a FIFO) is refused, not followed.
        if (!reader || reader->root() != e.root) reader.emplace(e.root);
        const deliver::TreeOpen opened = reader->open_file(e.rel, src);
        if (!opened.ok()) fail(cannot_read, e.path, not_opened(opened));
        // Size and time of the file as opened, so that the header promises
        // what is then read.
        const qint64 size = opened.size;
        const qint64 mtime = opened.mtime;

        std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), e.name.toUtf8().constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), size);
        archive_entry_set_mtime(entry.get(), static_cast<time_t>(clamp_mtime(mtime)), 0);
        check(detail::stored(e.path) ? archive_write_zip_set_compression_store(a.get())
                                     : archive_write_zip_set_compression_deflate(a.get()),
              cannot_write, part);
        check(archive_write_header(a.get(), entry.get()), cannot_write, part);

        qint64 left = size;
        qint64 next_report = done + PROGRESS_STEP;
        while (left > 0) {
            const qint64 n = src.read(buffer.get(), std::min(left, CHUNK));
            if (n < 0) fail(cannot_read, e.path, src.errorString());
            if (n == 0) fail(cannot_read, e.path, QStringLiteral("読んでいる間にファイルが短くなりました"));
            if (archive_write_data(a.get(), buffer.get(), static_cast<size_t>(n)) != n)
                check(ARCHIVE_FATAL, cannot_write, part);
            left -= n;
            done += n;
            // A large file need not be finished before a cancel takes hold.
            throw_if_cancelled(cancel);
            if (done >= next_report && left > 0) {
                report(e.name);
                next_report = done + PROGRESS_STEP;
            }
        }
        // A file still growing would be packed cut short.
        char probe;
        if (src.read(&probe, 1) > 0)
            fail(cannot_read, e.path, QStringLiteral("読んでいる間にファイルが書き換えられました"));
        check(archive_write_finish_entry(a.get()), cannot_write, part);
        report(e.name);
    }

    check(archive_write_close(a.get()), cannot_write, part);
    const qint64 size = out.size();
    out.commit();
    return size;
}

QString human(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 2) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

}  // namespace sonaro::zip
