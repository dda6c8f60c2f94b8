/*
 * Gets a path through one process-wide handler if it is set, otherwise through the QFileDialog
 * that fits the request's kind.
 */
#include "dialogs/pickers.h"

#include <QFileDialog>

namespace sonaro::gui {

namespace {
PickerHandler& handler() {
    static PickerHandler h;
    return h;
}
}  // namespace

void set_picker_handler(PickerHandler h) { handler() = std::move(h); }

QString pick(QWidget* parent, const PickerRequest& r) {
    // The handler's answer is final: empty text counts as cancelled and does not fall through to
    // the dialog.
    if (handler()) return handler()(parent, r);
    switch (r.kind) {
    case PickerKind::Folder:
        return QFileDialog::getExistingDirectory(parent, r.title, r.start);
    case PickerKind::OpenFile:
        return QFileDialog::getOpenFileName(parent, r.title, r.start, r.filter);
    case PickerKind::SaveFile:
        return QFileDialog::getSaveFileName(parent, r.title, r.start, r.filter);
    }
    return {};
}

}  // namespace sonaro::gui
