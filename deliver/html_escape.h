#pragma once
// Text for an HTML or SVG document, shared by the report and its pictures.

#include <QString>

namespace sonaro::deliver {

// & < > " as named references, ' as &#x27;: safe in element text and in a
// quoted attribute value alike.
QString html_escape(const QString& text);

}  // namespace sonaro::deliver
