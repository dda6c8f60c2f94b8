// What the track list, the finding list and the detail area's buttons do.

#include <QDir>
#include <QFileInfo>

#include "window/main_window.h"
#include "checks/ignore.h"
#include "display/display.h"
#include "desktop/open_files.h"
#include "panes/tree_style.h"

namespace sonaro::gui {

void App::show_work() {
    ttree_->clear();
    ftree_->clear();
    track_rows_ = {};
    finding_rows_ = {};
    shown_findings_.clear();
    show_finding();
    const ItemPtr item = selected_item();
    if (!item) return;
    track_rows_ = fill_tracks(ttree_, item->work, item->findings);
    shown_findings_ = item->findings;
    finding_rows_ = fill_findings(ftree_, shown_findings_);
    // A rebuilt list starts at its first row, not where the old one was
    // scrolled to.
    ttree_->scrollToTop();
    ftree_->scrollToTop();
    picture_of_track_row_ = false;
    show_picture();
}

std::optional<Finding> App::selected_finding() const {
    const auto rows = ftree_->selectedItems();
    if (rows.isEmpty()) return std::nullopt;
    const auto i = finding_rows_.finding(rows.front());
    if (!i || *i < 0 || *i >= static_cast<int>(shown_findings_.size())) return std::nullopt;
    return shown_findings_[*i];
}

std::vector<Finding> App::selected_group() const {
    std::vector<Finding> out;
    const auto rows = ftree_->selectedItems();
    if (rows.isEmpty()) return out;
    for (const int i : finding_rows_.group(rows.front()))
        if (i >= 0 && i < static_cast<int>(shown_findings_.size())) out.push_back(shown_findings_[i]);
    return out;
}

void App::show_finding() {
    pane_->clear();
    const auto group = selected_group();
    const auto f = selected_finding();
    if (!group.empty()) {
        pane_->show_group(group.front(), static_cast<int>(group.size()));
    } else if (f) {
        pane_->show_finding(*f);
        if (QTreeWidgetItem* row = f->rel.isEmpty() ? nullptr : track_rows_.by_rel.value(f->rel)) {
            ttree_->setCurrentItem(row);
            ttree_->scrollToItem(row);
        }
    }
    pane_->btn_play->setEnabled(f && finding_audio(*f));
    pane_->btn_ignore->setEnabled(f || !group.empty());
    pane_->btn_ignore->setText(!group.empty()        ? QStringLiteral("まとめて無視する")
                               : f && f->ignored     ? QStringLiteral("無視を解除")
                                                     : QStringLiteral("無視する"));
    pane_->btn_open->setEnabled(f.has_value());
    // Selecting the finding's track above made the track list the last
    // choice; the finding is.
    picture_of_track_row_ = false;
    show_picture();
}

const AudioFile* App::finding_audio(const Finding& f) const {
    const ItemPtr item = selected_item();
    if (!item) return nullptr;
    for (const AudioFile& a : item->work.audio)
        if (a.rel == f.rel && a.stats) return &a;
    return nullptr;
}

bool App::play(const QString& path, double start, std::optional<double> length, const QString& status) {
    const Player::Outcome outcome = player_.play(path, start, length);
    // The status tells what plays only while the window's own player runs;
    // it goes when the player ends (see the player's end handler), and is
    // never shown when nothing could be played or the system's player took
    // the excerpt over.
    if (outcome == Player::Outcome::Playing) show_status_text(status);
    else show_status_text(task_status_);
    return outcome != Player::Outcome::Failed;
}

void App::play_finding() {
    const auto f = selected_finding();
    if (!f) return;
    const AudioFile* a = finding_audio(*f);
    if (!a) return;
    const double t = f->time.value_or(0.0);
    play(a->path, t - 5.0, 10.0,
         QStringLiteral("再生中：%1（%2 から 10 秒）").arg(a->name(), display::time_text(std::max(0.0, t - 5.0))));
}

void App::on_track_double(QTreeWidgetItem* row) {
    const ItemPtr item = selected_item();
    if (!item || !row) return;
    const auto it = track_rows_.file_of.constFind(row);
    if (it == track_rows_.file_of.constEnd() || *it < 0 || *it >= static_cast<int>(item->work.audio.size())) return;
    const AudioFile& a = item->work.audio[*it];
    if (!a.probe) return;
    play(a.path, 0.0, std::nullopt, QStringLiteral("再生中：%1（■ 停止で止まります）").arg(a.name()));
}

void App::toggle_ignore() {
    const ItemPtr item = selected_item();
    const auto group = selected_group();
    const auto f = selected_finding();
    if (!item || (group.empty() && !f)) return;

    QString select_key;
    if (!group.empty()) {
        checks::ignore_findings(settings_, item->work, group);
        select_key = group.front().key();
    } else {
        checks::toggle_ignored(settings_, item->work, *f);
        select_key = f->key();
    }
    save_settings();

    rerun_checks(item);
    for (int i = 0; i < static_cast<int>(shown_findings_.size()); ++i) {
        if (shown_findings_[i].key() != select_key) continue;
        if (QTreeWidgetItem* row = finding_rows_.row(i)) {
            if (row->parent()) row->parent()->setExpanded(true);
            ftree_->setCurrentItem(row);
            ftree_->scrollToItem(row);
        }
        break;
    }
    // The pressed button would keep the focus, and the arrow keys would then
    // walk into the toolbar: they belong to the list the user is going through.
    ftree_->setFocus(Qt::OtherFocusReason);
}

void App::open_location() {
    const ItemPtr item = selected_item();
    const auto f = selected_finding();
    if (!item || !f) return;
    QString target = item->work.path;
    if (!f->rel.isEmpty()) target = QDir(item->work.path).filePath(f->rel);
    target = QDir::toNativeSeparators(QDir::cleanPath(target));
    const QFileInfo fi(target);
    if (fi.isFile()) desktop::reveal_file(target);
    else if (fi.isDir()) desktop::open_path(target);
}

}  // namespace sonaro::gui
