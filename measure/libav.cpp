/*
 * Both functions word error codes through av_strerror and differ only when it fails.
 */
#include "libav.h"

#include <cstring>

namespace sonaro::measure {

std::string error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

std::string print_error_text(int err) {
    char buf[128] = {};
    // AVUNERROR restores the positive errno that strerror expects.
    if (av_strerror(err, buf, sizeof buf) < 0) return std::strerror(AVUNERROR(err));
    return buf;
}

}  // namespace sonaro::measure
