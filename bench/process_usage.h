#pragma once
// CPU time and resident memory of this process and its children, for the
// benchmarks' columns. Linux keeps a high-water mark per process in /proc
// and lets a process reset its own, so that each phase is measured alone.
// Where the system tells none of it, the figures are 0 CPU seconds and -1
// KiB.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace sonaro::bench {

// CPU seconds, user and system, of this process (all its threads) and of
// its reaped children.
double own_cpu_seconds();
double children_cpu_seconds();

// The largest resident memory of this process, and of any child reaped so
// far, in KiB as the system counts it.
long long max_rss_kib();
long long children_peak_kib();

// The peak ("VmHWM") in a /proc/PID/status file, in KiB; -1 when unknown.
inline long long vm_hwm_kib(const QString& status_path) {
    QFile f(status_path);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Peak resident memory of this process in KiB since the last reset.
inline long long peak_kib() {
    if (const long long kib = vm_hwm_kib(QStringLiteral("/proc/self/status")); kib >= 0) return kib;
    return max_rss_kib();
}

inline void reset_peak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

}  // namespace sonaro::bench
