#pragma once
// The settings file as every command reads it: once per command, with the
// one warning for values it could not use.

#include "settings/settings.h"

namespace sonaro::cli {

// The program folder's settings; values outside their ranges are put back
// to their defaults and named once on standard error.
Settings load_stored_settings();

}  // namespace sonaro::cli
