/*
 * Replaces the five characters that carry meaning in HTML markup with references and copies every
 * other UTF-16 unit unchanged, in one pass.
 */
#include "html_escape.h"

namespace sonaro::deliver {

QString html_escape(const QString& text) {
    QString out;
    // One eighth of slack is a size hint only; `out` still grows past it.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        case u'\'':
            out += QStringLiteral("&#x27;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

}  // namespace sonaro::deliver
