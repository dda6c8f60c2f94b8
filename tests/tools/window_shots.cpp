// Opens the real window on a work folder, waits for its check and saves
// screenshots of the detail area in the states a user walks through
// (scripts/screenshot_detail.sh):
//   detail_double.png  a finding of one track selected, then another track
//                      double-clicked in the track list;
//   detail_group.png   a finding of a track selected, then a group row;
//   playing.png        a finding played, a moment later;
//   export_dialog.png  the export dialog as it opens for the work.
// Starts from the default settings in a program folder of its own.
//   window_shots WORK_FOLDER OUT_FOLDER

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "shots.h"
#include "dialogs/export_dialog.h"
#include "window/main_window.h"

using namespace sonaro;
using shots::settle;

namespace {

bool shoot(QWidget& w, const QString& path) {
    const bool ok = shots::shoot(w, path);
    std::printf("%s\n", qPrintable(path));
    return ok;
}

// The first finding with a time on a track; the first group row.
std::optional<std::size_t> timed_finding(gui::MainWindow& w) {
    const auto& shown = w.findings().shown_findings();
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (!shown[i].rel.isEmpty() && shown[i].time) return i;
    return std::nullopt;
}

QTreeWidgetItem* group_row(gui::MainWindow& w) {
    QTreeWidget* t = w.ftree();
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        if (t->topLevelItem(i)->childCount() > 0) return t->topLevelItem(i);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: window_shots WORK_FOLDER OUT_FOLDER\n");
        return 2;
    }
    const QDir out(args[1]);
    shots::CheckedWindow checked(args[0]);
    gui::MainWindow& w = *checked;

    const auto f = timed_finding(w);
    if (!f) {
        std::fprintf(stderr, "window_shots: no finding with a time\n");
        return 1;
    }
    const QString rel = w.findings().shown_findings()[*f].rel;
    w.findings().select_finding_row(*f);
    settle(200);
    // Another track, chosen as a double click chooses it: selected, then played.
    for (int i = 0; i < w.ttree()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = w.ttree()->topLevelItem(i);
        if (w.findings().track_rows().file_of.contains(row) && !row->text(0).contains(QFileInfo(rel).fileName())) {
            w.ttree()->setCurrentItem(row);
            w.findings().on_track_double(row);
            break;
        }
    }
    if (!shoot(w, out.filePath(QStringLiteral("detail_double.png")))) return 1;
    w.stop_player();

    w.findings().select_finding_row(*f);
    settle(200);
    if (QTreeWidgetItem* g = group_row(w)) w.ftree()->setCurrentItem(g);
    if (!shoot(w, out.filePath(QStringLiteral("detail_group.png")))) return 1;

    w.findings().select_finding_row(*f);
    w.findings().play_finding();
    settle(1500);
    if (!shoot(w, out.filePath(QStringLiteral("playing.png")))) return 1;
    w.stop_player();

    w.deliverables().open_export();
    settle(300);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<gui::ExportDialog*>(top); d && d->isVisible()) {
            if (!shoot(*d, out.filePath(QStringLiteral("export_dialog.png")))) return 1;
            d->close();
        }
    return 0;
}
