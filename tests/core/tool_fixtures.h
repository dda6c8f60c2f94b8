#pragma once
// Helpers for tests that run the media tools: stand-in tool scripts and
// media made with the real ffmpeg. The child processes left behind are
// found with child_processes (test_support.h).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include "media/ffmpeg.h"
#include "test_support.h"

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
    if (!QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser))
        fixture_failed("cannot make executable: " + path.toStdString());
}

// Runs the system's ffmpeg to make a fixture; fixture_failed when it fails.
inline void make_media(const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                  QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                  QStringLiteral("-y")} + args);
    if (!p.waitForFinished(120000)) fixture_failed("ffmpeg did not finish: " + args.join(QLatin1Char(' ')).toStdString());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fixture_failed("ffmpeg failed: " + p.readAllStandardError().toStdString());
}

}  // namespace sonaro::test
