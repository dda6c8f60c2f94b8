#pragma once
// FFmpeg's log as the decoding command would write it to its standard
// error, so that it is counted and cut as the tool's is.

#include "analysis/track_meter.h"

namespace sonaro::measure {

// Routes the libraries' log through this program; call once, before any
// other use of the libraries. Until a LogCapture exists, every line is
// dropped, as the prober's are (the check never reads them).
void install_log();

// While it lives, log lines up to level info go to `log`, formatted as the
// default log callback of `ffmpeg -loglevel level+info` prints them to a
// pipe: with the context and level prefixes, and control characters shown
// as '?'. The libraries may log from their own threads; the lines are taken
// one at a time. One capture at a time: the log is process-wide.
class LogCapture {
public:
    explicit LogCapture(analyze::DecodeLog& log);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
};

}  // namespace sonaro::measure
