// Handing freed memory back to the system. The C library keeps what the program frees for its next
// allocations: a burst of connections, a page or a reload leaves megabytes resident in its heaps,
// one per thread that allocated, long after nothing uses them.
#ifndef VANTREL_PROXY_MEMORY_RELEASE_H
#define VANTREL_PROXY_MEMORY_RELEASE_H

#include <cstdint>

namespace vantrel {
namespace proxy {

// Fixes the C library's limits for when it maps a large block on its own and when it gives back the
// free end of a heap. Left to itself it raises both each time a large block is freed (to twice the
// largest freed, up to 64 MiB), after which a heap keeps that much free memory for good: reading a
// rules file of a few megabytes once is enough. Call once, early, before the threads start.
void KeepMemoryReturnable();

// Lets go of the page parsers kept for the next pages, then returns the free pages of every heap to
// the system. Takes each heap's lock in turn while it walks it (a few milliseconds over a large
// one), so it is for quiet times, not for every request.
void ReturnFreedMemory();

// Decides when the proxy is quiet enough to return freed memory: fed at every tick (from one
// thread) with a snapshot of its activity, it answers true once after a change, when a whole tick
// then passed without one.
class QuietWatch {
public:
    struct Activity {
        uint64_t accepted = 0;  // connections ever accepted
        uint64_t requests = 0;  // requests ever begun
        uint64_t open = 0;      // connections open now
        bool operator==(const Activity& o) const {
            return accepted == o.accepted && requests == o.requests && open == o.open;
        }
    };
    bool Tick(const Activity& now);
    // After a release made for another reason (a reload): nothing is left to return until the
    // activity changes again.
    void Released(const Activity& now) { m_released = m_last = now; }

private:
    Activity m_last;      // at the tick before
    Activity m_released;  // when memory was last returned
};

}  // namespace proxy
}  // namespace vantrel

#endif
