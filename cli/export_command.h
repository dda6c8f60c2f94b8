#pragma once
// `sonaro-cli export`.

#include <QStringList>

#include "base/cancel.h"

namespace sonaro::cli {

// `args` are the arguments after the command word.
int run_export(const QStringList& args, const CancelEvent* cancel);

}  // namespace sonaro::cli
