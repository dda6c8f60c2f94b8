#include "log_capture.h"

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <vector>

#include "libav.h"

// The formatting follows av_log_default_callback of libavutil 5.1 (log.c)
// with the flags that "-loglevel level+info" leaves (opt_loglevel): only
// AV_LOG_PRINT_LEVEL. A level word without a "+" before it starts the flags
// afresh, so the command repeats identical lines rather than counting them.

namespace sonaro::measure {

namespace {

// Room for a whole formatted message: the three prefixes and a text that
// the library cuts at 64 KiB.
constexpr std::size_t MESSAGE_BYTES = 72 * 1024;

struct LogState {
    std::mutex mutex;
    analyze::DecodeLog* target = nullptr;
    // Whether the next message starts a line: the default callback's own
    // state, fresh for each run of the command.
    int print_prefix = 1;
    std::vector<char> message = std::vector<char>(MESSAGE_BYTES);
};

LogState& state() {
    static LogState s;
    return s;
}

void sanitize(char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x08 || (c > 0x0D && c < 0x20)) p[i] = '?';
    }
}

void on_log(void* ptr, int level, const char* fmt, va_list vl) {
    if (level >= 0) level &= 0xff;
    LogState& s = state();
    const std::lock_guard lock(s.mutex);
    if (!s.target || level > av_log_get_level()) return;

    const int written = av_log_format_line2(ptr, level, fmt, vl, s.message.data(),
                                            static_cast<int>(s.message.size()), &s.print_prefix);
    if (written < 0) return;
    const std::size_t n = std::min(static_cast<std::size_t>(written), s.message.size() - 1);
    sanitize(s.message.data(), n);
    s.target->feed(QByteArray(s.message.data(), static_cast<qsizetype>(n)));
}

}  // namespace

void install_log() {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_flags(AV_LOG_PRINT_LEVEL);
    av_log_set_callback(on_log);
}

LogCapture::LogCapture(analyze::DecodeLog& log) {
    LogState& s = state();
    const std::lock_guard lock(s.mutex);
    s.target = &log;
    s.print_prefix = 1;
    av_log_set_level(AV_LOG_INFO);
}

LogCapture::~LogCapture() {
    LogState& s = state();
    const std::lock_guard lock(s.mutex);
    s.target = nullptr;
    av_log_set_level(AV_LOG_ERROR);
}

}  // namespace sonaro::measure
