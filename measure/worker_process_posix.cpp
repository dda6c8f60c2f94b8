#include "worker_process.h"

#include <algorithm>

#include <signal.h>
#ifdef __linux__
#include <sys/resource.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace sonaro::measure {

void binary_stdio() { ::signal(SIGPIPE, SIG_IGN); }

void limit_address_space([[maybe_unused]] std::uint64_t bytes) {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
    // Only the soft limit: a hard limit set lower by whoever started us stays.
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
    limit.rlim_cur = std::min(static_cast<rlim_t>(bytes), limit.rlim_max);
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

void reuse_freed_memory() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    // Blocks up to the largest threshold come from the heap rather than a
    // mapping of their own, and the heap's top is never given back.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, -1);
#endif
}

}  // namespace sonaro::measure
