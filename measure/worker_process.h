#pragma once
// How the measuring worker sets up its own process on each system.

#include <cstdint>

namespace sonaro::measure {

// Standard input and output carry bytes as they are: no newline translation
// (Windows), and a reader that has gone away shows as a failed write rather
// than a signal that ends the program (POSIX).
void binary_stdio();

// Caps this process's address space (Linux), so that a file that makes a
// library allocate without end fails an allocation rather than taking the
// machine's memory. Nothing elsewhere yet, nor under AddressSanitizer, which
// reserves terabytes of address space for its own bookkeeping.
void limit_address_space(std::uint64_t bytes);

// Keeps memory that has been freed for the next file instead of handing it
// back to the system (glibc), so that a worker measuring one short file
// after another does not fault the same buffers in anew each time. Nothing
// elsewhere.
void reuse_freed_memory();

}  // namespace sonaro::measure
