/*
 * Builds the strip from two widgets, one for the work list and one for the deliverables, so that
 * each can move between rows as a whole. The constructor makes the buttons once; after that, a
 * resize compares the strip's width with what a single row needs and rearranges the same widgets
 * when the answer changes. Which buttons can be pressed is computed afresh from a State value at
 * each update. The preset box has an event filter that blocks changes by wheel or stray key.
 */
#include "window/toolbar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "settings/settings.h"

namespace sonaro::gui {

namespace {
// The preset box changes only by a deliberate choice from its list. Focus
// reached by tabbing or by a click must not let an arrow key, a typed
// letter or the mouse wheel change the preset, which re-runs every check
// and saves the settings. Space, Alt+Down and F4 still open the list.
class DeliberateChoice : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true swallows the event before the box sees it; false lets the box handle it as
    // usual.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Wheel) return true;
        if (e->type() != QEvent::KeyPress) return QObject::eventFilter(watched, e);
        const auto* k = static_cast<QKeyEvent*>(e);
        switch (k->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            // With Alt held the arrow reaches the box and opens the list; a bare arrow would step
            // to the next preset.
            return !(k->modifiers() & Qt::AltModifier);
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Left:
        case Qt::Key_Right:
            return true;
        case Qt::Key_Space:
        case Qt::Key_F4:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return false;
        default:
            // Typing a letter would pick the preset that starts with it.
            return !k->text().isEmpty() && k->text().at(0).isPrint();
        }
    }
};

QFrame* vline(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// With a parent, the layout is installed on that widget. Without one it has no owner until it is
// added to another layout, as the two rows are in the constructor.
QHBoxLayout* flat_row(QWidget* parent = nullptr) {
    auto* row = parent ? new QHBoxLayout(parent) : new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}
}  // namespace

Toolbar::Toolbar(QWidget* parent) : QWidget(parent) {
    works_ = new QWidget(this);
    deliverables_ = new QWidget(this);
    auto* w = flat_row(works_);
    auto* d = flat_row(deliverables_);
    auto button = [](QWidget* owner, QHBoxLayout* row, const QString& text, int after) {
        auto* b = new QPushButton(text, owner);
        // Texts are never cut: a narrow window wraps the strip instead.
        b->setMinimumWidth(b->sizeHint().width());
        row->addWidget(b);
        if (after) row->addSpacing(after);
        return b;
    };
    auto separator = [](QWidget* owner, QHBoxLayout* row) {
        row->addSpacing(6);
        row->addWidget(vline(owner));
        row->addSpacing(6);
    };
    // The separator sits in a widget of its own so that it can be hidden when the strip wraps.
    gap_ = new QWidget(this);
    separator(gap_, flat_row(gap_));

    btn_add = button(works_, w, QStringLiteral("フォルダを追加…"), 4);
    btn_recheck = button(works_, w, QStringLiteral("再検査"), 4);
    btn_remove = button(works_, w, QStringLiteral("一覧から外す"), 4);
    separator(works_, w);
    auto* label = new QLabel(QStringLiteral("検査プリセット"), works_);
    label->setMinimumWidth(label->sizeHint().width());
    w->addWidget(label);
    w->addSpacing(4);
    v_preset = new QComboBox(works_);
    v_preset->setEditable(false);
    // The width follows the minimum length of 14 characters, not the longest preset name.
    v_preset->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    v_preset->setMinimumContentsLength(14);
    for (const auto& p : settings::PRESETS) v_preset->addItem(p.name);
    // The box is the filter's parent, so the filter lives exactly as long as the box.
    v_preset->installEventFilter(new DeliberateChoice(v_preset));
    v_preset->setMinimumWidth(v_preset->sizeHint().width());
    w->addWidget(v_preset);
    w->addSpacing(4);
    btn_settings = button(works_, w, QStringLiteral("設定…"), 4);

    btn_report = button(deliverables_, d, QStringLiteral("レポートを保存"), 4);
    btn_export = button(deliverables_, d, QStringLiteral("書き出し…"), 4);
    btn_trial = button(deliverables_, d, QStringLiteral("体験版を作る…"), 4);
    btn_zip = button(deliverables_, d, QStringLiteral("まとめて zip…"), 4);
    btn_info = new QToolButton(deliverables_);
    btn_info->setPopupMode(QToolButton::MenuButtonPopup);
    auto* info_menu = new QMenu(btn_info);
    act_info_text = info_menu->addAction(QStringLiteral("テキストでコピー"));
    act_info_csv = info_menu->addAction(QStringLiteral("CSV でコピー"));
    act_info_html = info_menu->addAction(QStringLiteral("HTML でコピー"));
    btn_info->setMenu(info_menu);
    btn_info->setText(QStringLiteral("作品情報をコピー"));
    btn_info->setMinimumWidth(btn_info->sizeHint().width());
    d->addWidget(btn_info);

    btn_cancel = new QPushButton(QStringLiteral("中止"), this);
    btn_cancel->setMinimumWidth(btn_cancel->sizeHint().width());

    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(6, 6, 6, 0);
    rows->setSpacing(4);
    first_row_ = flat_row();
    second_row_ = flat_row();
    rows->addLayout(first_row_);
    rows->addLayout(second_row_);
    // Needs the groups, the cancel button and both rows to exist already.
    arrange(false);
    update_buttons({});
}

