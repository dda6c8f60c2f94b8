#pragma once
// The level picture of one track, as a description that the window and the
// report both draw: the 100 ms block levels reduced to columns, the silence
// threshold and the stretches the silence rules report, the clip positions
// the clipping rule counts, and a mark per finding with a time. Times are
// seconds from the start, levels dB; no drawing happens here.

#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

#include "checks/findings.h"
#include "model/work.h"
#include "settings/settings.h"

namespace sonaro::picture {

// The top of the level scale; levels above it are drawn at it.
constexpr double TOP_DB = 0.0;
// The bottom of the level scale at the default thresholds; it moves down
// when the silence threshold lies near it, so the threshold line shows.
constexpr double FLOOR_DB = -90.0;

// The lowest and highest block level over the blocks of one column, blocks
// under the floor (digital silence is −200 dB) counted at the floor.
struct Column {
    double start = 0.0;  // seconds
    double end = 0.0;
    float low = 0.0f;
    float high = 0.0f;
    friend bool operator==(const Column&, const Column&) = default;
};

struct Stretch {
    double start = 0.0;
    double end = 0.0;
    friend bool operator==(const Stretch&, const Stretch&) = default;
};

struct Mark {
    double time = 0.0;    // within [0, duration]
    std::size_t finding;  // index into the findings the picture was made from
    QString sev;
    QString code;
    QString key;
    bool ignored = false;
};

struct TrackPicture {
    QString rel;
    double duration = 0.0;
    double floor_db = FLOOR_DB;
    double top_db = TOP_DB;
    double silence_db = 0.0;
    std::vector<Column> columns;
    std::vector<Stretch> silences;
    std::vector<double> clips;  // starts of the counted full-scale runs, ascending
    bool clips_truncated = false;
    // Starts of the flat tops below full scale that the turned-down
    // clipping finding of this track counts; empty without that finding.
    std::vector<double> flats;
    // What the hum finding says of this track, shown over the picture;
    // empty without one.
    QString hum_note;
    std::vector<Mark> marks;    // in the findings' order

    // Position of a time across the picture, 0 at the start, 1 at the end.
    double x_of(double seconds) const;
    // Position of a level down the picture, 0 at the top, 1 at the floor.
    double y_of(double db) const;
};

// The block levels reduced to at most `columns` columns of equal block
// counts (fewer blocks than columns give one column per block). Block k
// covers k × 0.1 s to (k + 1) × 0.1 s, the last one ending at `duration`.
std::vector<Column> envelope(const std::vector<float>& block_db, double duration, int columns, double floor_db);

// The bottom of the scale for a silence threshold: FLOOR_DB, or lower in
// steps of 10 dB so that the threshold stays at least 10 dB above it.
double floor_for(double silence_db);

// The picture of a measured track; nullopt when the file has no
// measurement. Marks come from the findings of this file that have a time,
// ignored ones included (flagged).
std::optional<TrackPicture> track_picture(const AudioFile& file, const std::vector<Finding>& findings,
                                          const Thresholds& t, int columns);

// Times for the axis labels: multiples of a round step (1, 2, 5, 10, 15,
// 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2 h ...) with at most `max_ticks` of them
// from 0 to the duration.
std::vector<double> time_ticks(double duration, int max_ticks);

}  // namespace sonaro::picture
