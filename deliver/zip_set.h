#pragma once
// The archives of one work as the window and the command line both make
// them: the sales folder (optionally split), then the trial folder, each
// with the extras chosen for it; which extras each starts with, as
// remembered per work; and which archives exceed the upload limit.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "model/work.h"
#include "files/output_file.h"
#include "zip.h"
#include "settings/settings.h"

namespace sonaro::zip {

struct ZipChoice {
    QString sales;  // folder; packed when it names an existing folder
    bool split = false;
    QString trial;  // folder; empty or missing means no trial archive
    std::vector<Extra> extras;        // for the sales archives
    std::vector<Extra> trial_extras;  // for the trial archive
    qint64 limit = 0;  // the upload limit in bytes; 0 for none
    // Archives over the limit are cut into parts within it (split_to_fit)
    // rather than only flagged.
    bool split_size = false;
};

// The extras a work offers: its files that are neither audio nor junk, in
// the work's order. A link is never offered, wherever it leads: an upload
// must not carry a file from outside the work. Their rel paths go to
// `links`, when given.
std::vector<Extra> work_extras(const Work& work, QStringList* links = nullptr);

// Extensions (lower case, no dot) of the texts and documents that a trial
// archive carries by default when they lie at the work's top level.
extern const QStringList TRIAL_DOC_EXTS;

// Which of the offered extras (one flag each, in their order) go into the
// sales archives and which into the trial archive.
struct ExtraTicks {
    std::vector<bool> sales;
    std::vector<bool> trial;

    friend bool operator==(const ExtraTicks&, const ExtraTicks&) = default;
};

// The ticks that both front ends start from: the sales archives get every
// extra; the trial archive the texts and documents at the work's top level
// and the cover, wherever it lies, since the rest is what buyers pay for.
ExtraTicks default_ticks(const Work& work, const std::vector<Extra>& offered);

// The work's choice as remembered in the settings; an extra it does not
// know (not offered then) gets its default tick. The defaults when none is
// remembered.
ExtraTicks remembered_ticks(const Settings& settings, const Work& work, const std::vector<Extra>& offered);

// Remembers the choice for the work, as the most recent one; a choice equal
// to the defaults removes the work's entry. Only the latest
// settings::MAX_ZIP_EXTRAS_WORKS works are kept. Returns whether the
// settings changed.
bool remember_ticks(Settings& settings, const Work& work, const std::vector<Extra>& offered,
                    const ExtraTicks& ticks);

// The offered extras whose flag is set.
std::vector<Extra> ticked(const std::vector<Extra>& offered, const std::vector<bool>& ticks);

// The sales archives (base name: the work name) with the extras for them,
// then the trial archive ("{name}_体験版", never split by folder) with its
// own; with split_size, each archive over the limit cut into parts. The
// links left out go to `links`, when given, each once: those in the packed
// folders by their path, chosen extras by their rel path.
std::vector<ArchivePlan> zip_plans(const Work& work, const ZipChoice& choice, QStringList* links = nullptr);

// Refuses an output folder that is a folder to be packed or lies inside one,
// where every run would pack the archives of the run before. Throws
// ValidationError.
void check_zip_out_dir(const ZipChoice& choice, const QString& out_dir);

// Refuses a folder to be packed that is a link (wherever it leads, or to
// nowhere), and a chosen extra that is a link or lies below one inside the
// work: nothing from outside may be packed through them. Throws
// ValidationError naming the path.
void check_zip_links(const ZipChoice& choice);

// "リンクは zip に入れません：{link}", as both front ends name a link left out.
QString link_left_out(const QString& link);

// The limit of the settings in bytes; 0 for none.
qint64 zip_limit_bytes(std::int64_t limit_mb);

// Whether an archive of this estimated size is over the limit.
inline bool over_zip_limit(qint64 size, qint64 limit) { return limit > 0 && size > limit; }

// The file names of the planned archives whose estimate (archive_bound)
// exceeds the limit, those marked unfit left out.
QStringList over_limit(const std::vector<ArchivePlan>& plans, qint64 limit);

// An archive written, as both front ends list it.
struct MadeZip {
    QString name;  // file name, no folder
    qint64 size = 0;
};
// "{zip}（{size}）".
QString made_label(const MadeZip& made);

// An archive that could not be written, and why.
struct FailedZip {
    QString name;  // file name, no folder
    QString message;
};

struct ZipResult {
    std::vector<MadeZip> made;
    std::vector<FailedZip> failed;
    files::WriteTally tally;  // earlier archives replaced, or kept after a failure
};

// The archives marked unfit, each with why.
std::vector<FailedZip> unfit(const std::vector<ArchivePlan>& plans);

// Creates the output folder with its parents, then writes the archives in
// order; one marked unfit is not written but listed as failed. Progress runs over all of them, with the text "{zip}  {entry}";
// `on_made` hears of each archive as soon as it is complete. An archive that
// fails (a file gone or unreadable, a full disk, a file at its name that is
// not in `replaceable`) leaves an earlier archive of its name as it was and
// is listed with its error; the others are still written. A folder that
// cannot be made fails every archive. Throws Cancelled (archives finished
// before stay, the output folder removed when this run made it and left it
// empty).
ZipResult write_zips(const std::vector<ArchivePlan>& plans, const QString& out_dir,
                     const files::Replaceable& replaceable, const CancelEvent* cancel, const Progress& progress = {},
                     const std::function<void(const MadeZip&)>& on_made = {});

}  // namespace sonaro::zip
