#pragma once
// The level pictures of the check report as inline SVG: one strip per
// measured track and one loudness chart of the work, drawn from the picture
// descriptions of core. Plain SVG with presentation attributes only (no
// script, no style sheet, no reference to anything outside), every text
// escaped, coordinates rounded so that a track costs a few kilobytes.

#include <QString>
#include <vector>

#include "checks/findings.h"
#include "model/work.h"
#include "picture/track_picture.h"
#include "picture/work_picture.h"
#include "settings/settings.h"

namespace sonaro::report {

// The envelope's column count in the report: two units per column.
constexpr int SVG_COLUMNS = 300;

// The geometry of a track strip, in the SVG's own units. The plot frame is
// also written as a rect of class "plot", so that a reader can map
// coordinates back to times without knowing these numbers.
struct StripGeometry {
    static constexpr int WIDTH = 648;
    static constexpr int HEIGHT = 104;
    static constexpr int PLOT_X = 40;
    static constexpr int PLOT_Y = 6;
    static constexpr int PLOT_W = 600;
    static constexpr int PLOT_H = 80;
};

QString track_svg(const picture::TrackPicture& p, const std::vector<Finding>& findings);
QString work_svg(const picture::WorkPicture& p);

// The two sections that follow the report's tables: "レベルの推移" with a
// captioned strip per measured track and "トラックごとのラウドネス" with the
// work's chart. Empty when no track was measured.
QString picture_sections(const Work& work, const std::vector<Finding>& findings, const Thresholds& t);

}  // namespace sonaro::report
