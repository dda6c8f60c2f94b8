#pragma once
// Ctrl-C, SIGTERM and SIGHUP end a check the way the window's "中止" does:
// they set the cancel event, so that every tool the check started is killed
// and reaped before the program exits with 128 + the signal's number.

#include "base/cancel.h"

namespace sonaro::cli {

// While it lives, the signals set interrupt_event() instead of ending the
// program at once.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

const CancelEvent& interrupt_event();
// The number of the signal that set the event; 0 while none has come.
int interrupt_signal();
// 128 + that number: 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP.
int interrupted_status();

}  // namespace sonaro::cli
