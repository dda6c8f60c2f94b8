// The toolbar's report, export, trial and zip buttons, and the settings
// button. Their dialogs come later; until then each says so.

#include "app_window.h"
#include "messages.h"
#include "settings_dialog.h"

namespace sonaro::gui {

namespace {
void _not_yet(QWidget* parent) { info_box(parent, QStringLiteral("この機能はまだ使えません。")); }
}  // namespace

void App::open_settings() {
    new SettingsDialog(this, settings_, [this](const Settings& s) { on_settings_saved(s); });
}
void App::save_report() { _not_yet(this); }
void App::open_export() { _not_yet(this); }
void App::open_trial() { _not_yet(this); }
void App::open_zip() { _not_yet(this); }

}  // namespace sonaro::gui
