// Loads one module of the Tessmar family (a component module exporting GetFactory and
// GetObjectCount), creates objects through its factory and unloads it. Used by one thread at a time;
// every object created through a loader must be released before it unloads the module.
#ifndef VANTREL_PLATFORM_MODULE_LOADER_H
#define VANTREL_PLATFORM_MODULE_LOADER_H

#include "base/object_ref.h"
#include "platform/os.h"
#include "vantrel/abi.h"

namespace vantrel {

constexpr const char* SETTINGS_MODULE_NAME = "kvSet.dll";
constexpr const char* TRUST_VERIFIER_MODULE_NAME = "kvVrTrst.dll";

class CModuleLoader {
public:
    CModuleLoader();
    // Unloads the module if one is held.
    virtual ~CModuleLoader();
    CModuleLoader(const CModuleLoader&) = delete;
    CModuleLoader& operator=(const CModuleLoader&) = delete;

    // A result with the top bit set stops the load. This loader checks nothing: RESULT_OK.
    virtual ResultCode VerifyModuleFile(const char* path);

    // Verifies, loads and binds both entry points. A loaded loader keeps its module and answers
    // RESULT_OK whatever the path. On failure nothing is held.
    ResultCode LoadModule(const char* path);
    // LoadModule of fileName in the family's installation directory; RESULT_MODULE_NOT_FOUND when
    // that directory is unknown or the joined path does not fit a path buffer.
    ResultCode LoadFamilyModule(const char* fileName);
    // *out is null unless the answer is RESULT_OK; then it holds one reference for the caller.
    ResultCode CreateObject(const ObjectId* objectId, const ObjectId* iid, void** out);
    void UnloadModule();

    bool IsLoaded() const { return m_pfnGetFactory != nullptr && m_pfnGetObjectCount != nullptr; }
    bool HoldsModule() const { return m_hModule != nullptr; }

protected:
    os::ModuleHandle m_hModule;
    GetFactoryFn m_pfnGetFactory;
    GetObjectCountFn m_pfnGetObjectCount;  // required, never called
};

// Has the suite's trust verifier (TRUST_VERIFIER_MODULE_NAME, obtained at the first check and kept
// until destruction) examine a module file before it is loaded. Without a verifier that can be
// loaded, created and started, only the file's existence is checked.
class CTrustedModuleLoader : public CModuleLoader {
public:
    CTrustedModuleLoader();
    // Releases the verifier, then unloads the verifier module, then the module.
    ~CTrustedModuleLoader() override;

    // RESULT_MODULE_NOT_FOUND for a missing file, RESULT_MODULE_UNTRUSTED when the verifier
    // refuses it.
    ResultCode VerifyModuleFile(const char* path) override;

protected:
    CModuleLoader m_verifierLoader;
    CObjectRef<ITrustVerifier> m_pVerifier;
};

}  // namespace vantrel

#endif
