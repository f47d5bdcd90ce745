// What the stand-in modules of the suite share: the export form of the family's two entry points
// and a reference-counted object base that keeps the module's count of live objects.
#ifndef VANTREL_SUITE_SUITE_OBJECT_H
#define VANTREL_SUITE_SUITE_OBJECT_H

#include <atomic>
#include <cstdint>
#include <new>

#include "vantrel/abi.h"

#if defined(_WIN32)
#define SUITE_EXPORT extern "C" __declspec(dllexport)
#else
#define SUITE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace suite {

// Defined once in each module (SUITE_DEFINE_LIVE_OBJECTS), so that each keeps its own count (what
// its GetObjectCount answers).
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

// QueryInterface for an object that answers IObjectBase and, when own is given, that id too, both
// as Interface.
template <class Interface, class T>
vantrel::ResultCode AnswerQuery(T* self, const vantrel::ObjectId* id, const vantrel::ObjectId* own, void** out) {
    if (out == nullptr) return vantrel::RESULT_INVALID_ARGUMENT;
    *out = nullptr;
    if (id == nullptr || (*id != vantrel::IID_IObjectBase && (own == nullptr || *id != *own)))
        return vantrel::RESULT_NO_INTERFACE;
    *out = static_cast<Interface*>(self);
    self->AddRef();
    return vantrel::RESULT_OK;
}

}  // namespace suite

#define SUITE_DEFINE_LIVE_OBJECTS                 \
    std::atomic<int32_t>& suite::LiveObjects() {  \
        static std::atomic<int32_t> count{0};     \
        return count;                             \
    }

#define SUITE_OBJECT_REFCOUNT                                               \
    int32_t VANTREL_CALL AddRef() override { return AddRefCount(); }       \
    int32_t VANTREL_CALL Release() override { return ReleaseCount(); }

// The three base methods of an object that is Interface, known as own (or as IObjectBase only when
// own is nullptr).
#define SUITE_OBJECT_BASE(Interface, own)                                                        \
    vantrel::ResultCode VANTREL_CALL QueryInterface(const vantrel::ObjectId* id, void** out) override { \
        return ::suite::AnswerQuery<Interface>(this, id, own, out);                              \
    }                                                                                            \
    SUITE_OBJECT_REFCOUNT

namespace suite {

// The factory of a module that serves one kind of object, made with new T().
template <class T>
class CObjectFactoryOf : public vantrel::IObjectFactory, public CSuiteObject {
public:
    SUITE_OBJECT_BASE(vantrel::IObjectFactory, &vantrel::IID_IObjectFactory)
    vantrel::ResultCode VANTREL_CALL CreateInstance(const vantrel::ObjectId* iid, void** out) override {
        if (iid == nullptr || out == nullptr) return vantrel::RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        T* object = new (std::nothrow) T();
        if (object == nullptr) return vantrel::RESULT_OUT_OF_MEMORY;
        return HandOut(object, iid, out);
    }
};

// The body of GetFactory for a module whose only object is served under the id served.
template <class T>
vantrel::ResultCode OfferFactory(const vantrel::ObjectId* asked, const vantrel::ObjectId& served,
                                 vantrel::IObjectFactory** out) {
    if (asked == nullptr || out == nullptr) return vantrel::RESULT_INVALID_ARGUMENT;
    if (*asked != served) return vantrel::RESULT_INVALID_ARGUMENT;
    auto* factory = new (std::nothrow) CObjectFactoryOf<T>();
    if (factory == nullptr) return vantrel::RESULT_OUT_OF_MEMORY;
    return HandOut(factory, &vantrel::IID_IObjectFactory, reinterpret_cast<void**>(out));
}

}  // namespace suite

#endif
