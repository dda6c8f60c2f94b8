#pragma once
// What the picture under the detail text shows, and what its clicks do.

#include <cstddef>
#include <optional>
#include <vector>

#include "checks/findings.h"
#include "panes/track_view.h"

namespace sonaro::gui {

class ActionHost;

class PictureActions {
public:
    explicit PictureActions(ActionHost& host) : host_(host) {}

    // The track of the selected finding (`finding`, an index into `shown`)
    // or of the selected track row, whichever the user chose last, else the
    // selected work's loudness.
    void show(const std::vector<Finding>& shown, const TrackRows& rows, std::optional<std::size_t> finding,
              bool track_row_last);
    // A click in the picture: play from that point of its track.
    void play_track_at(double seconds);

private:
    ActionHost& host_;
};

}  // namespace sonaro::gui
