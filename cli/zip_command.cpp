#include "zip_command.h"

#include "check_command.h"
#include "deliver_common.h"

namespace sonaro::cli {

int run_zip(const QStringList&, const CancelEvent*) {
    err_line(QStringLiteral("このコマンドはまだ使えません：zip"));
    return EXIT_USAGE;
}

}  // namespace sonaro::cli
