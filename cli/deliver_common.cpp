#include "deliver_common.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "analysis/analyze_work.h"
#include "base/errors.h"
#include "check_command.h"
#include "media/ffmpeg.h"
#include "model/scan.h"
#include "progress.h"
#include "settings/settings.h"

namespace sonaro::cli {

bool OptionReader::next() {
    inline_value_.reset();
    positional_ = false;
    if (i_ >= args_.size()) return false;
    current_ = args_[i_++];
    if (!options_done_ && current_ == QLatin1String("--")) {
        options_done_ = true;
        return next();
    }
    if (options_done_ || !current_.startsWith(QLatin1Char('-')) || current_.size() == 1) {
        positional_ = true;
        return true;
    }
    if (const qsizetype eq = current_.indexOf(QLatin1Char('=')); current_.startsWith(QLatin1String("--")) && eq > 0) {
        inline_value_ = current_.mid(eq + 1);
        current_ = current_.left(eq);
    }
    return true;
}

bool OptionReader::is(const char* name) const { return !positional_ && current_ == QLatin1String(name); }

std::optional<QString> OptionReader::value() {
    if (inline_value_) return inline_value_;
    if (i_ < args_.size()) return args_[i_++];
    error_ = current_ + QStringLiteral(" に値を指定してください");
    return std::nullopt;
}

std::optional<QString> OptionReader::peek() const {
    if (options_done_ || i_ >= args_.size()) return std::nullopt;
    return args_[i_];
}

QString out_of_range(const QString& source, const QString& given, std::optional<double> value,
                     const settings::Limit& limit) {
    if (value && limit.allows(*value)) return {};
    return source + QLatin1Char(' ') + given + QStringLiteral("：") + limit.message.toString();
}

QString resolve_work_folder(const QString& arg) {
    const QFileInfo fi(arg);
    if (!fi.exists()) {
        err_line(QStringLiteral("フォルダが見つかりません：") + QDir::toNativeSeparators(arg));
        return {};
    }
    const QString dir = fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath();
    return QDir::toNativeSeparators(QDir::cleanPath(dir));
}

Work load_work(const QString& folder, bool analyse, const CancelEvent* cancel) {
    ProgressBar bar;
    Work w = scan::scan(folder);
    throw_if_cancelled(cancel);
    if (analyse) {
        ffmpeg::require(QStringLiteral("ffprobe"));
        ffmpeg::require(QStringLiteral("ffmpeg"));
        bar.update(w.name, 0.0, QString());
        const analyze::Meter meter = settings::load().ffmpeg_meter ? analyze::Meter::FFmpeg : analyze::Meter::Own;
        try {
            analyze::analyze_work(
                w, 0, cancel, [&](double r, const QString& text) { bar.update(w.name, r, text); }, meter);
        } catch (...) {
            bar.finish();
            throw;
        }
        bar.finish();
    }
    return w;
}

void out_line(const QString& text) {
    const QByteArray b = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stdout);
    std::fflush(stdout);
}

void err_line(const QString& text) {
    const QByteArray b = (QStringLiteral("sonaro-cli: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
}

bool refuse_overwrite(const QStringList& paths, bool yes) {
    if (yes) return false;
    QStringList existing;
    for (const QString& p : paths)
        if (QFileInfo::exists(p)) existing << p;
    if (existing.isEmpty()) return false;
    err_line(QStringLiteral("次のファイルはすでにあります（上書きするには --yes）："));
    for (const QString& p : existing) err_line(QStringLiteral("  ") + p);
    return true;
}

int guarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const Cancelled&) {
        return 130;
    } catch (const FFmpegMissing& e) {
        err_line(e.message());
        return EXIT_USAGE;
    } catch (const ValidationError& e) {
        err_line(e.message());
        return EXIT_USAGE;
    } catch (const UserError& e) {
        err_line(e.message());
        return EXIT_FAILED;
    } catch (const std::exception& e) {
        err_line(QString::fromUtf8(e.what()));
        return EXIT_FAILED;
    }
}

}  // namespace sonaro::cli
