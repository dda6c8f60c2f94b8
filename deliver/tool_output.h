#pragma once
// An encoder's output, written into an files::OutputFile and accepted only when it
// is whole: the tool ended cleanly, said nothing of a failed write, and the
// file reads back as audio of about the planned length. FFmpeg 5.1 exits 0
// after failing to write its trailer on a full disk, so its exit code alone
// proves nothing.

#include <QString>
#include <QStringList>

#include "base/cancel.h"
#include "files/output_file.h"

namespace sonaro::deliver {

// The encoder field of an MP3's LAME header, which FFmpeg fills with
// "Lavf lame": readers take the header's gapless length (the encoder's
// delay and padding) only after one of the markers they know, so the field
// keeps the format's own one, "LAME", without a version, rather than
// FFmpeg's name. An empty field would make every MP3 some 30 ms longer.
extern const QStringList LAME_MARK;

// Runs ffmpeg with `args` (everything but the output) writing `out` in the
// container `muxer` ("wav", "flac", "mp3", "ipod" …), then reads the file
// back. Returns the one-line reason the output is not acceptable, or empty
// text when it may be committed. `expected_sec` is the planned length (0:
// not compared). Throws Cancelled (also for a tool that failed while the
// event was set: a signal that reached it too), FFmpegMissing, SystemError.
QString encode_into(files::OutputFile& out, const QStringList& args, const QString& muxer, double expected_sec,
                    const CancelEvent* cancel);

// The last line of a tool's error output (any line breaks), or "不明なエラー".
QString last_line(const QString& err);

namespace detail {
// Whether a written length is close enough to the planned one: encoders pad
// a frame or two and containers round, a cut-off file falls short by far
// more.
bool length_fits(double written_sec, double expected_sec);
// What the tool's messages say about a write that failed although it may
// have exited 0; empty when they say nothing of it.
QString write_failure(const QString& err, const QString& target);
}  // namespace detail

}  // namespace sonaro::deliver
