#pragma once
// Resident memory of this process and its children, for the benchmarks'
// memory columns. Linux keeps a high-water mark per process in /proc and
// lets a process reset its own, so that each phase is measured alone.

#include <QByteArray>
#include <QFile>
#include <QString>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace sonaro::bench {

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
#ifndef _WIN32
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
#else
    return -1;
#endif
}

inline void reset_peak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// The largest resident memory of any child reaped so far.
inline long long children_peak_kib() {
#ifndef _WIN32
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
#else
    return -1;
#endif
}

}  // namespace sonaro::bench
