#pragma once
// What the track list, the finding list and the detail area's buttons do:
// showing the selected work's tracks and findings, the detail of a finding
// or a group, playing, ignoring, and showing a finding's file.

#include <optional>
#include <vector>

#include "checks/findings.h"
#include "model/work.h"
#include "panes/finding_view.h"
#include "panes/track_view.h"
#include "panes/work_list.h"

class QTreeWidgetItem;

namespace sonaro::gui {

class ActionHost;
class PictureActions;

class FindingActions {
public:
    FindingActions(ActionHost& host, PictureActions& pictures) : host_(host), pictures_(pictures) {}

    // Fills the track and finding lists from the selected work.
    void show_work();
    // Runs the checks again over the measurements already made (the
    // settings or the ignored findings changed): of one item, or of every
    // checked item; then shows the selected work again.
    void rerun_checks(const ItemPtr& item = nullptr);
    void show_finding();
    std::optional<Finding> selected_finding() const;
    std::optional<std::size_t> selected_finding_index() const;
    std::vector<Finding> selected_group() const;
    // The checked track a finding is about, if any.
    const AudioFile* finding_audio(const Finding& f) const;
    void play_finding();
    // The user chose a row of the track list.
    void track_row_chosen();
    void on_finding_double(QTreeWidgetItem* row);
    void on_track_double(QTreeWidgetItem* row);
    void toggle_ignore();
    void open_location();
    void select_finding_row(std::size_t index);
    void select_track_row(std::size_t file);

    // What the lists show now: the findings in their order, and the rows
    // that stand for tracks and findings.
    const std::vector<Finding>& shown_findings() const { return shown_; }
    const TrackRows& track_rows() const { return track_rows_; }

private:
    // The picture for the current choice: a track row if the user chose
    // one last, else the finding.
    void show_picture();

    ActionHost& host_;
    PictureActions& pictures_;
    bool track_row_last_ = false;  // the track list was chosen after the finding list
    std::vector<Finding> shown_;
    TrackRows track_rows_;
    FindingRows finding_rows_;
};

}  // namespace sonaro::gui
