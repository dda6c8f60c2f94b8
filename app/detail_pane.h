#pragma once
// The detail area under the finding list: the explanation and fix of the
// selected finding or group, and the four buttons beside it.

#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include "checks/findings.h"

namespace sonaro::gui {

class DetailPane : public QWidget {
public:
    explicit DetailPane(QWidget* parent = nullptr);

    QTextEdit* detail() const { return detail_; }
    QPushButton* btn_play = nullptr;
    QPushButton* btn_stop = nullptr;
    QPushButton* btn_ignore = nullptr;
    QPushButton* btn_open = nullptr;

    void clear();
    // A group: its size and its first finding's rule and fix.
    void show_group(const Finding& first, int count);
    void show_finding(const Finding& f);

private:
    void write(const QString& text, const QString& style);

    QTextEdit* detail_;
};

}  // namespace sonaro::gui
