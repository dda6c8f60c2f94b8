#pragma once
// The worker's end of its pipes: frames in on standard input, frames out on
// standard output.

#include <QByteArray>
#include <optional>

#include "analysis/measure_wire.h"

namespace sonaro::measure {

// The check has gone: standard output cannot be written any more.
struct PeerGone {};

class StdioChannel {
public:
    enum class Read { Frame, End, Broken };

    // Waits for the next whole frame. End: standard input has ended (also in
    // the middle of a frame: the check is gone). Broken: a frame longer than
    // any message may be.
    Read next(QByteArray& payload);
    // Writes one message and flushes it; throws PeerGone when that fails.
    void send(const analyze::wire::Message& m);

private:
    analyze::wire::FrameReader reader_;
};

}  // namespace sonaro::measure
