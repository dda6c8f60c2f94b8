/*
 * Turns a failed range check into user text.
 */
#include "limits.h"

namespace sonaro::settings {

// NaN fails every comparison, so it is refused.
QString Limit::refusal(double v) const { return allows(v) ? QString() : message.toString(); }

}  // namespace sonaro::settings
