#pragma once
// The check report: one self-contained HTML file with a work's findings and
// the measurements of its tracks, to be read, passed on and printed away
// from the program. It loads nothing from outside: the style sheet and the
// logo are inside the file.

#include <QDateTime>
#include <QString>
#include <vector>

#include "files/output_file.h"
#include "checks/findings.h"
#include "model/work.h"
#include "settings/settings.h"

namespace sonaro::report {

// The report as text with "\n" line breaks. `findings` is the list of the
// last check run in its order, ignored findings included. The logo comes
// from "symbol.svg" in the program folder; without it there is none.
QString build(const Work& work, const std::vector<Finding>& findings, const QString& preset = {});
// The same report with the level pictures after its tables: a strip per
// measured track and the work's loudness chart, drawn with the thresholds
// the findings were made with (silence stretches, bands and limits).
QString build(const Work& work, const std::vector<Finding>& findings, const QString& preset,
              const Thresholds& thresholds);

// Builds the report and writes it to `path` as UTF-8 without a byte-order
// mark and with CR LF line breaks, through a new temporary file beside it
// that then replaces the target in one step: a failed save leaves whatever
// was at `path` as it was. With Replace::Never a file found at `path` is
// kept and the save fails (one that appeared after the user was asked).
// Throws ValidationError when the target is a link, device or folder,
// SystemError naming the file on any other failure. The caller refuses
// targets inside the work folder.
void save(const QString& path, files::Replace replace, const Work& work, const std::vector<Finding>& findings,
          const QString& preset = {});
void save(const QString& path, files::Replace replace, const Work& work, const std::vector<Finding>& findings,
          const QString& preset, const Thresholds& thresholds);

namespace detail {

// build with a given check time, so that tests can compare whole lines;
// with thresholds, the pictures follow the tables.
QString build_at(const Work& work, const std::vector<Finding>& findings, const QString& preset,
                 const QDateTime& checked, const Thresholds* pictures = nullptr);

// The logo element, or empty when the file is missing or not UTF-8.
QString logo(const QString& svg_path);

// The report's bytes: UTF-8, every line break (LF, CR LF or a lone CR)
// written as CR LF.
QByteArray encode(const QString& text);

// Left minus right RMS level with an ASCII sign and one decimal, or empty
// when it has no meaning (not two channels, a silent channel).
QString lr_text(const TrackStats& stats);

}  // namespace detail

}  // namespace sonaro::report
