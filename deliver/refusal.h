#pragma once
// Why a deliverable is not made at all, decided before anything is written,
// in the same words in the window and on the command line.

#include <QString>
#include <optional>

#include "base/errors.h"

namespace sonaro::deliver {

struct Refusal {
    enum class Kind {
        Choice,  // the request names what the work does not have
        Place,   // the output folder
        Cover,   // the chosen cover is no usable image
        Plan,    // nothing to make, or outputs that would clash
        Output,  // one planned output: its own source, in the work, a link, a folder, a device …
    };
    Kind kind;
    QString message;
};

// The refusal a check throws as ValidationError, or nothing when it passes.
template <class Check>
std::optional<Refusal> refused(Refusal::Kind kind, Check&& check) {
    try {
        check();
        return std::nullopt;
    } catch (const ValidationError& e) {
        return Refusal{kind, e.message()};
    }
}

}  // namespace sonaro::deliver
