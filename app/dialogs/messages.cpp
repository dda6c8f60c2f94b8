/*
 * Routes each message to one process-wide handler if it is set, otherwise to the QMessageBox that
 * fits its kind. Either way the call returns only once it has an answer.
 */
#include "dialogs/messages.h"

#include <QMessageBox>

#include "display/display.h"

namespace sonaro::gui {

namespace {
MessageHandler& installed_handler() {
    static MessageHandler h;
    return h;
}
}  // namespace


void set_message_handler(MessageHandler handler) { installed_handler() = std::move(handler); }

bool show_message(QWidget* parent, MessageKind kind, const QString& text) {
    if (installed_handler()) return installed_handler()(parent, kind, text);
    switch (kind) {
    case MessageKind::Error:
        QMessageBox::critical(parent, display::app_title(), text);
        return true;
    case MessageKind::Warning:
        QMessageBox::warning(parent, display::app_title(), text);
        return true;
    case MessageKind::Info:
        QMessageBox::information(parent, display::app_title(), text);
        return true;
    case MessageKind::Question:
        // No is the default button, and closing the box without choosing also gives false, so only
        // an explicit Yes confirms.
        return QMessageBox::question(parent, display::app_title(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    }
    return false;
}

}  // namespace sonaro::gui
