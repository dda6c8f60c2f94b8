// The version rules F7 and F8: folders of one version group compared track
// by track, to catch a forgotten or stale export of one version.

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <map>

#include "checks/checks_versions.h"
#include "display/labels.h"
#include "names/names.h"

namespace sonaro::checks {
namespace {

constexpr std::size_t MISSING_LIST_LEN = 10;

void check_group(const std::vector<VersionDir>& group, const Thresholds& t, Adder& add) {
    // Track key -> file; a later file of the same key replaces the earlier.
    std::vector<std::map<QString, const AudioFile*>> maps(group.size());
    // The union in order of first appearance, so that ties in natural order
    // come out the same way on every run.
    QStringList all_keys;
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

    const bool any_common = std::any_of(all_keys.begin(), all_keys.end(), [&](const QString& key) {
        return std::all_of(maps.begin(), maps.end(), [&](const auto& m) { return m.count(key) > 0; });
    });
    // Nothing in common means the folders hold different material, not
    // versions of the same tracks.
    if (!any_common) return;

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
        if (longest->stats->duration - shortest <= t.dur_diff_sec) continue;

        QStringList items;
        for (const AudioFile* f : measured) items << f->rel % QStringLiteral("：") % fmt_time(f->stats->duration);
        add(QStringLiteral("W"), QStringLiteral("F8"), QStringLiteral("版によって長さが違います"),
            items.join(QStringLiteral("、")) % QStringLiteral("。差し替え漏れの疑いがあります。"),
            QStringLiteral("最新の版で書き出し直してください。"), longest->rel);
    }
}

}  // namespace

void version_checks(const Work& work, const Thresholds& t, Adder& add) {
    for (const auto& group : work.groups()) check_group(group, t, add);
}

}  // namespace sonaro::checks
