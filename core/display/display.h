#pragma once
// The texts that every front end shows for the records: the window's lists,
// sonaro-cli's tables and the check report take them from here; only the
// report's L−R level differs, on purpose (deliver/report.cpp). Levels and
// times go through the shared formats of the checks (fmt_db, fmt_time); this
// adds what is built on top of them. Fixed labels that the checks use too
// are in labels.h.

#include <QString>
#include <optional>

#include "checks/findings.h"
#include "model/work.h"

namespace sonaro::display {

// A level with one decimal, the true minus sign and, after a space, the unit;
// "−∞" (without a unit) when absent or not finite (digital silence).
QString level_text(std::optional<double> value, const QString& unit = QString());

// A time as minutes and seconds, or hours, minutes and seconds; empty when
// absent.
QString time_text(std::optional<double> seconds);

// Left level minus right level in dB with one decimal and an ASCII sign
// always written ("+1.5", "-0.3", "+0.0"). Empty unless the track is stereo
// and both channel levels are finite and below 900 dB in magnitude (a silent
// channel is stored as a huge negative level).
QString lr_text(const TrackStats& stats);
// The same for a file; empty when it was not measured.
QString lr_text(const AudioFile& file);

// The format column of a track: the format label when the file was probed,
// "読込不可" when it could not be read, else empty.
QString format_text(const AudioFile& file);
// The track's length when it was probed, else empty.
QString duration_text(const AudioFile& file);

// "エラー", "警告", "情報", followed by "（無視）" for an ignored finding.
QString severity_text(const Finding& finding);
// What a finding concerns: its relative path, or "（作品全体）".
QString target_text(const Finding& finding);

// The total running time of a work: of the summed lengths of the probed
// files of each version folder, the largest. Absent when the work has no
// version folder.
std::optional<double> total_running_time(const Work& work);

// The one-line verdict of a checked work from its counts (ignored findings
// left out): "✕ エラー {n}", "⚠ 警告 {n}" or "✓ 問題なし".
QString verdict_text(const checks::Counts& counts);

// A text from a work folder (a name, a path, a message quoting a name) for
// a terminal or a one-line field: control characters (C0, DEL, C1) are
// written as "\x1b" and the like, so that a name can neither send escape
// sequences to the terminal nor break its line and forge the next.
QString printable(const QString& text);

// The program's name and version, as window titles and the report show it.
QString app_title();
// The name, version and licence, as --version and the About box show them.
QString about_text();

// The lines a completion message lists: at most MAX_LISTED, then one that
// counts the rest, so that a long list cannot push a message box off the
// screen.
inline constexpr qsizetype MAX_LISTED = 10;
QStringList capped(const QStringList& lines, qsizetype max = MAX_LISTED);

}  // namespace sonaro::display
