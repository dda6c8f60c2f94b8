// What the work list's controls do: intake, removal, the check task and the
// re-running of the checks when the settings change.

#include <QFileDialog>
#include <QMimeData>
#include <QUrl>
#include <cmath>

#include "window/main_window.h"
#include "dialogs/messages.h"
#include "analysis/analyze_work.h"
#include "media/ffmpeg.h"
#include "model/scan.h"

namespace sonaro::gui {

namespace {
const QString ANALYZE = QStringLiteral("analyze");
}

void App::startup(const QStringList& paths) {
    if (ffmpeg::find(QStringLiteral("ffmpeg")).isEmpty() || ffmpeg::find(QStringLiteral("ffprobe")).isEmpty()) {
        // The warning stands over the window it concerns, not alone on the
        // desktop before any window of the program has appeared.
        show();
        error_box(this, QStringLiteral("ffmpeg.exe / ffprobe.exe が見つかりません。\nexe と同じ場所の ffmpeg "
                                       "フォルダに置いてください。"));
    }
    if (!paths.isEmpty()) add_paths(paths);
}

std::vector<ItemPtr> App::add_paths(const QStringList& paths) {
    std::vector<ItemPtr> added;
    for (const QString& folder : collect_folders(paths)) {
        ItemPtr item = list_->find(folder);
        if (!item) item = list_->append(folder);
        if (std::find(added.begin(), added.end(), item) == added.end()) added.push_back(item);
    }
    list_->update_hint();
    for (const ItemPtr& item : added) submit_analysis(item);
    if (!added.empty()) list_->select_only(added.back());
    return added;
}

void App::ask_folder() {
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("作品フォルダを選ぶ"));
    if (!dir.isEmpty()) add_paths({dir});
}

void App::on_drop(const QMimeData& mime) {
    QStringList paths;
    for (const QUrl& url : mime.urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    if (paths.isEmpty() && mime.hasText()) paths = mime.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    add_paths(paths);
}

void App::remove_selected() {
    for (const ItemPtr& item : selected_items()) {
        const TaskKey key{ANALYZE, item};
        // The running check keeps its item; removing it would throw away a
        // result the user is waiting for.
        if (runner_->current() && *runner_->current() == key) continue;
        runner_->drop_pending(key);
        list_->remove(item);
    }
    list_->update_hint();
    show_work();
    // An emptied list leaves nothing to re-check or remove.
    update_buttons();
}

void App::recheck_selected() {
    auto targets = selected_items();
    if (targets.empty()) targets = items();
    for (const ItemPtr& item : targets) submit_analysis(item);
}

void App::submit_analysis(const ItemPtr& item) {
    // The runner ignores a check of the item whose check is running: its row
    // keeps showing the progress of that check.
    const TaskKey key{ANALYZE, item};
    if (runner_->current() && *runner_->current() == key) return;
    item->state = ItemState::Waiting;
    refresh_item(*item);
    // The body gets the path as a copy and builds a new Work; the item is
    // only touched again on the window thread, when the result is adopted.
    const QString path = item->path;
    const analyze::Meter meter = settings_.ffmpeg_meter ? analyze::Meter::FFmpeg : analyze::Meter::Own;
    submit<Work>(
        key, QStringLiteral("検査中：") + item->name(),
        [path, meter](const CancelEvent& cancel, const ProgressFn& progress) {
            Work work = scan::scan(path);
            analyze::analyze_work(work, 0, &cancel, progress, meter);
            return work;
        },
        [this, item](Work result, const TaskError& error) { check_done(item, std::move(result), error); });
}

void App::check_done(const ItemPtr& item, Work result, const TaskError& error) {
    if (!list_->contains(item.get())) return;
    if (error.cancelled()) {
        item->state = ItemState::Cancelled;
    } else if (error) {
        item->state = ItemState::Failed;
        refresh_item(*item);
        error_box(this, QStringLiteral("%1 の検査に失敗しました：\n%2").arg(item->name(), error.message));
        if (!list_->contains(item.get())) return;
    } else {
        item->work = std::move(result);
        item->state = ItemState::Done;
        item->findings = checks::run(item->work, settings_);
    }
    refresh_item(*item);
    if (selected_item() == item) show_work();
}

void App::on_task_progress(const TaskKey& key, double ratio) {
    if (key.kind != ANALYZE || !key.item || !list_->contains(key.item.get())) return;
    // The small epsilon keeps 0.29 from showing as 28 %.
    const int percent = static_cast<int>(std::floor(std::clamp(ratio, 0.0, 1.0) * 100.0 + 1e-9));
    key.item->state = ItemState::Checking;
    key.item->percent = percent;
    refresh_item(*key.item);
}

void App::rerun_checks(const ItemPtr& item) {
    for (const ItemPtr& it : items()) {
        if (item && it != item) continue;
        if (!it->work.analyzed) continue;
        it->findings = checks::run(it->work, settings_);
        refresh_item(*it);
    }
    show_work();
}

void App::on_preset(const QString& name) {
    try {
        settings::apply_preset(settings_, name);
    } catch (const std::invalid_argument&) {
        return;
    }
    save_settings();
    rerun_checks();
}

void App::on_settings_saved(const Settings& s) {
    settings_ = s;
    toolbar_->show_preset(settings_.preset);
    save_settings();
    rerun_checks();
}

}  // namespace sonaro::gui
