#pragma once
// The detail area under the finding list: the explanation and fix of the
// selected finding or group, the four buttons beside it, and under both the
// picture of the selected track or of the work.

#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include "checks/findings.h"
#include "picture/level_picture.h"

namespace sonaro::gui {

class DetailPane : public QWidget {
public:
    explicit DetailPane(QWidget* parent = nullptr);

    QTextEdit* detail() const { return detail_; }
    LevelPicture* picture() const { return picture_; }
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
    LevelPicture* picture_;
};

}  // namespace sonaro::gui
