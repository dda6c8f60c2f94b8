/*
 * Switches the console's output to UTF-8 and tests streams for a terminal.
 */
#include "console.h"

#include <io.h>

#include "platform/win_api.h"

namespace sonaro::cli {

void use_utf8_console() { SetConsoleOutputCP(CP_UTF8); }

bool is_terminal(std::FILE* f) { return _isatty(_fileno(f)) != 0; }

}  // namespace sonaro::cli
