#pragma once
// The toolbar's deliverable buttons (report, export, trial, zip) and the
// settings button.

#include "panes/work_list.h"

namespace sonaro::gui {

class MainWindow;

class DeliverableActions {
public:
    explicit DeliverableActions(MainWindow& window) : w_(window) {}

    // The selected work when it has been checked; says why not otherwise.
    ItemPtr need_work();
    void open_settings();
    void save_report();
    void open_export();
    void open_trial();
    void open_zip();

private:
    MainWindow& w_;
};

}  // namespace sonaro::gui
