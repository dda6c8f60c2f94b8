#pragma once
// What the deliverable dialogs need of the window that opened them, and no
// more: the settings and a way to keep them, the task runner for their job,
// and the work list's intake (a finished output folder is checked as a work
// of its own). Messages that come after a dialog has closed stand over the
// host's widget.

#include <QStringList>
#include <type_traits>
#include <vector>

#include "panes/work_list.h"
#include "settings/settings.h"
#include "tasks/task_runner.h"

class QWidget;

namespace sonaro::gui {

class DialogHost {
public:
    virtual QWidget* host_widget() = 0;
    virtual Settings& settings() = 0;
    virtual void save_settings() = 0;
    virtual TaskRunner& runner() = 0;
    // Whether the window is being closed: a task cancelled for that has
    // nobody left to tell.
    virtual bool closing() const = 0;
    // `origin` names the work that the folders were made from.
    virtual std::vector<ItemPtr> add_paths(const QStringList& paths, const QString& origin = QString()) = 0;

    template <class R = void>
    void submit(const TaskKey& key, const QString& label, std::type_identity_t<TaskBody<R>> fn,
                TaskDone<R> done = {}) {
        runner().submit<R>(key, label, std::move(fn), std::move(done));
    }

protected:
    ~DialogHost() = default;
};

}  // namespace sonaro::gui
