#pragma once
// One request of the check: the messages for one file.

#include <functional>

#include "analysis/measure_wire.h"

namespace sonaro::measure {

using Send = std::function<void(const analyze::wire::Message&)>;

// Probes, decodes and measures the file and sends, in this order, its
// Probe, Progress now and then, and one of Stats, Failed, Tools or Skipped:
// the same record and the same failures as the prober and the decoding
// command give the check. With `abort_after_probe`, the process aborts right
// after the Probe has gone.
void serve(const analyze::wire::Request& request, const Send& send, bool abort_after_probe = false);

}  // namespace sonaro::measure
