/*
 * Loads the settings, turns the list of replaced values into one message and prints it unless
 * empty.
 */
#include "stored_settings.h"

#include "output.h"
#include "settings/limits.h"

namespace sonaro::cli {

Settings load_stored_settings() {
    QStringList replaced;
    Settings s = settings::load(&replaced);
    if (const QString text = settings::replaced_values_text(replaced); !text.isEmpty()) err_line(text);
    return s;
}

}  // namespace sonaro::cli
