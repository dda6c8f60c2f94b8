#pragma once
// What the action groups see of the main window: what a dialog sees, and
// the lists, the detail area, the toolbar and the window's own player. The
// groups depend on this and on the groups below them (deliverables → work →
// findings → picture), never on the window itself.

#include <QString>
#include <optional>
#include <vector>

#include "dialogs/dialog_host.h"
#include "panes/detail_pane.h"
#include "panes/work_list.h"

class QTreeWidget;

namespace sonaro::gui {

class Toolbar;

class ActionHost : public DialogHost {
public:
    virtual Toolbar* toolbar() const = 0;
    virtual WorkList* work_list() const = 0;
    virtual QTreeWidget* ttree() const = 0;
    virtual QTreeWidget* ftree() const = 0;
    virtual DetailPane* detail_pane() const = 0;
    virtual void update_buttons() = 0;
    // Plays with the window's player and shows `status` while it runs;
    // false when nothing could be played.
    virtual bool play(const QString& path, double start = 0.0, std::optional<double> length = std::nullopt,
                      const QString& status = QString()) = 0;

    const std::vector<ItemPtr>& items() const { return work_list()->items(); }
    std::vector<ItemPtr> selected_items() const { return work_list()->selected_items(); }
    ItemPtr selected_item() const { return work_list()->selected_item(); }
    void refresh_item(const Item& item) { work_list()->refresh_item(item); }

protected:
    ~ActionHost() = default;
};

}  // namespace sonaro::gui
