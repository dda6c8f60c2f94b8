#pragma once
// The toolbar's deliverable buttons (report, export, trial, zip, the work
// info for the shop page) and the settings button.

#include "panes/work_list.h"
#include "track_list.h"

namespace sonaro::gui {

class ActionHost;
class WorkActions;

class DeliverableActions {
public:
    DeliverableActions(ActionHost& host, WorkActions& work) : host_(host), work_(work) {}

    // The selected work when it has been checked; says why not otherwise.
    ItemPtr need_work();
    void open_settings();
    void save_report();
    void open_export();
    void open_trial();
    void open_zip();
    // The track list of the selected work on the clipboard.
    void copy_info(deliver::ListFormat format);

private:
    ActionHost& host_;
    WorkActions& work_;
};

}  // namespace sonaro::gui
