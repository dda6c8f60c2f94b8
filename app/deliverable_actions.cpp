// The toolbar's report, export, trial and zip buttons, and the settings
// button. Their dialogs come later; until then each says so.

#include "app_window.h"
#include "export_dialog.h"
#include "messages.h"
#include "settings_dialog.h"

namespace sonaro::gui {

namespace {
void _not_yet(QWidget* parent) { info_box(parent, QStringLiteral("この機能はまだ使えません。")); }

// The selected work when it has been checked; otherwise says why not.
ItemPtr need_work(App& app) {
    const ItemPtr item = app.selected_item();
    if (!item) {
        info_box(&app, QStringLiteral("作品を選んでください。"));
        return nullptr;
    }
    if (!item->work.analyzed) {
        info_box(&app, QStringLiteral("検査が終わってから操作してください。"));
        return nullptr;
    }
    return item;
}
}  // namespace

void App::open_settings() {
    new SettingsDialog(this, settings_, [this](const Settings& s) { on_settings_saved(s); });
}
void App::save_report() { _not_yet(this); }
void App::open_export() {
    if (const ItemPtr item = need_work(*this)) new ExportDialog(*this, item);
}
void App::open_trial() { _not_yet(this); }
void App::open_zip() { _not_yet(this); }

}  // namespace sonaro::gui
