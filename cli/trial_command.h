#pragma once
// `sonaro-cli trial`.

#include <QStringList>

#include "base/cancel.h"

namespace sonaro::cli {

// `args` are the arguments after the command word.
int run_trial(const QStringList& args, const CancelEvent* cancel);

}  // namespace sonaro::cli
