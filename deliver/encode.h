#pragma once
// One output of the export or the trial, from its encode to its file in
// place. ffmpeg writes a new temporary file through the one writer
// (files/output_file.h); a lossy output planned within reach of the ceiling
// is read back and, while it peaks over it, encoded again quieter
// (deliver/peak_guard.h); a limited one is read back and encoded again until
// it lies at its aim under the ceiling (deliver/loudness.h); the accepted
// encoding then replaces the target. The export runs several of these at a
// time, one per pool thread: nothing here is shared between two outputs.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/analyze_track.h"
#include "base/cancel.h"
#include "files/output_file.h"

namespace sonaro::deliver {

// The highest true peak (dBTP) that a loudness gain may produce, in the
// export as in the trial.
inline constexpr double TP_CEILING = -1.0;

// The limiter mode's aim for one output.
struct Limit {
    double aim_lufs = -18.0;  // the loudness the written file is brought to
    double limit_db = -1.5;   // the limiter's first limit (dBFS)
};

struct Output {
    QString target;  // absolute path of the output file
    // Whether the output may take the place of a file found at the target.
    files::Replace replace = files::Replace::Never;
    QString muxer;              // the container, named to the tool
    double expected_sec = 0.0;  // the length a whole written file has
    int rate = 0;               // the stream the encoder writes, which our meter decodes
    int channels = 0;
    double gain_db = 0.0;  // as planned
    // The stream's true peak (dBTP) at a gain of 0; absent when unknown.
    std::optional<double> peak_db;
    // Whether the encoder's overshoot is caught: the written file is
    // measured when the planned peak lies within reach of the ceiling (see
    // needs_peak_check), an unknown one too.
    bool guard_peak = false;
    std::optional<Limit> limit;  // the limiter mode
    bool measure = false;        // the level read back in any case
};

// The whole ffmpeg argument list for a gain and, in the limiter mode, a
// limit (dBFS), program name not included; the target comes last.
using ArgsFor = std::function<QStringList(double gain_db, std::optional<double> limit_db)>;

// What came of one output.
struct Encoded {
    QString error;          // one line; empty when the output is in place
    bool replaced = false;  // it took the place of an earlier file
    bool kept = false;      // it failed, and a file at the target stays as it was
    double gain_db = 0.0;   // as written
    std::optional<analyze::Level> level;  // of the file in place, when it was read back
    // How far the limiter held the loudest peak below where the gain alone
    // would have taken it; 0 without a limiter or an unknown peak.
    double limited_db = 0.0;
};

// Writes `out` with the arguments `args_for` gives and, with no error, puts
// it in place. A refused or swapped target, a failed encode, a file that
// cannot be read back or a failed commit becomes `error`, and whatever
// stood at the target stays. Throws Cancelled (the target untouched),
// FFmpegMissing, and std::invalid_argument when the arguments do not end
// with the target.
Encoded encode(const Output& out, const ArgsFor& args_for, const CancelEvent* cancel);

// An output given up before its encode (its folder could not be made, its
// source could not be measured), counted as the encode's own failures are.
Encoded not_written(const QString& target, const QString& error);

// Adds what an output did to an earlier file at its target.
void count(files::WriteTally& tally, const Encoded& e);

// One round of a correction loop: a new temporary file beside `target`
// (`replace` as in files::OutputFile), written with `args` (all but the
// output) and read back whole (see encode_into). Null, with the reason in
// `error`, for a refused target or a failed encode. Throws Cancelled,
// FFmpegMissing, SystemError.
std::unique_ptr<files::OutputFile> encode_round(const QString& target, files::Replace replace, const QStringList& args,
                                                const QString& muxer, double expected_sec, const CancelEvent* cancel,
                                                QString& error);

}  // namespace sonaro::deliver
