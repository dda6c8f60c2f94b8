#include "window/work_actions.h"

#include <QFileDialog>
#include <QMimeData>
#include <QUrl>
#include <cmath>

#include "dialogs/messages.h"
#include "window/action_host.h"
#include "window/finding_actions.h"
#include "window/toolbar.h"
#include "analysis/analyze_work.h"
#include "checks/run_checks.h"
#include "media/ffmpeg.h"
#include "model/scan.h"

namespace sonaro::gui {

namespace {
const QString ANALYZE = QStringLiteral("analyze");
}

void WorkActions::startup(const QStringList& paths) {
    if (ffmpeg::find(QStringLiteral("ffmpeg")).isEmpty() || ffmpeg::find(QStringLiteral("ffprobe")).isEmpty()) {
        // The warning stands over the window it concerns, not alone on the
        // desktop before any window of the program has appeared.
        host_.host_widget()->show();
        error_box(host_.host_widget(), QStringLiteral("ffmpeg.exe / ffprobe.exe が見つかりません。\nexe と同じ場所の ffmpeg "
                                       "フォルダに置いてください。"));
    }
    if (!paths.isEmpty()) add_paths(paths);
}

std::vector<ItemPtr> WorkActions::add_paths(const QStringList& paths, const QString& origin) {
    std::vector<ItemPtr> added;
    for (const QString& folder : collect_folders(paths)) {
        ItemPtr item = host_.work_list()->find(folder);
        if (!item) item = host_.work_list()->append(folder);
        if (!origin.isEmpty()) {
            item->origin = origin;
            host_.refresh_item(*item);
        }
        if (std::find(added.begin(), added.end(), item) == added.end()) added.push_back(item);
    }
    host_.work_list()->update_hint();
    for (const ItemPtr& item : added) submit_analysis(item);
    if (!added.empty()) host_.work_list()->select_only(added.back());
    return added;
}

void WorkActions::ask_folder() {
    const QString dir = QFileDialog::getExistingDirectory(host_.host_widget(), QStringLiteral("作品フォルダを選ぶ"));
    if (!dir.isEmpty()) add_paths({dir});
}

void WorkActions::on_drop(const QMimeData& mime) {
    QStringList paths;
    for (const QUrl& url : mime.urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    if (paths.isEmpty() && mime.hasText()) paths = mime.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    add_paths(paths);
}

void WorkActions::remove_selected() {
    for (const ItemPtr& item : host_.selected_items()) {
        const TaskKey key{ANALYZE, item};
        // The running check keeps its item; removing it would throw away a
        // result the user is waiting for.
        if (host_.runner().current() && *host_.runner().current() == key) continue;
        host_.runner().drop_pending(key);
        host_.work_list()->remove(item);
    }
    host_.work_list()->update_hint();
    findings_.show_work();
    // An emptied list leaves nothing to re-check or remove.
    host_.update_buttons();
}

void WorkActions::recheck_selected() {
    auto targets = host_.selected_items();
    if (targets.empty()) targets = host_.items();
    for (const ItemPtr& item : targets) submit_analysis(item);
}

void WorkActions::submit_analysis(const ItemPtr& item) {
    // The runner ignores a check of the item whose check is running: its row
    // keeps showing the progress of that check.
    const TaskKey key{ANALYZE, item};
    if (host_.runner().current() && *host_.runner().current() == key) return;
    item->state = ItemState::Waiting;
    host_.refresh_item(*item);
    // The body gets the path as a copy and builds a new Work; the item is
    // only touched again on the window thread, when the result is adopted.
    const QString path = item->path;
    const analyze::MeasureWay way = settings::measure_way(host_.settings());
    host_.submit<Work>(
        key, QStringLiteral("検査中：") + item->name(),
        [path, way](const CancelEvent& cancel, const ProgressFn& progress) {
            Work work = scan::scan(path);
            analyze::analyze_work(work, 0, &cancel, progress, way.meter, way.decoding);
            return work;
        },
        [this, item](Work result, const TaskError& error) { check_done(item, std::move(result), error); });
}

void WorkActions::check_done(const ItemPtr& item, Work result, const TaskError& error) {
    if (!host_.work_list()->contains(item.get())) return;
    if (error.cancelled()) {
        item->state = ItemState::Cancelled;
    } else if (error) {
        item->state = ItemState::Failed;
        host_.refresh_item(*item);
        error_box(host_.host_widget(), QStringLiteral("%1 の検査に失敗しました：\n%2").arg(item->name(), error.message));
        if (!host_.work_list()->contains(item.get())) return;
    } else {
        item->work = std::move(result);
        item->state = ItemState::Done;
        item->findings = checks::run(item->work, host_.settings());
    }
    host_.refresh_item(*item);
    if (host_.selected_item() == item) findings_.show_work();
}

void WorkActions::on_task_progress(const TaskKey& key, double ratio) {
    if (key.kind != ANALYZE || !key.item || !host_.work_list()->contains(key.item.get())) return;
    // The small epsilon keeps 0.29 from showing as 28 %.
    const int percent = static_cast<int>(std::floor(std::clamp(ratio, 0.0, 1.0) * 100.0 + 1e-9));
    key.item->state = ItemState::Checking;
    key.item->percent = percent;
    host_.refresh_item(*key.item);
}

void WorkActions::on_preset(const QString& name) {
    try {
        settings::apply_preset(host_.settings(), name);
    } catch (const std::invalid_argument&) {
        return;
    }
    host_.save_settings();
    findings_.rerun_checks();
}

void WorkActions::on_settings_saved(const Settings& s) {
    host_.settings() = s;
    host_.toolbar()->show_preset(host_.settings().preset);
    host_.save_settings();
    findings_.rerun_checks();
}

}  // namespace sonaro::gui
