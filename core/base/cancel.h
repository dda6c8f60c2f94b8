#pragma once
// The cancel event shared between the window thread and a running task.

#include <atomic>
#include <functional>
#include <memory>

#include "base/errors.h"

namespace sonaro {

class CancelEvent {
public:
    void set() noexcept { flag_.store(true, std::memory_order_release); }
    bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> flag_{false};
};

using CancelPtr = std::shared_ptr<CancelEvent>;

// Throws Cancelled when the (optional) event is set.
inline void throw_if_cancelled(const CancelEvent* cancel) {
    if (cancel && cancel->is_set()) throw Cancelled{};
}

// Progress as a ratio from 0.0 to 1.0.
using RatioProgress = std::function<void(double)>;

}  // namespace sonaro
