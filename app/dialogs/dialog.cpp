#include "dialogs/dialog.h"

#include <QDir>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "dialogs/messages.h"
#include "dialogs/pickers.h"

namespace sonaro::gui {

Dialog::Dialog(QWidget* parent, const QString& title) : QDialog(parent) {
    // Destroyed on close, so nothing typed survives a cancel or Escape
    // (QDialog already maps Escape to reject, which closes).
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setSizeGripEnabled(true);
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(0, 0, 0, 0);
    outer_->setSpacing(0);
    body_ = new QWidget(this);
    body_->setContentsMargins(12, 12, 12, 12);
    // The stretch gives spare height to the body, and the bar added later by buttons() lands below
    // it at its natural height.
    outer_->addWidget(body_, 1);
}

// Returns the OK button so that the caller can still adjust it. It is the default button, so Enter
// triggers it.
QPushButton* Dialog::buttons(const QString& ok_text, std::function<void()> ok_action) {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 12);
    row->setSpacing(6);
    row->addStretch(1);
    auto* ok = new QPushButton(ok_text, bar);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), bar);
    row->addWidget(ok);
    row->addWidget(cancel);
    ok->setDefault(true);
    // The action must not be empty, since a click calls it unchecked. The dialog stays open
    // afterwards unless the action closes it, which lets a failed check leave the entries as
    // typed.
    QObject::connect(ok, &QPushButton::clicked, this, [action = std::move(ok_action)] { action(); });
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    outer_->addWidget(bar);
    return ok;
}

// Unlike exec(), this runs no event loop of its own, so code after the call goes on while the
// dialog is still open.
void Dialog::modal() {
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f = QApplication::font();
    f.setPointSize(9);
    f.setBold(true);
    l->setFont(f);
    return l;
}

QLabel* grey_note(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: #777;"));
    return l;
}

int char_width(const QWidget* w, int chars) { return w->fontMetrics().averageCharWidth() * chars; }

QLineEdit* fixed_entry(QWidget* parent, int chars, bool right_aligned) {
    auto* e = new QLineEdit(parent);
    if (right_aligned) e->setAlignment(Qt::AlignRight);
    e->setFixedWidth(char_width(e, chars) + 8);
    return e;
}

void browse_dir(QWidget* parent, QLineEdit* entry, const QString& title) {
    const QString current = entry->text().trimmed();
    PickerRequest r;
    r.kind = PickerKind::Folder;
    r.title = title;
    // Text that names no existing folder leaves the start empty, and the choice of a starting
    // place to the picker.
    if (!current.isEmpty() && QFileInfo(current).isDir()) r.start = current;
    const QString chosen = pick(parent, r);
    if (chosen.isEmpty()) return;
    entry->setText(QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(chosen).absoluteFilePath())));
}

namespace {
// The deepest folder that holds every path, "/"-separated.
QString common_folder(const QStringList& paths) {
    QStringList common;
    for (int i = 0; i < paths.size(); ++i) {
        QStringList parts = QDir::fromNativeSeparators(paths[i]).split(QLatin1Char('/'));
        // The last part is the file's own name, which is no folder.
        parts.removeLast();
        if (i == 0) {
            common = parts;
            continue;
        }
        qsizetype n = 0;
        while (n < common.size() && n < parts.size() && common[n] == parts[n]) ++n;
        common = common.mid(0, n);
    }
    return common.join(QLatin1Char('/'));
}
}  // namespace

