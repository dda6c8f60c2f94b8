// What the picture under the detail text shows, and what its clicks do.

#include "window/main_window.h"
#include "display/display.h"

namespace sonaro::gui {

void App::show_picture() {
    LevelPicture* pic = pane_->picture();
    const ItemPtr item = selected_item();
    if (!item || !item->work.analyzed) {
        pic->clear();
        return;
    }
    const Work& work = item->work;
    const auto file_of = [&](const QString& rel) -> const AudioFile* {
        for (const AudioFile& a : work.audio)
            if (a.rel == rel) return &a;
        return nullptr;
    };
    const auto tracks = ttree_->selectedItems();
    if (picture_of_track_row_ && !tracks.isEmpty()) {
        const auto it = track_rows_.file_of.constFind(tracks.front());
        if (it != track_rows_.file_of.constEnd() && *it >= 0 && *it < static_cast<int>(work.audio.size())) {
            // The selected finding's mark stays picked out on its own track.
            const auto f = selected_finding_index();
            const AudioFile& a = work.audio[*it];
            const bool own = f && shown_findings_[*f].rel == a.rel;
            pic->show_track(a, shown_findings_, settings_.thresholds, own ? f : std::nullopt);
            return;
        }
    }
    // A finding of a track shows that track with the finding's mark picked
    // out; a group, a work-wide finding or one about a folder shows the work.
    if (const auto f = selected_finding_index()) {
        if (const AudioFile* a = file_of(shown_findings_[*f].rel)) {
            pic->show_track(*a, shown_findings_, settings_.thresholds, f);
            return;
        }
    }
    pic->show_work(work, shown_findings_, settings_.thresholds);
}

std::optional<std::size_t> App::selected_finding_index() const {
    const auto rows = ftree_->selectedItems();
    if (rows.isEmpty()) return std::nullopt;
    const auto i = finding_rows_.finding(rows.front());
    if (!i || *i < 0 || *i >= static_cast<int>(shown_findings_.size())) return std::nullopt;
    return static_cast<std::size_t>(*i);
}

void App::select_finding_row(std::size_t index) {
    QTreeWidgetItem* row = index < shown_findings_.size() ? finding_rows_.row(static_cast<int>(index)) : nullptr;
    if (!row) return;
    if (row->parent()) row->parent()->setExpanded(true);
    ftree_->setCurrentItem(row);
    ftree_->scrollToItem(row);
}

void App::select_track_row(std::size_t file) {
    const ItemPtr item = selected_item();
    if (!item || file >= item->work.audio.size()) return;
    QTreeWidgetItem* row = track_rows_.by_rel.value(item->work.audio[file].rel);
    if (!row) return;
    // A finding row still selected would keep the picture on its own track.
    ftree_->clearSelection();
    ttree_->setCurrentItem(row);
    ttree_->scrollToItem(row);
    // Also when the row was selected already and no signal came.
    picture_of_track_row_ = true;
    show_picture();
}

void App::play_track_at(double seconds) {
    const ItemPtr item = selected_item();
    const QString rel = pane_->picture()->track_rel();
    if (!item || rel.isEmpty()) return;
    for (const AudioFile& a : item->work.audio) {
        if (a.rel != rel || !a.stats) continue;
        // As the finding's own play button: five seconds before, ten in all.
        play(a.path, seconds - 5.0, 10.0,
             QStringLiteral("再生中：%1（%2 から 10 秒）")
                 .arg(a.name(), display::time_text(std::max(0.0, seconds - 5.0))));
        return;
    }
}

}  // namespace sonaro::gui
