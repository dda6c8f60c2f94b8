/*
 * Joins the toolbar, lists, picture and status row to the action groups that do the work, and
 * itself handles only layout, status text, playback display and closing. The constructor's order
 * matters: the settings and the runner come first, because building the layout reads the preset
 * and asks the runner for its state, and startup comes last, when widgets and connections exist.
 * User input goes from a widget signal to an action group, which comes back through the host
 * functions here. Task reports arrive through the runner's callbacks and share one status label
 * with playback.
 */
#include "window/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QMimeData>
#include <QResizeEvent>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include "window/geometry.h"
#include "dialogs/messages.h"
#include "panes/tree_style.h"
#include "base/errors.h"
#include "display/display.h"
#include "settings/limits.h"

namespace sonaro::gui {

namespace {
constexpr int CLOSE_WAIT_MS = 8000;
// Twenty steps a second while the timer runs.
constexpr int PLAYHEAD_MS = 50;
constexpr int DETAIL_GAP = 4;  // between the finding list and the detail area

// Keeps the work list at its height and gives the track and finding panes
// equal shares of any change in height, whatever sizes the user has dragged
// them to. QSplitter alone shares a change in proportion to the panes' sizes,
// which would let the larger pane run away from the other.
class Panes : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    // The sizes are read before the base class lays the panes out, since afterwards the user's
    // proportions are gone. The halves always add up to the whole change: from {100, 200, 300}, a
    // growth of 5 gives {100, 202, 303}, and a loss of 5 gives {100, 198, 297}. Before the lower
    // panes have any height there is nothing to preserve, so the base class's result stands.
    void resizeEvent(QResizeEvent* e) override {
        const QList<int> before = sizes();
        QSplitter::resizeEvent(e);
        if (before.size() != 3 || before[1] + before[2] <= 0) return;
        const QList<int> now = sizes();
        const int delta = (now[0] + now[1] + now[2]) - (before[0] + before[1] + before[2]);
        if (delta == 0) return;
        setSizes({before[0], before[1] + delta / 2, before[2] + delta - delta / 2});
    }
};
}

MainWindow::MainWindow(const QStringList& paths, QWidget* parent) : QMainWindow(parent) {
    // Filled by load, but reported only after the layout is built, because the warning is shown
    // over the finished window.
    QStringList replaced;
    settings::take_over_program_folder_file();
    settings_ = settings::load(&replaced);
    runner_ = new TaskRunner(
        {.show = [this](double ratio, const QString& text) { set_status(ratio, text); },
         .update_buttons = [this] { update_buttons(); },
         .progress = [this](const TaskKey& key, double ratio) { work_.on_task_progress(key, ratio); },
         .cleanup_failed =
             [this](const QString& message) {
                 error_box(this, QStringLiteral("処理の後始末でエラーが起きました：\n") + message);
             }},
        this);

    setWindowTitle(display::app_title());
    // The icon is optional: without it the toolkit's default stays.
    const QString icon_path = QDir(settings::base_dir()).filePath(QStringLiteral("icon.png"));
    if (QFileInfo(icon_path).isFile()) {
        const QIcon icon(icon_path);
        if (!icon.isNull()) {
            QApplication::setWindowIcon(icon);
            setWindowIcon(icon);
        }
    }
    restore_geometry(this, settings_.window_geometry, QSize(900, 600));

    build_layout();
    playhead_timer_ = new QTimer(this);
    playhead_timer_->setInterval(PLAYHEAD_MS);
    connect(playhead_timer_, &QTimer::timeout, this, [this] { follow_playback(); });
    // An empty failure text means that playback simply ended, and the label goes back to the last
    // task text. Otherwise the reason stays on the label until the next status text replaces it.
    player_.set_end_handler([this](const QString& failure) {
        playhead_timer_->stop();
        picture()->set_playhead(std::nullopt);
        show_status_text(failure.isEmpty() ? task_status_ : QStringLiteral("再生できませんでした：") + failure);
    });
    setAcceptDrops(true);
    if (const QString text = settings::replaced_values_text(replaced); !text.isEmpty()) {
        // Over the window it concerns, as the missing-tools warning.
        show();
        warning_box(this, text);
    }
    work_.startup(paths);
}

