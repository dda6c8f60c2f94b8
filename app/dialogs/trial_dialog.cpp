/*
 * Builds the modal form for cutting trial excerpts out of a work's tracks and turns the user's
 * choices into a background task. Each track with stats gets a Row holding its start, end and
 * tick; the table cells only mirror that Row, and edits go to the Row first and are then redrawn.
 * Mouse and key events reach the table through an event filter, which toggles ticks and opens a
 * floating one-line editor over a time cell. ok() parses, range-checks and plans, and only then
 * stores the settings, closes the dialog and submits a job that needs nothing from it.
 */
#include "dialogs/trial_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "base/errors.h"
#include "base/numbers.h"
#include "checks/findings.h"
#include "dialogs/messages.h"
#include "display/labels.h"
#include "loudness.h"
#include "out_dir.h"
#include "files/output_file.h"
#include "dialogs/pickers.h"
#include "desktop/open_files.h"
#include "settings/limits.h"
#include "dialogs/settings_dialog.h"
#include "sources.h"
#include "panes/tree_style.h"
#include "trial_prepare.h"
#include "trial_summary.h"
#include "trial_texts.h"

namespace sonaro::gui {

namespace {

// These keys are both the column ids given to make_tree() and the names looked up through
// column_of(), so cells are found by key and not by a fixed index.
const QString USE = QStringLiteral("use");
const QString START = QStringLiteral("start");
const QString END = QStringLiteral("end");

// The entry keeps only text: set_head() and ok() parse it again with num(), so nothing here
// remembers the number it started from.
QLineEdit* number_entry(QWidget* parent, int chars, double value) {
    QLineEdit* e = fixed_entry(parent, chars, true);
    e->setText(general_format(value));
    return e;
}

// What "作る" hands to the task: everything it needs, nothing of the dialog.
struct TrialJob {
    // ok() fills this struct by position. Three neighbouring members are all QString, so changing
    // their order here without changing the braces there would still compile and mix up the
    // folders and the name.
    std::vector<trial::Segment> segments;
    TrialSettings cfg;
    QString out_typed;  // as the completion message shows it
    QString out_dir;    // absolute
    QString work_name;
    trial::Tags tags;
    files::Replaceable replaceable;  // the outputs the user agreed to replace
};

// The task and its completion in one place. The completion runs after the
// dialog is gone, so it speaks over the main window.
void submit_trial(DialogHost& host, const ItemPtr& item, TrialJob job) {
    // The completion captures this pointer and two strings, and nothing that belongs to the
    // dialog, which is closed before the task is submitted.
    QWidget* window = host.host_widget();
    // Both folder strings are copied out because the completion needs them after the job itself
    // has been moved into the task body.
    const QString out_typed = job.out_typed;
    const QString out_dir = job.out_dir;
    // Taken before the call: the body's capture moves the job, and the order
    // in which the arguments are made is the compiler's choice.
    const QString label = QStringLiteral("体験版を作成中：") + job.work_name;
    host.submit<trial::Result>(
        TaskKey{QStringLiteral("trial"), item}, label,
        [job = std::move(job)](const CancelEvent& cancel, const ProgressFn& progress) {
            return trial::run(job.segments, job.cfg, job.out_dir, job.work_name, job.tags, &cancel, progress,
                              job.replaceable);
        },
        [window, out_typed, out_dir](const trial::Result& result, const TaskError& error) {
            // Cancelling is tested before failure, so a run the user stopped ends without a box
            // instead of being reported as an error.
            if (error.cancelled()) return;
            if (error) {
                error_box(window, trial::texts::failed_task(error.message));
                return;
            }
            // The text names the folder as the user typed it, while the folder opened is the
            // absolute one from the plan.
            if (ask_yes_no(window, detail::trial_done_text(result, out_typed))) desktop::open_path(out_dir);
        });
}

}  // namespace

namespace detail {

// Limits a typed time to the track, then rounds it: with a duration of 180, 200.5 becomes 180 and
// -3 becomes 0. The inner max keeps the upper bound from falling below 0, since std::clamp
// requires its bounds to be in order.
double clamp_cell(double value, double duration) { return round2(std::clamp(value, 0.0, std::max(0.0, duration))); }

QString trial_done_text(const trial::Result& result, const QString& out_dir) {
    return trial::summary_text(result, out_dir) + QStringLiteral("\n\nフォルダを開きますか？");
}

}  // namespace detail

// The title reads item before the move into item_; this works because the base class is
// initialised ahead of the members. The host is kept by reference and so has to outlive the
// dialog.
TrialDialog::TrialDialog(DialogHost& host, ItemPtr item)
    : Dialog(host.host_widget(), QStringLiteral("体験版を作る：") + item->name()), host_(host), item_(std::move(item)) {
    // work_ is a reduced copy of the item's work: path, name and, from the loop below, only the
    // tracks that have stats. The plan and the default output folder are worked out from it.
    work_.path = item_->work.path;
    work_.name = item_->work.name;
    // Copied once, so set_head() and set_skip() judge silence by the same thresholds that produced
    // the default segments.
    thresholds_ = host_.settings().thresholds;
    // Collected whatever the tags box says; the box only sets cfg.tags, and both travel in the
    // job.
    tags_ = trial::tags_of(item_->work, host_.settings().export_);
    const TrialSettings& cfg = host_.settings().trial;

    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // ---- heading bar
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->addWidget(heading(QStringLiteral("区間（ダブルクリックで開始・終了を編集）"), body()));
    bar->addStretch(1);
    bar->addWidget(new QLabel(QStringLiteral("冒頭"), body()));
    bar->addSpacing(2);
    head_ = number_entry(body(), 5, double(cfg.head_sec));
    bar->addWidget(head_);
    bar->addWidget(new QLabel(QStringLiteral("秒"), body()));
    bar->addSpacing(4);
    auto* head_button = new QPushButton(QStringLiteral("冒頭だけにする"), body());
    bar->addWidget(head_button);
    bar->addSpacing(4);
    auto* whole_button = new QPushButton(QStringLiteral("全体"), body());
    bar->addWidget(whole_button);
    connect(head_button, &QPushButton::clicked, this, [this] { set_head(); });
    connect(whole_button, &QPushButton::clicked, this, [this] { set_whole(); });
    layout->addLayout(bar);
    layout->addSpacing(4);

    // ---- track table
    table_ = make_tree({{QString(), QStringLiteral("ファイル"), 360, Qt::AlignLeft, true},
                        {USE, QStringLiteral("使う"), 50, Qt::AlignHCenter, false},
                        {QStringLiteral("length"), QStringLiteral("長さ"), 70, Qt::AlignRight, false},
                        {START, QStringLiteral("開始（秒）"), 90, Qt::AlignRight, false},
                        {END, QStringLiteral("終了（秒）"), 90, Qt::AlignRight, false}},
                       10, QAbstractItemView::SingleSelection, body());
    table_->setRootIsDecorated(false);
    table_->setMinimumHeight(rows_height(table_));
    // An item view receives its mouse events on the viewport, so a filter on the table itself
    // would not see the clicks.
    table_->viewport()->installEventFilter(this);
    layout->addWidget(table_, 1);
    layout->addSpacing(8);

    // Only tracks in this folder start ticked. Without a value no row is ticked, though all of
    // them are still listed.
    const std::optional<QString> source = deliver::default_trial_source(item_->work);
    int n = 0;
    for (const AudioFile& f : item_->work.audio) {
        // A track without stats gets no row and is left out of work_, so it can be neither chosen
        // nor counted.
        if (!f.stats) continue;
        work_.audio.push_back(f);  // the lengths the excerpts' share is judged against
        const trial::Segment seg = trial::default_segment(f, cfg, thresholds_);
        Row r;
        r.file = f;
        // A track too short for an excerpt of a second is offered, not ticked.
        r.use = source && f.dir_rel == *source && seg.length() >= trial::MIN_SEGMENT_SEC;
        // Taken as computed, without rounding to hundredths; this is why set_skip() compares
        // starts with a tolerance and not for equality.
        r.start = seg.start;
        r.end = seg.end;
        // The cells start out blank; redraw() fills them once the row has its item and its times.
        r.iid = make_row(table_, QString::number(n++), QStringList(table_->columnCount(), QString()));
        table_->addTopLevelItem(r.iid);
        rows_.push_back(std::move(r));
    }
    for (const Row& r : rows_) redraw(r);

    // ---- options
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(0);
    auto* fades = new QHBoxLayout;
    fades->setSpacing(4);
    fade_in_ = number_entry(body(), 5, cfg.fade_in);
    fade_out_ = number_entry(body(), 5, cfg.fade_out);
    fades->addWidget(fade_in_);
    fades->addWidget(new QLabel(QStringLiteral("秒　アウト"), body()));
    fades->addWidget(fade_out_);
    fades->addWidget(new QLabel(QStringLiteral("秒"), body()));
    fades->addStretch(1);
    grid->addWidget(new QLabel(QStringLiteral("フェード　イン"), body()), 0, 0);
    grid->addLayout(fades, 0, 1);

    grid->setRowMinimumHeight(1, 8);
    auto* marks = new QHBoxLayout;
    marks->setSpacing(6);
    wm_group_ = new QButtonGroup(this);
    const std::pair<QString, QString> kinds[] = {{QStringLiteral("none"), QStringLiteral("なし")},
                                                 {QStringLiteral("voice"), QStringLiteral("用意した音声")},
                                                 {QStringLiteral("beep"), QStringLiteral("ビープ音")}};
    original_watermark_ = cfg.watermark;
    for (const auto& [value, label] : kinds) {
        auto* b = new QRadioButton(label, body());
        // The stored value rides on the button, so watermark_button() and watermark_value() never
        // depend on the visible label.
        b->setProperty("value", value);
        // A stored value outside this list leaves all three buttons off, the case
        // watermark_value() answers with original_watermark_.
        b->setChecked(value == cfg.watermark);
        wm_group_->addButton(b);
        marks->addWidget(b);
    }
    marks->addStretch(1);
    grid->addWidget(new QLabel(QStringLiteral("透かし"), body()), 2, 0);
    grid->addLayout(marks, 2, 1);

    auto* wm = new QHBoxLayout;
    wm->setSpacing(4);
    wm_file_ = new QLineEdit(cfg.watermark_file, body());
    wm_file_->setMinimumWidth(char_width(wm_file_, 48));
    auto* pick_button = new QPushButton(QStringLiteral("音声を選ぶ…"), body());
    connect(pick_button, &QPushButton::clicked, this, [this] { pick_wm(); });
    // The interval and the level are parsed and range-checked by ok() for every watermark kind,
    // even "なし", so they must hold usable numbers in any case.
    every_ = number_entry(body(), 4, cfg.watermark_every);
    db_ = number_entry(body(), 5, cfg.watermark_db);
    wm->addWidget(wm_file_, 1);
    wm->addWidget(pick_button);
    wm->addWidget(every_);
    wm->addWidget(new QLabel(QStringLiteral("秒ごと"), body()));
    wm->addSpacing(4);
    wm->addWidget(db_);
    wm->addWidget(new QLabel(QStringLiteral("dB"), body()));
    grid->addLayout(wm, 3, 1);

    grid->setRowMinimumHeight(4, 8);
    digest_ = new QCheckBox(QStringLiteral("選んだ区間を 1 ファイルにつないだ「試聴ダイジェスト」も作る"), body());
    digest_->setChecked(cfg.digest);
    auto* digest_row = new QHBoxLayout;
    digest_row->setSpacing(4);
    digest_row->addWidget(digest_);
    digest_row->addSpacing(8);
    digest_row->addWidget(new QLabel(QStringLiteral("1 トラック"), body()));
    digest_part_ = number_entry(body(), 5, cfg.digest_part_sec);
    digest_row->addWidget(digest_part_);
    digest_row->addWidget(new QLabel(QStringLiteral("秒（0 で区間全体）"), body()));
    digest_row->addStretch(1);
    grid->addLayout(digest_row, 5, 0, 1, 2);

    grid->setRowMinimumHeight(6, 4);
    auto* loudness = new QHBoxLayout;
    loudness->setSpacing(4);
    align_ = new QCheckBox(QStringLiteral("各区間の音量を"), body());
    align_->setChecked(cfg.align_loudness);
    target_ = number_entry(body(), 6, cfg.target_lufs);
    loudness->addWidget(align_);
    loudness->addWidget(target_);
    loudness->addWidget(new QLabel(
        QStringLiteral("LUFS にそろえる（ピークは ") + display::ceiling_text(trial::TP_CEILING) + QStringLiteral(" まで）"),
        body()));
    loudness_ = new QComboBox(body());
    for (const auto& [id, label] : deliver::LOUDNESS_LABELS) loudness_->addItem(label, id);
    // findData() gives -1 for an id that is not in the list; max() turns that into the first
    // entry, which ok() then stores.
    loudness_->setCurrentIndex(std::max(0, loudness_->findData(cfg.loudness)));
    // Set by hand because toggled fires only on a change, and the box got its state before the
    // connection below was made.
    loudness_->setEnabled(cfg.align_loudness);
    connect(align_, &QCheckBox::toggled, loudness_, &QWidget::setEnabled);
    loudness->addWidget(loudness_);
    loudness->addStretch(1);
    grid->addLayout(loudness, 7, 0, 1, 2);

    grid->setRowMinimumHeight(8, 4);
    skip_ = new QCheckBox(QStringLiteral("冒頭の長い無音を飛ばして区間を始める"), body());
    skip_->setChecked(cfg.skip_head_silence);
    // Connected after setChecked(), so opening the dialog does not run set_skip() over the default
    // segments.
    connect(skip_, &QCheckBox::toggled, this, [this](bool on) { set_skip(on); });
    grid->addWidget(skip_, 9, 0, 1, 2);

    grid->setRowMinimumHeight(10, 4);
    tags_box_ = new QCheckBox(QStringLiteral("販売用と同じアルバム名・サークル名・ジャケット画像を付ける"), body());
    tags_box_->setChecked(cfg.tags);
    grid->addWidget(tags_box_, 11, 0, 1, 2);

    grid->setRowMinimumHeight(12, 4);
    auto* rate = new QHBoxLayout;
    rate->setSpacing(4);
    kbps_ = new QComboBox(body());
    kbps_->addItems({QStringLiteral("128"), QStringLiteral("192"), QStringLiteral("256"), QStringLiteral("320")});
    // A rate written into the file by hand is shown and kept as it is.
    const QString kbps = QString::number(cfg.mp3_kbps);
    if (kbps_->findText(kbps) < 0) kbps_->addItem(kbps);
    // A combo box that is not editable can only select an item it already has, so a stored 160
    // must first be added after 320 or the selection would not move.
    kbps_->setCurrentText(kbps);
    kbps_->setMinimumContentsLength(5);
    rate->addWidget(kbps_);
    rate->addWidget(new QLabel(QStringLiteral("kbps"), body()));
    rate->addStretch(1);
    grid->addWidget(new QLabel(QStringLiteral("mp3"), body()), 13, 0);
    grid->addLayout(rate, 13, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addSpacing(8);

    // ---- output folder
    auto* out_row = new QHBoxLayout;
    out_row->setSpacing(4);
    out_row->addWidget(new QLabel(QStringLiteral("出力先"), body()));
    out_ = new QLineEdit(QDir(deliver::default_out_dir(work_)).filePath(QStringLiteral("体験版")), body());
    out_->setText(QDir::toNativeSeparators(out_->text()));
    out_->setMinimumWidth(char_width(out_, 70));
    out_row->addWidget(out_, 1);
    auto* browse = new QPushButton(QStringLiteral("参照…"), body());
    connect(browse, &QPushButton::clicked, this, [this] { browse_dir(this, out_, QStringLiteral("出力先")); });
    out_row->addWidget(browse);
    layout->addLayout(out_row);

    buttons(QStringLiteral("作る"), [this] { ok(); });
    modal();
}

// Returns null for a value that no button carries. The cast holds because the constructor puts
// only radio buttons into the group.
QRadioButton* TrialDialog::watermark_button(const QString& value) const {
    for (QAbstractButton* b : wm_group_->buttons())
        if (b->property("value").toString() == value) return static_cast<QRadioButton*>(b);
    return nullptr;
}

QString TrialDialog::watermark_value() const {
    // With no button on (a value the dialog does not offer), the stored
    // value stays as it was.
    const QAbstractButton* b = wm_group_->checkedButton();
    return b ? b->property("value").toString() : original_watermark_;
}

// The pointer leads into rows_ and stays valid because the vector no longer grows once the
// constructor is done. A null or unknown item gives null, which the callers test.
TrialDialog::Row* TrialDialog::row_of(const QTreeWidgetItem* iid) {
    for (Row& r : rows_)
        if (r.iid == iid) return &r;
    return nullptr;
}

// Writes every cell from the Row; the cell texts are never read back. general_format() may shorten
// what is shown, as 12345.67 to 12345.7, while the Row keeps the full value.
void TrialDialog::redraw(const Row& r) {
    r.iid->setText(0, r.file.rel);
    r.iid->setText(column_of(table_, USE), r.use ? CHECK_ON : CHECK_OFF);
    r.iid->setText(column_of(table_, QStringLiteral("length")), checks::fmt_time(r.file.duration()));
    r.iid->setText(column_of(table_, START), general_format(r.start));
    r.iid->setText(column_of(table_, END), general_format(r.end));
}

// Gives every row, ticked or not, a segment of the length in the head entry. Text that is not a
// number, zero and negatives do nothing and show no message; the allowed range is checked only in
// ok().
void TrialDialog::set_head() {
    const std::optional<double> head = num(head_->text());
    if (!head || *head <= 0) return;
    for (Row& r : rows_) {
        const trial::Segment seg = trial::head_segment(r.file, *head, skip_->isChecked(), thresholds_);
        r.start = round2(seg.start);
        r.end = round2(seg.end);
        redraw(r);
    }
}

// Moves only the rows whose start sits exactly where the other state of the box would put it, and
// keeps their length. With 3.2 s of silence, ticking turns 0 to 30 into 3.2 to 33.2, while a start
// set by hand to 10 stays.
void TrialDialog::set_skip(bool skip) {
    for (Row& r : rows_) {
        const double silence = trial::head_silence(r.file, thresholds_);
        // Without silence at the head both positions would be 0, so there is nothing to move.
        if (silence <= 0.0) continue;
        const double from = skip ? 0.0 : silence;
        const double to = skip ? silence : 0.0;
        // Hundredths: the cells hold rounded values once set or edited.
        if (std::abs(r.start - from) >= 0.005) continue;
        // Start and end can be edited independently, so the end may lie before the start; that
        // counts as length 0.
        const double length = std::max(0.0, r.end - r.start);
        r.start = round2(to);
        // The end stops at the track's end: in a track of 32 s, the excerpt 0 to 30 moved by 3.2
        // ends at 32 and is now 28.8 long. Moving it back keeps 28.8 and does not restore 30.
        r.end = round2(std::min(to + length, r.file.duration()));
        redraw(r);
    }
}

// Starts at 0 even while the skip box is ticked; unlike set_head(), this does not consult the box.
void TrialDialog::set_whole() {
    for (Row& r : rows_) {
        r.start = 0.0;
        r.end = round2(r.file.duration());
        redraw(r);
    }
}

void TrialDialog::on_click(QTreeWidgetItem* iid, int column) {
    Row* r = row_of(iid);
    if (!r || column != column_of(table_, USE)) return;
    r->use = !r->use;
    redraw(*r);
}

// Lays a line edit over the cell. Its text comes from the Row, and close_editor() later writes the
// result back using edit_row_ and edit_column_.
void TrialDialog::on_double(QTreeWidgetItem* iid, int column) {
    Row* r = row_of(iid);
    if (!r || (column != column_of(table_, START) && column != column_of(table_, END))) return;
    // An edit still open elsewhere is committed first. This must come before the two assignments
    // below, because close_editor() reads and then clears the same members.
    close_editor(true);
    edit_row_ = iid;
    edit_column_ = column;
    editor_ = new QLineEdit(table_->viewport());
    editor_->setAlignment(Qt::AlignRight);
    editor_->setText(general_format(column == column_of(table_, START) ? r->start : r->end));
    // The item's rectangle spans all columns, so it is cut with the strip of the edited one: a row
    // at y 40 and 20 high with a column at x 480 and 90 wide gives 480, 40, 90 x 20.
    editor_->setGeometry(table_->visualItemRect(iid).intersected(
        QRect(table_->header()->sectionViewportPosition(column), 0, table_->header()->sectionSize(column),
              table_->viewport()->height())));
    editor_->installEventFilter(this);
    editor_->show();
    editor_->setFocus(Qt::OtherFocusReason);
    editor_->selectAll();
}

// Ends the open edit, storing the value or dropping it; without an editor it does nothing, so
// callers need not check first.
void TrialDialog::close_editor(bool commit) {
    if (!editor_) return;
    // Cleared first: hiding the editor takes its focus away, which must not
    // come back here as a second commit.
    QLineEdit* e = editor_;
    editor_ = nullptr;
    e->removeEventFilter(this);
    if (commit) {
        Row* r = row_of(edit_row_);
        // Text that does not parse leaves the cell at its old value, without a message.
        const std::optional<double> v = num(e->text());
        if (r && v) {
            double& cell = edit_column_ == column_of(table_, START) ? r->start : r->end;
            // Each cell is held to the track's length but not compared with the other one; the
            // pair is first judged as an excerpt in ok(), through prepare_trial().
            cell = detail::clamp_cell(*v, r->file.duration());
            redraw(*r);
        }
    }
    edit_row_ = nullptr;
    edit_column_ = -1;
    e->hide();
    // This often runs inside the editor's own key or focus event, so deleting it at once would
    // destroy an object that is still handling that event.
    e->deleteLater();
    table_->setFocus(Qt::OtherFocusReason);
}

// Serves two objects, the open editor and the table's viewport. Returning true uses the event up;
// false lets the watched widget handle it as usual.
bool TrialDialog::eventFilter(QObject* watched, QEvent* e) {
    if (editor_ && watched == editor_) {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            // Both keys end only the edit: the dialog neither closes nor
            // takes Return as its "作る".
            if (key == Qt::Key_Escape) {
                close_editor(false);
                return true;
            }
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                close_editor(true);
                return true;
            }
        } else if (e->type() == QEvent::ShortcutOverride) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Accepting the override tells Qt not to treat the key as a shortcut but to send
                // it to the editor as a KeyPress, which the branch above then handles.
                e->accept();
                return true;
            }
        } else if (e->type() == QEvent::FocusOut) {
            // Leaving the cell keeps what was typed; only Escape discards it. The event still goes
            // on to the line edit, which exists until its deferred deletion.
            close_editor(true);
        }
        return false;
    }
    if (watched == table_->viewport() &&
        (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)) {
        auto* m = static_cast<QMouseEvent*>(e);
        // Other mouse buttons pass through to the table, which neither toggles a tick nor opens an
        // editor for them.
        if (m->button() != Qt::LeftButton) return false;
        const QPoint pos = m->position().toPoint();
        QTreeWidgetItem* iid = table_->itemAt(pos);
        // Gives -1 to the right of the last column, which matches none of the columns tested
        // below.
        const int column = table_->header()->logicalIndexAt(pos.x());
        if (!iid || !row_of(iid)) return false;
        if (column == column_of(table_, USE)) {
            // Every click toggles, the second of a double click too; the
            // click is used up, so the selection stays where it was.
            close_editor(true);
            on_click(iid, column);
            return true;
        }
        // A single press on a time cell falls through, so it selects the row in the normal way;
        // only the double click is taken for editing.
        if (e->type() == QEvent::MouseButtonDblClick && (column == column_of(table_, START) || column == column_of(table_, END))) {
            on_double(iid, column);
            return true;
        }
    }
    return Dialog::eventFilter(watched, e);
}

