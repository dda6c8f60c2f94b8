#pragma once
// The messages between the check and its measuring worker, over the
// worker's standard input and output. Each message is a frame: its length
// as 4 bytes (little-endian), then its bytes, the first of which names its
// kind. Numbers travel as their bit patterns, so every figure arrives
// exactly as it was measured, infinities and all.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

#include "model/track_stats.h"

namespace sonaro::analyze::wire {

// Larger frames are refused rather than buffered: a confused peer cannot
// make the other side allocate without end. A measurement record of a
// ten-hour track is about 2 MB.
constexpr std::uint32_t MAX_FRAME_BYTES = 256u * 1024u * 1024u;

// To the worker: measure this file. `raw` is the path as the system gave it
// (its native bytes), when `path` is only its text; empty otherwise.
struct Request {
    QString path;
    QByteArray raw;
};

// From the worker, in this order for each request: one Probe; then, when
// the probe found an audio stream to measure, Progress now and then; then
// exactly one of Stats, Failed, Tools or Skipped.
struct Probe {
    // What the prober command prints for the file (its JSON, with the
    // format and streams), and its exit code.
    QByteArray output;
    int exit_code = 0;
};
struct Progress {
    std::int64_t frames = 0;  // decoded so far
};
struct Stats {
    TrackStats stats;
};
struct Failed {
    QString message;  // what the check shows for the file
};
// The stream is one the worker does not measure (our meter does not
// reproduce FFmpeg's for it): measure it the other way.
struct Tools {};
// Nothing to measure: the probe failed or found no audio stream.
struct Skipped {};

using Message = std::variant<Request, Probe, Progress, Stats, Failed, Tools, Skipped>;

// The message as a whole frame, length included.
QByteArray frame(const Message& m);

// The message in a frame's bytes (without the length), or nullopt when
// they are not one.
std::optional<Message> parse(const QByteArray& payload);

// Collects frames from a byte stream that arrives in any pieces.
class FrameReader {
public:
    void feed(const QByteArray& bytes) { buffer_ += bytes; }
    // The next whole frame's bytes, if one has come. Sets broken() and
    // returns nullopt for a frame longer than MAX_FRAME_BYTES.
    std::optional<QByteArray> next();
    bool broken() const { return broken_; }
    bool empty() const { return buffer_.isEmpty(); }

private:
    QByteArray buffer_;
    bool broken_ = false;
};

}  // namespace sonaro::analyze::wire
