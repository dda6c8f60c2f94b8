/*
 * Maps severity codes to shared colours and writes colours as CSS hex.
 */
#include "display/palette.h"

namespace sonaro::display {

Rgb sev_rgb(const QString& sev) {
    if (sev == QLatin1String("E")) return ERROR_RGB;
    if (sev == QLatin1String("W")) return WARNING_RGB;
    if (sev == QLatin1String("I")) return INFORMATION_RGB;
    return MUTED_RGB;
}

// Masking drops bits above 0xRRGGBB; zero padding keeps 0x0000ff as "#0000ff".
QString css_color(Rgb rgb) { return QStringLiteral("#%1").arg(rgb & 0xffffff, 6, 16, QLatin1Char('0')); }

}  // namespace sonaro::display
