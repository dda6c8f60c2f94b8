#pragma once
// The strip of buttons across the top of the main window.

#include <QComboBox>
#include <QPushButton>
#include <QWidget>

namespace sonaro::gui {

class Toolbar : public QWidget {
public:
    explicit Toolbar(QWidget* parent = nullptr);

    QPushButton* btn_add;
    QPushButton* btn_recheck;
    QPushButton* btn_remove;
    QComboBox* v_preset;
    QPushButton* btn_settings;
    QPushButton* btn_report;
    QPushButton* btn_export;
    QPushButton* btn_trial;
    QPushButton* btn_zip;
    QPushButton* btn_cancel;

    // Shows a preset name, also one that is no preset (a hand-edited file).
    void show_preset(const QString& name);

    struct State {
        bool running = false;
        bool pending = false;
        bool has_items = false;
        bool has_selection = false;
    };
    void update_buttons(const State& s);
};

}  // namespace sonaro::gui
