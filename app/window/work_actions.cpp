#include "window/work_actions.h"

#include <QFileDialog>
#include <QMimeData>
#include <QUrl>
#include <cmath>

#include "dialogs/messages.h"
#include "window/main_window.h"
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
        w_.show();
        error_box(&w_, QStringLiteral("ffmpeg.exe / ffprobe.exe が見つかりません。\nexe と同じ場所の ffmpeg "
                                       "フォルダに置いてください。"));
    }
    if (!paths.isEmpty()) add_paths(paths);
}

std::vector<ItemPtr> WorkActions::add_paths(const QStringList& paths, const QString& origin) {
    std::vector<ItemPtr> added;
    for (const QString& folder : collect_folders(paths)) {
        ItemPtr item = w_.work_list()->find(folder);
        if (!item) item = w_.work_list()->append(folder);
        if (!origin.isEmpty()) {
            item->origin = origin;
            w_.refresh_item(*item);
        }
        if (std::find(added.begin(), added.end(), item) == added.end()) added.push_back(item);
    }
    w_.work_list()->update_hint();
    for (const ItemPtr& item : added) submit_analysis(item);
    if (!added.empty()) w_.work_list()->select_only(added.back());
    return added;
}

void WorkActions::ask_folder() {
    const QString dir = QFileDialog::getExistingDirectory(&w_, QStringLiteral("作品フォルダを選ぶ"));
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
    for (const ItemPtr& item : w_.selected_items()) {
        const TaskKey key{ANALYZE, item};
        // The running check keeps its item; removing it would throw away a
        // result the user is waiting for.
        if (w_.runner().current() && *w_.runner().current() == key) continue;
        w_.runner().drop_pending(key);
        w_.work_list()->remove(item);
    }
    w_.work_list()->update_hint();
    w_.findings().show_work();
    // An emptied list leaves nothing to re-check or remove.
    w_.update_buttons();
}

void WorkActions::recheck_selected() {
    auto targets = w_.selected_items();
    if (targets.empty()) targets = w_.items();
    for (const ItemPtr& item : targets) submit_analysis(item);
}

void WorkActions::submit_analysis(const ItemPtr& item) {
    // The runner ignores a check of the item whose check is running: its row
    // keeps showing the progress of that check.
    const TaskKey key{ANALYZE, item};
    if (w_.runner().current() && *w_.runner().current() == key) return;
    item->state = ItemState::Waiting;
    w_.refresh_item(*item);
    // The body gets the path as a copy and builds a new Work; the item is
    // only touched again on the window thread, when the result is adopted.
    const QString path = item->path;
    const analyze::Meter meter = w_.settings().ffmpeg_meter ? analyze::Meter::FFmpeg : analyze::Meter::Own;
    w_.submit<Work>(
        key, QStringLiteral("検査中：") + item->name(),
        [path, meter](const CancelEvent& cancel, const ProgressFn& progress) {
            Work work = scan::scan(path);
            analyze::analyze_work(work, 0, &cancel, progress, meter);
            return work;
        },
        [this, item](Work result, const TaskError& error) { check_done(item, std::move(result), error); });
}

void WorkActions::check_done(const ItemPtr& item, Work result, const TaskError& error) {
    if (!w_.work_list()->contains(item.get())) return;
    if (error.cancelled()) {
        item->state = ItemState::Cancelled;
    } else if (error) {
        item->state = ItemState::Failed;
        w_.refresh_item(*item);
        error_box(&w_, QStringLiteral("%1 の検査に失敗しました：\n%2").arg(item->name(), error.message));
        if (!w_.work_list()->contains(item.get())) return;
    } else {
        item->work = std::move(result);
        item->state = ItemState::Done;
        item->findings = checks::run(item->work, w_.settings());
    }
    w_.refresh_item(*item);
    if (w_.selected_item() == item) w_.findings().show_work();
}

void WorkActions::on_task_progress(const TaskKey& key, double ratio) {
    if (key.kind != ANALYZE || !key.item || !w_.work_list()->contains(key.item.get())) return;
    // The small epsilon keeps 0.29 from showing as 28 %.
    const int percent = static_cast<int>(std::floor(std::clamp(ratio, 0.0, 1.0) * 100.0 + 1e-9));
    key.item->state = ItemState::Checking;
    key.item->percent = percent;
    w_.refresh_item(*key.item);
}

void WorkActions::rerun_checks(const ItemPtr& item) {
    for (const ItemPtr& it : w_.items()) {
        if (item && it != item) continue;
        if (!it->work.analyzed) continue;
        it->findings = checks::run(it->work, w_.settings());
        w_.refresh_item(*it);
    }
    w_.findings().show_work();
}

void WorkActions::on_preset(const QString& name) {
    try {
        settings::apply_preset(w_.settings(), name);
    } catch (const std::invalid_argument&) {
        return;
    }
    w_.save_settings();
    rerun_checks();
}

void WorkActions::on_settings_saved(const Settings& s) {
    w_.settings() = s;
    w_.toolbar()->show_preset(w_.settings().preset);
    w_.save_settings();
    rerun_checks();
}

}  // namespace sonaro::gui
