#pragma once
// The one reader of every command's options, taken one at a time. Values
// come from "--name VALUE" or "--name=VALUE"; after "--" and for everything
// that is no option, a positional argument.

#include <QString>
#include <QStringList>
#include <optional>

namespace sonaro::cli {

class OptionReader {
public:
    explicit OptionReader(QStringList args) : args_(std::move(args)) {}
    // False once the arguments are used up.
    bool next();
    bool is(const char* name) const;  // the current argument is that option
    bool positional() const { return positional_; }
    const QString& current() const { return current_; }
    // The current argument as given, a value after "=" included.
    const QString& given() const { return given_; }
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
    QString given_;
    std::optional<QString> inline_value_;
    bool positional_ = false;
    bool options_done_ = false;
    QString error_;
};

}  // namespace sonaro::cli
