/*
 * Passes one work through the file, version and audio rules with a shared Adder, then marks and
 * sorts what they found.
 */
#include "checks/run_checks.h"

#include <QSet>

#include "checks/checks_audio.h"
#include "checks/checks_files.h"
#include "checks/checks_versions.h"

namespace sonaro::checks {

std::vector<Finding> run(const Work& work, const Settings& settings) {
    std::vector<Finding> found;
    Adder add(settings, found);
    file_checks(work, settings.thresholds, add);
    version_checks(work, settings.thresholds, add);
    audio_checks(work, settings.thresholds, add);

    if (const QStringList* keys = settings.ignored.find(work_key(work)); keys && !keys->isEmpty()) {
        const QSet<QString> set(keys->begin(), keys->end());
        for (Finding& f : found) f.ignored = set.contains(f.key());
    }

    // Must follow the marking above, because the order depends on the ignored flag.
    sort_findings(found);
    return found;
}

}  // namespace sonaro::checks
