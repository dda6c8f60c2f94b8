#include "check_command.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "deliver_common.h"
#include "findings_output.h"
#include "interrupt.h"
#include "names/names.h"
#include "out_dir.h"
#include "output_file.h"
#include "report.h"
#include "json_output.h"
#include "progress.h"
#include "table_output.h"
#include "analysis/analyze_work.h"
#include "base/errors.h"
#include "checks/findings.h"
#include "display/display.h"
#include "media/ffmpeg.h"
#include "model/scan.h"

namespace sonaro::cli {

namespace {

// Standard output that could not be written: the run ends with EXIT_FAILED
// rather than letting a script take a truncated report for a whole one.
struct OutputFailed {
    int error;
};

void write_out(const QByteArray& b) {
    errno = 0;
    const size_t n = std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stdout);
    if (n != static_cast<size_t>(b.size()) || std::fflush(stdout) != 0 || std::ferror(stdout))
        throw OutputFailed{errno};
}

void out(const QString& s) { write_out(s.toUtf8()); }

void err(const QString& s) {
    const QByteArray b = (QStringLiteral("sonaro-cli: ") + s + QLatin1Char('\n')).toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
}

QString shown_path(const QString& path) { return display::printable(QDir::toNativeSeparators(path)); }

Work analyse(const QString& folder, ProgressBar& bar, analyze::Meter meter) {
    Work w = scan::scan(folder);
    bar.update(w.name, 0.0, QString());
    analyze::analyze_work(
        w, 0, &interrupt_event(), [&](double r, const QString& text) { bar.update(w.name, r, text); }, meter);
    bar.finish();
    return w;
}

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

// The report of one work, and whether the output line names the work folder
// too: where the report's name is shared or got a number, the name alone
// does not say whose report it is.
struct ReportTarget {
    QString path;
    bool show_work = false;
};

// One report per folder: `given` itself for a single work, else a file per
// work in the folder `given`, numbered where works share a name (compared
// ignoring letter case, as many file systems do). Every target is refused
// here rather than after the analysis: one inside a checked work, in a
// missing folder, or that is no plain file (check_target). Throws
// ValidationError.
std::vector<ReportTarget> report_targets(const QStringList& folders, const QString& given) {
    const QString target = QDir::toNativeSeparators(QFileInfo(given).absoluteFilePath());
    const bool is_dir = QFileInfo(target).isDir();
    if (folders.size() > 1 && !is_dir)
        throw ValidationError(QStringLiteral("作品が複数のときは、--report に既存のフォルダを指定してください：") +
                              shown_path(target));
    std::vector<ReportTarget> out;
    if (!is_dir) {
        out.push_back({target, false});
    } else {
        auto base_of = [](const QString& folder) -> QString {
            return QStringLiteral("検査レポート_") + names::safe_filename(names::work_name(folder));
        };
        QHash<QString, int> count;
        for (const QString& f : folders) ++count[base_of(f).toLower()];
        QSet<QString> used;
        for (const QString& f : folders) {
            const QString base = base_of(f);
            const QString plain = base + QStringLiteral(".html");
            QString name = plain;
            for (int n = 2; used.contains(name.toLower()); ++n) name = base + QStringLiteral("_%1.html").arg(n);
            used.insert(name.toLower());
            out.push_back({QDir::toNativeSeparators(QDir(target).filePath(name)),
                           name != plain || count[base.toLower()] > 1});
        }
    }
    for (const ReportTarget& r : out) {
        const QString folder = QFileInfo(r.path).absolutePath();
        for (const QString& f : folders)
            if (deliver::inside(folder, f))
                throw ValidationError(
                    QStringLiteral("出力先が作品フォルダの中です。原本を守るため、作品フォルダの外を選んでください。"));
        if (!QFileInfo(folder).isDir())
            throw ValidationError(QStringLiteral("レポートを保存するフォルダがありません：") + shown_path(folder));
        deliver::check_target(r.path);
    }
    return out;
}

}  // namespace

QStringList check_folders(const QStringList& paths, const std::function<void(const QString&)>& problem) {
    QStringList folders;
    QStringList seen;  // canonical paths, so that links and "." spellings count once
    for (const QString& p : paths) {
        QFileInfo fi(p);
        if (!fi.exists()) {
            problem(QStringLiteral("見つかりません：") + shown_path(p));
            continue;
        }
        // A file stands for its folder, as when it is dropped on the window.
        if (!fi.isDir()) {
            if (!fi.isFile()) {
                problem(QStringLiteral("フォルダでもファイルでもありません：") + shown_path(p));
                continue;
            }
            fi = QFileInfo(fi.absolutePath());
        }
        const QString folder = QDir::toNativeSeparators(QDir::cleanPath(fi.absoluteFilePath()));
        const QString canonical = fi.canonicalFilePath();
        const QString key = canonical.isEmpty() ? folder : canonical;
        if (seen.contains(key)) continue;
        seen << key;
        folders << folder;
    }
    return folders;
}

int print_usage(const QString& text) {
    try {
        out(text);
        return EXIT_OK;
    } catch (const OutputFailed& e) {
        err(QStringLiteral("標準出力に書き込めませんでした：") + QString::fromLocal8Bit(std::strerror(e.error)));
        return EXIT_FAILED;
    }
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
    std::vector<ReportTarget> reports;
    if (ctx.options.report) {
        try {
            reports = report_targets(folders, *ctx.options.report);
        } catch (const ValidationError& e) {
            err(e.message());
            return EXIT_USAGE;
        }
        QStringList paths;
        for (const ReportTarget& r : reports) paths << r.path;
        if (refuse_overwrite(paths, ctx.options.yes)) return EXIT_USAGE;
    }
    const InterruptScope interrupts;
    ProgressBar bar;
    const analyze::Meter meter = ctx.options.ffmpeg_meter || ctx.settings.ffmpeg_meter ? analyze::Meter::FFmpeg
                                                                                          : analyze::Meter::Own;
    try {
        ffmpeg::require(QStringLiteral("ffprobe"));
        ffmpeg::require(QStringLiteral("ffmpeg"));
        Json::Array works;
        bool first = true;
        bool errors = false;
        for (qsizetype i = 0; i < folders.size(); ++i) {
            throw_if_cancelled(&interrupt_event());
            const Work w = analyse(folders[i], bar, meter);
            const std::vector<Finding> found = checks::run(w, ctx.settings);
            errors = report_work(w, found, ctx, works, first) || errors;
            first = false;
            if (!reports.empty()) {
                const ReportTarget& r = reports[static_cast<std::size_t>(i)];
                report::save(r.path, w, found, ctx.settings.preset, ctx.settings.thresholds);
                QString line = QStringLiteral("レポート：") + shown_path(r.path);
                if (r.show_work) line += QStringLiteral("（作品：") + shown_path(folders[i]) + QStringLiteral("）");
                // Keeps standard output a JSON document when that is asked for.
                if (ctx.options.json) err(line);
                else out(line + QLatin1Char('\n'));
            }
        }
        throw_if_cancelled(&interrupt_event());
        if (ctx.options.json) {
            Json doc = Json::object();
            doc.set(QStringLiteral("works"), Json(std::move(works)));
            write_out(doc.dump(true, "\n") + '\n');
        }
        return errors ? EXIT_HAS_ERRORS : EXIT_OK;
    } catch (const Cancelled&) {
        bar.finish();
        err(QStringLiteral("中止しました"));
        return interrupted_status();
    } catch (const OutputFailed& e) {
        bar.finish();
        err(QStringLiteral("標準出力に書き込めませんでした：") + QString::fromLocal8Bit(std::strerror(e.error)));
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
