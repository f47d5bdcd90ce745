// What the stand-in modules of the suite share: the export form of the family's two entry points
// and a reference-counted object base that keeps the module's count of live objects.
#ifndef VANTREL_SUITE_SUITE_OBJECT_H
#define VANTREL_SUITE_SUITE_OBJECT_H

#include <atomic>
#include <cstdint>

#include "vantrel/abi.h"

#if defined(_WIN32)
#define SUITE_EXPORT extern "C" __declspec(dllexport)
#else
#define SUITE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace suite {

// Defined once in each module, so that each keeps its own count (what its GetObjectCount answers).
std::atomic<int32_t>& LiveObjects();

class CSuiteObject {
public:
    CSuiteObject() { LiveObjects().fetch_add(1); }
    virtual ~CSuiteObject() { LiveObjects().fetch_sub(1); }
    CSuiteObject(const CSuiteObject&) = delete;
    CSuiteObject& operator=(const CSuiteObject&) = delete;

protected:
    int32_t AddRefCount() { return m_nRefCount.fetch_add(1) + 1; }
    int32_t ReleaseCount() {
        int32_t n = m_nRefCount.fetch_sub(1) - 1;
        if (n == 0) delete this;
        return n;
    }

private:
    std::atomic<int32_t> m_nRefCount{0};
};

// Hands out an object through *out with one reference, or destroys it when it does not answer iid.
template <class T>
vantrel::ResultCode HandOut(T* object, const vantrel::ObjectId* iid, void** out) {
    vantrel::ResultCode result = object->QueryInterface(iid, out);
    if (vantrel::ResultFailed(result)) delete object;
    return result;
}

}  // namespace suite

#define SUITE_OBJECT_REFCOUNT                                               \
    int32_t VANTREL_CALL AddRef() override { return AddRefCount(); }       \
    int32_t VANTREL_CALL Release() override { return ReleaseCount(); }

#endif
