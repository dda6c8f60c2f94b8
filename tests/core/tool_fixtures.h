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
#include <vector>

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

// Files offered as a cover: a JPEG and a PNG that decode, and files the
// prober takes for one of them that do not decode.
enum class CoverImage { Jpeg, Png, TextAsJpeg, CutJpeg, GarbagePng };

inline void write_cover_image(const QString& path, CoverImage kind) {
    const auto picture = [&](const QString& to) {
        make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc=s=160x120"), QStringLiteral("-frames:v"), QStringLiteral("1"), to});
    };
    const auto bytes_of = [](const QString& from) {
        QFile f(from);
        if (!f.open(QIODevice::ReadOnly)) fixture_failed("cannot read " + from.toStdString());
        return f.readAll();
    };
    switch (kind) {
    case CoverImage::Jpeg:
    case CoverImage::Png:
        picture(path);
        return;
    case CoverImage::TextAsJpeg:
        write_file(path, "not a picture, only named like one\n");
        return;
    case CoverImage::CutJpeg: {
        // Cut inside the picture's data, well after the headers.
        const QString whole = path + QStringLiteral(".whole.jpg");
        picture(whole);
        const QByteArray jpeg = bytes_of(whole);
        QFile::remove(whole);
        write_file(path, jpeg.left(jpeg.size() / 2));
        return;
    }
    case CoverImage::GarbagePng: {
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        quint32 x = 2024;
        for (int i = 0; i < 512; ++i) {
            x = x * 1103515245u + 12345u;
            png += static_cast<char>((x >> 16) & 0xff);
        }
        write_file(path, png);
        return;
    }
    }
}

struct CoverCase {
    const char* what;
    const char* name;  // the prober goes by its extension
    CoverImage image;
    bool usable;
};

inline const std::vector<CoverCase> COVER_CASES = {
    {"a JPEG", "cover.jpg", CoverImage::Jpeg, true},
    {"a PNG", "cover.png", CoverImage::Png, true},
    {"a text named .jpg", "cover.jpg", CoverImage::TextAsJpeg, false},
    {"a JPEG cut in half", "cover.jpg", CoverImage::CutJpeg, false},
    {"a PNG signature and then garbage", "cover.png", CoverImage::GarbagePng, false},
};

// What the check before any encode says of a cover it cannot use.
inline QString cover_unreadable(const QString& path) {
    return QStringLiteral("ジャケット画像を使えません（JPEG か PNG の画像として読めません）：") +
           QDir::toNativeSeparators(path);
}

}  // namespace sonaro::test
