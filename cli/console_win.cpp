#include "console.h"

#include <io.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace sonaro::cli {

void use_utf8_console() { SetConsoleOutputCP(CP_UTF8); }

bool is_terminal(std::FILE* f) { return _isatty(_fileno(f)) != 0; }

}  // namespace sonaro::cli
