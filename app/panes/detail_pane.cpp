/*
 * Shows the explanation and fix of a finding or a group of findings, with four buttons beside the
 * text and the level picture below. show_finding() and show_group() each clear the text and
 * rebuild it through write(), piece by piece at the end of the document. The constructor fixes the
 * button width and the pane's height once, so changing the text or the ignore button's label does
 * not move the layout. What the buttons do is left to the pane's user, who reaches them as public
 * members.
 */
#include "panes/detail_pane.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>

namespace sonaro::gui {

namespace {
constexpr int PICTURE_GAP = 4;

QFont detail_font(bool bold) {
    QFont f = QApplication::font();
    f.setPointSize(10);
    f.setBold(bold);
    return f;
}

// An unknown code gives an empty name, so the heading then shows the code alone instead of
// failing.
QString rule_name(const QString& code) {
    const Rule* r = checks::rule(code);
    return r ? r->name : QString();
}
}  // namespace

DetailPane::DetailPane(QWidget* parent) : QWidget(parent) {
    detail_ = new QTextEdit(this);
    detail_->setReadOnly(true);
    detail_->setFrameShape(QFrame::NoFrame);
    detail_->setFont(detail_font(false));
    // Breaks inside words too, so a long path or Japanese text without spaces wraps instead of
    // running out of view.
    detail_->setWordWrapMode(QTextOption::WrapAnywhere);
    detail_->setStyleSheet(QStringLiteral("QTextEdit { background: #f6f6fa; border: none; padding: 6px 8px; }"));
    detail_->document()->setDocumentMargin(0);
    // The 12 px are the style sheet's 6 px padding above and below. With a line spacing of 16 px
    // this gives 4 * 16 + 12 = 76 px; change the padding and this sum together.
    detail_->setMinimumHeight(QFontMetrics(detail_->font()).lineSpacing() * 4 + 12);

    btn_play = new QPushButton(QStringLiteral("▶ 前後を再生"), this);
    btn_stop = new QPushButton(QStringLiteral("■ 停止"), this);
    btn_ignore = new QPushButton(QStringLiteral("無視する"), this);
    btn_open = new QPushButton(QStringLiteral("場所を開く"), this);
    btn_play->setEnabled(false);
    btn_ignore->setEnabled(false);
    btn_open->setEnabled(false);
    // One width for the column, wide enough for every label the ignore
    // button takes: the text beside it must not jump when a group is chosen.
    int width = 0;
    for (const QString& label : {QStringLiteral("まとめて無視する"), QStringLiteral("無視を解除"), QStringLiteral("無視する")}) {
        btn_ignore->setText(label);
        width = std::max(width, btn_ignore->sizeHint().width());
    }
    // Puts back the starting label, whatever order the measuring loop above uses.
    btn_ignore->setText(QStringLiteral("無視する"));
    for (QPushButton* b : {btn_play, btn_stop, btn_ignore, btn_open}) width = std::max(width, b->sizeHint().width());
    for (QPushButton* b : {btn_play, btn_stop, btn_ignore, btn_open}) b->setFixedWidth(width);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 1, 0, 1);  // 1 px above and below each button
    column->setSpacing(2);
    for (QPushButton* b : {btn_play, btn_stop, btn_ignore, btn_open}) column->addWidget(b);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(detail_, 1);
    row->addLayout(column);

    picture_ = new LevelPicture(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(PICTURE_GAP);
    layout->addLayout(row);
    layout->addWidget(picture_);
    // Four lines of text, or the button column if that is taller; the text
    // fills the whole height either way. The picture comes below, over the
    // pane's whole width.
    const int text_height = std::max(detail_->minimumHeight(), column->sizeHint().height());
    setFixedHeight(text_height + PICTURE_GAP + LevelPicture::HEIGHT);
}

// The format is passed with each insertion, so one piece's bold or grey does not carry over into
// the next. Any style other than "title" and "fix" is written plain.
void DetailPane::write(const QString& text, const QString& style) {
    QTextCharFormat fmt;
    fmt.setFont(detail_font(style == QLatin1String("title")));
    if (style == QLatin1String("fix")) fmt.setForeground(QColor(0x55, 0x55, 0x55));
    QTextCursor c(detail_->document());
    c.movePosition(QTextCursor::End);
    c.insertText(text, fmt);
}

void DetailPane::clear() { detail_->clear(); }

// Only the first finding is read: the group's members share a rule, so its code and fix stand for
// all `count` of them.
void DetailPane::show_group(const Finding& first, int count) {
    clear();
    write(QStringLiteral("[%1 %2] 同じ種類の指摘が %3 件あります\n").arg(first.code, rule_name(first.code)).arg(count),
           QStringLiteral("title"));
    write(QStringLiteral("左の ▶ を開くと、ファイルごとに確認できます。意図したものなら「まとめて無視する」で外せます。\n"),
           QString());
    if (!first.fix.isEmpty()) write(QStringLiteral("直し方：") + first.fix, QStringLiteral("fix"));
}

void DetailPane::show_finding(const Finding& f) {
    clear();
    write(QStringLiteral("[%1 %2] %3\n").arg(f.code, rule_name(f.code), f.title), QStringLiteral("title"));
    // Detail and fix are left out when empty, so no blank line or bare label appears.
    if (!f.detail.isEmpty()) write(f.detail + QLatin1Char('\n'), QString());
    if (!f.fix.isEmpty()) write(QStringLiteral("直し方：") + f.fix, QStringLiteral("fix"));
}

}  // namespace sonaro::gui
