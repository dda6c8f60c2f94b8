#include "sources.h"

#include <QHash>
#include <tuple>
#include <vector>

#include "names/names.h"

namespace sonaro::deliver {

const QStringList IMAGE_EXTS = {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("jpeg")};

namespace {

// (all probed files lossless, rate, bits) of the first probed file; a folder
// without any probed file ranks below every other.
using QualityKey = std::tuple<int, int, int>;
const QualityKey NO_PROBE{-1, 0, 0};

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

}  // namespace

QStringList default_sources(const Work& work) {
    struct Best {
        QString dir_rel;
        QualityKey key;
    };
    std::vector<Best> best;  // one per version, in order of first folder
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
    names::natural_sort(out, [](const QString& s) { return s; });
    return out;
}

QString find_cover(const Work& work) {
    std::vector<const OtherFile*> images;
    for (const OtherFile* o : work.extras())
        if (IMAGE_EXTS.contains(names::ext_of(o->rel))) images.push_back(o);
    static const QStringList keywords = {QStringLiteral("cover"), QStringLiteral("jacket"),
                                         QStringLiteral("ジャケット"), QStringLiteral("表紙")};
    for (const QString& k : keywords)
        for (const OtherFile* o : images)
            if (o->rel.toLower().contains(k)) return o->path;
    return images.empty() ? QString() : images.front()->path;
}

}  // namespace sonaro::deliver
