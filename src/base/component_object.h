// An object of the module as the host sees it: the interfaces TFirst, TRest... (in the order
// QueryInterface tests their ids, and the order of the object's tables) beside one CCountedObject,
// whose single count AddRef and Release share across every interface.
#ifndef VANTREL_BASE_COMPONENT_OBJECT_H
#define VANTREL_BASE_COMPONENT_OBJECT_H

#include "base/counted_object.h"
#include "vantrel/abi.h"

namespace vantrel {

// The id each interface of the module answers to.
template <class T>
struct InterfaceIdOf;
#define VANTREL_INTERFACE_ID(TInterface)                                        \
    template <>                                                                 \
    struct InterfaceIdOf<TInterface> {                                          \
        static constexpr ObjectId Id() { return IID_##TInterface; }             \
    };
VANTREL_INTERFACE_ID(IObjectFactory)
VANTREL_INTERFACE_ID(IAdFilterControl)
VANTREL_INTERFACE_ID(IHttpRequestFilter)
VANTREL_INTERFACE_ID(IHtmlFilterProvider)
VANTREL_INTERFACE_ID(IScriptFilterProvider)
VANTREL_INTERFACE_ID(IElementHandler)
VANTREL_INTERFACE_ID(IScriptScanner)
VANTREL_INTERFACE_ID(IRequestJudge)
#undef VANTREL_INTERFACE_ID

template <class TFirst, class... TRest>
class CComponentObject : public TFirst, public TRest..., public CCountedObject {
public:
    // The interfaces' ids in order, then IObjectBase, answered with TFirst. A hit stores the
    // interface in *out and adds one reference; a miss, a null id included, stores null and answers
    // RESULT_NO_INTERFACE. A null out: RESULT_INVALID_ARGUMENT.
    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override {
        if (out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        if (id == nullptr) return RESULT_NO_INTERFACE;
        void* found = nullptr;
        if (!(Match<TFirst>(*id, &found) || ... || Match<TRest>(*id, &found)) && *id == IID_IObjectBase)
            found = static_cast<TFirst*>(this);
        if (found == nullptr) return RESULT_NO_INTERFACE;
        *out = found;
        AddRef();
        return RESULT_OK;
    }
    int32_t VANTREL_CALL AddRef() override { return AddRefCount(); }
    int32_t VANTREL_CALL Release() override { return ReleaseCount(); }

private:
    template <class T>
    bool Match(const ObjectId& id, void** found) {
        if (!(id == InterfaceIdOf<T>::Id())) return false;
        *found = static_cast<T*>(this);
        return true;
    }
};

}  // namespace vantrel

#endif
