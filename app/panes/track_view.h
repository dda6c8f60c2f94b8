#pragma once
// The track list: one row per audio file of the selected work with its
// measurements, coloured by its worst error or warning.

#include <QHash>
#include <QTreeWidget>
#include <vector>

#include "checks/findings.h"
#include "model/work.h"

namespace sonaro::gui {

QTreeWidget* make_track_tree(QWidget* parent);

// The rows of a filled track list. Each row keeps its id "t:{rel}" as data;
// the window finds rows and files through these maps.
struct TrackRows {
    QHash<QString, QTreeWidgetItem*> by_rel;       // relative path -> row
    QHash<const QTreeWidgetItem*, int> file_of;    // row -> index in the work's audio files
};

// Rebuilds the list from the work and its findings (ignored ones neither
// counted nor colouring).
TrackRows fill_tracks(QTreeWidget* tree, const Work& work, const std::vector<Finding>& findings);

QString track_row_id(const QString& rel);

}  // namespace sonaro::gui
