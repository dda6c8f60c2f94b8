#include "sources.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cmath>
#include <tuple>
#include <vector>

#include "base/errors.h"
#include "display/labels.h"
#include "media/ffmpeg.h"
#include "names/names.h"
#include "platform/paths.h"

namespace sonaro::deliver {

const QStringList IMAGE_EXTS = {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("jpeg")};
// Entries must stay lower case, since they are looked up in text that has been lowered first.
const QStringList COVER_KEYWORDS = {QStringLiteral("cover"), QStringLiteral("jacket"), QStringLiteral("ジャケット"),
                                    QStringLiteral("表紙")};

bool named_as_cover(const QString& rel) {
    const QString lower = rel.toLower();
    for (const QString& k : COVER_KEYWORDS)
        if (lower.contains(k)) return true;
    return false;
}

namespace {

// (all probed files lossless, rate, bits) of the first probed file; a folder
// without any probed file ranks below every other.
using QualityKey = std::tuple<int, int, int>;
// The -1 sorts below the 0 of a lossy folder, and best_of_versions and default_trial_source
// compare against this value to skip such folders.
const QualityKey NO_PROBE{-1, 0, 0};

// One lossy file makes the whole folder lossy, while rate and bits come from the first probed file
// alone. Three files at 96000/24 followed by one MP3 give {0, 96000, 24}, which loses to an
// all-lossless {1, 44100, 16} because tuples compare from the left.
QualityKey quality_key(const VersionDir& dir) {
    const AudioFile* first = nullptr;
    bool all_lossless = true;
    for (const AudioFile* a : dir.files) {
        if (!a->probe) continue;
        if (!first) first = a;
        if (!a->lossless()) all_lossless = false;
    }
    if (!first) return NO_PROBE;
    return {all_lossless ? 1 : 0, first->sample_rate(), first->bits()};
}

// Not the opposite of all_lossless: a folder that mixes both kinds fails both tests, and so does
// one without a probed file.
bool lossy_only(const VersionDir& dir) {
    bool any = false;
    for (const AudioFile* a : dir.files) {
        if (!a->probe) continue;
        if (a->lossless()) return false;
        any = true;
    }
    return any;
}

bool all_lossless(const VersionDir& dir) { return std::get<0>(quality_key(dir)) == 1; }

// Whether every probed track of `copy` has a counterpart in `masters`: the
// same track number or the same name.
bool covered(const VersionDir& copy, const std::vector<const VersionDir*>& masters) {
    // Numbers and names of all masters are pooled, so the tracks of one copy may be spread over
    // several lossless folders.
    QSet<int> numbers;
    QSet<QString> keys;
    for (const VersionDir* m : masters)
        for (const AudioFile* a : m->files) {
            if (!a->probe) continue;
            if (const std::optional<int> n = leading_number(a->name())) numbers.insert(*n);
            // A name of digits alone has an empty key: it matches by number.
            if (const QString k = names::track_key(a->name()); !k.isEmpty()) keys.insert(k);
        }
    bool any = false;
    for (const AudioFile* a : copy.files) {
        if (!a->probe) continue;
        any = true;
        const std::optional<int> n = leading_number(a->name());
        // Either match is enough: "03 Rain" counts as covered by a master named "03_Ame" through
        // the number 3. The first track with neither match settles the answer.
        if (!(n && numbers.contains(*n)) && !keys.contains(names::track_key(a->name()))) return false;
    }
    // Without a probed track nothing was compared, and that must not pass as covered.
    return any;
}

// How well `copy` matches `master` track by track: the tracks that have a
// counterpart there (same number or same name) and how far their lengths
// lie apart in all.
struct Match {
    int tracks = 0;
    double length_apart = 0.0;
};
Match match_of(const VersionDir& copy, const VersionDir& master) {
    Match m;
    for (const AudioFile* a : copy.files) {
        if (!a->probe) continue;
        const std::optional<int> n = leading_number(a->name());
        const QString key = names::track_key(a->name());
        for (const AudioFile* b : master.files) {
            if (!b->probe) continue;
            const std::optional<int> bn = leading_number(b->name());
            if ((n && bn && *n == *bn) || (!key.isEmpty() && key == names::track_key(b->name()))) {
                ++m.tracks;
                m.length_apart += std::abs(a->duration() - b->duration());
                break;
            }
        }
    }
    return m;
}

// The words that mark a folder as extra material rather than the work
// itself (normalised: NFKC, lower case).
const QStringList BONUS_WORDS = {QStringLiteral("おまけ"), QStringLiteral("特典"), QStringLiteral("bonus"),
                                 QStringLiteral("omake")};

bool named_as_bonus(const QString& rel) {
    const QString n = names::norm(rel).toLower();
    for (const QString& w : BONUS_WORDS)
        if (n.contains(w)) return true;
    return false;
}

// The best folder of each version, in natural order.
QStringList best_of_versions(const Work& work) {
    struct Best {
        QString dir_rel;
        QualityKey key;
    };
    std::vector<Best> best;  // one per version, in order of first folder
    // Maps a version label to a position in `best`, not to a pointer, because the vector may move
    // its elements as it grows.
    QHash<QString, size_t> index;
    for (const VersionDir& d : work.dirs()) {
        const QualityKey key = quality_key(d);
        const QString label = names::version_label(d.dir_rel);
        const auto it = index.constFind(label);
        if (it == index.constEnd()) {
            index.insert(label, best.size());
            best.push_back({d.dir_rel, key});
        } else if (key > best[*it].key) {  // strictly: the first of equals stays
            best[*it] = {d.dir_rel, key};
        }
    }
    QStringList out;
    for (const Best& b : best)
        if (b.key != NO_PROBE) out << b.dir_rel;
    // `best` is ordered by each version's first folder, but the winner may be a later one. With
    // folders A and C of one version and B of another, a win for C leaves C before B until this
    // sort.
    names::natural_sort(out, [](const QString& s) { return s; });
    return out;
}

}  // namespace

// Goes by code points, so digits outside the basic plane count too. "007" gives 7 and "12a" gives
// 12, while "2024" is refused at its fourth digit.
std::optional<int> leading_number(const QString& name) {
    int value = 0;
    int digits = 0;
    for (const char32_t c : name.toUcs4()) {
        if (!QChar::isDigit(c)) break;
        if (++digits > 3) return std::nullopt;
        value = value * 10 + QChar::digitValue(c);
    }
    if (digits == 0) return std::nullopt;
    return value;
}

QString title_of(const QString& stem, bool keep_number) {
    if (keep_number || !leading_number(stem)) return stem;
    static const QString seps = QStringLiteral("_-.・:：＿－．");
    qsizetype digits = 0;
    while (digits < stem.size() && stem[digits].isDigit()) ++digits;
    qsizetype end = digits;
    while (end < stem.size() && (stem[end].isSpace() || seps.contains(stem[end]))) ++end;
    const bool padded = digits > 1 && stem[0].digitValue() == 0;
    if (end == stem.size() || (end == digits && !padded)) return stem;
    return stem.mid(end);
}

QString stem_of(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return name;
    for (qsizetype i = 0; i < dot; ++i)
        if (name[i] != QLatin1Char('.')) return name.left(dot);
    return name;
}

std::vector<LossyCopy> lossy_copies(const Work& work) {
    const std::vector<VersionDir> dirs = work.dirs();
    const QStringList best = best_of_versions(work);
    std::vector<const VersionDir*> masters;
    for (const VersionDir& d : dirs)
        if (best.contains(d.dir_rel) && all_lossless(d)) masters.push_back(&d);
    std::vector<LossyCopy> out;
    if (masters.empty()) return out;
    // A folder named as a version of its own ("SEなし" beside "SEあり") is
    // that version, whatever its numbers; a copy is named by format words
    // only, or by words that the masters' names hold too.
    const auto words = [](const QString& rel) {
        return names::norm(names::version_label(rel)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    };
    QSet<QString> master_words;
    for (const VersionDir* m : masters)
        for (const QString& w : words(m->dir_rel)) master_words.insert(w);
    const auto named_as_copy = [&](const VersionDir& d) {
        for (const QString& w : words(d.dir_rel))
            if (!master_words.contains(w)) return false;
        return true;
    };
    for (const VersionDir& d : dirs) {
        if (!best.contains(d.dir_rel) || !lossy_only(d) || !named_as_copy(d) || !covered(d, masters)) continue;
        // Named after the master it copies: the one that holds most of its
        // tracks, at the closest lengths; the first of equals.
        const VersionDir* source = masters.front();
        Match best_match = match_of(d, *source);
        for (const VersionDir* m : masters) {
            const Match here = match_of(d, *m);
            if (here.tracks > best_match.tracks ||
                (here.tracks == best_match.tracks && here.length_apart < best_match.length_apart - 1e-6)) {
                source = m;
                best_match = here;
            }
        }
        out.push_back({d.dir_rel, source->dir_rel});
    }
    return out;
}

// Removing the copies cannot empty a list that had entries: a copy is reported only when a master
// exists, and a master is a winner itself and lossless, so it stays.
QStringList default_sources(const Work& work) {
    QStringList out = best_of_versions(work);
    for (const LossyCopy& c : lossy_copies(work)) out.removeAll(c.dir_rel);
    return out;
}

QString lossy_copy_note(const LossyCopy& copy) {
    return QStringLiteral("「%1」は「%2」などと同じトラックの非可逆圧縮のコピーなので、初めは選んでいません。")
        .arg(display::folder_text(copy.dir_rel), display::folder_text(copy.covered_by));
}

std::optional<QString> default_trial_source(const Work& work) {
    // A trial shows the work itself: a folder of the main versions (one
    // that another version pairs with) before any other, and never a folder
    // named as bonus material while there is anything else. Quality only
    // decides among those.
    QSet<QString> paired;
    for (const auto& group : work.groups())
        for (const VersionDir& d : group) paired.insert(d.dir_rel);
    const auto rank = [&](const VersionDir& d) { return std::make_tuple(named_as_bonus(d.dir_rel) ? 0 : 1,
                                                                         paired.contains(d.dir_rel) ? 1 : 0); };
    std::optional<QString> best;
    std::tuple<int, int, int, int> best_key{-1, -1, -1, 0};
    // The work's folders come in natural order.
    for (const VersionDir& d : work.dirs()) {
        const QualityKey q = quality_key(d);
        if (q == NO_PROBE) continue;
        const auto [not_bonus, is_paired] = rank(d);
        const std::tuple<int, int, int, int> key{not_bonus, is_paired, std::get<0>(q), std::get<1>(q)};
        if (!best || key > best_key) {  // strictly: the first of equals stays
            best = d.dir_rel;
            best_key = key;
        }
    }
    return best;
}

QString find_cover(const Work& work) {
    std::vector<const OtherFile*> images;
    for (const OtherFile* o : work.extras())
        if (IMAGE_EXTS.contains(names::ext_of(o->rel))) images.push_back(o);
    // The keyword is the outer loop, so its rank beats the order of the images: a later "cover"
    // wins over an earlier "jacket".
    for (const QString& k : COVER_KEYWORDS)
        for (const OtherFile* o : images)
            if (o->rel.toLower().contains(k)) return o->path;
    return images.empty() ? QString() : images.front()->path;
}

QStringList unreadable_sources(const Work& work, const QStringList& sources) {
    QStringList out;
    // A file that was probed but has no stats is listed too, as both are needed.
    for (const AudioFile& a : work.audio)
        if (sources.contains(a.dir_rel) && (!a.probe || !a.stats)) out << a.rel;
    return out;
}

namespace {

// Far more than reading and decoding the largest cover takes.
constexpr double COVER_TOOL_SEC = 30.0;

// The prober names an image's codec from the file's name or first bytes
// without decoding it, so a text named .jpg passes it; the outputs copy the
// picture as it is, so one that does not decode fails every encode or ends
// up in the buyer's files. "explode" stops the decoder at damage it would
// otherwise paper over: a JPEG cut short decodes with its missing part
// filled in, and the tool exits 0. framecrc prints a line per decoded frame
// after its "#" header.
bool decodes_one_picture(const QString& file) {
    const ffmpeg::RunResult r = ffmpeg::run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"), QStringLiteral("error"),
         QStringLiteral("-err_detect"), QStringLiteral("explode"), QStringLiteral("-i"), file, QStringLiteral("-map"),
         QStringLiteral("0:v:0"), QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
         QStringLiteral("framecrc"), QStringLiteral("-")},
        COVER_TOOL_SEC);
    if (r.exit_code != 0) return false;
    for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1Char('#'))) return true;
    return false;
}

}  // namespace

void check_cover(const QString& path) {
    const QString shown = QDir::toNativeSeparators(path);
    const auto refuse = [&](const QString& why) {
        throw ValidationError(QStringLiteral("ジャケット画像を使えません（") + why + QStringLiteral("）：") + shown);
    };
    if (platform::path_kind(path) != platform::PathKind::File && !QFileInfo(path).isFile())
        refuse(QStringLiteral("ファイルがありません"));
    if (QFileInfo(path).size() > MAX_COVER_BYTES)
        refuse(QStringLiteral("%1 MB を超えています").arg(MAX_COVER_BYTES / (1024 * 1024)));
    const QString file = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const QString unreadable = QStringLiteral("JPEG か PNG の画像として読めません");
    // The codecs that every output container takes as an attached picture.
    const ffmpeg::RunResult r = ffmpeg::run(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
         QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
         QStringLiteral("default=noprint_wrappers=1:nokey=1"), file},
        COVER_TOOL_SEC);
    const QString codec = r.out.trimmed();
    if (r.exit_code != 0 || (codec != QLatin1String("mjpeg") && codec != QLatin1String("png"))) refuse(unreadable);
    if (!decodes_one_picture(file)) refuse(unreadable);
}

}  // namespace sonaro::deliver
