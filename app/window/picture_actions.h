#pragma once
// What the picture under the detail text shows, and what its clicks do.

#include <cstddef>

namespace sonaro::gui {

class MainWindow;

class PictureActions {
public:
    explicit PictureActions(MainWindow& window) : w_(window) {}

    // The track of the selected finding or of the selected track row,
    // whichever the user chose last, else the selected work's loudness.
    void show_picture();
    // The user's last choice was a track row, or a finding.
    void track_row_chosen() {
        track_row_last_ = true;
        show_picture();
    }
    void finding_chosen() {
        track_row_last_ = false;
        show_picture();
    }
    // A click in the picture: play from that point of its track.
    void play_track_at(double seconds);

private:
    MainWindow& w_;
    bool track_row_last_ = false;  // the track list was chosen after the finding list
};

}  // namespace sonaro::gui