void Toolbar::arrange(bool wrap) {
    // Deleting a layout item frees only the item or spacer; the widgets belong to their parents
    // and are placed again below.
    for (QHBoxLayout* row : {first_row_, second_row_})
        while (QLayoutItem* it = row->takeAt(0)) delete it;
    first_row_->addWidget(works_);
    if (wrap) {
        second_row_->addWidget(deliverables_);
        second_row_->addStretch(1);
    } else {
        first_row_->addWidget(gap_);
        first_row_->addWidget(deliverables_);
    }
    // A row that starts with the deliverables needs no separator before them.
    gap_->setVisible(!wrap);
    // The stretch takes the spare width and keeps the cancel button at the right edge, wrapped or
    // not.
    first_row_->addStretch(1);
    first_row_->addWidget(btn_cancel);
    wrapped_ = wrap;
}

void Toolbar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The 12 is the left and right margins, 6 + 6. The sum uses size hints and counts the
    // separator even while it is hidden, so the threshold is the same in both arrangements and the
    // strip doesn't flip back and forth. If the hints add up to 988, 1000 is needed: a width of
    // 999 wraps, 1000 does not.
    const int needed = 12 + works_->sizeHint().width() + gap_->sizeHint().width() + deliverables_->sizeHint().width() +
                       btn_cancel->sizeHint().width();
    const bool wrap = e->size().width() < needed;
    if (wrap != wrapped_) arrange(wrap);
}

void Toolbar::show_preset(const QString& name) {
    const int i = v_preset->findText(name);
    // An index of -1 clears the selection, which is what lets the placeholder show.
    v_preset->setCurrentIndex(i);
    // With no matching entry the box is blank: show the stored name instead.
    v_preset->setPlaceholderText(i < 0 ? name : QString());
}

void Toolbar::update_buttons(const State& s) {
    btn_cancel->setEnabled(s.running || s.pending);
    // These wait only for a running task; a pending one or an empty selection leaves them enabled.
    for (QPushButton* b : {btn_report, btn_export, btn_trial, btn_zip}) b->setEnabled(!s.running);
    // Copying runs no task, so it waits for nothing but the work's check.
    btn_info->setEnabled(s.selected_checked);
    btn_settings->setEnabled(true);
    btn_recheck->setEnabled(s.has_items);
    btn_remove->setEnabled(s.has_selection || s.has_items);
    btn_add->setEnabled(true);
    v_preset->setEnabled(true);
}

}  // namespace sonaro::gui
