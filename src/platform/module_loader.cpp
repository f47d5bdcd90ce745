#include "platform/module_loader.h"

#include <cstring>

#include "platform/tessmar_info.h"

namespace vantrel {

CModuleLoader::CModuleLoader() : m_hModule(nullptr), m_pfnGetFactory(nullptr), m_pfnGetObjectCount(nullptr) {}

CModuleLoader::~CModuleLoader() { UnloadModule(); }

ResultCode CModuleLoader::VerifyModuleFile(const char*) { return RESULT_OK; }

ResultCode CModuleLoader::LoadModule(const char* path) {
    if (IsLoaded()) return RESULT_OK;
    if (path == nullptr) return RESULT_INVALID_ARGUMENT;
    UnloadModule();

    ResultCode verdict = VerifyModuleFile(path);
    if (ResultFailed(verdict)) return verdict;

    m_hModule = os::LoadModule(path);
    if (m_hModule == nullptr) return RESULT_MODULE_NOT_FOUND;

    m_pfnGetFactory = reinterpret_cast<GetFactoryFn>(os::GetSymbol(m_hModule, "GetFactory"));
    m_pfnGetObjectCount = reinterpret_cast<GetObjectCountFn>(os::GetSymbol(m_hModule, "GetObjectCount"));
    if (!IsLoaded()) {
        UnloadModule();
        return RESULT_ENTRY_NOT_FOUND;
    }
    return RESULT_OK;
}

ResultCode CModuleLoader::LoadFamilyModule(const char* fileName) {
    if (fileName == nullptr) return RESULT_INVALID_ARGUMENT;
    char path[261] = {};
    uint32_t capacity = sizeof path;
    if (!GetTessmarInfo(INFO_TESSMAR_DIR, path, &capacity)) return RESULT_MODULE_NOT_FOUND;

    size_t length = std::strlen(path);
    bool hasSeparator = length > 0 && path[length - 1] == os::PATH_SEPARATOR;
    size_t needed = length + (hasSeparator ? 0 : 1) + std::strlen(fileName) + 1;
    if (needed > sizeof path) return RESULT_MODULE_NOT_FOUND;
    if (os::PathAddBackslash(path) == nullptr) return RESULT_MODULE_NOT_FOUND;
    std::strcat(path, fileName);
    return LoadModule(path);
}

ResultCode CModuleLoader::CreateObject(const ObjectId* objectId, const ObjectId* iid, void** out) {
    if (out == nullptr || m_pfnGetFactory == nullptr) return RESULT_INVALID_ARGUMENT;
    *out = nullptr;
    CObjectRef<IObjectFactory> factory;
    ResultCode result = m_pfnGetFactory(objectId, factory.Out());
    if (!ResultFailed(result) && factory) result = factory->CreateInstance(iid, out);
    return result;
}

void CModuleLoader::UnloadModule() {
    if (m_hModule != nullptr) {
        os::FreeModule(m_hModule);
        m_hModule = nullptr;
    }
    m_pfnGetFactory = nullptr;
    m_pfnGetObjectCount = nullptr;
}

CTrustedModuleLoader::CTrustedModuleLoader() = default;

// The members go in reverse order: the verifier's reference, then the verifier's module; the base
// then unloads the module.
CTrustedModuleLoader::~CTrustedModuleLoader() = default;

ResultCode CTrustedModuleLoader::VerifyModuleFile(const char* path) {
    if (path == nullptr) return RESULT_INVALID_ARGUMENT;

    if (m_pVerifier == nullptr) {
        bool available = m_verifierLoader.HoldsModule() ||
                         m_verifierLoader.LoadFamilyModule(TRUST_VERIFIER_MODULE_NAME) == RESULT_OK;
        if (available) {
            void* verifier = nullptr;
            if (m_verifierLoader.CreateObject(&TRUST_VERIFIER_ID, &TRUST_VERIFIER_ID, &verifier) == RESULT_OK &&
                verifier != nullptr) {
                m_pVerifier.Attach(static_cast<ITrustVerifier*>(verifier));
                if (m_pVerifier->Start(TRUST_START_OK) != TRUST_START_OK) m_pVerifier.Reset();
            }
        }
    }

    if (os::GetFileAttributes(path) == os::INVALID_ATTRIBUTES) return RESULT_MODULE_NOT_FOUND;
    if (m_pVerifier != nullptr && m_pVerifier->CheckModuleFile(path, TRUST_CHECK_MODE) == TRUST_REFUSED)
        return RESULT_MODULE_UNTRUSTED;
    return RESULT_OK;
}

}  // namespace vantrel
