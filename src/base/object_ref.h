// One reference on a component object, released when the holder lets go of it: at destruction, at
// Reset, or when it is moved from. Every way out of a scope, an exception included, releases.
#ifndef VANTREL_BASE_OBJECT_REF_H
#define VANTREL_BASE_OBJECT_REF_H

#include <cstddef>
#include <utility>

namespace vantrel {

template <class T>
class CObjectRef {
public:
    CObjectRef() = default;
    ~CObjectRef() { Reset(); }
    CObjectRef(const CObjectRef&) = delete;
    CObjectRef& operator=(const CObjectRef&) = delete;
    CObjectRef(CObjectRef&& other) noexcept : m_p(other.Detach()) {}
    CObjectRef& operator=(CObjectRef&& other) noexcept {
        if (this != &other) Attach(other.Detach());
        return *this;
    }

    // Takes a reference of its own on p (which may be null) and lets go of the one held before.
    void Assign(T* p) {
        if (p != nullptr) p->AddRef();
        Attach(p);
    }
    // Takes over a reference the caller already holds on p.
    void Attach(T* p) {
        T* old = m_p;
        m_p = p;
        if (old != nullptr) old->Release();
    }
    // Hands the reference to the caller; the holder is then empty.
    T* Detach() { return std::exchange(m_p, nullptr); }
    void Reset() { Attach(nullptr); }

    // For an out argument that receives a new reference; the holder must be empty.
    T** Out() { return &m_p; }
    void** OutVoid() { return reinterpret_cast<void**>(&m_p); }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    friend bool operator==(const CObjectRef& ref, std::nullptr_t) { return ref.m_p == nullptr; }
    friend bool operator!=(const CObjectRef& ref, std::nullptr_t) { return ref.m_p != nullptr; }

private:
    T* m_p = nullptr;
};

}  // namespace vantrel

#endif
