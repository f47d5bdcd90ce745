// The module's class factory, and the body of the GetFactory export.
#ifndef VANTREL_COMPONENT_FILTER_FACTORY_H
#define VANTREL_COMPONENT_FILTER_FACTORY_H

#include "base/component_object.h"
#include "vantrel/abi.h"

namespace vantrel {

// Creates any number of filter objects and keeps none of them.
class CFilterFactory : public CComponentObject<IObjectFactory> {
public:
    // A new CAdBlockingFilter's interface for iid. On failure *out is null and the object is gone.
    ResultCode VANTREL_CALL CreateInstance(const ObjectId* iid, void** out) override;
};

// GetFactory: for the all-zero id or the filter's id, a new factory with one reference in *out.
// Any other id, or a null argument: RESULT_INVALID_ARGUMENT and *out untouched; out of memory:
// RESULT_OUT_OF_MEMORY and *out untouched.
ResultCode CreateFilterFactory(const ObjectId* objectId, IObjectFactory** out);

}  // namespace vantrel

#endif
