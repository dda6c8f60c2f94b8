#pragma once
// The work record as JSON for scripts. Numbers that are not finite (minus
// infinity for silence, NaN) are written as null, as standard JSON requires.

#include <optional>

#include "base/json.h"
#include "model/work.h"

namespace sonaro::cli {

// A number as JSON, or null when it is absent or not finite.
Json json_number(double d);
Json json_number(const std::optional<double>& d);

Json track_stats_json(const TrackStats& s, bool blocks);
Json audio_file_json(const AudioFile& a, bool blocks);
// One work: its folder, flags, lists and every audio file.
Json work_json(const Work& w, bool blocks);

}  // namespace sonaro::cli
