#pragma once
// Helpers for tests that run the media tools: stand-in tool scripts, media
// made with the real ffmpeg, and a look at the child processes left behind.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include "media/ffmpeg.h"
#include "test_support.h"

#ifdef __linux__
#include <unistd.h>
#endif

namespace sonaro::test {

// Sets PATH for this test program only and restores it afterwards.
class PathScope {
public:
    explicit PathScope(const QByteArray& value) : old_(qgetenv("PATH")) { qputenv("PATH", value); }
    ~PathScope() { qputenv("PATH", old_); }

private:
    QByteArray old_;
};

// The probe time limit is process-wide; put it back after each test.
class ProbeTimeoutScope {
public:
    explicit ProbeTimeoutScope(double sec) : old_(ffmpeg::probe_timeout_sec()) { ffmpeg::set_probe_timeout_sec(sec); }
    ~ProbeTimeoutScope() { ffmpeg::set_probe_timeout_sec(old_); }

private:
    double old_;
};

// A shell script that stands in for a tool; made executable.
inline void write_script(const QString& path, const QByteArray& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

// Runs the system's ffmpeg to make a fixture; fails the test when it fails.
inline void make_media(const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                  QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                  QStringLiteral("-y")} + args);
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Names of the live processes whose parent is this test program, from
// /proc; zombies count too, since they were not reaped. Empty elsewhere.
inline QStringList child_processes() {
    QStringList out;
#ifdef __linux__
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString stat = QString::fromUtf8(f.readAll());
        // pid (comm) state ppid ...; comm may hold spaces, so split after ')'.
        const qsizetype close = stat.lastIndexOf(QLatin1Char(')'));
        if (close < 0) continue;
        const QStringList rest = stat.mid(close + 2).split(QLatin1Char(' '));
        if (rest.size() > 1 && rest[1] == self)
            out << stat.mid(stat.indexOf(QLatin1Char('(')) + 1, close - stat.indexOf(QLatin1Char('(')) - 1);
    }
#endif
    return out;
}

}  // namespace sonaro::test
