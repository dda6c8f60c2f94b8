// sonaro-measure: the check's measuring worker. It probes, decodes and
// measures audio files in one process through FFmpeg's libraries, where the
// tool path starts ffprobe and then ffmpeg for every file; on works of many
// short files those starts are most of the time.
//
// The check starts it with pipes on standard input and output and sends
// one Request at a time (analysis/measure_wire.h); the answers are the same
// records and failures as the tools give. It handles one file at a time on
// one thread: FFmpeg's log callback is process-wide.
//
// Exit codes: 0 when standard input ends or standard output is gone, 2 for
// a frame that is not a Request.
//
// For tests only: when the environment variable SONARO_MEASURE_FAULT is set
// (not empty) and a requested path contains its value, the worker aborts
// right after it has sent that file's Probe, as a crashing decoder would.

#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

#include "log_capture.h"
#include "worker_process.h"
#include "request.h"
#include "stdio_channel.h"

using namespace sonaro;

namespace {

// Far beyond what decoding and measuring a long track needs; what a hostile
// file would have a library allocate beyond it fails instead.
constexpr std::uint64_t ADDRESS_SPACE_BYTES = std::uint64_t{4} << 30;

constexpr int BAD_FRAME_EXIT = 2;

}  // namespace

int main() {
    measure::binary_stdio();
    measure::limit_address_space(ADDRESS_SPACE_BYTES);
    measure::reuse_freed_memory();
    measure::install_log();
    const QString fault = qEnvironmentVariable("SONARO_MEASURE_FAULT");

    measure::StdioChannel channel;
    const measure::Send send = [&](const analyze::wire::Message& m) { channel.send(m); };
    try {
        for (;;) {
            QByteArray payload;
            switch (channel.next(payload)) {
            case measure::StdioChannel::Read::End:
                return 0;
            case measure::StdioChannel::Read::Broken:
                return BAD_FRAME_EXIT;
            case measure::StdioChannel::Read::Frame:
                break;
            }
            const std::optional<analyze::wire::Message> message = analyze::wire::parse(payload);
            const auto* request = message ? std::get_if<analyze::wire::Request>(&*message) : nullptr;
            if (!request) return BAD_FRAME_EXIT;
            measure::serve(*request, send, !fault.isEmpty() && request->path.contains(fault));
        }
    } catch (const measure::PeerGone&) {
        return 0;
    }
}
