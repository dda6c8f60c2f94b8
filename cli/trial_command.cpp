#include "trial_command.h"

#include "check_command.h"
#include "deliver_common.h"

namespace sonaro::cli {

int run_trial(const QStringList&, const CancelEvent*) {
    err_line(QStringLiteral("このコマンドはまだ使えません：trial"));
    return EXIT_USAGE;
}

}  // namespace sonaro::cli
