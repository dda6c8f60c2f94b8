/*
 * Gives the deliverable commands their common refusals and their exit statuses. The helpers print
 * to standard error themselves or return the text to print, so a caller only has to stop with a
 * status. guarded() wraps the command body and is where exceptions become statuses.
 */
#include "deliver_common.h"

#include <QDir>
#include <QFileInfo>

#include "base/errors.h"
#include "model/intake.h"

namespace sonaro::cli {

QString out_of_range(const QString& source, const QString& given, std::optional<double> value,
                     const settings::Limit& limit) {
    // A missing value fails here too, so text that did not parse as a number gets the same message
    // as one out of range.
    if (value && limit.allows(*value)) return {};
    return source + QLatin1Char(' ') + given + QStringLiteral("：") + limit.message.toString();
}

QString resolve_work_folder(const QString& arg) {
    const intake::Folders in = intake::work_folders({arg});
    for (const intake::Problem& p : in.problems)
        err_line((p.kind == intake::Problem::Kind::Missing ? QStringLiteral("フォルダが見つかりません：")
                                                           : QStringLiteral("フォルダでもファイルでもありません：")) +
                 QDir::toNativeSeparators(p.path));
    // value(0) yields empty text for an empty list, which callers take as the sign to stop.
    return in.folders.value(0);
}

bool refuse_overwrite(const QStringList& paths, const files::Replaceable& existing, bool yes) {
    if (yes) return false;
    QStringList listed;
    for (const QString& p : paths)
        if (existing.at(p) == files::Replace::Allowed) listed << p;
    if (listed.isEmpty()) return false;
    err_line(QStringLiteral("次のファイルはすでにあります（上書きするには --yes）："));
    for (const QString& p : listed) err_line(QStringLiteral("  ") + p);
    return true;
}

// C++ takes the first handler that matches, so the specific types must stay above UserError and
// std::exception.
int guarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const Cancelled&) {
        return EXIT_CANCELLED;
    } catch (const OutputFailed& e) {
        report_output_failed(e);
        return EXIT_FAILED;
    } catch (const FFmpegMissing& e) {
        err_line(e.message());
        return EXIT_USAGE;
    } catch (const ValidationError& e) {
        err_line(e.message());
        return EXIT_USAGE;
    } catch (const UserError& e) {
        err_line(e.message());
        return EXIT_FAILED;
    } catch (const std::exception& e) {
        err_line(QString::fromUtf8(e.what()));
        return EXIT_FAILED;
    }
}

}  // namespace sonaro::cli