MainWindow::~MainWindow() {
    // The lists die after this object's members; their last signals must
    // not reach handlers that read those members.
    for (QTreeWidget* t : {tree(), ttree_, ftree_}) t->blockSignals(true);
    // Stopped here, while the timer and the picture that the end handler uses still exist.
    stop_player();
}

void MainWindow::build_layout() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    toolbar_ = new Toolbar(central);
    toolbar_->show_preset(settings_.preset);
    column->addWidget(toolbar_);

    auto* pane_frame = new QWidget(central);
    auto* pane_layout = new QVBoxLayout(pane_frame);
    pane_layout->setContentsMargins(6, 6, 6, 6);
    // The panes below are created as children of the splitter, and the addWidget calls then fix
    // their order. Panes and showEvent both count on three panes with the work list first.
    splitter_ = new Panes(Qt::Vertical, pane_frame);
    splitter_->setChildrenCollapsible(false);
    pane_layout->addWidget(splitter_);
    column->addWidget(pane_frame, 1);

    list_ = new WorkList(splitter_);
    ttree_ = make_track_tree(splitter_);
    auto* pane3 = new QWidget(splitter_);
    auto* p3 = new QVBoxLayout(pane3);
    p3->setContentsMargins(0, 0, 0, 0);
    p3->setSpacing(DETAIL_GAP);
    ftree_ = make_finding_tree(pane3);
    pane_ = new DetailPane(pane3);
    // Spare height in the third pane goes to the finding list; the detail area takes only what it
    // needs.
    p3->addWidget(ftree_, 1);
    p3->addWidget(pane_, 0);
    splitter_->addWidget(list_);
    splitter_->addWidget(ttree_);
    splitter_->addWidget(pane3);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 2);
    splitter_->setStretchFactor(2, 2);

    auto* status_bar = new QWidget(central);
    auto* srow = new QHBoxLayout(status_bar);
    srow->setContentsMargins(6, 0, 6, 6);
    srow->setSpacing(0);
    progress_ = new QProgressBar(status_bar);
    progress_->setFixedWidth(260);
    // A thousand steps, matching the factor in set_status.
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    // Set before any task has run, so that a preview ending early has a text to return to.
    task_status_ = QStringLiteral("準備完了");
    status_ = new QLabel(task_status_, status_bar);
    srow->addWidget(progress_);
    srow->addSpacing(8);
    srow->addWidget(status_, 1);
    srow->addSpacing(8);
    column->addWidget(status_bar);
    setCentralWidget(central);

    connect(toolbar_->btn_add, &QPushButton::clicked, this, [this] { work_.ask_folder(); });
    connect(toolbar_->btn_recheck, &QPushButton::clicked, this, [this] { work_.recheck_selected(); });
    connect(toolbar_->btn_remove, &QPushButton::clicked, this, [this] { work_.remove_selected(); });
    // The activated signal comes only from a choice by the user, so setting the box from code, as
    // show_preset does above, does not run on_preset.
    connect(toolbar_->v_preset, &QComboBox::activated, this,
            [this](int index) { work_.on_preset(toolbar_->v_preset->itemText(index)); });
    connect(toolbar_->btn_settings, &QPushButton::clicked, this, [this] { deliverables_.open_settings(); });
    connect(toolbar_->btn_report, &QPushButton::clicked, this, [this] { deliverables_.save_report(); });
    connect(toolbar_->btn_export, &QPushButton::clicked, this, [this] { deliverables_.open_export(); });
    connect(toolbar_->btn_trial, &QPushButton::clicked, this, [this] { deliverables_.open_trial(); });
    connect(toolbar_->btn_zip, &QPushButton::clicked, this, [this] { deliverables_.open_zip(); });
    connect(toolbar_->btn_info, &QToolButton::clicked, this, [this] { deliverables_.copy_info(deliver::ListFormat::Text); });
    connect(toolbar_->act_info_text, &QAction::triggered, this, [this] { deliverables_.copy_info(deliver::ListFormat::Text); });
    connect(toolbar_->act_info_csv, &QAction::triggered, this, [this] { deliverables_.copy_info(deliver::ListFormat::Csv); });
    connect(toolbar_->act_info_html, &QAction::triggered, this, [this] { deliverables_.copy_info(deliver::ListFormat::Html); });
    connect(toolbar_->btn_cancel, &QPushButton::clicked, this, [this] { cancel_tasks(); });

    // show_work refills both lower lists, so their own selection handlers may run inside this one.
    // The buttons follow the new selection, not only the tasks.
    connect(tree(), &QTreeWidget::itemSelectionChanged, this, [this] {
        findings_.show_work();
        update_buttons();
    });
    connect(ttree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) { findings_.on_track_double(row); });
    // Choosing a track other than the selected finding's clears the finding list, which runs
    // show_finding through the connection below. track_row_chosen marks the track as the last
    // choice only after that, so the picture ends on the track.
    connect(ttree_, &QTreeWidget::itemSelectionChanged, this, [this] { findings_.track_row_chosen(); });
    // The index counts in the shown findings, while on_track's counts in the selected work's audio
    // files; the two must not be mixed up.
    pane_->picture()->on_mark = [this](std::size_t index) { findings_.select_finding_row(index); };
    pane_->picture()->on_track = [this](std::size_t file) { findings_.select_track_row(file); };
    pane_->picture()->on_play = [this](double seconds) { pictures_.play_track_at(seconds); };
    // show_finding selects the matching track with the track list's signals blocked, which keeps
    // these two handlers from calling each other in a circle.
    connect(ftree_, &QTreeWidget::itemSelectionChanged, this, [this] { findings_.show_finding(); });
    connect(ftree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) { findings_.on_finding_double(row); });
    connect(pane_->btn_play, &QPushButton::clicked, this, [this] { findings_.play_finding(); });
    connect(pane_->btn_stop, &QPushButton::clicked, this, [this] { stop_player(); });
    connect(pane_->btn_ignore, &QPushButton::clicked, this, [this] { findings_.toggle_ignore(); });
    connect(pane_->btn_open, &QPushButton::clicked, this, [this] { findings_.open_location(); });

    update_buttons();
}

