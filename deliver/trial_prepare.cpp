/*
 * Turns a user's choices into a plan for the trial run without writing anything. The plan is
 * filled step by step, and the first check that fails stores its refusal and returns at once, so
 * later fields such as the outputs may still be empty. The path checks throw inside lambdas, and
 * deliver::refused turns that into the stored refusal. A caller must therefore look at the refusal
 * before it uses the outputs.
 */
#include "trial_prepare.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <cmath>

#include "out_dir.h"
#include "files/output_file.h"
#include "trial_texts.h"

namespace sonaro::trial {

// Folders are gathered in a set first, so a folder that gives several excerpts counts once in the
// whole. Two 60 s excerpts from a folder of three 200 s tracks give 120 / 600 = 0.2.
double work_share(const Work& work, const std::vector<Segment>& segments) {
    QSet<QString> folders;
    double taken = 0.0;
    for (const Segment& s : segments) {
        folders.insert(s.src.dir_rel);
        taken += s.length();
    }
    double whole = 0.0;
    // One infinite or NaN duration would spoil the whole sum, so such tracks are passed over.
    for (const AudioFile& f : work.audio)
        if (f.stats && folders.contains(f.dir_rel) && std::isfinite(f.duration())) whole += f.duration();
    return whole > 0.0 ? taken / whole : 0.0;
}

QString share_warning(double share) {
    // The negated comparison also gives no warning for NaN; exactly a third passes too.
    if (!(share > MAX_SHARE)) return {};
    return QStringLiteral("体験版が作品の長さの %1% を含みます（3 分の 1 を超えています）")
        .arg(std::lround(share * 100.0));
}

TrialPlan prepare_trial(const Work& work, const TrialRequest& request) {
    using Kind = deliver::Refusal::Kind;
    TrialPlan p;
    p.segments = request.segments;
    p.warning = share_warning(work_share(work, p.segments));
    p.cfg = request.cfg;
    if (p.cfg.watermark == QLatin1String("voice"))
        p.cfg.watermark_file = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(p.cfg.watermark_file).absoluteFilePath()));
    QStringList short_ones;
    // Collects every short excerpt, so that one refusal can name them all.
    for (const Segment& s : p.segments)
        if (s.length() < MIN_SEGMENT_SEC) short_ones << s.src.rel;
    if (p.segments.empty()) {
        p.refusal = deliver::Refusal{Kind::Choice, texts::no_tracks()};
        return p;
    }
    if (!short_ones.isEmpty()) {
        p.refusal = deliver::Refusal{Kind::Choice, texts::short_segments(short_ones)};
        return p;
    }
    // Tests the path as typed, since the message quotes it; blanks alone count as no file.
    if (p.cfg.watermark == QLatin1String("voice") && !QFileInfo(request.cfg.watermark_file).isFile()) {
        const QString typed = request.cfg.watermark_file.trimmed();
        p.refusal = deliver::Refusal{Kind::Choice, typed.isEmpty() ? texts::no_voice_file() : texts::voice_file_missing(typed)};
        return p;
    }
    const QString out_typed = request.out_dir.trimmed();
    if (out_typed.isEmpty()) {
        p.refusal = deliver::Refusal{Kind::Place, texts::no_out_dir()};
        return p;
    }
    p.out_dir = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(out_typed).absoluteFilePath()));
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
                    throw ValidationError(deliver::texts::out_is_source(out));
            deliver::check_out_dir(work, out);
            files::check_target(out);
        });
        if (p.refusal) return p;
    }
    // Taken last, so a file that appears after this point is not replaceable.
    p.replaceable = files::Replaceable::existing_among(p.outputs);
    return p;
}

}  // namespace sonaro::trial
