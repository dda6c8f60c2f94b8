#include "process_usage.h"

namespace sonaro::bench {

// Not read on Windows yet.
double own_cpu_seconds() { return 0.0; }
double children_cpu_seconds() { return 0.0; }

long long max_rss_kib() { return -1; }
long long children_peak_kib() { return -1; }

}  // namespace sonaro::bench
