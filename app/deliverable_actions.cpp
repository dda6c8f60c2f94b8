// The toolbar's report, export, trial and zip buttons, and the settings
// button. Their dialogs come later; until then each says so.

#include "app_window.h"
#include "messages.h"

namespace sonaro::gui {

namespace {
void not_yet(QWidget* parent) { info_box(parent, QStringLiteral("この機能はまだ使えません。")); }
}  // namespace

void App::open_settings() { not_yet(this); }
void App::save_report() { not_yet(this); }
void App::open_export() { not_yet(this); }
void App::open_trial() { not_yet(this); }
void App::open_zip() { not_yet(this); }

}  // namespace sonaro::gui
