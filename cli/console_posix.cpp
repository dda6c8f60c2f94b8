#include "console.h"

#include <unistd.h>

namespace sonaro::cli {

// Terminals take the locale's encoding, UTF-8 on the systems we run on.
void use_utf8_console() {}

bool is_terminal(std::FILE* f) { return isatty(fileno(f)) != 0; }

}  // namespace sonaro::cli
