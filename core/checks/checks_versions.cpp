// The version rules F7, F8 and A15: folders of one version group compared
// track by track, to catch a forgotten or stale export of one version.

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <map>

#include "checks/checks_versions.h"
#include "checks/version_sync.h"
#include "display/labels.h"
#include "names/names.h"

namespace sonaro::checks {
namespace {

// Cap on the file names spelled out in one F7 finding. The title still gives the full count: with
// 12 missing tracks it says 12, while the detail names ten and ends in "…".
constexpr std::size_t MISSING_LIST_LEN = 10;

using KeyMap = std::map<QString, const AudioFile*>;

QString quoted(const VersionDir& d) { return QStringLiteral("「") % display::folder_name(d.dir_rel) % QStringLiteral("」"); }

// A15: each folder's tracks against the first folder of the group that has
// a comparable version of the same track.
void sync_checks(const std::vector<VersionDir>& group, const std::vector<KeyMap>& maps, const QStringList& keys,
                 const Thresholds& t, Adder& add) {
    // Cache of the tracks built so far, one per file, since the same file is looked up for several
    // folder pairs. track_of hands out pointers into it; they stay valid while entries are added
    // because std::map does not move its nodes. A container that relocates its elements would
    // leave refs and pairs dangling.
    std::map<const AudioFile*, SyncTrack> made;
    // Null stands for three cases alike: the folder lacks the key, the file has no stats, or the
    // track built from its block levels is not usable.
    auto track_of = [&](const KeyMap& m, const QString& key) -> const SyncTrack* {
        const auto it = m.find(key);
        if (it == m.end() || !it->second->stats) return nullptr;
        const SyncTrack& made_one = made.try_emplace(it->second, it->second->stats->block_db).first->second;
        return made_one.usable() ? &made_one : nullptr;
    };
    // Index of the first folder in group order with a usable track for the key. When there is none
    // the result is maps.size(), which equals no folder index.
    auto reference_of = [&](const QString& key) -> std::size_t {
        for (std::size_t i = 0; i < maps.size(); ++i)
            if (track_of(maps[i], key)) return i;
        return maps.size();
    };
    const double sync_sec = static_cast<double>(t.sync_ms) / 1000.0;

    // Folder 0 can only serve as a reference, so the loop starts at 1. With r kept below d, a
    // folder is never compared with itself.
    for (std::size_t d = 1; d < group.size(); ++d) {
        for (std::size_t r = 0; r < d; ++r) {
            std::vector<QString> ref_keys;
            std::vector<const SyncTrack*> refs;
            std::map<QString, std::size_t> ref_index;
            // Takes in the reference folder's whole track list, not just the tracks to be paired,
            // so that a swapped track can be matched to another one there. A file without a usable
            // track still fills its slot with null, which keeps refs, ref_keys and ref_index
            // aligned.
            for (const QString& key : keys) {
                if (!maps[r].count(key)) continue;
                ref_index[key] = refs.size();
                ref_keys.push_back(key);
                refs.push_back(track_of(maps[r], key));
            }
            std::vector<SyncPair> pairs;
            std::vector<QString> pair_keys;
            for (const QString& key : keys) {
                const SyncTrack* mine = track_of(maps[d], key);
                // Limits a track to one comparison, against its own reference folder. If a key is
                // usable in folders 1 and 2 but not in 0, folder 1 becomes the reference: nothing
                // is compared at d = 1, and folder 2 is compared at r = 1.
                if (!mine || reference_of(key) != r) continue;
                // The lookup cannot fail: reference_of returned r, so folder r has the key and the
                // loop above has indexed it.
                pairs.push_back({ref_index.at(key), mine});
                // Must grow in step with pairs, because o.pair and o.mutual below are used as
                // indices into this list.
                pair_keys.push_back(key);
            }
            if (pairs.empty()) continue;

            const QString here = quoted(group[d]), there = quoted(group[r]);
            auto in_here = [&](const AudioFile* f) -> QString { return here % QStringLiteral("の ") % f->name(); };
            for (const SyncOutcome& o : compare_versions(refs, pairs, sync_sec)) {
                const AudioFile* mine = maps[d].at(pair_keys[o.pair]);
                const AudioFile* theirs = maps[r].at(pair_keys[o.pair]);
                if (o.kind == SyncKind::Offset) {
                    // The sign picks which side is named as late, and the text uses the absolute
                    // value. At -0.5 the reference folder's file is the later one, the text says
                    // "0.50", and the finding is attached to that file rather than to the one in
                    // folder d.
                    const bool mine_later = o.offset_sec > 0.0;
                    const AudioFile* later = mine_later ? mine : theirs;
                    const QString sec = fmt_fixed(std::abs(o.offset_sec), 2);
                    add(QStringLiteral("W"), QStringLiteral("A15"), QStringLiteral("版違いで ") % sec % QStringLiteral(" 秒ずれています"),
                        (mine_later ? here : there) % QStringLiteral("の ") % later->name() % QStringLiteral(" は、") %
                            (mine_later ? there : here) % QStringLiteral("より ") % sec %
                            QStringLiteral(" 秒遅れて始まります。書き出しの開始位置か、片方の版だけ編集が違う疑いがあります。"),
                        QStringLiteral("書き出し範囲をほかの版とそろえて書き出し直してください。"), later->rel);
                } else if (o.kind == SyncKind::Swapped) {
                    // o.matches is a position in refs, hence the lookup through ref_keys. When
                    // o.mutual is set, it points to a second pair of this folder that matches the
                    // counterpart of this one, and the text then describes an exchange of both
                    // tracks.
                    const QString other = maps[r].at(ref_keys[o.matches])->name();
                    QString detail;
                    if (o.mutual)
                        detail = in_here(mine) % QStringLiteral(" と ") % maps[d].at(pair_keys[*o.mutual])->name() %
                                 QStringLiteral(" は、") % there % QStringLiteral("の ") % other % QStringLiteral(" と ") %
                                 theirs->name() % QStringLiteral(" にそれぞれ一致します。番号が入れ替わっているようです。");
                    else
                        detail = in_here(mine) % QStringLiteral(" は、") % there % QStringLiteral("の ") % theirs->name() %
                                 QStringLiteral(" ではなく ") % other % QStringLiteral(" と一致します。");
                    add(QStringLiteral("W"), QStringLiteral("A15"), QStringLiteral("版違いでトラックが入れ替わっている可能性"), detail,
                        QStringLiteral("番号と中身の組み合わせを確かめて、正しく書き出し直してください。"), mine->rel);
                } else {
                    add(QStringLiteral("I"), QStringLiteral("A15"), QStringLiteral("版違いで中身が違う可能性"),
                        in_here(mine) % QStringLiteral(" は、") % there % QStringLiteral("の ") % theirs->name() %
                            QStringLiteral(" と音量の移り変わりがほとんど一致しません。別のテイクや古い書き出しが入っている疑いがあります。"),
                        QStringLiteral("意図したものでなければ、同じテイクから書き出し直してください。"), mine->rel);
                }
            }
        }
    }
}

// Per folder of a group, track key -> file; a later file of the same key
// replaces the earlier. all_keys gets the union in order of first
// appearance, so that ties in natural order come out the same way on every
// run.
std::vector<KeyMap> key_maps(const std::vector<VersionDir>& group, QStringList& all_keys) {
    // One map per folder in group order, so maps[i] belongs to group[i]; the callers use the same
    // index for both.
    std::vector<KeyMap> maps(group.size());
    QSet<QString> seen;
    for (std::size_t i = 0; i < group.size(); ++i) {
        for (const AudioFile* f : group[i].files) {
            const QString key = names::track_key(f->name());
            if (!seen.contains(key)) {
                seen.insert(key);
                all_keys << key;
            }
            maps[i][key] = f;
        }
    }
    return maps;
}

// Nothing in common means the folders hold different material, not versions
// of the same tracks.
bool holds_versions(const std::vector<KeyMap>& maps, const QStringList& all_keys) {
    // A single key present in all folders is enough. With three folders, track 01 in all of them
    // passes, but 01 in the first two and 02 in the last two does not.
    return std::any_of(all_keys.begin(), all_keys.end(), [&](const QString& key) {
        return std::all_of(maps.begin(), maps.end(), [&](const auto& m) { return m.count(key) > 0; });
    });
}

// Runs F7, F8 and A15 on one group, in that order, once the folders have proved to share a track.
void check_group(const std::vector<VersionDir>& group, const Thresholds& t, Adder& add) {
    QStringList all_keys;
    const std::vector<KeyMap> maps = key_maps(group, all_keys);
    if (!holds_versions(maps, all_keys)) return;

    // Supplies a file name for a key that some folder lacks. The keys passed in come from
    // all_keys, so at least one map has them and the result can be used without a null check.
    auto first_with = [&](const QString& key) -> const AudioFile* {
        for (const auto& m : maps)
            if (auto it = m.find(key); it != m.end()) return it->second;
        return nullptr;
    };

    for (std::size_t d = 0; d < group.size(); ++d) {
        QStringList missing;
        for (const QString& key : all_keys)
            if (!maps[d].count(key)) missing << first_with(key)->name();
        if (missing.isEmpty()) continue;
        // Sorted before the list is cut, so the names shown are the first ones in natural order.
        names::natural_sort(missing, [](const QString& s) -> const QString& { return s; });

        QStringList others;
        for (std::size_t o = 0; o < group.size(); ++o)
            if (o != d) others << display::folder_name(group[o].dir_rel);
        const QStringList shown = missing.mid(0, static_cast<qsizetype>(MISSING_LIST_LEN));
        add(QStringLiteral("E"), QStringLiteral("F7"),
            QStringLiteral("「") % display::folder_name(group[d].dir_rel) % QStringLiteral("」に無いトラックが ") %
                QString::number(missing.size()) % QStringLiteral(" 個"),
            QStringLiteral("ほかの版（") % others.join(QStringLiteral("、")) % QStringLiteral("）にはあります：") %
                shown.join(QStringLiteral("、")) %
                (static_cast<std::size_t>(missing.size()) > MISSING_LIST_LEN ? QStringLiteral("…") : QString()),
            QStringLiteral("入れ忘れがないか確認してください。"), group[d].dir_rel);
    }

    QStringList keys = all_keys;
    names::natural_sort(keys, [](const QString& s) -> const QString& { return s; });
    for (const QString& key : keys) {
        // Files without stats have no duration, and a key with fewer than two measured files
        // leaves nothing to compare.
        std::vector<const AudioFile*> measured;
        for (const auto& m : maps)
            if (auto it = m.find(key); it != m.end() && it->second->stats) measured.push_back(it->second);
        if (measured.size() < 2) continue;

        const AudioFile* longest = measured.front();
        double shortest = measured.front()->stats->duration;
        for (const AudioFile* f : measured) {
            if (f->stats->duration > longest->stats->duration) longest = f;
            shortest = std::min(shortest, f->stats->duration);
        }
        // A spread equal to the limit still passes. With durations 180, 181 and 183 and a limit of
        // 2, the spread is 3 and one finding is added, attached to the 183-second file.
        if (longest->stats->duration - shortest <= t.dur_diff_sec) continue;

        QStringList items;
        for (const AudioFile* f : measured) items << f->rel % QStringLiteral("：") % fmt_time(f->stats->duration);
        add(QStringLiteral("W"), QStringLiteral("F8"), QStringLiteral("版によって長さが違います"),
            items.join(QStringLiteral("、")) % QStringLiteral("。差し替え漏れの疑いがあります。"),
            QStringLiteral("最新の版で書き出し直してください。"), longest->rel);
    }

    // Gets the sorted keys rather than all_keys, so tracks are handed to the comparison in natural
    // order.
    sync_checks(group, maps, keys, t, add);
}

}  // namespace

void version_checks(const Work& work, const Thresholds& t, Adder& add) {
    for (const auto& group : work.groups()) check_group(group, t, add);
}

// Uses the same pairing and the same shared-track test as check_group. A file without a partner
// has no entry at all, so look files up with find and treat a miss as "no versions".
std::map<const AudioFile*, std::vector<const AudioFile*>> version_partners(const Work& work) {
    std::map<const AudioFile*, std::vector<const AudioFile*>> out;
    for (const auto& group : work.groups()) {
        QStringList all_keys;
        const std::vector<KeyMap> maps = key_maps(group, all_keys);
        if (!holds_versions(maps, all_keys)) continue;
        for (const QString& key : all_keys) {
            std::vector<const AudioFile*> files;
            for (const KeyMap& m : maps)
                if (const auto it = m.find(key); it != m.end()) files.push_back(it->second);
            // Links run both ways: for one key in folders A, B and C, A's file gets B's and C's,
            // and B's gets A's and C's. An entry is created only when there is a partner to store.
            for (const AudioFile* f : files)
                for (const AudioFile* other : files)
                    if (other != f) out[f].push_back(other);
        }
    }
    return out;
}

}  // namespace sonaro::checks
