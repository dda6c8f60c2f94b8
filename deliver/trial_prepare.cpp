#include "trial_prepare.h"

#include <QDir>
#include <QFileInfo>

#include "out_dir.h"
#include "files/output_file.h"

namespace sonaro::trial {

TrialPlan prepare_trial(const Work& work, const TrialRequest& request) {
    using Kind = deliver::Refusal::Kind;
    TrialPlan p;
    p.segments = request.segments;
    p.cfg = request.cfg;
    if (p.cfg.watermark == QLatin1String("voice"))
        p.cfg.watermark_file = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(p.cfg.watermark_file).absoluteFilePath()));
    p.out_dir = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(request.out_dir).absoluteFilePath()));
    if ((p.refusal = deliver::refused(Kind::Place, [&] {
             deliver::check_out_dir(work, p.out_dir);
             deliver::check_writable_place(p.out_dir);
         })))
        return p;
    p.outputs = trial::out_paths(p.segments, p.out_dir);
    if (p.cfg.digest) p.outputs << trial::digest_path(p.out_dir, work.name);
    for (const QString& out : p.outputs) {
        p.refusal = deliver::refused(Kind::Output, [&] {
            // Names first: most pairs then cost no look-up on the disk.
            const QString name = QFileInfo(out).fileName().toLower();
            for (const trial::Segment& s : p.segments)
                if (QFileInfo(s.src.path).fileName().toLower() == name && deliver::inside(out, s.src.path))
                    throw ValidationError(QStringLiteral("出力が原本と同じ場所になります：") + out);
            deliver::check_out_dir(work, out);
            files::check_target(out);
        });
        if (p.refusal) return p;
    }
    p.replaceable = files::Replaceable::existing_among(p.outputs);
    return p;
}

}  // namespace sonaro::trial
