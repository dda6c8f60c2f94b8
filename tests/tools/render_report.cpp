// Writes the check report of a work folder, for looking at it in a browser
// (scripts/render_report.sh): scans, measures and checks the folder with the
// default settings, without reading or writing any settings file.
//   render_report WORK_FOLDER OUT.html [CODE...]
// Findings of the given rule codes are marked ignored, so that the report
// shows its ignored section too.

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <cstdio>

#include "analysis/analyze_work.h"
#include "base/errors.h"
#include "checks/findings.h"
#include "checks/run_checks.h"
#include "model/scan.h"
#include "report.h"
#include "settings/settings.h"

using namespace sonaro;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: render_report WORK_FOLDER OUT.html [CODE...]\n");
        return 2;
    }
    // The logo lives beside the programs, not beside this tool.
    settings::set_base_dir_override(QStringLiteral(SONARO_PROGRAM_BIN_DIR));
    try {
        Work work = scan::scan(QDir(args[0]).absolutePath());
        analyze::analyze_work(work);
        Settings s;
        std::vector<Finding> findings = checks::run(work, s);
        QStringList keys;
        for (const Finding& f : findings)
            if (args.mid(2).contains(f.code)) keys << f.key();
        s.ignored.set(checks::work_key(work), keys);
        findings = checks::run(work, s);
        report::save(QDir(args[1]).absolutePath(), files::Replace::Allowed, work, findings, s.preset, s.thresholds);
    } catch (const UserError& e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
