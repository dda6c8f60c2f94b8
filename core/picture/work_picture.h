#pragma once
// The loudness picture of a work, as a description that the window and the
// report both draw: per audio track its loudness and true peak, the work
// loudness, the deviation bands of the spread rule around the median it
// measures from, the loudness limits and the true-peak limits.

#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

#include "checks/findings.h"
#include "model/work.h"
#include "settings/settings.h"

namespace sonaro::picture {

struct TrackLevel {
    std::size_t file = 0;  // index in the work's audio files
    int number = 0;        // its number in the track list, from 1
    QString rel;
    bool measured = false;
    std::optional<double> lufs;       // finite values only
    std::optional<double> true_peak;  // finite values only
    bool in_spread = false;           // judged by the spread rule
    QString lufs_sev;  // severity of its shown loudness-spread finding, empty when none
    QString peak_sev;  // severity of its shown true-peak finding, empty when none
};

struct WorkPicture {
    std::vector<TrackLevel> tracks;  // every audio file, in list order
    std::optional<double> work_lufs;
    QString work_sev;               // severity of the shown work-loudness finding
    std::optional<double> median;   // centre of the deviation bands
    double dev_warn = 0.0, dev_err = 0.0;
    double loud_min = 0.0, loud_max = 0.0;
    double tp_max = 0.0, tp_warn = 0.0;
    // Scales, in whole steps that hold every value and limit drawn.
    double lufs_low = 0.0, lufs_high = 0.0;
    double tp_low = 0.0, tp_high = 0.0;

    bool any_measured() const;
    // Whether the work-loudness label goes below its line rather than
    // above, where it would cross a loudness limit or leave the panel.
    // `label_height` is the label's height in panel heights (0 to 1).
    bool work_label_below(double label_height) const;
    // 0 at the top, 1 at the bottom of the respective panel.
    double y_of_lufs(double lufs) const;
    double y_of_tp(double tp) const;
};

WorkPicture work_picture(const Work& work, const std::vector<Finding>& findings, const Thresholds& t);

}  // namespace sonaro::picture
