// The toolbar's deliverable buttons and the settings button.

#include <QDir>
#include <QFileInfo>

#include "app_window.h"
#include "base/errors.h"
#include "export_dialog.h"
#include "messages.h"
#include "names/names.h"
#include "out_dir.h"
#include "pickers.h"
#include "platform.h"
#include "report.h"
#include "report_prepare.h"
#include "settings_dialog.h"
#include "trial_dialog.h"
#include "zip_dialog.h"

namespace sonaro::gui {

// Gate for the report, export, trial and ZIP actions. Null means the user has already been told
// why, so callers return without a message of their own. A work still being checked is refused as
// well, because what the callers build rests on its results.
ItemPtr App::need_work() {
    ItemPtr item = selected_item();
    if (!item) {
        info_box(this, QStringLiteral("作品を選んでください。"));
        return nullptr;
    }
    if (!item->work.analyzed) {
        info_box(this, QStringLiteral("検査が終わってから操作してください。"));
        return nullptr;
    }
    return item;
}

void App::open_settings() {
    new SettingsDialog(this, settings_, [this](const Settings& s) { on_settings_saved(s); });
}

void App::save_report() {
    const ItemPtr item = need_work();
    if (!item) return;
    const QString out_dir = deliver::default_out_dir(item->work);
    PickerRequest r;
    r.kind = PickerKind::SaveFile;
    r.title = QStringLiteral("レポートを保存");
    r.filter = QStringLiteral("HTML (*.html)");
    // The default output folder may not exist yet; the picker then starts in the folder that holds
    // the work.
    const QString start = QFileInfo(out_dir).isDir() ? out_dir : QFileInfo(item->work.path).absolutePath();
    r.start = QDir(start).filePath(QStringLiteral("検査レポート_") + names::safe_filename(item->name()) +
                                   QStringLiteral(".html"));
    QString path = pick(this, r);
    if (path.isEmpty()) return;
    // A suffix the user typed is kept, so "a.htm" stays as it is while "a" becomes "a.html".
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".html");
    // Made absolute once, before planning, so that the check, the save and the browser all get the
    // same path.
    path = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    // The picker names a file, even where a folder of that name stands.
    const deliver::ReportPlan plan = deliver::prepare_reports({item->work.path}, path, true);
    if (plan.refusal) {
        // What stands at the path itself is a reason the save failed.
        const bool at_target = plan.refusal->kind == deliver::Refusal::Kind::Output;
        error_box(this, (at_target ? QStringLiteral("保存できませんでした：") : QString()) + plan.refusal->message);
        return;
    }
    try {
        // Reached only with no refusal in the plan. A UserError ends the action here, so the offer
        // to open the report follows a completed save.
        report::save(path, item->work, item->findings, settings_.preset, settings_.thresholds);
    } catch (const UserError& e) {
        error_box(this, QStringLiteral("保存できませんでした：") + e.message());
        return;
    }
    if (ask_yes_no(this, QStringLiteral("保存しました。ブラウザで開きますか？"))) platform::open_path(path);
}

void App::open_export() {
    if (const ItemPtr item = need_work()) new ExportDialog(*this, item);
}

void App::open_trial() {
    if (const ItemPtr item = need_work()) new TrialDialog(*this, item);
}

void App::open_zip() {
    if (const ItemPtr item = need_work()) new ZipDialog(this, item);
}

}  // namespace sonaro::gui
