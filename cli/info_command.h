#pragma once
// `sonaro-cli info`.

#include <QStringList>

#include "base/cancel.h"

namespace sonaro::cli {

// `args` are the arguments after the command word.
int run_info(const QStringList& args, const CancelEvent* cancel);

}  // namespace sonaro::cli
