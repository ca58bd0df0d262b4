#include "tests/support/HeapPeak.hpp"

#include <atomic>
#include <cstddef>

// Only under AddressSanitizer: the thread sanitizer runs free hooks while a thread's own
// state is being torn down, where an instrumented atomic in the hook crashes its runtime.
#if defined(__SANITIZE_ADDRESS__)
#define PINDLE_HEAP_HOOKS 1
// The sanitizer runtimes' allocator interface; g++ ships no header for it.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}
#endif

namespace pindle::test {

namespace {

std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};

#ifdef PINDLE_HEAP_HOOKS
void allocated(const volatile void*, std::size_t size) {
    const std::int64_t now =
        held.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t highest = peak.load();
    while (now > highest && !peak.compare_exchange_weak(highest, now)) {
    }
}

void freed(const volatile void* pointer) {
    held.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)));
}

bool installHooks() {
    return __sanitizer_install_malloc_and_free_hooks(&allocated, &freed) != 0;
}
#else
bool installHooks() {
    return false;
}
#endif

bool hooksInstalled() {
    static const bool installed = installHooks();
    return installed;
}

std::int64_t heldAtStart = 0;

}  // namespace

bool HeapPeak::available() {
    return hooksInstalled();
}

void HeapPeak::start() {
    hooksInstalled();
    heldAtStart = held.load();
    peak.store(heldAtStart);
}

std::int64_t HeapPeak::peakAboveStart() {
    return peak.load() - heldAtStart;
}

}  // namespace pindle::test
