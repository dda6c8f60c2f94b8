/*
 * Turns a finished trial Result into display text without changing it. summary_text builds one
 * string and embeds reached_lines, while summary_lines returns separate lines without the reached
 * levels. Both word failures through failure_line and put the tally last.
 */
#include "trial_summary.h"

#include "files/output_file.h"
#include "loudness.h"
#include "texts.h"

namespace sonaro::trial {

namespace {

constexpr std::size_t MAX_FAILURES_SHOWN = 10;
const QString FAILED = QStringLiteral("失敗：");

}  // namespace

QString failure_line(const Failure& failure) { return failure.subject + QStringLiteral("：") + failure.error; }

QStringList reached_lines(const Result& result) {
    // No heading without entries: summary_text relies on the empty list to leave out the whole
    // block.
    if (result.reached.empty()) return {};
    QStringList lines{deliver::texts::reached_heading()};
    for (const Reached& r : result.reached)
        lines << QStringLiteral("  ") + r.subject + QStringLiteral("：") + deliver::reached_level_text(r.level) +
                     deliver::limiter_note(r.limited_db);
    return lines;
}

QString summary_text(const Result& result, const QString& out_dir) {
    // The folder is appended after arg() has run, so a path containing "%1" stays intact.
    QString text = QStringLiteral("%1 個のファイルを作りました。\n").arg(result.made.size()) + out_dir;
    if (const QStringList reached = reached_lines(result); !reached.isEmpty())
        text += QStringLiteral("\n\n") + reached.join(QLatin1Char('\n'));
    if (!result.failures.empty()) {
        text += QStringLiteral("\n\n") + FAILED;
        // With 12 failures, indexes 0 to 9 are shown here; summary_lines lists all 12.
        for (std::size_t i = 0; i < result.failures.size() && i < MAX_FAILURES_SHOWN; ++i)
            text += QLatin1Char('\n') + failure_line(result.failures[i]);
    }
    if (const QString t = files::tally_text(result.tally); !t.isEmpty()) text += QStringLiteral("\n\n") + t;
    return text;
}

QStringList summary_lines(const Result& result) {
    QStringList lines;
    // The prefix goes on every line, so each reads on its own.
    for (const Failure& f : result.failures) lines << FAILED + failure_line(f);
    if (const QString t = files::tally_text(result.tally); !t.isEmpty()) lines << t;
    return lines;
}

}  // namespace sonaro::trial