// The panes are sized on the first show only, so hiding and showing the window again keeps the
// heights the user has dragged.
void MainWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (sized_panes_) return;
    sized_panes_ = true;
    // The work list keeps its five rows; the track and finding lists share
    // the rest equally, the detail area under the finding list coming on top
    // of its share (the panes then grow and shrink by equal amounts).
    const int first = rows_height(tree());
    const int rest = std::max(0, splitter_->height() - first - 2 * splitter_->handleWidth());
    const int below = pane_->minimumHeight() + DETAIL_GAP;
    const int lists = std::max(0, rest - below);
    // For a splitter 700 high, a first pane of 150, handles of 5 and a detail area of 136 with its
    // gap of 4, rest is 540 and lists 400. The sizes become 150, 200 and 340, which leaves each
    // lower list 200.
    splitter_->setSizes({first, lists / 2, lists - lists / 2 + below});
}

// Remembers the text as well as showing it, so it can return after a preview. A task text that
// arrives during a preview replaces the preview's text at once. The ratio is clamped and cut to
// whole steps: 0.4567 sets 456, and 1.2 sets 1000.
void MainWindow::set_status(double ratio, const QString& text) {
    progress_->setValue(static_cast<int>(std::clamp(ratio, 0.0, 1.0) * 1000.0));
    task_status_ = text;
    status_->setText(text);
}

