#include "window/finding_actions.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "window/action_host.h"
#include "window/picture_actions.h"
#include "checks/ignore.h"
#include "checks/run_checks.h"
#include "display/display.h"
#include "desktop/open_files.h"
#include "panes/tree_style.h"

namespace sonaro::gui {

void FindingActions::show_work() {
    host_.ttree()->clear();
    host_.ftree()->clear();
    track_rows_ = {};
    finding_rows_ = {};
    shown_.clear();
    show_finding();
    const ItemPtr item = host_.selected_item();
    if (!item) return;
    track_rows_ = fill_tracks(host_.ttree(), item->work, item->findings);
    shown_ = item->findings;
    finding_rows_ = fill_findings(host_.ftree(), shown_);
    // A rebuilt list starts at its first row, not where the old one was
    // scrolled to.
    host_.ttree()->scrollToTop();
    host_.ftree()->scrollToTop();
    track_row_last_ = false;
    show_picture();
}

std::optional<Finding> FindingActions::selected_finding() const {
    const auto rows = host_.ftree()->selectedItems();
    if (rows.isEmpty()) return std::nullopt;
    const auto i = finding_rows_.finding(rows.front());
    if (!i || *i < 0 || *i >= static_cast<int>(shown_.size())) return std::nullopt;
    return shown_[*i];
}

std::vector<Finding> FindingActions::selected_group() const {
    std::vector<Finding> out;
    const auto rows = host_.ftree()->selectedItems();
    if (rows.isEmpty()) return out;
    for (const int i : finding_rows_.group(rows.front()))
        if (i >= 0 && i < static_cast<int>(shown_.size())) out.push_back(shown_[i]);
    return out;
}

void FindingActions::rerun_checks(const ItemPtr& item) {
    for (const ItemPtr& it : host_.items()) {
        if (item && it != item) continue;
        if (!it->work.analyzed) continue;
        it->findings = checks::run(it->work, host_.settings());
        host_.refresh_item(*it);
    }
    show_work();
}

void FindingActions::show_picture() {
    pictures_.show(shown_, track_rows_, selected_finding_index(), track_row_last_);
}

void FindingActions::show_finding() {
    host_.detail_pane()->clear();
    const auto group = selected_group();
    const auto f = selected_finding();
    if (!group.empty()) {
        host_.detail_pane()->show_group(group.front(), static_cast<int>(group.size()));
    } else if (f) {
        host_.detail_pane()->show_finding(*f);
    }
    // The track list highlights the finding's own track, and nothing when
    // the choice is a group or about the work or a folder. Quietly: the
    // list's own handler would draw a picture that the end of this one
    // replaces.
    const QSignalBlocker quiet(host_.ttree());
    if (QTreeWidgetItem* row = f && !f->rel.isEmpty() ? track_rows_.by_rel.value(f->rel) : nullptr) {
        host_.ttree()->setCurrentItem(row);
        host_.ttree()->scrollToItem(row);
    } else if (f || !group.empty()) {
        host_.ttree()->clearSelection();
    }
    host_.detail_pane()->btn_play->setEnabled(f && finding_audio(*f));
    host_.detail_pane()->btn_ignore->setEnabled(f || !group.empty());
    host_.detail_pane()->btn_ignore->setText(!group.empty()        ? QStringLiteral("まとめて無視する")
                               : f && f->ignored     ? QStringLiteral("無視を解除")
                                                     : QStringLiteral("無視する"));
    host_.detail_pane()->btn_open->setEnabled(f.has_value());
    // Selecting the finding's track above made the track list the last
    // choice; the finding is.
    track_row_last_ = false;
    show_picture();
}

const AudioFile* FindingActions::finding_audio(const Finding& f) const {
    const ItemPtr item = host_.selected_item();
    if (!item) return nullptr;
    for (const AudioFile& a : item->work.audio)
        if (a.rel == f.rel && a.stats) return &a;
    return nullptr;
}

void FindingActions::play_finding() {
    const auto f = selected_finding();
    if (!f) return;
    const AudioFile* a = finding_audio(*f);
    if (!a) return;
    const double t = f->time.value_or(0.0);
    host_.play(a->path, t - 5.0, 10.0,
         QStringLiteral("再生中：%1（%2 から 10 秒）").arg(a->name(), display::time_text(std::max(0.0, t - 5.0))));
}

void FindingActions::track_row_chosen() {
    // A finding of another file would leave the detail text explaining what
    // the picture and the track list no longer show.
    const auto f = selected_finding();
    const auto rows = host_.ttree()->selectedItems();
    if (f && !rows.isEmpty() && track_rows_.by_rel.value(f->rel) != rows.front()) host_.ftree()->clearSelection();
    track_row_last_ = true;
    show_picture();
}

void FindingActions::on_finding_double(QTreeWidgetItem* row) {
    if (finding_rows_.finding(row)) play_finding();
}

void FindingActions::on_track_double(QTreeWidgetItem* row) {
    const ItemPtr item = host_.selected_item();
    if (!item || !row) return;
    const auto it = track_rows_.file_of.constFind(row);
    if (it == track_rows_.file_of.constEnd() || *it < 0 || *it >= static_cast<int>(item->work.audio.size())) return;
    const AudioFile& a = item->work.audio[*it];
    if (!a.probe) return;
    host_.play(a.path, 0.0, std::nullopt, QStringLiteral("再生中：%1（■ 停止で止まります）").arg(a.name()));
}

void FindingActions::toggle_ignore() {
    const ItemPtr item = host_.selected_item();
    const auto group = selected_group();
    const auto f = selected_finding();
    if (!item || (group.empty() && !f)) return;

    QString select_key;
    if (!group.empty()) {
        checks::ignore_findings(host_.settings(), item->work, group);
        select_key = group.front().key();
    } else {
        checks::toggle_ignored(host_.settings(), item->work, *f);
        select_key = f->key();
    }
    host_.save_settings();

    rerun_checks(item);
    for (int i = 0; i < static_cast<int>(shown_.size()); ++i) {
        if (shown_[i].key() != select_key) continue;
        if (QTreeWidgetItem* row = finding_rows_.row(i)) {
            if (row->parent()) row->parent()->setExpanded(true);
            host_.ftree()->setCurrentItem(row);
            host_.ftree()->scrollToItem(row);
        }
        break;
    }
    // The pressed button would keep the focus, and the arrow keys would then
    // walk into the toolbar: they belong to the list the user is going through.
    host_.ftree()->setFocus(Qt::OtherFocusReason);
}

void FindingActions::open_location() {
    const ItemPtr item = host_.selected_item();
    const auto f = selected_finding();
    if (!item || !f) return;
    QString target = item->work.path;
    if (!f->rel.isEmpty()) target = QDir(item->work.path).filePath(f->rel);
    target = QDir::toNativeSeparators(QDir::cleanPath(target));
    const QFileInfo fi(target);
    if (fi.isFile()) desktop::reveal_file(target);
    else if (fi.isDir()) desktop::open_path(target);
}

std::optional<std::size_t> FindingActions::selected_finding_index() const {
    const auto rows = host_.ftree()->selectedItems();
    if (rows.isEmpty()) return std::nullopt;
    const auto i = finding_rows_.finding(rows.front());
    if (!i || *i < 0 || *i >= static_cast<int>(shown_.size())) return std::nullopt;
    return static_cast<std::size_t>(*i);
}

void FindingActions::select_finding_row(std::size_t index) {
    QTreeWidgetItem* row = index < shown_.size() ? finding_rows_.row(static_cast<int>(index)) : nullptr;
    if (!row) return;
    if (row->parent()) row->parent()->setExpanded(true);
    host_.ftree()->setCurrentItem(row);
    host_.ftree()->scrollToItem(row);
}

void FindingActions::select_track_row(std::size_t file) {
    const ItemPtr item = host_.selected_item();
    if (!item || file >= item->work.audio.size()) return;
    QTreeWidgetItem* row = track_rows_.by_rel.value(item->work.audio[file].rel);
    if (!row) return;
    // A finding row still selected would keep the picture on its own track.
    host_.ftree()->clearSelection();
    host_.ttree()->setCurrentItem(row);
    host_.ttree()->scrollToItem(row);
    // Also when the row was selected already and no signal came.
    track_row_last_ = true;
    show_picture();
}

}  // namespace sonaro::gui
