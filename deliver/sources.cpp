#include "sources.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <tuple>
#include <vector>

#include "base/errors.h"
#include "media/ffmpeg.h"
#include "names/names.h"
#include "platform/platform.h"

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

QStringList unreadable_sources(const Work& work, const QStringList& sources) {
    QStringList out;
    for (const AudioFile& a : work.audio)
        if (sources.contains(a.dir_rel) && (!a.probe || !a.stats)) out << a.rel;
    return out;
}

void check_cover(const QString& path) {
    const QString shown = QDir::toNativeSeparators(path);
    const auto refuse = [&](const QString& why) {
        throw ValidationError(QStringLiteral("ジャケット画像を使えません（") + why + QStringLiteral("）：") + shown);
    };
    if (platform::path_kind(path) != platform::PathKind::File && !QFileInfo(path).isFile())
        refuse(QStringLiteral("ファイルがありません"));
    if (QFileInfo(path).size() > MAX_COVER_BYTES)
        refuse(QStringLiteral("%1 MB を超えています").arg(MAX_COVER_BYTES / (1024 * 1024)));
    // The codecs that every output container takes as an attached picture.
    const ffmpeg::RunResult r = ffmpeg::run(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
         QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
         QStringLiteral("default=noprint_wrappers=1:nokey=1"), QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())},
        30.0);
    const QString codec = r.out.trimmed();
    if (r.exit_code != 0 || (codec != QLatin1String("mjpeg") && codec != QLatin1String("png")))
        refuse(QStringLiteral("JPEG か PNG の画像として読めません"));
}

}  // namespace sonaro::deliver
