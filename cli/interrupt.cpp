/*
 * Turns termination signals into a cancel event that running work can poll. The handler records
 * the signal's number and sets the event, and both outlive the scope object that installs the
 * handler.
 */
#include "interrupt.h"

#include <atomic>
#include <csignal>

namespace sonaro::cli {

namespace {

// Touched from the signal handler: only lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
CancelEvent event;
std::atomic<int> signal_number{0};

constexpr int SIGNALS[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

void on_signal(int sig) {
    int none = 0;
    // Succeeds only while the number is 0, so the first signal decides the exit status: SIGINT
    // followed by SIGTERM still gives 130.
    signal_number.compare_exchange_strong(none, sig);
    event.set();
}

}  // namespace

InterruptScope::InterruptScope() {
    for (const int sig : SIGNALS) std::signal(sig, on_signal);
}

InterruptScope::~InterruptScope() {
    for (const int sig : SIGNALS) std::signal(sig, SIG_DFL);
}

const CancelEvent& interrupt_event() { return event; }

int interrupt_signal() { return signal_number.load(); }

int interrupted_status() { return 128 + (interrupt_signal() ? interrupt_signal() : SIGINT); }

}  // namespace sonaro::cli
