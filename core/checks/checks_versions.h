#pragma once
// The version rules: folders that hold the same tracks in other formats.

#include <map>
#include <vector>

#include "checks/findings.h"
#include "model/work.h"
#include "settings/settings.h"

namespace sonaro::checks {

void version_checks(const Work& work, const Thresholds& t, Adder& add);

// Each track that has versions in the other folders of its group, with
// them, paired by track key as the version rules pair them.
std::map<const AudioFile*, std::vector<const AudioFile*>> version_partners(const Work& work);

}  // namespace sonaro::checks
