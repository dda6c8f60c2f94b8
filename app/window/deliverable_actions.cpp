/*
 * Carries out the user's commands on the selected work: opening dialogs, saving an HTML report and
 * copying the track list. Apart from the settings command, each one first goes through need_work
 * and stops when that returns null. Selection and settings are read through host_ when a command
 * runs, so a changed setting counts from the next command on.
 */
#include "window/deliverable_actions.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QFileInfo>

#include "window/action_host.h"
#include "window/work_actions.h"
#include "base/errors.h"
#include "dialogs/export_dialog.h"
#include "dialogs/messages.h"
#include "names/names.h"
#include "out_dir.h"
#include "dialogs/pickers.h"
#include "desktop/open_files.h"
#include "report.h"
#include "report_prepare.h"
#include "report_texts.h"
#include "dialogs/settings_dialog.h"
#include "dialogs/trial_dialog.h"
#include "dialogs/zip_dialog.h"

namespace sonaro::gui {

// Tells the user itself why there is no usable work, so callers return on null without a message
// of their own.
ItemPtr DeliverableActions::need_work() {
    ItemPtr item = host_.selected_item();
    if (!item) {
        info_box(host_.host_widget(), QStringLiteral("作品を選んでください。"));
        return nullptr;
    }
    if (!item->work.analyzed) {
        info_box(host_.host_widget(), QStringLiteral("検査が終わってから操作してください。"));
        return nullptr;
    }
    return item;
}

void DeliverableActions::open_settings() {
    // The callback captures this object, which must therefore still exist when the dialog reports
    // a save.
    new SettingsDialog(host_.host_widget(), host_.settings(), [this](const Settings& s) { work_.on_settings_saved(s); });
}

void DeliverableActions::save_report() {
    const ItemPtr item = need_work();
    if (!item) return;
    const QString out_dir = deliver::default_out_dir(item->work);
    PickerRequest r;
    r.kind = PickerKind::SaveFile;
    r.title = QStringLiteral("レポートを保存");
    r.filter = QStringLiteral("HTML (*.html)");
    // The default folder may not exist; the picker then starts beside the work, so /music/album
    // starts in /music.
    const QString start = QFileInfo(out_dir).isDir() ? out_dir : QFileInfo(item->work.path).absolutePath();
    r.start = QDir(start).filePath(QStringLiteral("検査レポート_") + names::safe_filename(item->name()) +
                                   QStringLiteral(".html"));
    QString path = pick(host_.host_widget(), r);
    if (path.isEmpty()) return;
    // Only a name without a suffix is completed: "report" becomes "report.html", while
    // "report.htm" stays as typed.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".html");
    path = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    // The picker names a file, even where a folder of that name stands.
    const report::ReportPlan plan = report::prepare_reports({item->work.path}, path, true);
    // A refusal ends the command before anything is saved.
    if (plan.refusal) {
        // What stands at the path itself is a reason the save failed.
        const bool at_target = plan.refusal->kind == deliver::Refusal::Kind::Output;
        error_box(host_.host_widget(), at_target ? report::texts::save_failed(plan.refusal->message) : plan.refusal->message);
        return;
    }
    // front() relies on a plan without a refusal holding a target for the one work passed in. Only
    // UserError is handled here; other exceptions leave the function.
    try {
        // The picker asked about a file that stood there; one that appeared
        // since is kept.
        report::save(path, plan.targets.front().replace ? files::Replace::Allowed : files::Replace::Never, item->work,
                     item->findings, host_.settings().preset, host_.settings().thresholds);
    } catch (const UserError& e) {
        error_box(host_.host_widget(), report::texts::save_failed(e.message()));
        return;
    }
    if (ask_yes_no(host_.host_widget(), report::texts::saved_open_question())) desktop::open_path(path);
}

void DeliverableActions::open_export() {
    if (const ItemPtr item = need_work()) new ExportDialog(host_, item);
}

void DeliverableActions::open_trial() {
    if (const ItemPtr item = need_work()) new TrialDialog(host_, item);
}

void DeliverableActions::open_zip() {
    if (const ItemPtr item = need_work()) new ZipDialog(host_, item);
}

// The list is built first and then rendered, so its content is the same whichever format is asked
// for.
void DeliverableActions::copy_info(deliver::ListFormat format) {
    const ItemPtr item = need_work();
    if (!item) return;
    const deliver::TrackList list = deliver::track_list(item->work, host_.settings().export_.keep_number_in_title);
    QGuiApplication::clipboard()->setText(deliver::track_list_as(list, format));
}

}  // namespace sonaro::gui
