#pragma once
// The main window: owns the settings record, the work list, the task
// runner, the player and every view for as long as it lives; what its
// controls do lives in the four action groups it holds. Everything here
// runs on the window thread; only task bodies run elsewhere.

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QSplitter>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <optional>
#include <vector>

#include "desktop/playback.h"
#include "panes/detail_pane.h"
#include "panes/work_list.h"
#include "settings/settings.h"
#include "tasks/task_runner.h"
#include "window/action_host.h"
#include "window/deliverable_actions.h"
#include "window/finding_actions.h"
#include "window/picture_actions.h"
#include "window/toolbar.h"
#include "window/work_actions.h"

namespace sonaro::gui {

class MainWindow : public QMainWindow, public ActionHost {
public:
    // Loads the settings, builds the window, warns about missing media tools
    // and adds the given folders (command line) to the work list.
    explicit MainWindow(const QStringList& paths = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // What the dialogs may use.
    QWidget* host_widget() override { return this; }
    bool closing() const override { return closing_; }
    Settings& settings() override { return settings_; }
    void save_settings() override;
    TaskRunner& runner() override { return *runner_; }
    std::vector<ItemPtr> add_paths(const QStringList& paths, const QString& origin = QString()) override {
        return work_.add_paths(paths, origin);
    }

    // The action groups behind the controls.
    WorkActions& work_actions() { return work_; }
    FindingActions& findings() { return findings_; }
    const FindingActions& findings() const { return findings_; }
    PictureActions& pictures() { return pictures_; }
    DeliverableActions& deliverables() { return deliverables_; }

    // What the action groups use.
    Toolbar* toolbar() const override { return toolbar_; }
    WorkList* work_list() const override { return list_; }
    QTreeWidget* ttree() const override { return ttree_; }
    QTreeWidget* ftree() const override { return ftree_; }
    DetailPane* detail_pane() const override { return pane_; }
    void update_buttons() override;
    bool play(const QString& path, double start = 0.0, std::optional<double> length = std::nullopt,
              const QString& status = QString()) override;

    // More widgets, for the tests.
    QTreeWidget* tree() const { return list_->tree(); }
    QLabel* hint() const { return list_->hint(); }
    QTextEdit* detail() const { return pane_->detail(); }
    LevelPicture* picture() const { return pane_->picture(); }
    QProgressBar* progress() const { return progress_; }
    QString status_text() const { return status_->text(); }
    QSplitter* panes() const { return splitter_; }

    void cancel_tasks();

    // The window's own player.
    Player& player() { return player_; }
    void stop_player() { player_.stop(); }

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void build_layout();
    void set_status(double ratio, const QString& text);
    void show_status_text(const QString& text);
    void follow_playback();

    Settings settings_;
    TaskRunner* runner_ = nullptr;
    Player player_;
    QTimer* playhead_timer_ = nullptr;
    QString task_status_;  // the runner's last status text, shown again after a preview
    bool closing_ = false;
    bool sized_panes_ = false;

    Toolbar* toolbar_ = nullptr;
    WorkList* list_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QTreeWidget* ttree_ = nullptr;
    QTreeWidget* ftree_ = nullptr;
    DetailPane* pane_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;

    PictureActions pictures_{*this};
    FindingActions findings_{*this, pictures_};
    WorkActions work_{*this, findings_};
    DeliverableActions deliverables_{*this, work_};
};

}  // namespace sonaro::gui
