/*
 * Renders a work's findings in two forms. The text form measures all findings first and then
 * prints them in aligned columns, passing titles and details through display::printable(), and
 * ends with the counts line. The JSON form stores those fields as they are, one object per finding
 * in the given order. Both take their totals from checks::counts(), so the numbers agree.
 */
#include "findings_output.h"

#include <algorithm>

#include "json_output.h"
#include "display/display.h"
#include "table_output.h"

namespace sonaro::cli {

namespace {

const QString INDENT = QStringLiteral("      ");

// Width is measured in terminal columns, not characters, because Japanese text can take two
// columns per character. A text of 4 columns padded to 6 gets 2 spaces; one already wider is
// returned unchanged, as the count is held at zero.
QString pad(const QString& s, int width) {
    return s + QString(std::max(0, width - display_width(s)), QLatin1Char(' '));
}

// Detail texts are single paragraphs (a line break from a file name is
// shown escaped), but a line break in one must not lose the indent.
QString indented(const QString& text) {
    QString out;
    for (const QString& line : text.split(QLatin1Char('\n'))) out += INDENT + line + QLatin1Char('\n');
    return out;
}

}  // namespace

QString counts_text(const std::vector<Finding>& findings) {
    const checks::Counts c = checks::counts(findings);
    // Counted here on its own because the totals in `c` leave ignored findings out. The extra note
    // appears only when there is at least one.
    const auto ignored = std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.ignored; });
    QString out = QStringLiteral("エラー %1 件、警告 %2 件、情報 %3 件").arg(c.e).arg(c.w).arg(c.i);
    if (ignored > 0) out += QStringLiteral("（ほかに無視した指摘 %1 件）").arg(ignored);
    return out + QLatin1Char('\n');
}

QString findings_text(const std::vector<Finding>& findings) {
    // Returns without the counts line, so that line appears only after a list.
    if (findings.empty()) return QStringLiteral("指摘はありません\n");
    // Severity and code in aligned columns, so the eye can run down them;
    // paths and titles vary too much in length to be worth aligning.
    int sev_width = 0, code_width = 0;
    // A full pass before any output, since the widest entry may be the last one.
    for (const Finding& f : findings) {
        sev_width = std::max(sev_width, display_width(display::severity_text(f)));
        code_width = std::max(code_width, display_width(f.code));
    }
    QString out = QStringLiteral("指摘：\n");
    for (const Finding& f : findings) {
        QString line = pad(display::severity_text(f), sev_width) + QStringLiteral("  ") + pad(f.code, code_width) +
                       QStringLiteral("  ") + display::printable(display::target_text(f));
        if (f.time) line += QStringLiteral("  ") + display::time_text(f.time);
        line += QStringLiteral("  ") + display::printable(f.title);
        out += line + QLatin1Char('\n');
        if (!f.detail.isEmpty()) out += indented(display::printable(f.detail));
        if (!f.fix.isEmpty()) out += indented(QStringLiteral("対処：") + display::printable(f.fix));
    }
    return out + counts_text(findings);
}

Json finding_json(const Finding& f) {
    Json o = Json::object();
    o.set(QStringLiteral("sev"), Json(f.sev));
    o.set(QStringLiteral("code"), Json(f.code));
    o.set(QStringLiteral("title"), Json(f.title));
    o.set(QStringLiteral("detail"), Json(f.detail));
    o.set(QStringLiteral("fix"), Json(f.fix));
    o.set(QStringLiteral("rel"), Json(f.rel));
    o.set(QStringLiteral("time"), json_number(f.time));
    o.set(QStringLiteral("ignored"), Json(f.ignored));
    // Computed by the finding rather than read from a field.
    o.set(QStringLiteral("key"), Json(f.key()));
    return o;
}

Json findings_json(const std::vector<Finding>& findings) {
    Json::Array a;
    a.reserve(findings.size());
    for (const Finding& f : findings) a.push_back(finding_json(f));
    return Json(std::move(a));
}

Json counts_json(const std::vector<Finding>& findings) {
    const checks::Counts c = checks::counts(findings);
    Json o = Json::object();
    o.set(QStringLiteral("E"), Json(c.e));
    o.set(QStringLiteral("W"), Json(c.w));
    o.set(QStringLiteral("I"), Json(c.i));
    return o;
}

}  // namespace sonaro::cli
