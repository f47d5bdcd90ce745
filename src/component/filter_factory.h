// The module's class factory, and the body of the GetFactory export.
#ifndef VANTREL_COMPONENT_FILTER_FACTORY_H
#define VANTREL_COMPONENT_FILTER_FACTORY_H

#include "base/counted_object.h"
#include "vantrel/abi.h"

namespace vantrel {

// Creates any number of filter objects and keeps none of them.
class CFilterFactory : public IObjectFactory, public CCountedObject {
public:
    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override;
    int32_t VANTREL_CALL AddRef() override;
    int32_t VANTREL_CALL Release() override;
    // A new CAdBlockingFilter's interface for iid. On failure *out is null and the object is gone.
    ResultCode VANTREL_CALL CreateInstance(const ObjectId* iid, void** out) override;
};

// GetFactory: for the all-zero id or the filter's id, a new factory with one reference in *out.
// Any other id, or a null argument: RESULT_INVALID_ARGUMENT and *out untouched; out of memory:
// RESULT_OUT_OF_MEMORY and *out untouched.
ResultCode CreateFilterFactory(const ObjectId* objectId, IObjectFactory** out);

}  // namespace vantrel

#endif
