#include "worker_process.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

namespace sonaro::measure {

void binary_stdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

// A job object could cap the memory; none yet.
void limit_address_space(std::uint64_t) {}

void reuse_freed_memory() {}

}  // namespace sonaro::measure
