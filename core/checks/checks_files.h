#pragma once
// The file and folder rules: sizes, formats, names, numbering, path lengths
// and identical files.

#include "checks/findings.h"
#include "model/work.h"
#include "settings/settings.h"

namespace sonaro::checks {

void file_checks(const Work& work, const Thresholds& t, Adder& add);

}  // namespace sonaro::checks
