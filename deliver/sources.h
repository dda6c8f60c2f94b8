#pragma once
// Choices that every deliverable dialog proposes before the user changes
// them: the version folders to take the audio from, and the cover image.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "model/work.h"

namespace sonaro::deliver {

// Extensions (lower case, no dot) of the images that can serve as a cover.
extern const QStringList IMAGE_EXTS;

// One version folder per version (folders that differ only by format words
// count as one version): the best in quality, lossless first, then the
// higher sample rate, then the higher bit depth, the first in natural order
// among equals. A version whose best folder holds no probed file is left out.
// Rel paths ("" is the work folder itself) in natural order.
// When the work has a lossless version folder, a lossy-only one whose
// tracks the lossless folders already hold (same numbers or same names) and
// whose name adds no version of its own ("MP3", "mp3/SEあり") is left out
// as well: a lossy copy would otherwise come out as fake hi-res
// beside the real masters. It stays one tick away (see lossy_copies).
QStringList default_sources(const Work& work);

// The value of the one to three decimal digits (any script) that begin a
// file name, as tracks are numbered; nullopt when there are none or more
// than three.
std::optional<int> leading_number(const QString& name);

// A track's title: the file name's stem without the number that
// leading_number reads there and the separators after it ("01_はじめに",
// "01 - はじめに", "１２　はじめに" give "はじめに"). Digits run straight into
// a word stay unless they start with a zero ("01はじめに" loses its number,
// "2人の夜" keeps it); so does a stem that would be left empty.
QString title_of(const QString& stem, bool keep_number = false);

// A file name without its last extension; dots before the first other
// character start none (".wav" stays whole).
QString stem_of(const QString& name);

// A version folder left out of the default sources as a lossy copy.
struct LossyCopy {
    QString dir_rel;    // "" is the work folder itself
    QString covered_by;  // the lossless folder it copies: most tracks matched, closest lengths
};
// Those folders, in natural order.
std::vector<LossyCopy> lossy_copies(const Work& work);

// Why a folder is not chosen from the start, as the dialogs show it in grey
// and the command line prints it.
QString lossy_copy_note(const LossyCopy& copy);

// The folder a trial is cut from unless the user picks others: a folder not
// named as bonus material (おまけ, 特典, bonus, omake) before one that is,
// then a folder of a version group (one that another version pairs with)
// before one alone, then lossless before lossy, the highest sample rate,
// and the first in natural order. Empty text (the work folder itself) is a
// valid answer; nullopt when no folder holds a probed file.
std::optional<QString> default_trial_source(const Work& work);

// The words that name a cover, in the order find_cover tries them, and
// whether a rel path (folders included, any letter case) holds one.
extern const QStringList COVER_KEYWORDS;
bool named_as_cover(const QString& rel);

// The absolute path of the image that most likely is the cover: the first
// extra image whose rel path holds "cover", then "jacket", "ジャケット",
// "表紙" (folder names count); else the first extra image; else empty.
QString find_cover(const Work& work);

// The rel paths of the audio files in the folders `sources` that cannot be
// delivered because they could not be read or measured, in the work's order.
QStringList unreadable_sources(const Work& work, const QStringList& sources);

// The largest cover image that is embedded in the outputs: far above any
// shop's artwork, far below what would bloat every file of the export.
inline constexpr qint64 MAX_COVER_BYTES = 20 * 1024 * 1024;

// Refuses a cover before anything is encoded: it must be a regular file of
// at most MAX_COVER_BYTES that ffprobe reads as a JPEG or PNG image and
// whose picture ffmpeg decodes without damage. Throws ValidationError naming
// the file, FFmpegMissing.
void check_cover(const QString& path);

}  // namespace sonaro::deliver
