/*
 * Lays out the main window's buttons and preset box in one row and sets what is enabled from a
 * State the caller passes in. No signal is connected here: the widgets are public members, and the
 * code that holds the toolbar decides what a click does. The constructor finishes by applying an
 * empty State.
 */
#include "app/toolbar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

#include "core/settings.h"

namespace sonaro::gui {

namespace {
QFrame* _separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}
}  // namespace

Toolbar::Toolbar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 0);
    row->setSpacing(0);
    auto button = [this, row](const QString& text, int after) {
        auto* b = new QPushButton(text, this);
        row->addWidget(b);
        if (after) row->addSpacing(after);
        return b;
    };
    // The layout's own spacing is 0, so gaps add up by hand: after a button with 4 behind it, the
    // line stands 10 from that button and 6 from the next widget.
    auto separator = [this, row] {
        row->addSpacing(6);
        row->addWidget(_separator(this));
        row->addSpacing(6);
    };

    btn_add = button(QStringLiteral("フォルダを追加…"), 4);
    btn_recheck = button(QStringLiteral("再検査"), 4);
    btn_remove = button(QStringLiteral("一覧から外す"), 4);
    separator();
    row->addWidget(new QLabel(QStringLiteral("検査プリセット"), this));
    row->addSpacing(4);
    v_preset = new QComboBox(this);
    v_preset->setEditable(false);
    v_preset->setMinimumContentsLength(14);
    // The width follows the 14 characters above, not the longest preset name.
    v_preset->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    for (const auto& p : settings::PRESETS) v_preset->addItem(p.name);
    row->addWidget(v_preset);
    row->addSpacing(4);
    btn_settings = button(QStringLiteral("設定…"), 4);
    separator();
    btn_report = button(QStringLiteral("レポートを保存"), 4);
    btn_export = button(QStringLiteral("書き出し…"), 4);
    btn_trial = button(QStringLiteral("体験版を作る…"), 4);
    btn_zip = button(QStringLiteral("まとめて zip…"), 4);
    row->addStretch(1);
    btn_cancel = button(QStringLiteral("中止"), 0);
    update_buttons({});
}

void Toolbar::show_preset(const QString& name) {
    // findText gives -1 for an unknown name, and index -1 deselects every entry.
    const int i = v_preset->findText(name);
    v_preset->setCurrentIndex(i);
    // With no matching entry the box is blank: show the stored name instead.
    v_preset->setPlaceholderText(i < 0 ? name : QString());
}

void Toolbar::update_buttons(const State& s) {
    btn_cancel->setEnabled(s.running || s.pending);
    // These stay enabled with an empty list; DeliverableActions::need_work then tells the user
    // what is lacking.
    for (QPushButton* b : {btn_report, btn_export, btn_trial, btn_zip}) b->setEnabled(!s.running);
    btn_settings->setEnabled(true);
    btn_recheck->setEnabled(s.has_items);
    btn_remove->setEnabled(s.has_selection || s.has_items);
    btn_add->setEnabled(true);
    v_preset->setEnabled(true);
}

}  // namespace sonaro::gui
