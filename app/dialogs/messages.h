#pragma once
// Every message box of the window goes through here, so that each carries the
// application title and tests can answer them without a modal loop.

#include <QString>
#include <functional>

class QWidget;

namespace sonaro::gui {

enum class MessageKind { Error, Warning, Info, Question };

// Answers a message: true for "yes" to a question; ignored for the others.
using MessageHandler = std::function<bool(QWidget* parent, MessageKind kind, const QString& text)>;

// Replaces the message boxes (tests); an empty handler restores them.
void set_message_handler(MessageHandler handler);

bool show_message(QWidget* parent, MessageKind kind, const QString& text);

inline void error_box(QWidget* parent, const QString& text) { show_message(parent, MessageKind::Error, text); }
inline void warning_box(QWidget* parent, const QString& text) { show_message(parent, MessageKind::Warning, text); }
inline void info_box(QWidget* parent, const QString& text) { show_message(parent, MessageKind::Info, text); }
inline bool ask_yes_no(QWidget* parent, const QString& text) { return show_message(parent, MessageKind::Question, text); }

}  // namespace sonaro::gui
