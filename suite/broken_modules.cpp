// Deliberately faulty members of the family, for the tests of the loader and the reload. One source,
// built several times; the macro chooses the fault:
//   BROKEN_NO_OBJECT_COUNT    exports GetFactory only.
//   BROKEN_FACTORY_REFUSES    a factory whose CreateInstance always fails.
//   BROKEN_VERIFIER_NO_START  a trust verifier that answers Start with 0 and would refuse every file.
//   BROKEN_SITES_UNCOUNTABLE  a settings manager whose key lists open but cannot be counted.
#include <new>

#include "suite_object.h"

using namespace vantrel;

SUITE_DEFINE_LIVE_OBJECTS

namespace suite {
namespace {

class CRefusingFactory : public IObjectFactory, public CSuiteObject {
public:
    SUITE_OBJECT_BASE(IObjectFactory, &IID_IObjectFactory)
    ResultCode VANTREL_CALL CreateInstance(const ObjectId*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
};

class CUnstartableVerifier : public ITrustVerifier, public CSuiteObject {
public:
    SUITE_OBJECT_BASE(ITrustVerifier, &TRUST_VERIFIER_ID)
    int32_t VANTREL_CALL Start(int32_t) override { return 0; }
    void VANTREL_CALL Reserved4() override {}
    void VANTREL_CALL Reserved5() override {}
    int32_t VANTREL_CALL CheckModuleFile(const char*, int32_t) override { return TRUST_REFUSED; }
};

class CUncountableList : public ISettingsKeyList, public CSuiteObject {
public:
    SUITE_OBJECT_BASE(ISettingsKeyList, nullptr)
    ResultCode VANTREL_CALL GetCount(uint32_t*) override { return RESULT_INVALID_ARGUMENT; }
    void VANTREL_CALL Reserved4() override {}
    ResultCode VANTREL_CALL GetNameAt(uint32_t, char*, uint32_t*) override { return RESULT_INVALID_ARGUMENT; }
};

class CUncountableManager : public ISettingsManager, public CSuiteObject {
public:
    SUITE_OBJECT_BASE(ISettingsManager, &SETTINGS_MANAGER_INTERFACE_ID)
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    void VANTREL_CALL Reserved5() override {}
    ResultCode VANTREL_CALL OpenKey(const char*, ISettingsKey** out) override {
        if (out != nullptr) *out = nullptr;
        return RESULT_INVALID_ARGUMENT;
    }
    void VANTREL_CALL Reserved7() override {}
    void VANTREL_CALL Reserved8() override {}
    ResultCode VANTREL_CALL OpenKeyList(const char*, ISettingsKeyList** out) override {
        if (out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        auto* list = new (std::nothrow) CUncountableList();
        if (list == nullptr) return RESULT_OUT_OF_MEMORY;
        return HandOut(list, &IID_IObjectBase, reinterpret_cast<void**>(out));
    }
};

}  // namespace
}  // namespace suite

SUITE_EXPORT ResultCode VANTREL_CALL GetFactory(const ObjectId* objectId, IObjectFactory** out) {
#if defined(BROKEN_SITES_UNCOUNTABLE)
    return suite::OfferFactory<suite::CUncountableManager>(objectId, SETTINGS_MANAGER_OBJECT_ID, out);
#elif defined(BROKEN_VERIFIER_NO_START)
    return suite::OfferFactory<suite::CUnstartableVerifier>(objectId, TRUST_VERIFIER_ID, out);
#else
    if (objectId == nullptr || out == nullptr) return RESULT_INVALID_ARGUMENT;
#if defined(BROKEN_FACTORY_REFUSES)
    IObjectFactory* factory = new (std::nothrow) suite::CRefusingFactory();
#else
    IObjectFactory* factory = nullptr;
#endif
    if (factory == nullptr) return RESULT_OUT_OF_MEMORY;
    *out = factory;
    factory->AddRef();
    return RESULT_OK;
#endif
}

#if !defined(BROKEN_NO_OBJECT_COUNT)
SUITE_EXPORT int32_t VANTREL_CALL GetObjectCount() { return suite::LiveObjects().load(); }
#endif
