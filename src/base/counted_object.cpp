#include "base/counted_object.h"

namespace vantrel {

std::atomic<int32_t> g_objectCount{0};
std::atomic<int32_t> g_blockedCount{0};

// Out of line: where a caller sees the whole object, inlining the delete through this base makes
// GCC warn of a free at an offset that the virtual destructor in fact corrects.
int32_t CCountedObject::ReleaseCount() {
    const int32_t n = m_nRefCount.fetch_sub(1) - 1;
    assert(n >= 0);  // a Release without its AddRef
    if (n == 0) {
        OnFinalRelease();
        delete this;
    }
    return n;
}

}  // namespace vantrel
