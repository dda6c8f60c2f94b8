#pragma once
// The main window controller: owns the settings record, the work list, the
// task runner and every view for as long as the window lives. Everything
// here runs on the window thread; only task bodies run elsewhere.

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QSplitter>
#include <QStringList>
#include <QTextEdit>
#include <QTreeWidget>
#include <optional>
#include <vector>

#include "panes/detail_pane.h"
#include "panes/finding_view.h"
#include "desktop/playback.h"
#include "tasks/task_runner.h"
#include "window/toolbar.h"
#include "panes/track_view.h"
#include "panes/work_list.h"
#include "settings/settings.h"

class QMimeData;

namespace sonaro::gui {

class App : public QMainWindow {
public:
    // Loads the settings, builds the window, warns about missing media tools
    // and adds the given folders (command line) to the work list.
    explicit App(const QStringList& paths = {}, QWidget* parent = nullptr);
    ~App() override;

    // State and widgets, for the dialogs and the tests.
    Settings& settings() { return settings_; }
    const std::vector<ItemPtr>& items() const { return list_->items(); }
    TaskRunner& runner() { return *runner_; }
    Toolbar* toolbar() const { return toolbar_; }
    WorkList* work_list() const { return list_; }
    QTreeWidget* tree() const { return list_->tree(); }
    QLabel* hint() const { return list_->hint(); }
    QTreeWidget* ttree() const { return ttree_; }
    QTreeWidget* ftree() const { return ftree_; }
    DetailPane* detail_pane() const { return pane_; }
    QTextEdit* detail() const { return pane_->detail(); }
    QProgressBar* progress() const { return progress_; }
    QString status_text() const { return status_->text(); }
    QSplitter* panes() const { return splitter_; }
    const std::vector<Finding>& shown_findings() const { return shown_findings_; }
    Player& player() { return player_; }

    // Task runner.
    template <class R = void>
    void submit(const TaskKey& key, const QString& label, std::type_identity_t<TaskBody<R>> fn,
                TaskDone<R> done = {}) {
        runner_->submit<R>(key, label, std::move(fn), std::move(done));
    }
    void cancel_tasks();
    void update_buttons();
    void save_settings();
    void post(TaskMessage m) { runner_->post(std::move(m)); }

    // Work list.
    std::vector<ItemPtr> add_paths(const QStringList& paths);
    void ask_folder();
    void on_drop(const QMimeData& mime);
    std::vector<ItemPtr> selected_items() const { return list_->selected_items(); }
    ItemPtr selected_item() const { return list_->selected_item(); }
    void remove_selected();
    void recheck_selected();
    void submit_analysis(const ItemPtr& item);
    void refresh_item(const Item& item) { list_->refresh_item(item); }
    void rerun_checks(const ItemPtr& item = nullptr);
    void on_preset(const QString& name);
    void open_settings();
    void on_settings_saved(const Settings& s);

    // Track and finding views.
    void show_work();
    std::optional<Finding> selected_finding() const;
    std::vector<Finding> selected_group() const;
    void show_finding();
    const AudioFile* finding_audio(const Finding& f) const;
    void stop_player() { player_.stop(); }
    // Plays and, while the window's own player runs, shows `status`. False
    // when nothing could be played.
    bool play(const QString& path, double start = 0.0, std::optional<double> length = std::nullopt,
              const QString& status = QString());
    void play_finding();
    void on_track_double(QTreeWidgetItem* row);
    void toggle_ignore();
    void open_location();

    // The picture under the detail text: the track of the selected finding
    // or of the selected track row, whichever the user chose last, else the
    // selected work's loudness.
    void show_picture();
    std::optional<std::size_t> selected_finding_index() const;
    void select_finding_row(std::size_t index);
    void select_track_row(std::size_t file);
    void play_track_at(double seconds);
    LevelPicture* picture() const { return pane_->picture(); }

    // Deliverable actions. need_work gives the selected work when it has
    // been checked, and says why not otherwise.
    ItemPtr need_work();
    void save_report();
    void open_export();
    void open_trial();
    void open_zip();

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void build_layout();
    void set_status(double ratio, const QString& text);
    void show_status_text(const QString& text);
    void on_task_progress(const TaskKey& key, double ratio);
    void check_done(const ItemPtr& item, Work result, const TaskError& error);
    void startup(const QStringList& paths);

    Settings settings_;
    TaskRunner* runner_ = nullptr;
    Player player_;
    std::vector<Finding> shown_findings_;
    TrackRows track_rows_;
    FindingRows finding_rows_;
    QString task_status_;  // the runner's last status text, shown again after a preview
    bool closing_ = false;
    bool sized_panes_ = false;
    bool picture_of_track_row_ = false;  // the track list was chosen after the finding list

    Toolbar* toolbar_ = nullptr;
    WorkList* list_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QTreeWidget* ttree_ = nullptr;
    QTreeWidget* ftree_ = nullptr;
    DetailPane* pane_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace sonaro::gui
