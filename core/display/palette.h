#pragma once
// The colours that the window, the report and the level pictures share: the
// severity colours of lists, badges, cards and marks, and the few tones of
// the pictures. Defined once so that a mark in the window and the same mark
// in the report can never differ.

#include <QString>
#include <cstdint>

namespace sonaro::display {

using Rgb = std::uint32_t;  // 0xRRGGBB

constexpr Rgb ERROR_RGB = 0xc62828;
constexpr Rgb WARNING_RGB = 0xb26a00;
constexpr Rgb INFORMATION_RGB = 0x3f51b5;
constexpr Rgb OK_RGB = 0x2e7d32;
constexpr Rgb IGNORED_RGB = 0x9e9e9e;

// Tones of the level pictures.
constexpr Rgb TEXT_RGB = 0x1d1d24;
constexpr Rgb MUTED_RGB = 0x6b6b78;
constexpr Rgb LINE_RGB = 0xe2e2ea;
constexpr Rgb SOFT_RGB = 0xf6f6fa;
constexpr Rgb ACCENT_RGB = 0x4b3f8f;
constexpr Rgb ENVELOPE_RGB = 0x7e74b8;     // a column's lowest to highest level
constexpr Rgb ENVELOPE_AREA_RGB = 0xcdc8e6;  // the floor up to a column's highest level
constexpr Rgb SILENCE_RGB = 0xe8e3d3;
constexpr Rgb THRESHOLD_RGB = 0x6b6b78;
constexpr Rgb CLIP_RGB = 0xc62828;

// The colour of a severity code "E", "W" or "I"; MUTED_RGB for anything else.
Rgb sev_rgb(const QString& sev);
// "#c62828"
QString css_color(Rgb rgb);

}  // namespace sonaro::display
