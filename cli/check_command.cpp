#include "check_command.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "deliver_common.h"
#include "exit_status.h"
#include "output.h"
#include "stored_settings.h"
#include "usage.h"
#include "work_loader.h"
#include "findings_output.h"
#include "interrupt.h"
#include "names/names.h"
#include "out_dir.h"
#include "files/output_file.h"
#include "report.h"
#include "report_prepare.h"
#include "model/intake.h"
#include "json_output.h"
#include "progress.h"
#include "table_output.h"
#include "analysis/analyze_work.h"
#include "base/errors.h"
#include "checks/findings.h"
#include "checks/run_checks.h"
#include "display/display.h"
#include "media/ffmpeg.h"
#include "model/scan.h"

namespace sonaro::cli {

namespace {

void out(const QString& s) { out_text(s); }
void err(const QString& s) { err_line(s); }

QString shown_path(const QString& path) { return display::printable(QDir::toNativeSeparators(path)); }

// The output of one analysed work; the JSON form is collected and printed
// as one document at the end. Returns whether the work has an error that
// is not ignored.
bool report_work(const Work& w, const std::vector<Finding>& found, const CheckContext& ctx, Json::Array& json_works,
                 bool first) {
    if (ctx.options.json) {
        Json o = work_json(w, ctx.options.blocks);
        o.set(QStringLiteral("findings"), findings_json(found));
        o.set(QStringLiteral("counts"), counts_json(found));
        json_works.push_back(std::move(o));
    } else {
        out((first ? QString() : QStringLiteral("\n")) + work_table(w) + QLatin1Char('\n') + findings_text(found));
    }
    return checks::counts(found).e > 0;
}

}  // namespace

QStringList check_folders(const QStringList& paths, const std::function<void(const QString&)>& problem) {
    const intake::Folders in = intake::work_folders(paths);
    for (const intake::Problem& p : in.problems)
        problem((p.kind == intake::Problem::Kind::Missing ? QStringLiteral("見つかりません：")
                                                          : QStringLiteral("フォルダでもファイルでもありません：")) +
                shown_path(p.path));
    return in.folders;
}

int run_check(const CheckContext& ctx) {
    // Folders are sorted out before any work starts, so a typo costs no
    // analysis time; one bad path does not stop the others.
    const QStringList folders = check_folders(ctx.options.folders, [](const QString& p) { err(p); });
    if (folders.isEmpty()) {
        err(QStringLiteral("検査できるフォルダがありません"));
        return EXIT_USAGE;
    }
    // Report targets are settled before any work is checked, so a refusal
    // writes nothing and costs no analysis time.
    std::vector<report::ReportTarget> reports;
    if (ctx.options.report) {
        const report::ReportPlan plan = report::prepare_reports(folders, *ctx.options.report);
        if (plan.refusal) {
            err(plan.refusal->message);
            return EXIT_USAGE;
        }
        reports = plan.targets;
        QStringList paths;
        for (const report::ReportTarget& r : reports) paths << r.path;
        if (refuse_overwrite(paths, plan.replaceable, ctx.options.yes)) return EXIT_USAGE;
    }
    ProgressBar bar;  // finished on the way out; each work's load draws its own
    analyze::MeasureWay way = settings::measure_way(ctx.settings);
    if (ctx.options.ffmpeg_meter) way.meter = analyze::Meter::FFmpeg;
    if (ctx.options.ffmpeg_tools) way.decoding = analyze::Decoding::Tools;
    try {
        ffmpeg::require(QStringLiteral("ffprobe"));
        ffmpeg::require(QStringLiteral("ffmpeg"));
        Json::Array works;
        bool first = true;
        bool errors = false;
        bool failed = false;  // a report that could not be saved
        for (qsizetype i = 0; i < folders.size(); ++i) {
            throw_if_cancelled(ctx.cancel);
            const Work w = load_work(folders[i], ctx.cancel, way);
            const std::vector<Finding> found = checks::run(w, ctx.settings);
            errors = report_work(w, found, ctx, works, first) || errors;
            first = false;
            if (!reports.empty()) {
                const report::ReportTarget& r = reports[static_cast<std::size_t>(i)];
                try {
                    report::save(r.path, r.replace ? files::Replace::Allowed : files::Replace::Never, w, found,
                                 ctx.settings.preset, ctx.settings.thresholds);
                } catch (const UserError& e) {
                    // This report failed; the works after it are still
                    // checked and reported.
                    err(QStringLiteral("レポートを保存できませんでした：") + e.message());
                    failed = true;
                    continue;
                }
                QString line = QStringLiteral("レポート：") + shown_path(r.path);
                if (r.show_work) line += QStringLiteral("（作品：") + shown_path(folders[i]) + QStringLiteral("）");
                // Keeps standard output a JSON document when that is asked for.
                if (ctx.options.json) err(line);
                else out(line + QLatin1Char('\n'));
            }
        }
        throw_if_cancelled(ctx.cancel);
        if (ctx.options.json) {
            Json doc = Json::object();
            doc.set(QStringLiteral("works"), Json(std::move(works)));
            out_bytes(doc.dump(true, "\n") + '\n');
        }
        return errors || failed ? EXIT_HAS_ERRORS : EXIT_OK;
    } catch (const Cancelled&) {
        bar.finish();
        err(QStringLiteral("中止しました"));
        return interrupted_status();
    } catch (const OutputFailed& e) {
        bar.finish();
        report_output_failed(e);
        return EXIT_FAILED;
    } catch (const FFmpegMissing& e) {
        bar.finish();
        err(e.message());
        return EXIT_USAGE;
    } catch (const UserError& e) {
        bar.finish();
        err(e.message());
        return EXIT_FAILED;
    } catch (const std::exception& e) {
        bar.finish();
        err(QString::fromUtf8(e.what()));
        return EXIT_FAILED;
    }
}

}  // namespace sonaro::cli

namespace sonaro::cli {

int run_check(const QStringList& args, const CancelEvent* cancel) {
    const ParseResult parsed = parse_args(args);
    if (parsed.help) return print_usage(check_help());
    if (!parsed.options) {
        err_line(parsed.error);
        err_text(usage_line(QStringLiteral("check")) + QLatin1Char('\n'));
        return EXIT_USAGE;
    }
    // The program folder's settings, as the window uses them. A preset from
    // the command line replaces thresholds and rule switches the way choosing
    // it in the window does, but only for this run: nothing is saved.
    CheckContext ctx{*parsed.options, load_stored_settings(), cancel};
    if (ctx.options.preset) sonaro::settings::apply_preset(ctx.settings, *ctx.options.preset);
    return run_check(ctx);
}

}  // namespace sonaro::cli