bool confirm_files(QWidget* parent, const QStringList& paths, const files::Replaceable& replaceable) {
    // The plan's own record of what stood there: what the user agrees to
    // here is exactly what the run may replace.
    QStringList existing;
    for (const QString& p : paths)
        if (replaceable.at(p) == files::Replace::Allowed) existing << p;
    if (existing.isEmpty()) return true;
    const QString folder = common_folder(paths);
    const QDir base(folder);
    QStringList lines;
    for (const QString& p : existing.mid(0, 8))
        lines << detail::wrap_path(QDir::toNativeSeparators(base.relativeFilePath(QDir::fromNativeSeparators(p))));
    if (existing.size() > 8) lines << QStringLiteral("…ほか %1 個").arg(existing.size() - 8);
    return ask_yes_no(parent, QStringLiteral("次のファイルはすでにあり、上書きされます：\n") +
                                  detail::wrap_path(QDir::toNativeSeparators(folder)) + QStringLiteral(" の中\n") +
                                  lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n続けますか？"));
}

namespace detail {
// Fills a line piece by piece and starts a new one when the next piece would not fit. With 10
// columns "C:/abc/defgh/x.wav" becomes "C:/abc/", "defgh/" and "x.wav", since 7 + 6 and 6 + 5 are
// both over 10.
QString wrap_path(const QString& path, int columns) {
    const auto width = [](const QString& t) {
        int w = 0;
        for (const QChar c : t) w += c.unicode() >= 0x1100 ? 2 : 1;
        return w;
    };
    QStringList lines{QString()};
    // Each piece keeps the separator that ends it, so a broken line ends in
    // one and reads as continued.
    qsizetype start = 0;
    while (start < path.size()) {
        qsizetype end = start;
        while (end < path.size() && path[end] != QLatin1Char('/') && path[end] != QLatin1Char('\\')) ++end;
        // For the last name there is no separator to include; mid() stops at the end of the
        // string.
        const QString piece = path.mid(start, end - start + 1);
        // An empty line takes its piece whatever the width, so an overlong name does not leave a
        // blank line before it.
        if (!lines.last().isEmpty() && width(lines.last() + piece) > columns) lines << QString();
        lines.last() += piece;
        start = end + 1;
    }
    return lines.join(QLatin1Char('\n'));
}

// The sign is turned because a positive delta means scrolling up, towards smaller bar values: 120
// gives -1 and -240 gives 2.
int wheel_units(int delta) { return static_cast<int>(std::floor(-static_cast<double>(delta) / 120.0)); }
}  // namespace detail

namespace {

// Keeps the area as tall as its content up to the limit, and scrolls by
// whole units per wheel event however fine-grained the wheel is.
class ScrollFitter : public QObject {
public:
    ScrollFitter(QScrollArea* area, QWidget* inner, int limit, AreaHeight mode)
        : QObject(area), area_(area), inner_(inner), limit_(limit), mode_(mode) {
        // The inner widget tells when the content changes and the viewport receives the wheel, so
        // both are watched. The area is the parent and deletes this object.
        inner->installEventFilter(this);
        area->viewport()->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* e) override {
        // While the area is being destroyed its children still send events;
        // by then it is no longer a scroll area and must not be touched.
        if (!qobject_cast<QScrollArea*>(parent())) return false;
        // A layout request comes when rows are added or change size. The event is not consumed, so
        // the widget still handles it.
        if (watched == inner_ && (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Resize)) {
            fit();
        } else if (watched == area_->viewport() && e->type() == QEvent::Wheel) {
            const int units = detail::wheel_units(static_cast<QWheelEvent*>(e)->angleDelta().y());
            QScrollBar* bar = area_->verticalScrollBar();
            bar->setValue(bar->value() + units * bar->singleStep());
            // Consumed, or the viewport would scroll a second time by its own measure.
            return true;
        }
        return false;
    }

private:
    // The area sizes the inner widget itself (resizing it from here left
    // its layout at a stale size: check boxes without height); only the
    // area's own size follows the content.
    void fit() {
        const QSize want = inner_->sizeHint();
        if (!want.isValid()) return;  // no layout yet
        // The limit applies to the content alone and the frame comes on top. With a limit of 170,
        // content of 90 px gives 90 and content of 300 px gives 170, plus the frame.
        const int height = std::min(limit_, want.height()) + 2 * area_->frameWidth();
        if (mode_ == AreaHeight::Fixed) area_->setFixedHeight(height);
        else area_->setMinimumHeight(height);
        // There is no horizontal scroll bar, so the width must hold the content and the vertical
        // bar, or the right edge would be out of reach.
        area_->setMinimumWidth(want.width() + area_->verticalScrollBar()->sizeHint().width() + 2 * area_->frameWidth());
    }

    QScrollArea* area_;
    QWidget* inner_;
    int limit_;
    AreaHeight mode_;
};

}  // namespace

std::pair<QScrollArea*, QWidget*> scroll_area(QWidget* parent, int height, AreaHeight mode) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setWidgetResizable(true);
    auto* inner = new QWidget;
    // Hands the inner widget to the area, which deletes it; it was made without a parent for that
    // reason.
    area->setWidget(inner);
    area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (mode == AreaHeight::Grows) area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    new ScrollFitter(area, inner, height, mode);
    return {area, inner};
}

}  // namespace sonaro::gui
