// What the track list, the finding list and the detail area's buttons do.

#include <QDir>
#include <QFileInfo>

#include "app_window.h"
#include "finding_view.h"
#include "platform.h"
#include "track_view.h"
#include "tree_style.h"

namespace sonaro::gui {

// Everything is cleared before the selection is looked at, so having no work selected leaves both
// lists and the detail area empty. shown_findings_ is a copy in the same order as the rows,
// because row "f:{i}" is looked up in it by index.
void App::show_work() {
    ttree_->clear();
    ftree_->clear();
    shown_findings_.clear();
    show_finding();
    const ItemPtr item = selected_item();
    if (!item) return;
    fill_tracks(ttree_, item->work, item->findings);
    shown_findings_ = item->findings;
    fill_findings(ftree_, shown_findings_);
}

// Empty for a group row as well, since finding_index knows only finding rows. The bounds check
// covers a row whose index no longer fits shown_findings_.
std::optional<Finding> App::selected_finding() const {
    const auto rows = ftree_->selectedItems();
    if (rows.isEmpty()) return std::nullopt;
    const auto i = finding_index(rows.front());
    if (!i || *i < 0 || *i >= static_cast<int>(shown_findings_.size())) return std::nullopt;
    return shown_findings_[*i];
}

// Collects the findings under a selected group row. It is empty when a finding row is selected, so
// this and selected_finding() never both yield something.
std::vector<Finding> App::selected_group() const {
    std::vector<Finding> out;
    const auto rows = ftree_->selectedItems();
    if (rows.isEmpty() || !is_group_row(rows.front())) return out;
    for (int c = 0; c < rows.front()->childCount(); ++c) {
        const auto i = finding_index(rows.front()->child(c));
        if (i && *i >= 0 && *i < static_cast<int>(shown_findings_.size())) out.push_back(shown_findings_[*i]);
    }
    return out;
}

void App::show_finding() {
    pane_->clear();
    const auto group = selected_group();
    const auto f = selected_finding();
    if (!group.empty()) {
        // The first finding stands for the group, along with the number of its members.
        pane_->show_group(group.front(), static_cast<int>(group.size()));
    } else if (f) {
        pane_->show_finding(*f);
        // An empty rel means the finding concerns the whole work, so there is no track to select.
        if (QTreeWidgetItem* row = f->rel.isEmpty() ? nullptr : find_row(ttree_, track_row_id(f->rel))) {
            ttree_->setCurrentItem(row);
            ttree_->scrollToItem(row);
        }
    }
    pane_->btn_play->setEnabled(f && _finding_audio(*f));
    pane_->btn_ignore->setEnabled(f || !group.empty());
    // Groups hold no ignored findings, so for them the button only ever offers to ignore.
    pane_->btn_ignore->setText(!group.empty()        ? QStringLiteral("まとめて無視する")
                               : f && f->ignored     ? QStringLiteral("無視を解除")
                                                     : QStringLiteral("無視する"));
    pane_->btn_open->setEnabled(f.has_value());
}

// Requires stats, so a track without them can't be played from a finding. The pointer leads into
// the selected work's own list; use it at once and don't store it.
const AudioFile* App::_finding_audio(const Finding& f) const {
    const ItemPtr item = selected_item();
    if (!item) return nullptr;
    for (const AudioFile& a : item->work.audio)
        if (a.rel == f.rel && a.stats) return &a;
    return nullptr;
}

void App::play(const QString& path, double start, std::optional<double> length) {
    player_.play(path, start, length);
}

void App::play_finding() {
    const auto f = selected_finding();
    if (!f) return;
    const AudioFile* a = _finding_audio(*f);
    if (!a) return;
    const double t = f->time.value_or(0.0);
    const QString name = a->name();
    // Starts five seconds early so the spot is heard in context: a finding at 65 s plays from 60 s
    // to 70 s.
    play(a->path, t - 5.0, 10.0);
    // The bar counts in thousandths, and passing its own value back leaves it where it is: 250
    // becomes 0.25.
    _set_status(progress_->value() / 1000.0, QStringLiteral("再生中：%1（%2 から 10 秒）")
                                                 .arg(name, checks::fmt_time(std::max(0.0, t - 5.0))));
}

void App::on_track_double(QTreeWidgetItem* row) {
    const ItemPtr item = selected_item();
    if (!item || !row) return;
    const QString id = row_id(row);
    for (const AudioFile& a : item->work.audio) {
        if (track_row_id(a.rel) != id) continue;
        // A track that couldn't be probed is not played.
        if (!a.probe) return;
        const QString name = a.name();
        play(a.path);
        _set_status(progress_->value() / 1000.0, QStringLiteral("再生中：%1（■ 停止で止まります）").arg(name));
        return;
    }
}

void App::toggle_ignore() {
    const ItemPtr item = selected_item();
    const auto group = selected_group();
    const auto f = selected_finding();
    if (!item || (group.empty() && !f)) return;

    const QString wk = checks::work_key(item->work);
    QStringList keys;
    if (const QStringList* existing = settings_.ignored.find(wk)) keys = *existing;
    QString select_key;
    if (!group.empty()) {
        // A group is only ever added to the ignored keys, never toggled, and a key already there
        // is not stored twice.
        for (const Finding& g : group)
            if (!keys.contains(g.key())) keys << g.key();
        select_key = group.front().key();
    } else {
        select_key = f->key();
        if (keys.contains(select_key)) keys.removeAll(select_key);
        else keys << select_key;
    }
    // The last key removed takes the work's entry with it, so no empty lists stay in the settings.
    if (keys.isEmpty()) settings_.ignored.erase(wk);
    else settings_.ignored.set(wk, keys);
    save_settings();

    rerun_checks(item);
    // The finding is looked up by key because indexes from before the re-run may no longer hold.
    // Its row can move too: ignoring one of three like findings leaves two, and their group
    // disappears.
    for (int i = 0; i < static_cast<int>(shown_findings_.size()); ++i) {
        if (shown_findings_[i].key() != select_key) continue;
        if (QTreeWidgetItem* row = find_row(ftree_, QStringLiteral("f:%1").arg(i))) {
            if (row->parent()) row->parent()->setExpanded(true);
            ftree_->setCurrentItem(row);
            ftree_->scrollToItem(row);
        }
        break;
    }
}

void App::open_location() {
    const ItemPtr item = selected_item();
    const auto f = selected_finding();
    if (!item || !f) return;
    QString target = item->work.path;
    if (!f->rel.isEmpty()) target = QDir(item->work.path).filePath(f->rel);
    target = QDir::toNativeSeparators(QDir::cleanPath(target));
    const QFileInfo fi(target);
    // A file is shown in its folder, and a folder is opened itself. If the target no longer
    // exists, nothing happens.
    if (fi.isFile()) platform::reveal_file(target);
    else if (fi.isDir()) platform::open_path(target);
}

}  // namespace sonaro::gui
