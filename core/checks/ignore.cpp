#include "checks/ignore.h"

namespace sonaro::checks {

namespace {

// Applies a change to the work's list of ignored keys; an emptied list
// removes the work's entry, so the settings file carries no empty lists.
template <class Change>
void change_list(Settings& settings, const Work& work, Change change) {
    const QString wk = work_key(work);
    QStringList keys;
    if (const QStringList* existing = settings.ignored.find(wk)) keys = *existing;
    change(keys);
    if (keys.isEmpty()) settings.ignored.erase(wk);
    else settings.ignored.set(wk, keys);
}

}  // namespace

void ignore_findings(Settings& settings, const Work& work, const std::vector<Finding>& findings) {
    change_list(settings, work, [&](QStringList& keys) {
        for (const Finding& f : findings)
            if (!keys.contains(f.key())) keys << f.key();
    });
}

void toggle_ignored(Settings& settings, const Work& work, const Finding& finding) {
    change_list(settings, work, [&](QStringList& keys) {
        const QString key = finding.key();
        if (keys.contains(key)) keys.removeAll(key);
        else keys << key;
    });
}

}  // namespace sonaro::checks
