#pragma once
// Zip archives for upload: which files go into which archive (collect, plan)
// without writing anything, the size estimate the dialog compares with the
// shop's limit, and the writer that runs on the task thread.

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "base/cancel.h"
#include "files/output_file.h"

namespace sonaro::zip {

// Extensions (lower case) whose files are stored; every other file is
// deflated. Compressed media gain nothing from deflate but time.
extern const QStringList STORE_EXTS;

// A file on disk and its name inside the archive ("/" separators). It is
// read as `rel` below `root`, each folder on the way opened through the one
// above it and never through a link (deliver/tree_reader.h); `path` is
// root and rel joined, for messages and the size estimate.
struct Entry {
    QString path;
    QString name;
    QString root;
    QString rel;
};

struct ArchivePlan {
    QString file_name;  // "{name}.zip", no folder
    std::vector<Entry> entries;
    // Why the archive is not written, when its one file alone exceeds the
    // size limit (split_to_fit): it is listed among the archives that failed.
    QString unfit;
};

// A file of the work folder packed beside the deliverables: `rel` below
// the work folder `root`.
struct Extra {
    QString path;
    QString rel;
    QString root;
};

// Every non-junk regular file below `folder`, named by its path relative to
// it. Depth first: a folder's own files in natural order, then its
// subfolders in natural order. Junk folders are pruned, folders that cannot
// be listed are skipped silently, and so are the temporary files of outputs
// in progress. Links are never packed, wherever they lead: an upload must
// not carry a file from elsewhere. Each link left out is added to `links`
// (its path), when given; so is `folder` itself when it is a link, which is
// not followed either.
std::vector<Entry> collect(const QString& folder, QStringList* links = nullptr);

// The archives for `folder` plus `extras`: one "{base}.zip", or with `split`
// one per top folder ("{base}_{top}.zip") after one for the files directly
// in the folder. Every archive holds all extras under its own top folder.
// Extras are taken only while they are regular files below folders of their
// own; links among the folder's files (their paths) and among the extras or
// their folders (the extras' rel paths) are left out and added to `links`,
// when given.
std::vector<ArchivePlan> plan(const QString& folder, const std::vector<Extra>& extras, const QString& base,
                              bool split = false, QStringList* links = nullptr);

// Sum of the current sizes of the entries' files (missing files count 0):
// the uncompressed size, which serves as the estimate of the archive's size.
qint64 total_size(const std::vector<Entry>& entries);

// The most bytes an archive of these entries can take: the files' current
// sizes (a deflated file can grow by a little), each entry's headers with
// its name twice, and the records at the archive's end. What is held
// against the upload limit, so that an archive planned within it is
// written within it.
qint64 archive_bound(const std::vector<Entry>& entries);

// The plan cut into parts whose archive_bound stays within `limit`, in the
// order of its entries, so that the parts unpacked together give what the
// one archive would have held. Files are never cut; a folder goes whole
// into one part when it fits into one (into the current part when there is
// room, else into the next), otherwise its files and subfolders spread over
// parts by the same rule. A file that alone exceeds the limit gets a part
// of its own, marked unfit. The parts are named "{stem}_1.zip",
// "{stem}_2.zip", … ("{stem}_{n}_2.zip" when `used`, the lower-cased names
// taken, holds the name already; the names given are added to it). A plan
// within the limit, and one of a single unfit file, keep their names.
std::vector<ArchivePlan> split_to_fit(const ArchivePlan& plan, qint64 limit, QSet<QString>& used);

// Progress of one archive: the ratio of bytes packed so far and the archive
// name of the entry being packed.
using Progress = std::function<void(double ratio, const QString& entry)>;

// Writes the archive to a new temporary file beside `archive_path` (see
// files/output_file.h) and moves it over `archive_path` once complete and
// on the disk; returns the archive's size in bytes. On any failure or
// cancellation the temporary file is removed and an existing file at
// `archive_path` is left as it was. A file to pack that is a link by now, or
// lies in a folder that is (or that is no folder any more), is not read: the
// archive fails naming it. With Replace::Never a file found at
// `archive_path` is kept and the archive fails. Throws Cancelled,
// ValidationError (the archive's path is a link, device or folder) or
// SystemError.
qint64 write(const QString& archive_path, files::Replace replace, const std::vector<Entry>& entries,
             const CancelEvent* cancel = nullptr, const Progress& progress = {});

// "1023 B", "1.0 KB", "1.5 MB", ... up to GB.
QString human(qint64 bytes);

namespace detail {
// Drops every entry whose archive name equals, ignoring letter case, that
// of an earlier entry: the first one wins.
std::vector<Entry> dedupe(std::vector<Entry> entries);
// Whether the file at `path` is stored rather than deflated.
bool stored(const QString& path);
}  // namespace detail

}  // namespace sonaro::zip