// Leaves task_status_ alone; that is what lets a playback text be taken back.
void MainWindow::show_status_text(const QString& text) { status_->setText(text); }

bool MainWindow::play(const QString& path, double start, std::optional<double> length, const QString& status) {
    const Player::Outcome outcome = player_.play(path, start, length);
    // The status tells what plays only while the window's own player runs;
    // it goes when the player ends (see the player's end handler, which also
    // says why ffplay could not play), and is never shown when the system's
    // player took the excerpt over.
    if (outcome == Player::Outcome::Playing) {
        show_status_text(status);
        playhead_timer_->start();
        // Draws the playhead now instead of one timer interval later.
        follow_playback();
    } else if (outcome == Player::Outcome::Failed) {
        show_status_text(QStringLiteral("再生できませんでした：") + player_.failure());
    } else {
        show_status_text(task_status_);
    }
    // True also when the system's player took over, so it does not mean that player_ is running.
    return outcome != Player::Outcome::Failed;
}

// The paths are compared on every tick because the user may select another track during playback.
// The playhead then disappears, and comes back when the picture shows the playing track again.
void MainWindow::follow_playback() {
    LevelPicture* pic = picture();
    const auto at = player_.position();
    pic->set_playhead(at && pic->track_path() == player_.path() ? at : std::nullopt);
}

void MainWindow::cancel_tasks() {
    runner_->cancel_tasks();
    // Only items still waiting are marked here; an item in any other state keeps it.
    for (const ItemPtr& item : items())
        if (item->state == ItemState::Waiting) {
            item->state = ItemState::Cancelled;
            refresh_item(*item);
        }
    update_buttons();
}

void MainWindow::update_buttons() {
    // items() and the selection are read through the list, so a call before the layout exists must
    // do nothing.
    if (!toolbar_ || !list_) return;
    toolbar_->update_buttons({.running = runner_->running(),
                              .pending = !runner_->pending().empty(),
                              .has_items = !items().empty(),
                              .has_selection = !selected_items().empty(),
                              .selected_checked = selected_item() && selected_item()->work.analyzed});
}

// Failures end in a warning and are not passed on. Callers carry on with the changed settings in
// memory, and closing goes ahead even if nothing could be written.
void MainWindow::save_settings() {
    try {
        settings::save(settings_);
    } catch (const UserError& e) {
        warning_box(this, QStringLiteral("設定を保存できませんでした：") + e.message());
    } catch (const std::exception& e) {
        warning_box(this, QStringLiteral("設定を保存できませんでした：") + QString::fromUtf8(e.what()));
    }
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (closing_) {  // a second request while the close below waits
        e->ignore();
        return;
    }
    if (runner_->running() && !ask_yes_no(this, QStringLiteral("処理中です。中止して終了しますか？"))) {
        e->ignore();
        return;
    }
    // Set before the wait, because processEvents can deliver another close request, which the
    // check at the top then refuses. It also lets the action groups see through closing() that the
    // window is going.
    closing_ = true;
    cancel_tasks();
    stop_player();
    // Window events keep flowing so that the queue poll can take the
    // cancelled task's completion; a task that ignores its cancel event is
    // left behind after the limit (its thread is detached).
    QElapsedTimer waited;
    waited.start();
    while (runner_->running() && waited.elapsed() < CLOSE_WAIT_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    settings_.window_geometry = geometry_text(this);
    save_settings();
    // Left set, it would make a later close of a window shown again be refused.
    closing_ = false;
    e->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    // Without this acceptance Qt sends no drop event, so drags that carry no URLs never reach
    // dropEvent.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
    // The mime data belongs to the drag and is only good during this event.
    work_.on_drop(*e->mimeData());
    e->acceptProposedAction();
}

}  // namespace sonaro::gui
