/*
 * Sends text to the two standard streams: the functions for standard output go through out_bytes,
 * which throws on failure, while those for standard error ignore theirs, so a failure can be
 * reported without raising another.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exit_status.h"

namespace sonaro::cli {

void out_bytes(const QByteArray& b) {
    // Cleared first so that the errno thrown below is not left over from an earlier call.
    errno = 0;
    const size_t n = std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stdout);
    // Flushing on each call brings a full disk or closed pipe to light here, not at exit, when the
    // status is already settled.
    if (n != static_cast<size_t>(b.size()) || std::fflush(stdout) != 0 || std::ferror(stdout))
        throw OutputFailed{errno};
}

void out_text(const QString& text) { out_bytes(text.toUtf8()); }

void out_line(const QString& text) { out_bytes((text + QLatin1Char('\n')).toUtf8()); }

void err_line(const QString& text) {
    const QByteArray b = (QStringLiteral("sonaro-cli: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
}

void err_text(const QString& text) {
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
}

void report_output_failed(const OutputFailed& failed) {
    err_line(QStringLiteral("標準出力に書き込めませんでした：") + QString::fromLocal8Bit(std::strerror(failed.error)));
}

int print_usage(const QString& text) {
    try {
        out_text(text);
        return EXIT_OK;
    } catch (const OutputFailed& e) {
        report_output_failed(e);
        return EXIT_FAILED;
    }
}

}  // namespace sonaro::cli