void TrialDialog::pick_wm() {
    PickerRequest r;
    r.kind = PickerKind::OpenFile;
    r.title = QStringLiteral("透かしの音声");
    r.filter = QStringLiteral("音声 (*.wav *.mp3 *.flac *.m4a *.ogg)");
    const QString current = wm_file_->text().trimmed();
    // The picker starts from the file already entered, when there is one.
    if (!current.isEmpty()) r.start = current;
    const QString chosen = pick(this, r);
    // An empty result means nothing was chosen; the entry and the selected watermark kind both
    // stay as they were.
    if (chosen.isEmpty()) return;
    wm_file_->setText(QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(chosen).absoluteFilePath())));
    // Choosing a file also switches the kind to the voice watermark. The button is there because
    // the constructor makes one for "voice".
    watermark_button(QStringLiteral("voice"))->setChecked(true);
}

// Checks everything before it changes anything: each early return leaves the dialog open with its
// entries, stores nothing and starts no task. The stages run from parsing through ranges, the plan
// and the user's consent to saving and submitting.
void TrialDialog::ok() {
    // A cell still being edited is committed first, so the segments built below use the value on
    // screen.
    close_editor(true);
    // 1. the segments of the used rows, in table order
    std::vector<trial::Segment> segs;
    for (const Row& r : rows_)
        if (r.use) segs.push_back({r.file, r.start, r.end});
    // 2. the number entries
    const std::optional<double> fade_in = num(fade_in_->text());
    const std::optional<double> fade_out = num(fade_out_->text());
    const std::optional<double> every = num(every_->text());
    const std::optional<double> db = num(db_->text());
    const std::optional<double> digest_part = num(digest_part_->text());
    // The target counts only when aligning; else an unusable one is not
    // stored, so the next alignment cannot start from it.
    const std::optional<double> target = num(target_->text());
    const bool align = align_->isChecked();
    if (!fade_in || !fade_out || !every || !db || !digest_part || (align && !target)) {
        error_box(this, trial::texts::not_a_number());
        return;
    }
    // Each within its range. The head entry is stored only when it holds a
    // number other than 0, and only then held to its range.
    const std::optional<double> head = num(head_->text());
    // An empty string means the value is accepted. Each later check runs only while there is no
    // refusal yet, so the user sees one message, for the first entry that fails.
    QString refused = settings::FADE_IN_SEC.refusal(*fade_in);
    if (refused.isEmpty()) refused = settings::FADE_OUT_SEC.refusal(*fade_out);
    if (refused.isEmpty()) refused = settings::WATERMARK_EVERY_SEC.refusal(*every);
    if (refused.isEmpty()) refused = settings::WATERMARK_DB.refusal(*db);
    if (refused.isEmpty()) refused = settings::DIGEST_PART_SEC.refusal(*digest_part);
    if (refused.isEmpty() && head && *head != 0.0) refused = settings::TRIAL_HEAD_SEC.refusal(*head);
    if (refused.isEmpty() && align) refused = settings::TARGET_LUFS.refusal(*target);
    if (!refused.isEmpty()) {
        error_box(this, refused);
        return;
    }
    // 3. what the trial refuses (the excerpts, the voice watermark's file,
    // the output folder), then what would be replaced
    const QString wm_kind = watermark_value();
    const QString wm_file = wm_file_->text();
    const QString out_typed = out_->text().trimmed();
    // Only the watermark kind and file and the two digest values are taken from the dialog for
    // planning; the other fields, such as the fades, still hold the stored settings here.
    trial::TrialRequest request{segs, host_.settings().trial, out_typed};
    request.cfg.watermark = wm_kind;
    request.cfg.watermark_file = wm_file;
    request.cfg.digest = digest_->isChecked();
    request.cfg.digest_part_sec = *digest_part;
    const trial::TrialPlan plan = trial::prepare_trial(work_, request);
    if (plan.refusal) {
        error_box(this, plan.refusal->message);
        return;
    }
    // Answering no, here or to the replacement question that follows, returns to the dialog with
    // the settings unchanged.
    if (!plan.warning.isEmpty() && !ask_yes_no(this, trial::texts::go_on_question(plan.warning))) return;
    if (!confirm_files(this, plan.outputs, plan.replaceable)) return;
    // 4. the choices become the next dialog's starting values
    TrialSettings& cfg = host_.settings().trial;
    // From here on nothing can refuse any more; cfg refers to the host's own settings, so these
    // assignments change them directly.
    cfg.fade_in = *fade_in;
    cfg.fade_out = *fade_out;
    cfg.watermark_every = *every;
    cfg.watermark_db = *db;
    cfg.watermark = wm_kind;
    cfg.watermark_file = wm_file;
    cfg.digest = digest_->isChecked();
    cfg.digest_part_sec = *digest_part;
    cfg.mp3_kbps = kbps_->currentText().toLongLong();
    cfg.align_loudness = align;
    // The id stored with the item is saved, not its label, and it is saved even when alignment is
    // off and the box is disabled.
    cfg.loudness = loudness_->currentData().toString();
    if (target && settings::TARGET_LUFS.allows(*target)) cfg.target_lufs = *target;
    cfg.skip_head_silence = skip_->isChecked();
    cfg.tags = tags_box_->isChecked();
    // The setting holds whole seconds, so 45.9 is stored as 45. An entry that is 0 or not a number
    // keeps the previous value.
    if (head && *head != 0.0) cfg.head_sec = static_cast<std::int64_t>(std::trunc(*head));
    // Saved before the task starts, so the choices are kept even if the run is cancelled or fails.
    host_.save_settings();
    // 5. the task gets its own copy
    TrialJob job{plan.segments, cfg, out_typed, plan.out_dir, work_.name, tags_, plan.replaceable};
    // The task uses the watermark path as the plan has it, while the settings keep the text from
    // the entry.
    job.cfg.watermark_file = plan.cfg.watermark_file;
    // Host and item are copied to locals so that nothing after close() has to read a member of the
    // dialog.
    DialogHost& host = host_;
    const ItemPtr item = item_;
    close();
    submit_trial(host, item, std::move(job));
}

}  // namespace sonaro::gui
