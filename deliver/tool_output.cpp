/*
 * Runs ffmpeg into an output file that is already open and judges whether the result may be kept.
 * encode_into adds the container and path to the arguments, then checks in turn the exit code, the
 * messages, the size, the temporary file's identity and the length read back. The first check that
 * fails ends the run with its reason as text, and empty text means accepted.
 */
#include "tool_output.h"

#include <QDir>
#include <cmath>

#include "base/errors.h"
#include "media/ffmpeg.h"
#include "model/work.h"

namespace sonaro::deliver {

const QStringList LAME_MARK{QStringLiteral("-metadata:s:a:0"), QStringLiteral("encoder=LAME")};

QString last_line(const QString& err) {
    // Trimming first keeps a trailing break from giving an empty last line. A lone carriage return
    // counts as a break too, so "10%\rfailed" gives "failed".
    QString text = err.trimmed();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.isEmpty()) return QStringLiteral("不明なエラー");
    return text.section(QLatin1Char('\n'), -1);
}

namespace detail {

bool length_fits(double written_sec, double expected_sec) {
    // Written as a negation so that a NaN plan also lands here; a NaN written length still fails
    // the comparison.
    if (!(expected_sec > 0.0)) return written_sec >= 0.0;
    // Half a second plus 2 %: a plan of 100 s accepts 97.5 to 102.5 s.
    return std::isfinite(written_sec) && std::fabs(written_sec - expected_sec) <= 0.5 + 0.02 * expected_sec;
}

QString write_failure(const QString& err, const QString& target) {
    if (err.contains(QLatin1String("No space left on device")) || err.contains(QLatin1String("Disk quota exceeded")))
        return files::disk_full_message(target);
    for (const char* sign : {"Error writing trailer", "Error closing file", "Input/output error"})
        if (err.contains(QLatin1String(sign)))
            return QStringLiteral("書き込めませんでした（") + last_line(err) + QStringLiteral("）：") +
                   QDir::toNativeSeparators(target);
    return {};
}

}  // namespace detail

QString encode_into(files::OutputFile& out, const QStringList& args, const QString& muxer, double expected_sec,
                    const CancelEvent* cancel) {
    QStringList tool_args = args;
    // ffmpeg applies options to the file named after them, so the path must come last.
    tool_args << QStringLiteral("-f") << muxer << out.tool_path();
    const ffmpeg::CancellableResult r =
        ffmpeg::run_cancellable(QStringLiteral("ffmpeg"), tool_args, cancel, out.tool_fd());
    // The user knows the output by its own name, not by the tool's.
    const QString err = QString(r.err).replace(out.tool_path(), out.target());
    // Cancellation is checked before the messages, so a stopped run throws instead of being
    // reported as a failed encode.
    if (r.exit_code != 0) {
        throw_if_cancelled(cancel);
        const QString failure = detail::write_failure(err, out.target());
        return failure.isEmpty() ? last_line(err) : failure;
    }
    if (const QString failure = detail::write_failure(err, out.target()); !failure.isEmpty()) return failure;
    if (out.size() <= 0) return QStringLiteral("書き出したファイルが空です：") + QDir::toNativeSeparators(out.target());

    // Read back through our own descriptor: a FIFO or a link put at the
    // temporary name must neither stall the probe nor be read in its stead.
    if (!out.intact()) return files::swapped_message(out.temp_path());
    AudioFile written;
    written.probe = ffmpeg::probe_held(out.tool_path(), out.tool_fd(), cancel);
    if (!written.probe)
        return QStringLiteral("書き出したファイルを音声として読み返せません：") + QDir::toNativeSeparators(out.target());
    if (!detail::length_fits(written.probe_duration(), expected_sec))
        return QStringLiteral("書き出したファイルの長さが予定と合いません（%1 秒、予定 %2 秒）：")
                   .arg(QString::number(written.probe_duration(), 'f', 1), QString::number(expected_sec, 'f', 1)) +
               QDir::toNativeSeparators(out.target());
    return {};
}

}  // namespace sonaro::deliver
