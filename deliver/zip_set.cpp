/*
 * Turns a work's folders and extras into archives on disk. Extras come from the work's files
 * without links, get one sales and one trial flag each, and the flagged ones go into the plans,
 * which may then be cut to fit the limit. Extras and flags are matched by position, so their order
 * must not change between offering and picking. The two checks throw on a bad choice and change
 * nothing; writing takes the finished plans and collects failures per archive, while other
 * exceptions end the run.
 */
#include "zip_set.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "base/errors.h"
#include "checks/findings.h"
#include "names/names.h"
#include "files/output_file.h"
#include "out_dir.h"
#include "platform/paths.h"
#include "sources.h"
#include "tree_reader.h"

namespace sonaro::zip {

std::vector<Extra> work_extras(const Work& work, QStringList* links) {
    std::vector<Extra> out;
    for (const OtherFile* f : work.extras()) {
        // Asked now rather than taken from the scan: the work may have changed since.
        if (platform::path_kind(f->path) == platform::PathKind::Link) {
            if (links) *links << f->rel;
            continue;
        }
        out.push_back({f->path, f->rel, work.path});
    }
    return out;
}

const QStringList TRIAL_DOC_EXTS{
    QStringLiteral("txt"), QStringLiteral("md"),  QStringLiteral("pdf"),  QStringLiteral("rtf"), QStringLiteral("htm"),
    QStringLiteral("html"), QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("odt"),
};

ExtraTicks default_ticks(const Work& work, const std::vector<Extra>& offered) {
    const QString cover = deliver::find_cover(work);
    ExtraTicks t;
    for (const Extra& e : offered) {
        const bool top = !QDir::fromNativeSeparators(e.rel).contains(QLatin1Char('/'));
        t.sales.push_back(true);
        // A cover found only as the first image of the work may be a paid
        // bonus in a sub-folder: it goes to the trial only when its name
        // says cover or it lies at the top.
        const bool free_cover = e.path == cover && (top || deliver::named_as_cover(e.rel));
        t.trial.push_back((top && TRIAL_DOC_EXTS.contains(names::ext_of(e.rel))) || free_cover);
    }
    return t;
}

ExtraTicks remembered_ticks(const Settings& settings, const Work& work, const std::vector<Extra>& offered) {
    ExtraTicks t = default_ticks(work, offered);
    const ZipExtrasChoice* c = settings.zip_extras.find(checks::work_key(work));
    if (!c) return t;
    for (std::size_t i = 0; i < offered.size(); ++i) {
        // An extra absent from the remembered offer keeps its default, which is why the offer is
        // stored beside the ticks. With a.txt and b.png offered then and only a.txt ticked, b.png
        // is now off, while a new c.pdf gets its default.
        if (!c->offered.contains(offered[i].rel)) continue;
        t.sales[i] = c->sales.contains(offered[i].rel);
        t.trial[i] = c->trial.contains(offered[i].rel);
    }
    return t;
}

bool remember_ticks(Settings& settings, const Work& work, const std::vector<Extra>& offered,
                    const ExtraTicks& ticks) {
    const QString key = checks::work_key(work);
    // A missing entry already reads as the defaults in remembered_ticks, so storing them would
    // only use up one of the bounded places.
    if (ticks == default_ticks(work, offered)) return settings.zip_extras.erase(key);
    ZipExtrasChoice c;
    for (std::size_t i = 0; i < offered.size(); ++i) {
        c.offered << offered[i].rel;
        if (ticks.sales.at(i)) c.sales << offered[i].rel;
        if (ticks.trial.at(i)) c.trial << offered[i].rel;
    }
    if (const ZipExtrasChoice* old = settings.zip_extras.find(key); old && *old == c) return false;
    // Most recent last, so that the bound drops the works not zipped for longest.
    settings.zip_extras.erase(key);
    auto& e = settings.zip_extras.entries;
    e.emplace_back(key, std::move(c));
    // The size test must come first: with fewer entries than the bound, end() minus the bound
    // would point before begin(). With a bound of 3 and 4 entries, only the first is erased.
    if (e.size() > settings::MAX_ZIP_EXTRAS_WORKS)
        e.erase(e.begin(), e.end() - static_cast<std::ptrdiff_t>(settings::MAX_ZIP_EXTRAS_WORKS));
    return true;
}

// Stops at the shorter of the two lists, so an extra without a flag is left out rather than read
// past the end.
std::vector<Extra> ticked(const std::vector<Extra>& offered, const std::vector<bool>& ticks) {
    std::vector<Extra> out;
    for (std::size_t i = 0; i < offered.size() && i < ticks.size(); ++i)
        if (ticks[i]) out.push_back(offered[i]);
    return out;
}

namespace {
// isDir() follows links, so a link to a folder counts as packed here; check_zip_links is the one
// that refuses it. A path that does not exist is simply not packed.
bool packed(const QString& folder) { return !folder.isEmpty() && QFileInfo(folder).isDir(); }
}  // namespace

std::vector<ArchivePlan> zip_plans(const Work& work, const ZipChoice& choice, QStringList* links) {
    std::vector<ArchivePlan> out;
    QStringList left_out;
    if (packed(choice.sales)) out = zip::plan(choice.sales, choice.extras, work.name, choice.split, &left_out);
    if (packed(choice.trial)) {
        auto trial =
            zip::plan(choice.trial, choice.trial_extras, work.name + QStringLiteral("_体験版"), false, &left_out);
        for (auto& p : trial) out.push_back(std::move(p));
    }
    if (choice.split_size && choice.limit > 0) {
        QSet<QString> used;
        // Names of all planned archives, sales and trial, are gathered before the first split, in
        // lower case so that names differing only in case count as one.
        for (const ArchivePlan& p : out) used.insert(p.file_name.toLower());
        std::vector<ArchivePlan> parts;
        for (const ArchivePlan& p : out)
            for (ArchivePlan& part : split_to_fit(p, choice.limit, used)) parts.push_back(std::move(part));
        out = std::move(parts);
    }
    if (links) {
        // An extra chosen for both kinds is named once.
        left_out.removeDuplicates();
        *links << left_out;
    }
    return out;
}

void check_zip_out_dir(const ZipChoice& choice, const QString& out_dir) {
    const struct {
        const QString& folder;
        const char* label;
    } folders[] = {{choice.sales, "製品版"}, {choice.trial, "体験版"}};
    for (const auto& f : folders) {
        if (packed(f.folder) && deliver::inside(out_dir, f.folder))
            throw ValidationError(QStringLiteral("zip の保存先が、zip にする%1のフォルダの中です。前に作った zip まで"
                                                 "入ってしまうため、ほかのフォルダを選んでください：%2")
                                      .arg(QString::fromUtf8(f.label), QDir::toNativeSeparators(f.folder)));
    }
}

void check_zip_links(const ZipChoice& choice) {
    const struct {
        const QString& folder;
        const char* label;
    } folders[] = {{choice.sales, "製品版"}, {choice.trial, "体験版"}};
    // Does not ask packed() first: a link that leads nowhere is no folder to isDir() and would
    // slip through.
    for (const auto& f : folders)
        if (!f.folder.isEmpty() && platform::path_kind(f.folder) == platform::PathKind::Link)
            throw ValidationError(QStringLiteral("zip にする%1のフォルダはリンクです。リンクの先は zip に入れません：%2")
                                      .arg(QString::fromUtf8(f.label), QDir::toNativeSeparators(f.folder)));
    for (const auto* extras : {&choice.extras, &choice.trial_extras}) {
        for (const Extra& x : *extras) {
            // The work itself may be reached through a link, as the user named it.
            const QString canonical = QFileInfo(x.root).canonicalFilePath();
            // canonicalFilePath() is empty when the root does not exist, hence the fallback to the
            // path as given.
            deliver::TreeReader reader(canonical.isEmpty() ? x.root : canonical);
            if (reader.check_file(x.rel).status == deliver::TreeOpen::Status::Link)
                throw ValidationError(
                    QStringLiteral("同梱物がリンクか、リンクのフォルダの中にあります。リンクの先は zip に入れません：") +
                    QDir::toNativeSeparators(x.rel));
        }
    }
}

QString link_left_out(const QString& link) { return QStringLiteral("リンクは zip に入れません：") + link; }

// Counts a megabyte as 1024 * 1024 bytes, so 100 gives 104857600; zero and negative settings both
// become 0, no limit.
qint64 zip_limit_bytes(std::int64_t limit_mb) { return limit_mb > 0 ? static_cast<qint64>(limit_mb) * 1024 * 1024 : 0; }

QStringList over_limit(const std::vector<ArchivePlan>& plans, qint64 limit) {
    QStringList out;
    for (const auto& p : plans)
        if (p.unfit.isEmpty() && over_zip_limit(archive_bound(p.entries), limit)) out << p.file_name;
    return out;
}

std::vector<FailedZip> unfit(const std::vector<ArchivePlan>& plans) {
    std::vector<FailedZip> out;
    for (const auto& p : plans)
        if (!p.unfit.isEmpty()) out.push_back({p.file_name, p.unfit});
    return out;
}

QString made_label(const MadeZip& made) {
    return made.name + QStringLiteral("（") + human(made.size) + QStringLiteral("）");
}

ZipResult write_zips(const std::vector<ArchivePlan>& plans, const QString& out_dir,
                     const files::Replaceable& replaceable, const CancelEvent* cancel, const Progress& progress,
                     const std::function<void(const MadeZip&)>& on_made) {
    throw_if_cancelled(cancel);
    files::MadeFolders folders;
    ZipResult result;
    try {
        folders.make(out_dir);
    } catch (const SystemError& e) {
        for (const ArchivePlan& p : plans) result.failed.push_back({p.file_name, e.message()});
        return result;
    }
    const double n = static_cast<double>(plans.size());
    try {
        for (std::size_t i = 0; i < plans.size(); ++i) {
            const ArchivePlan& p = plans[i];
            const QString path = QDir::toNativeSeparators(QDir(out_dir).filePath(p.file_name));
            Progress own;
            // Maps the archive's own share r onto the whole run: halfway through the second of
            // four archives gives (1 + 0.5) / 4 = 0.375. The lambda holds references to loop
            // variables, so it must not outlive this turn.
            if (progress)
                own = [&](double r, const QString& entry) {
                    progress((static_cast<double>(i) + r) / n, p.file_name + QStringLiteral("  ") + entry);
                };
            // Asked before the write, since afterwards the file is there either way and a replaced
            // archive could not be told from a new one.
            const bool existed = QFileInfo::exists(path);
            if (!p.unfit.isEmpty()) {
                result.failed.push_back({p.file_name, p.unfit});
                if (existed) ++result.tally.kept;
                continue;
            }
            try {
                result.made.push_back({p.file_name, zip::write(path, replaceable.at(path), p.entries, cancel, own)});
            } catch (const UserError& e) {
                // One archive's bad file does not cost the upload of the others.
                result.failed.push_back({p.file_name, e.message()});
                if (existed && QFileInfo::exists(path)) ++result.tally.kept;
                continue;
            }
            if (existed) ++result.tally.replaced;
            // The reference points into result.made, which a later push_back may reallocate, so a
            // listener must copy what it keeps.
            if (on_made) on_made(result.made.back());
        }
    } catch (...) {
        // Reached when something other than a UserError leaves the write, or when on_made throws;
        // the result is lost then, so on_made is the caller's only word of the archives already
        // finished.
        folders.remove_empty();
        throw;
    }
    return result;
}

}  // namespace sonaro::zip
