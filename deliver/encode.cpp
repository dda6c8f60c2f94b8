/*
 * Carries one planned output to its result. encode wraps the argument builder and hands it to
 * write, which goes through encode_limited when a limit is set and through encode_guarded
 * otherwise; both come back to encode_round for each attempt. The file that write returns is still
 * uncommitted, and encode commits it only then. Failures travel as text in Encoded and are rebuilt
 * by not_written, while cancellation and a missing ffmpeg leave as exceptions.
 */
#include "encode.h"

#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "base/errors.h"
#include "loudness.h"
#include "peak_guard.h"
#include "tool_output.h"

namespace sonaro::deliver {

namespace {

// The accepted encoding, not yet committed; null with `e.error` set.
std::unique_ptr<files::OutputFile> write(const Output& out, const ArgsFor& args_at, const CancelEvent* cancel,
                                         Encoded& e) {
    if (out.limit) {
        const LimitFit fit{out.limit->aim_lufs, TP_CEILING, out.limit->limit_db, out.rate, out.channels};
        LimitedWrite w = encode_limited(
            out.target, out.replace, [&](double gain_db, double limit_db) { return args_at(gain_db, limit_db); },
            out.muxer, out.expected_sec, out.gain_db, fit, cancel);
        // Copied before the null check, so that a failed output still reports the gain of the
        // round that failed.
        e.error = w.error;
        e.gain_db = w.gain_db;
        if (!w.file) return nullptr;
        e.level = w.level;
        // The gain is the corrected one, not the planned one. A peak of -3 dBTP with 8 dB of gain
        // would reach +5; read back at -1.2, the limiter held it by 6.2 dB.
        if (out.peak_db && w.level.true_peak)
            e.limited_db = std::max(0.0, *out.peak_db + w.gain_db - *w.level.true_peak);
        return std::move(w.file);
    }
    std::optional<PeakGuard> guard;
    if (out.guard_peak) {
        std::optional<double> planned;
        if (out.peak_db) planned = *out.peak_db + out.gain_db;
        if (needs_peak_check(planned, TP_CEILING)) guard = PeakGuard{TP_CEILING, out.rate, out.channels};
    }
    GuardedWrite w = encode_guarded(
        out.target, out.replace, [&](double gain_db) { return args_at(gain_db, std::nullopt); }, out.muxer,
        out.expected_sec, out.gain_db, guard, cancel);
    e.error = w.error;
    e.gain_db = w.gain_db;
    if (!w.file) return nullptr;
    // A reading the guard already took is reused; only without one does `measure` cost another
    // decode.
    if (w.lufs || w.true_peak) {
        e.level = analyze::Level{w.lufs, w.true_peak};
    } else if (out.measure) {
        QString error;
        const analyze::Level level = measure_written(*w.file, out.rate, out.channels, cancel, error);
        if (!error.isEmpty()) {
            e.error = error;
            return nullptr;
        }
        e.level = level;
    }
    return std::move(w.file);
}

}  // namespace

Encoded encode(const Output& out, const ArgsFor& args_for, const CancelEvent* cancel) {
    // The writer names the output to the tool.
    const auto args_at = [&](double gain_db, std::optional<double> limit_db) {
        QStringList args = args_for(gain_db, limit_db);
        if (args.isEmpty() || args.last() != out.target)
            throw std::invalid_argument("deliver::encode: the output path must be the last argument");
        args.removeLast();
        return args;
    };
    Encoded e;
    e.gain_db = out.gain_db;
    try {
        if (const std::unique_ptr<files::OutputFile> file = write(out, args_at, cancel, e)) {
            file->commit();
            e.replaced = file->replaces();
        }
    } catch (const FFmpegMissing&) {
        // Caught ahead of UserError, so that a missing tool stops the caller instead of becoming
        // one output's error.
        throw;
    } catch (const UserError& err) {
        // A target that is a link or device, a full disk, a file swapped
        // under us: this output fails, the others go on.
        e.error = err.message();
    }
    // The failed result starts afresh: a level or limiter figure already filled in would describe
    // a file that never got into place. Only the gain is carried over.
    if (e.error.isEmpty()) return e;
    Encoded failed = not_written(out.target, e.error);
    failed.gain_db = e.gain_db;
    return failed;
}

Encoded not_written(const QString& target, const QString& error) {
    Encoded e;
    e.error = error;
    e.kept = QFileInfo::exists(target);
    return e;
}

void count(files::WriteTally& tally, const Encoded& e) {
    if (e.replaced) ++tally.replaced;
    if (e.kept) ++tally.kept;
}

std::unique_ptr<files::OutputFile> encode_round(const QString& target, files::Replace replace, const QStringList& args,
                                                const QString& muxer, double expected_sec, const CancelEvent* cancel,
                                                QString& error) {
    std::unique_ptr<files::OutputFile> file;
    try {
        file = std::make_unique<files::OutputFile>(target, replace);
    } catch (const FFmpegMissing&) {
        throw;
    } catch (const UserError& e) {
        error = e.message();
        return nullptr;
    }
    error = encode_into(*file, args, muxer, expected_sec, cancel);
    // Asked before the error is looked at, since a cancelled encode may also leave an error text
    // and would otherwise pass for a failed one.
    throw_if_cancelled(cancel);
    if (!error.isEmpty()) return nullptr;
    return file;
}

}  // namespace sonaro::deliver
