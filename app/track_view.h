#pragma once
// The track list: one row per audio file of the selected work with its
// measurements, coloured by its worst error or warning.

#include <QTreeWidget>
#include <vector>

#include "checks/findings.h"
#include "model/work.h"

namespace sonaro::gui {

QTreeWidget* make_track_tree(QWidget* parent);

// Left level minus right level, one decimal with an ASCII sign; empty
// unless a measured stereo file has two finite channel levels.
QString lr_text(const AudioFile& file);

// Rebuilds the list from the work and its findings (ignored ones neither
// counted nor colouring).
void fill_tracks(QTreeWidget* tree, const Work& work, const std::vector<Finding>& findings);

QString track_row_id(const QString& rel);

}  // namespace sonaro::gui
