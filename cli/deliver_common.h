#pragma once
// What the deliverable commands (export, trial, zip) share: reading their
// own options, finding and checking the work, output lines, the overwrite
// refusal, and the mapping of errors to exit statuses.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "base/cancel.h"
#include "model/work.h"
#include "settings/limits.h"
#include "settings/settings.h"

namespace sonaro::cli {

// The options after the command word, taken one at a time. Values come from
// "--name VALUE" or "--name=VALUE"; everything that is no option is a
// positional argument.
class OptionReader {
public:
    explicit OptionReader(QStringList args) : args_(std::move(args)) {}
    // False once the arguments are used up.
    bool next();
    bool is(const char* name) const;  // the current argument is that option
    bool positional() const { return positional_; }
    const QString& current() const { return current_; }
    // The value of the current option; sets error() when it is missing.
    std::optional<QString> value();
    // The value given with "=", if any; and the next argument, not taken.
    const std::optional<QString>& inline_value() const { return inline_value_; }
    std::optional<QString> peek() const;
    QString error() const { return error_; }

private:
    QStringList args_;
    qsizetype i_ = 0;
    QString current_;
    std::optional<QString> inline_value_;
    bool positional_ = false;
    bool options_done_ = false;
    QString error_;
};

// The refusal of a number outside its range, or of no number at all: the
// option (or settings key) and the value as given, then the message the
// dialogs show. Empty text when the value is in range.
QString out_of_range(const QString& source, const QString& given, std::optional<double> value,
                     const settings::Limit& limit);

// Where an argument points: a file stands for its folder. Empty text and a
// message on standard error when it names nothing.
QString resolve_work_folder(const QString& arg);

// Scans the folder, and analyses it when `analyse` is set, with the progress
// bar on a terminal. Throws Cancelled, FFmpegMissing, UserError.
Work load_work(const QString& folder, bool analyse, const CancelEvent* cancel);

// One line on standard output or standard error.
void out_line(const QString& text);
void err_line(const QString& text);

// Without --yes, lists the paths that exist on standard error and returns
// true: the run must stop before writing anything.
bool refuse_overwrite(const QStringList& paths, bool yes);

// Runs a command body and maps what ends it to the exit status: Cancelled
// 130, FFmpegMissing and ValidationError 2 (their message printed), any
// other error 3.
int guarded(const std::function<int()>& body);

}  // namespace sonaro::cli
