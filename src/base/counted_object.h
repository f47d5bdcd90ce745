// The base every object of the module carries beside its interfaces: one reference count shared by
// all of the object's interfaces, and one count in g_objectCount while the object lives.
#ifndef VANTREL_BASE_COUNTED_OBJECT_H
#define VANTREL_BASE_COUNTED_OBJECT_H

#include <atomic>
#include <cassert>
#include <cstdint>

namespace vantrel {

// Live objects of the module; GetObjectCount answers it.
extern std::atomic<int32_t> g_objectCount;
// Blocked items since the newest filter object was built or the statistics command reset it.
extern std::atomic<int32_t> g_blockedCount;

class CCountedObject {
public:
    CCountedObject() { g_objectCount.fetch_add(1); }
    // Only the last Release, or a creator whose object never got a reference, destroys it.
    virtual ~CCountedObject() {
        assert(m_nRefCount.load() == 0);
        g_objectCount.fetch_sub(1);
    }
    // Called by Release just before the object is destroyed.
    virtual void OnFinalRelease() {}

    CCountedObject(const CCountedObject&) = delete;
    CCountedObject& operator=(const CCountedObject&) = delete;

protected:
    int32_t AddRefCount() {
        const int32_t n = m_nRefCount.fetch_add(1) + 1;
        assert(n > 0);
        return n;
    }
    // Destroys the object when the count reaches 0; answers the new count.
    int32_t ReleaseCount();

    std::atomic<int32_t> m_nRefCount{0};
};

}  // namespace vantrel

#endif
