#pragma once
// Helpers of the window tests: waiting while the window thread keeps
// processing events, and message boxes answered without a modal loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <deque>
#include <vector>

#include <QWidget>

#include "dialogs/messages.h"

namespace sonaro::test {

// Processes window events until the condition holds; false after the limit.
template <class Cond>
bool wait_until(Cond cond, int limit_ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > limit_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Records every message box and answers questions with the front of
// `answers` while it lasts, then with `answer`.
class MessageLog {
public:
    struct Entry {
        gui::MessageKind kind;
        QString text;
        bool over_visible_window;  // its parent was on the screen when it appeared
    };
    bool answer = true;
    std::deque<bool> answers;
    std::vector<Entry> entries;

    MessageLog() {
        gui::set_message_handler([this](QWidget* parent, gui::MessageKind kind, const QString& text) {
            entries.push_back({kind, text, parent && parent->window()->isVisible()});
            if (kind != gui::MessageKind::Question) return true;
            if (answers.empty()) return answer;
            const bool a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    ~MessageLog() { gui::set_message_handler({}); }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    int count(gui::MessageKind kind) const {
        int n = 0;
        for (const auto& e : entries) n += e.kind == kind;
        return n;
    }
};

}  // namespace sonaro::test
