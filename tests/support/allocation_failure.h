// Allocation failure on demand: replaces the global operator new and delete so that a chosen
// allocation throws (or, for the nothrow forms, answers nullptr). A program includes this in exactly
// one of its sources; ThreadSanitizer's runtime defines the same operators, so such a program is not
// built under it (tests/00-support.cmake).
#ifndef VANTREL_TESTS_ALLOCATION_FAILURE_H
#define VANTREL_TESTS_ALLOCATION_FAILURE_H

#include <atomic>
#include <cstdlib>
#include <new>

namespace vantrel {
namespace testing {

namespace allocation_failure {
// 0: no failure armed. Otherwise the allocation that brings it to 0 fails.
inline std::atomic<int> untilFailure{0};
inline std::atomic<bool> persistent{false};
inline std::atomic<bool> failing{false};
inline std::atomic<bool> failed{false};

inline void* Allocate(std::size_t size) {
    if (failing.load()) throw std::bad_alloc();
    if (untilFailure.load() > 0 && untilFailure.fetch_sub(1) == 1) {
        failed.store(true);
        if (persistent.load()) failing.store(true);
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace allocation_failure

// Arms a failure at the nth allocation from now (1: the next one); disarmed when it goes out of
// scope. With FROM_THEN_ON every allocation after that one fails as well.
class FailAllocationAt {
public:
    enum Mode { ONCE, FROM_THEN_ON };

    explicit FailAllocationAt(int n, Mode mode = ONCE) {
        allocation_failure::failed.store(false);
        allocation_failure::failing.store(false);
        allocation_failure::persistent.store(mode == FROM_THEN_ON);
        allocation_failure::untilFailure.store(n);
    }
    ~FailAllocationAt() {
        allocation_failure::untilFailure.store(0);
        allocation_failure::failing.store(false);
    }
    FailAllocationAt(const FailAllocationAt&) = delete;
    FailAllocationAt& operator=(const FailAllocationAt&) = delete;

    // Whether the armed allocation has failed yet.
    static bool Happened() { return allocation_failure::failed.load(); }
};

}  // namespace testing
}  // namespace vantrel

// These replace the global set, so malloc and free belong together here; GCC cannot see that.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) { return vantrel::testing::allocation_failure::Allocate(size); }
void* operator new[](std::size_t size) { return vantrel::testing::allocation_failure::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return vantrel::testing::allocation_failure::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#endif
