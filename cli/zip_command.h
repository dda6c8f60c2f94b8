#pragma once
// `sonaro-cli zip`.

#include <QStringList>

#include "base/cancel.h"

namespace sonaro::cli {

// `args` are the arguments after the command word.
int run_zip(const QStringList& args, const CancelEvent* cancel);

}  // namespace sonaro::cli
