/*
 * Shows messages in standard boxes unless a handler is installed, which then receives them instead
 * and supplies the answer.
 */
#include "messages.h"

#include <QMessageBox>

namespace sonaro::gui {

namespace {
MessageHandler& installed_handler() {
    // Created on first use, so a handler can be set at any time; an empty one brings the boxes
    // back.
    static MessageHandler h;
    return h;
}
}  // namespace

QString app_title() { return QStringLiteral("ソナロ 1.0.0"); }

void set_message_handler(MessageHandler handler) { installed_handler() = std::move(handler); }

bool show_message(QWidget* parent, MessageKind kind, const QString& text) {
    if (installed_handler()) return installed_handler()(parent, kind, text);
    switch (kind) {
    case MessageKind::Error:
        QMessageBox::critical(parent, app_title(), text);
        return true;
    case MessageKind::Warning:
        QMessageBox::warning(parent, app_title(), text);
        return true;
    case MessageKind::Info:
        QMessageBox::information(parent, app_title(), text);
        return true;
    case MessageKind::Question:
        // No is the default, and anything but Yes counts as no.
        return QMessageBox::question(parent, app_title(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    }
    return false;
}

}  // namespace sonaro::gui
