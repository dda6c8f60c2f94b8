#pragma once
// CPU time of the calling thread: a measurement run on one thread alone, so
// that other programs on the machine only show in the wall time.

#include <ctime>

namespace sonaro::bench {

inline double thread_cpu_ms() {
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
#else
    return static_cast<double>(std::clock()) * 1e3 / CLOCKS_PER_SEC;
#endif
}

}  // namespace sonaro::bench
