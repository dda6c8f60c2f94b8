/*
 * Walks the argument list with one index, i_, which next() and value() both advance, so value()
 * belongs right after the option it serves and, unless the value came with "=", may be called only
 * once for it.
 */
#include "options.h"

namespace sonaro::cli {

bool OptionReader::next() {
    inline_value_.reset();
    positional_ = false;
    if (i_ >= args_.size()) return false;
    current_ = given_ = args_[i_++];
    if (!options_done_ && current_ == QLatin1String("--")) {
        options_done_ = true;
        return next();
    }
    if (options_done_ || !current_.startsWith(QLatin1Char('-')) || current_.size() == 1) {
        positional_ = true;
        return true;
    }
    // Only long options are split, at the first "=": "--out=a=b" gives "--out" and "a=b", while
    // "-x=1" stays whole.
    if (const qsizetype eq = current_.indexOf(QLatin1Char('=')); current_.startsWith(QLatin1String("--")) && eq > 0) {
        inline_value_ = current_.mid(eq + 1);
        current_ = current_.left(eq);
    }
    return true;
}

bool OptionReader::is(const char* name) const { return !positional_ && current_ == QLatin1String(name); }

std::optional<QString> OptionReader::value() {
    if (inline_value_) return inline_value_;
    // The next argument is taken whatever it looks like, so "--target-lufs -14" yields "-14".
    if (i_ < args_.size()) return args_[i_++];
    error_ = current_ + QStringLiteral(" に値を指定してください");
    return std::nullopt;
}

std::optional<QString> OptionReader::peek() const {
    if (options_done_ || i_ >= args_.size()) return std::nullopt;
    return args_[i_];
}

}  // namespace sonaro::cli
