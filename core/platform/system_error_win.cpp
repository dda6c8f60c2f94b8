/*
 * Asks Windows for the text of an error code and falls back to a text showing the number.
 */
#include "platform/system_error.h"

#include "platform/win_api.h"

namespace sonaro::platform {

QString error_text(unsigned long err) {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
    // cast; LocalFree releases it once the QString holds a copy.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    QString message = n && buf ? QString::fromWCharArray(buf, static_cast<qsizetype>(n)).trimmed()
                               : QStringLiteral("Windows error %1").arg(static_cast<qulonglong>(err));
    if (buf) LocalFree(buf);
    return message;
}

}  // namespace sonaro::platform
