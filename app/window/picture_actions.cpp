#include "window/picture_actions.h"

#include "display/display.h"
#include "picture/level_picture.h"
#include "window/action_host.h"

namespace sonaro::gui {

void PictureActions::show(const std::vector<Finding>& shown, const TrackRows& track_rows,
                          std::optional<std::size_t> finding, bool track_row_last) {
    LevelPicture* pic = host_.detail_pane()->picture();
    const ItemPtr item = host_.selected_item();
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
    const auto tracks = host_.ttree()->selectedItems();
    if (track_row_last && !tracks.isEmpty()) {
        const auto it = track_rows.file_of.constFind(tracks.front());
        if (it != track_rows.file_of.constEnd() && *it >= 0 && *it < static_cast<int>(work.audio.size())) {
            // The selected finding's mark stays picked out on its own track.
            const auto f = finding;
            const AudioFile& a = work.audio[*it];
            const bool own = f && shown[*f].rel == a.rel;
            pic->show_track(a, shown, host_.settings().thresholds, own ? f : std::nullopt);
            return;
        }
    }
    // A finding of a track shows that track with the finding's mark picked
    // out; a group, a work-wide finding or one about a folder shows the work.
    if (const auto f = finding) {
        if (const AudioFile* a = file_of(shown[*f].rel)) {
            pic->show_track(*a, shown, host_.settings().thresholds, f);
            return;
        }
    }
    pic->show_work(work, shown, host_.settings().thresholds);
}

void PictureActions::play_track_at(double seconds) {
    const ItemPtr item = host_.selected_item();
    const QString rel = host_.detail_pane()->picture()->track_rel();
    if (!item || rel.isEmpty()) return;
    for (const AudioFile& a : item->work.audio) {
        if (a.rel != rel || !a.stats) continue;
        // As the finding's own play button: five seconds before, ten in all.
        host_.play(a.path, seconds - 5.0, 10.0,
                QStringLiteral("再生中：%1（%2 から 10 秒）")
                    .arg(a.name(), display::time_text(std::max(0.0, seconds - 5.0))));
        return;
    }
}

}  // namespace sonaro::gui
