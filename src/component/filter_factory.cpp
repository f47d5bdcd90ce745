#include "component/filter_factory.h"

#include <new>

#include "component/ad_blocking_filter.h"

namespace vantrel {

ResultCode VANTREL_CALL CFilterFactory::QueryInterface(const ObjectId* id, void** out) {
    if (out == nullptr) return RESULT_INVALID_ARGUMENT;
    if (id != nullptr && (*id == IID_IObjectFactory || *id == IID_IObjectBase)) {
        *out = static_cast<IObjectFactory*>(this);
        AddRef();
        return RESULT_OK;
    }
    *out = nullptr;
    return RESULT_NO_INTERFACE;
}

int32_t VANTREL_CALL CFilterFactory::AddRef() { return AddRefCount(); }

int32_t VANTREL_CALL CFilterFactory::Release() { return ReleaseCount(); }

ResultCode VANTREL_CALL CFilterFactory::CreateInstance(const ObjectId* iid, void** out) {
    if (out == nullptr || iid == nullptr) return RESULT_INVALID_ARGUMENT;
    *out = nullptr;
    CAdBlockingFilter* filter = nullptr;
    try {
        filter = new CAdBlockingFilter();
    } catch (...) {
        return RESULT_OUT_OF_MEMORY;
    }
    const ResultCode result = filter->QueryInterface(iid, out);
    if (ResultFailed(result)) {
        // Its count was never raised, so it goes without a Release.
        delete filter;
        *out = nullptr;
    }
    return result;
}

ResultCode CreateFilterFactory(const ObjectId* objectId, IObjectFactory** out) {
    if (objectId == nullptr || out == nullptr) return RESULT_INVALID_ARGUMENT;
    if (!(*objectId == IID_IObjectBase || *objectId == CLSID_AdBlockingFilter)) return RESULT_INVALID_ARGUMENT;
    CFilterFactory* factory = nullptr;
    try {
        factory = new CFilterFactory();
    } catch (...) {
        return RESULT_OUT_OF_MEMORY;
    }
    *out = factory;
    factory->AddRef();
    return RESULT_OK;
}

}  // namespace vantrel
