/*
 * Reads CPU time and peak memory through getrusage, each call taking a fresh snapshot that starts
 * zeroed, so a failed call gives 0.
 */
#include "process_usage.h"

#include <sys/resource.h>

namespace sonaro::bench {

namespace {

rusage usage(int who) {
    rusage u{};
    getrusage(who, &u);
    return u;
}

double cpu_seconds(int who) {
    const rusage u = usage(who);
    // Microseconds may sum past one second: 1.7 s user and 0.6 s system give 1 + 1.3 = 2.3.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

double own_cpu_seconds() { return cpu_seconds(RUSAGE_SELF); }
double children_cpu_seconds() { return cpu_seconds(RUSAGE_CHILDREN); }

long long max_rss_kib() { return usage(RUSAGE_SELF).ru_maxrss; }
long long children_peak_kib() { return usage(RUSAGE_CHILDREN).ru_maxrss; }

}  // namespace sonaro::bench
