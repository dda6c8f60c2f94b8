// Opens the real window on a work folder, waits for its check and saves two
// screenshots of the screen, for looking at the level pictures
// (scripts/screenshot_pictures.sh): the work selected (its loudness
// picture), then the first finding of the rule with a time on the given track selected
// (that track's picture with the finding picked out). Starts from the
// default settings in a program folder of its own.
//   picture_shots WORK_FOLDER TRACK_REL WORK.png TRACK.png [RULE (A1)]

#include <QApplication>
#include <cstdio>

#include "window/main_window.h"
#include "shots.h"

using namespace sonaro;
using shots::settle;
using shots::shoot;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: picture_shots WORK_FOLDER TRACK_REL WORK.png TRACK.png [RULE (A1)]\n");
        return 2;
    }
    const QString code = args.value(4, QStringLiteral("A1"));
    shots::CheckedWindow checked(args[0]);
    gui::MainWindow& w = *checked;
    if (!shoot(w, args[2])) return 1;
    for (std::size_t i = 0; i < w.findings().shown_findings().size(); ++i) {
        const Finding& f = w.findings().shown_findings()[i];
        if (f.rel == args[1] && f.time && f.code == code) {
            w.findings().select_finding_row(i);
            break;
        }
    }
    return shoot(w, args[3]) ? 0 : 1;
}
