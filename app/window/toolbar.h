#pragma once
// The strip of buttons across the top of the main window.

#include <QComboBox>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

class QHBoxLayout;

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
    // A click copies the text form; its menu offers the others.
    QToolButton* btn_info;
    QAction* act_info_text;
    QAction* act_info_csv;
    QAction* act_info_html;
    QPushButton* btn_cancel;

    // Shows a preset name, also one that is no preset (a hand-edited file).
    void show_preset(const QString& name);

    struct State {
        bool running = false;
        bool pending = false;
        bool has_items = false;
        bool has_selection = false;
        bool selected_checked = false;  // the selected work has been checked
    };
    void update_buttons(const State& s);

    // Whether the deliverable buttons had to move to a second row.
    bool wrapped() const { return wrapped_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void arrange(bool wrap);

    QWidget* works_ = nullptr;        // folder buttons, preset and settings
    QWidget* gap_ = nullptr;           // separator before the deliverables
    QWidget* deliverables_ = nullptr;  // report, export, trial, zip, work info
    QHBoxLayout* first_row_ = nullptr;
    QHBoxLayout* second_row_ = nullptr;
    bool wrapped_ = false;
};

}  // namespace sonaro::gui
