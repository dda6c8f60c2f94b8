#pragma once
// Helpers for tests that run the media tools: stand-in tool scripts and
// media made with the real ffmpeg. The child processes left behind are
// found with child_processes (test_support.h).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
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

// The opening lines of a stand-in encoder script: `last` is its last
// argument, `out` the path of the file behind it (the writer names its
// temporary file to the tool as /dev/fd/N), `src` its first input.
inline const QByteArray STANDIN_ARGS =
    "for a; do last=$a; done\n"
    "out=$(readlink -f \"$last\")\n"
    "src=; prev=; for a; do [ \"$prev\" = -i ] && [ -z \"$src\" ] && src=$a; prev=$a; done\n";

// A shell line that writes `seconds` of silence as a WAV file to the stand-in
// encoder's output through the real ffmpeg: an output that reads back whole.
inline QByteArray standin_silence(const QByteArray& seconds) {
    const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    return "'" + real.toUtf8() + "' -nostdin -v error -y -f lavfi -i anullsrc=r=8000:cl=mono -t " + seconds +
           " -f wav \"$last\"\n";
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
