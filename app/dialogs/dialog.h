#pragma once
// The frame every dialog of the window is built on, and the small pieces the
// dialogs share: the overwrite question and a scrolling list area. Number
// entries are read by `num` (base/numbers.h), as the command line reads
// its numbers.

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

#include "base/numbers.h"
#include "files/output_file.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace sonaro::gui {

// A transient, resizable window with a padded body. Escape, "キャンセル" and
// the close button destroy it with everything typed into it; the OK action
// decides itself whether to close.
class Dialog : public QDialog {
public:
    Dialog(QWidget* parent, const QString& title);

    // Padded by 12 px already: a layout set on it should have no margins.
    QWidget* body() const { return body_; }

    // The bar below the body: "キャンセル" at the right end, the OK button
    // 6 px left of it.
    QPushButton* buttons(const QString& ok_text, std::function<void()> ok_action);

    // Takes every input of the application until the dialog is gone, and
    // returns at once: the dialog's own buttons do the rest.
    void modal();

protected:
    QVBoxLayout* outer_layout() const { return outer_; }

private:
    QVBoxLayout* outer_ = nullptr;
    QWidget* body_ = nullptr;
};

// A section heading of a dialog ("Yu Gothic UI", 9 pt, bold) and a grey
// note (#777), as every dialog shows them.
QLabel* heading(const QString& text, QWidget* parent);
QLabel* grey_note(const QString& text, QWidget* parent);

// Widths are given in characters, as the dialogs are laid out: `chars`
// average characters of the widget's font.
int char_width(const QWidget* w, int chars);
// A text entry `chars` characters wide; right-aligned for numbers.
QLineEdit* fixed_entry(QWidget* parent, int chars, bool right_aligned = false);

// A folder picker starting in the folder the entry names (when it exists);
// a chosen folder replaces the entry's text with its normalised native path.
void browse_dir(QWidget* parent, QLineEdit* entry, const QString& title);

// Asks before overwriting: names the folder that holds all the paths, then
// lists the first 8 that exist relative to it and how many more. True to go
// on (also when none exists).
bool confirm_files(QWidget* parent, const QStringList& paths, const files::Replaceable& existing);

// A vertically scrolling area for lists of check boxes: as tall as its
// content up to `height` pixels, then it scrolls. A growing area takes that
// as its least height and follows the dialog's height beyond it. Returns the
// area (for the caller to place) and the inner widget to fill.
enum class AreaHeight { Fixed, Grows };
std::pair<QScrollArea*, QWidget*> scroll_area(QWidget* parent, int height = 170,
                                              AreaHeight mode = AreaHeight::Fixed);

namespace detail {
// The path in lines of at most `columns` columns (a wide character counts
// two), broken after a separator: a message box would break it anywhere.
// A single name longer than that stays whole.
QString wrap_path(const QString& path, int columns = 64);
// Scroll units for one wheel event: (−delta) ÷ 120, rounded toward −∞.
int wheel_units(int delta);
}  // namespace detail

}  // namespace sonaro::gui
