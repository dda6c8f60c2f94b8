// The toolbar's report, export, trial and zip buttons, and the settings
// button. Dialogs not written yet say so.

#include "app_window.h"
#include "messages.h"
#include "settings_dialog.h"
#include "trial_dialog.h"

namespace sonaro::gui {

namespace {
void _not_yet(QWidget* parent) { info_box(parent, QStringLiteral("この機能はまだ使えません。")); }

// The selected item when it holds a checked work; otherwise says why not.
ItemPtr need_work(App& app) {
    ItemPtr item = app.selected_item();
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
void App::open_export() { _not_yet(this); }
void App::open_trial() {
    if (ItemPtr item = need_work(*this)) new TrialDialog(*this, item);
}
void App::open_zip() { _not_yet(this); }

}  // namespace sonaro::gui
