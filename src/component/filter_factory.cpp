#include "component/filter_factory.h"

#include "base/exception_barrier.h"
#include "component/ad_blocking_filter.h"

namespace vantrel {

ResultCode VANTREL_CALL CFilterFactory::CreateInstance(const ObjectId* iid, void** out) {
    if (out == nullptr || iid == nullptr) return RESULT_INVALID_ARGUMENT;
    *out = nullptr;
    return CallGuarded(RESULT_OUT_OF_MEMORY, [&] {
        CAdBlockingFilter* filter = new CAdBlockingFilter();
        const ResultCode result = filter->QueryInterface(iid, out);
        if (ResultFailed(result)) {
            // Its count was never raised, so it goes without a Release.
            delete filter;
            *out = nullptr;
        }
        return result;
    });
}

ResultCode CreateFilterFactory(const ObjectId* objectId, IObjectFactory** out) {
    if (objectId == nullptr || out == nullptr) return RESULT_INVALID_ARGUMENT;
    if (!(*objectId == IID_IObjectBase || *objectId == CLSID_AdBlockingFilter)) return RESULT_INVALID_ARGUMENT;
    return CallGuarded(RESULT_OUT_OF_MEMORY, [&] {
        CFilterFactory* factory = new CFilterFactory();
        *out = factory;
        factory->AddRef();
        return RESULT_OK;
    });
}

}  // namespace vantrel
