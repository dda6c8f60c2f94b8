#include "core/scan.h"

#include "core/names.h"

// Provisional bodies so that dependants link; replaced by the real walk.

namespace sonaro::scan {

const QStringList AUDIO_EXTS = {QStringLiteral("aac"), QStringLiteral("m4a"), QStringLiteral("mp3"),
                                QStringLiteral("ogg"), QStringLiteral("wav"), QStringLiteral("flac"),
                                QStringLiteral("opus")};
const QStringList LOSSLESS_CODECS = {QStringLiteral("ape"), QStringLiteral("tta"), QStringLiteral("alac"),
                                     QStringLiteral("flac"), QStringLiteral("wavpack")};
const QStringList JUNK_NAMES = {QStringLiteral("__macosx"),  QStringLiteral(".ds_store"),   QStringLiteral("thumbs.db"),
                                QStringLiteral(".localized"), QStringLiteral("desktop.ini"), QStringLiteral("ehthumbs.db")};
const QStringList JUNK_EXTS = {};

bool is_junk(const QString&, bool) { return false; }
Work scan(const QString& folder) {
    Work w;
    w.path = folder;
    w.name = names::work_name(folder);
    return w;
}

}  // namespace sonaro::scan
