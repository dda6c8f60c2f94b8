/*
 * Turns an errno value into the C library's message, decoded from the local 8-bit encoding.
 */
#include "platform/system_error.h"

#include <system_error>

namespace sonaro::platform {

QString error_text(unsigned long err) {
    return QString::fromLocal8Bit(std::error_code(static_cast<int>(err), std::generic_category()).message().c_str());
}

}  // namespace sonaro::platform
