#pragma once
// What the work list's controls do: intake of folders (drop, button,
// command line), removal, the check task and its progress, and running the
// checks again when the settings change.

#include <QString>
#include <QStringList>
#include <vector>

#include "panes/work_list.h"
#include "settings/settings.h"
#include "tasks/task_runner.h"

class QMimeData;

namespace sonaro::gui {

class ActionHost;
class FindingActions;

class WorkActions {
public:
    WorkActions(ActionHost& host, FindingActions& findings) : host_(host), findings_(findings) {}

    // Warns about missing media tools, then adds the folders of the
    // command line.
    void startup(const QStringList& paths);
    // Puts the folders the paths stand for on the list (each once) and
    // checks them; gives the items added or found again. A non-empty
    // `origin` names the work they were made from (an export's output).
    std::vector<ItemPtr> add_paths(const QStringList& paths, const QString& origin = QString());
    void ask_folder();
    void on_drop(const QMimeData& mime);
    void remove_selected();
    void recheck_selected();
    void submit_analysis(const ItemPtr& item);
    void on_task_progress(const TaskKey& key, double ratio);
    void on_preset(const QString& name);
    void on_settings_saved(const Settings& s);

private:
    void check_done(const ItemPtr& item, Work result, const TaskError& error);

    ActionHost& host_;
    FindingActions& findings_;
};

}  // namespace sonaro::gui
