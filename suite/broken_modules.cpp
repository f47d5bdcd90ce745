// Deliberately faulty members of the family, for the tests of the loader and the reload. One source,
// built several times; the macro chooses the fault:
//   BROKEN_NO_OBJECT_COUNT    exports GetFactory only.
//   BROKEN_FACTORY_REFUSES    a factory whose CreateInstance always fails.
//   BROKEN_VERIFIER_NO_START  a trust verifier that answers Start with 0 and would refuse every file.
//   BROKEN_SITES_UNCOUNTABLE  a settings manager whose key lists open but cannot be counted.
#include <new>

#include "suite_object.h"

using namespace vantrel;

namespace suite {

std::atomic<int32_t>& LiveObjects() {
    static std::atomic<int32_t> count{0};
    return count;
}

namespace {

class CRefusingFactory : public IObjectFactory, public CSuiteObject {
public:
    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override {
        if (out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        if (id == nullptr || (*id != IID_IObjectFactory && *id != IID_IObjectBase)) return RESULT_NO_INTERFACE;
        *out = static_cast<IObjectFactory*>(this);
        AddRef();
        return RESULT_OK;
    }
    SUITE_OBJECT_REFCOUNT
    ResultCode VANTREL_CALL CreateInstance(const ObjectId*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
};

class CUnstartableVerifier : public ITrustVerifier, public CSuiteObject {
public:
    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override {
        if (out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        if (id == nullptr || (*id != TRUST_VERIFIER_ID && *id != IID_IObjectBase)) return RESULT_NO_INTERFACE;
        *out = static_cast<ITrustVerifier*>(this);
        AddRef();
        return RESULT_OK;
    }
    SUITE_OBJECT_REFCOUNT
    int32_t VANTREL_CALL Start(int32_t) override { return 0; }
    void VANTREL_CALL Reserved4() override {}
    void VANTREL_CALL Reserved5() override {}
    int32_t VANTREL_CALL CheckModuleFile(const char*, int32_t) override { return TRUST_REFUSED; }
};

class CUncountableList : public ISettingsKeyList, public CSuiteObject {
public:
    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override {
        if (out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        if (id == nullptr || *id != IID_IObjectBase) return RESULT_NO_INTERFACE;
        *out = static_cast<ISettingsKeyList*>(this);
        AddRef();
        return RESULT_OK;
    }
    SUITE_OBJECT_REFCOUNT
    ResultCode VANTREL_CALL GetCount(uint32_t*) override { return RESULT_INVALID_ARGUMENT; }
    void VANTREL_CALL Reserved4() override {}
    ResultCode VANTREL_CALL GetNameAt(uint32_t, char*, uint32_t*) override { return RESULT_INVALID_ARGUMENT; }
};

class CUncountableManager : public ISettingsManager, public CSuiteObject {
public:
    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override {
        if (out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        if (id == nullptr || (*id != SETTINGS_MANAGER_INTERFACE_ID && *id != IID_IObjectBase))
            return RESULT_NO_INTERFACE;
        *out = static_cast<ISettingsManager*>(this);
        AddRef();
        return RESULT_OK;
    }
    SUITE_OBJECT_REFCOUNT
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

class CManagerFactory : public IObjectFactory, public CSuiteObject {
public:
    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override {
        if (out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        if (id == nullptr || (*id != IID_IObjectFactory && *id != IID_IObjectBase)) return RESULT_NO_INTERFACE;
        *out = static_cast<IObjectFactory*>(this);
        AddRef();
        return RESULT_OK;
    }
    SUITE_OBJECT_REFCOUNT
    ResultCode VANTREL_CALL CreateInstance(const ObjectId* iid, void** out) override {
        if (iid == nullptr || out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        auto* manager = new (std::nothrow) CUncountableManager();
        if (manager == nullptr) return RESULT_OUT_OF_MEMORY;
        return HandOut(manager, iid, out);
    }
};

class CVerifierFactory : public IObjectFactory, public CSuiteObject {
public:
    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override {
        if (out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        if (id == nullptr || (*id != IID_IObjectFactory && *id != IID_IObjectBase)) return RESULT_NO_INTERFACE;
        *out = static_cast<IObjectFactory*>(this);
        AddRef();
        return RESULT_OK;
    }
    SUITE_OBJECT_REFCOUNT
    ResultCode VANTREL_CALL CreateInstance(const ObjectId* iid, void** out) override {
        if (iid == nullptr || out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        auto* verifier = new (std::nothrow) CUnstartableVerifier();
        if (verifier == nullptr) return RESULT_OUT_OF_MEMORY;
        return HandOut(verifier, iid, out);
    }
};

}  // namespace
}  // namespace suite

SUITE_EXPORT ResultCode VANTREL_CALL GetFactory(const ObjectId* objectId, IObjectFactory** out) {
    if (objectId == nullptr || out == nullptr) return RESULT_INVALID_ARGUMENT;
#if defined(BROKEN_FACTORY_REFUSES)
    IObjectFactory* factory = new (std::nothrow) suite::CRefusingFactory();
#elif defined(BROKEN_SITES_UNCOUNTABLE)
    if (*objectId != SETTINGS_MANAGER_OBJECT_ID) return RESULT_INVALID_ARGUMENT;
    IObjectFactory* factory = new (std::nothrow) suite::CManagerFactory();
#elif defined(BROKEN_VERIFIER_NO_START)
    if (*objectId != TRUST_VERIFIER_ID) return RESULT_INVALID_ARGUMENT;
    IObjectFactory* factory = new (std::nothrow) suite::CVerifierFactory();
#else
    IObjectFactory* factory = nullptr;
#endif
    if (factory == nullptr) return RESULT_OUT_OF_MEMORY;
    *out = factory;
    factory->AddRef();
    return RESULT_OK;
}

#if !defined(BROKEN_NO_OBJECT_COUNT)
SUITE_EXPORT int32_t VANTREL_CALL GetObjectCount() { return suite::LiveObjects().load(); }
#endif
