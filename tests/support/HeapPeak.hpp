// HeapPeak: the most heap the process held at once since start(), above what it held then.
//
// Counted by AddressSanitizer's allocation hooks, allocation by allocation, so the figure is
// exact and does not depend on timing; other builds have no hooks, and available()
// says so (a test then checks what it can without the figure). Counts every thread's
// allocations: measure with nothing else running.
//
// Thread-safety: start() and peakAboveStart() from the test's thread; the hooks from any.
#pragma once

#include <cstdint>

namespace pindle::test {

class HeapPeak {
  public:
    static bool available();
    // Starts a measurement from what is held now.
    static void start();
    // The most held at once since start(), less what was held at start().
    static std::int64_t peakAboveStart();
};

}  // namespace pindle::test
