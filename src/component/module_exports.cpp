// The module's two exports. The DLL names them through vantrel_adblock.def; the .so makes only these
// two visible.
#include "component/filter_factory.h"

#if defined(_WIN32)
#define VANTREL_EXPORT
#else
#define VANTREL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VANTREL_EXPORT vantrel::ResultCode VANTREL_CALL GetFactory(const vantrel::ObjectId* objectId,
                                                                     vantrel::IObjectFactory** out) {
    return vantrel::CreateFilterFactory(objectId, out);
}

extern "C" VANTREL_EXPORT int32_t VANTREL_CALL GetObjectCount() { return vantrel::g_objectCount.load(); }
