#include "check_command.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "findings_output.h"
#include "json_output.h"
#include "progress.h"
#include "table_output.h"
#include "analysis/analyze_work.h"
#include "base/errors.h"
#include "media/ffmpeg.h"
#include "checks/findings.h"
#include "model/scan.h"

namespace sonaro::cli {

namespace {

void _out(const QString& s) {
    const QByteArray b = s.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stdout);
    std::fflush(stdout);
}

void _err(const QString& s) {
    const QByteArray b = (QStringLiteral("sonaro-cli: ") + s + QLatin1Char('\n')).toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
}

// All folders are checked before any work starts, so a typo costs no
// analysis time.
QString _folder_problem(const QString& folder) {
    const QFileInfo fi(folder);
    if (!fi.exists()) return QStringLiteral("フォルダが見つかりません：") + QDir::toNativeSeparators(folder);
    if (!fi.isDir()) return QStringLiteral("フォルダではありません：") + QDir::toNativeSeparators(folder);
    return {};
}

Work _analyse(const QString& folder, ProgressBar& bar) {
    Work w = scan::scan(QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath()));
    bar.update(w.name, 0.0, QString());
    analyze::analyze_work(w, 0, nullptr, [&](double r, const QString& text) { bar.update(w.name, r, text); });
    bar.finish();
    return w;
}

// The output of one analysed work; the JSON form is collected and printed
// as one document at the end. Returns whether the work has an error that
// is not ignored.
bool _report_work(const Work& w, const CheckContext& ctx, Json::Array& json_works, bool first) {
    const std::vector<Finding> found = checks::run(w, ctx.settings);
    if (ctx.options.json) {
        Json o = work_json(w, ctx.options.blocks);
        o.set(QStringLiteral("findings"), findings_json(found));
        o.set(QStringLiteral("counts"), counts_json(found));
        json_works.push_back(std::move(o));
    } else {
        _out((first ? QString() : QStringLiteral("\n")) + work_table(w) + QLatin1Char('\n') + findings_text(found));
    }
    return checks::counts(found).e > 0;
}

}  // namespace

int run_check(const CheckContext& ctx) {
    for (const QString& f : ctx.options.folders) {
        if (const QString p = _folder_problem(f); !p.isEmpty()) {
            _err(p);
            return EXIT_USAGE;
        }
    }
    ProgressBar bar;
    try {
        ffmpeg::require(QStringLiteral("ffprobe"));
        ffmpeg::require(QStringLiteral("ffmpeg"));
        Json::Array works;
        bool first = true;
        bool errors = false;
        for (const QString& f : ctx.options.folders) {
            const Work w = _analyse(f, bar);
            errors = _report_work(w, ctx, works, first) || errors;
            first = false;
        }
        if (ctx.options.json) {
            Json doc = Json::object();
            doc.set(QStringLiteral("works"), Json(std::move(works)));
            const QByteArray text = doc.dump(true, "\n") + '\n';
            std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
            std::fflush(stdout);
        }
        return errors ? EXIT_HAS_ERRORS : EXIT_OK;
    } catch (const FFmpegMissing& e) {
        bar.finish();
        _err(e.message());
        return EXIT_USAGE;
    } catch (const UserError& e) {
        bar.finish();
        _err(e.message());
        return EXIT_FAILED;
    } catch (const std::exception& e) {
        bar.finish();
        _err(QString::fromUtf8(e.what()));
        return EXIT_FAILED;
    }
}

}  // namespace sonaro::cli
