/*
 * Renders a ZipResult as text without changing it, once as a single message and once as separate
 * lines. Both build failures through failure_line and take the tally from files::tally_text,
 * adding it only when it is not empty, so a change to either wording reaches both.
 */
#include "zip_summary.h"

#include "display/display.h"
#include "files/output_file.h"
#include "zip_texts.h"

namespace sonaro::zip {

QString failure_line(const FailedZip& failed) { return failed.name + QStringLiteral("：") + failed.message; }

RunSummary summary(const ZipResult& result) {
    QStringList made;
    for (const MadeZip& m : result.made) made << made_label(m);
    QString text;
    if (!result.failed.empty()) {
        QStringList failed;
        for (const FailedZip& f : result.failed) failed << failure_line(f);
        text = texts::failed() + QLatin1Char('\n') + display::capped(failed).join(QLatin1Char('\n'));
        if (made.isEmpty()) return {text, true};
        text += QStringLiteral("\n\n");
    }
    text += QStringLiteral("zip を作りました：\n") + made.join(QLatin1Char('\n'));
    if (const QString tally = files::tally_text(result.tally); !tally.isEmpty()) text += QStringLiteral("\n\n") + tally;
    return {text, false};
}

QStringList summary_lines(const ZipResult& result) {
    QStringList lines;
    // Failures are not capped here, unlike in summary(), and each line repeats the heading so that
    // it reads alone.
    for (const FailedZip& f : result.failed) lines << texts::failed() + failure_line(f);
    if (const QString tally = files::tally_text(result.tally); !tally.isEmpty()) lines << tally;
    return lines;
}

}  // namespace sonaro::zip
