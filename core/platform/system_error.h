#pragma once

#include <QString>

namespace sonaro::platform {

// The system's wording of an error code: an errno value on POSIX, a
// GetLastError() value on Windows.
QString error_text(unsigned long code);

}  // namespace sonaro::platform
