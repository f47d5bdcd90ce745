/*
 * Loads a filter module from a shared library and asks it for verdicts on requests, and reads the
 * rules an installation keeps in its settings store. ModuleFile holds the library and its two
 * exports, and FilterModule creates the filter object through it and keeps a reference for each
 * interface found. LoadInstalledModule chooses which file to load, trying its candidates in order.
 * The functions for installed rules share one path: registry, trust verifier, settings module,
 * settings manager, then a walk over the sites. An object's code lives in the library it came
 * from, so references must be released before that library is unloaded.
 */
#include "filter_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/os.h"
#include "request_subject.h"

namespace vantrel {
namespace host {

namespace {

constexpr const char* kInstalledAppsKey = "Software\\Quorvane\\InstalledApps";
constexpr const char* kFamilyValue = "Tessmar";
// A path inside the settings manager's store, not in the registry. VisitSiteValues appends a site
// name and "\Ads\Patterns" or "\Ads\Sizes" to it.
constexpr const char* kSitesKey = "Tessmar\\kvProxy\\Protocols\\HTTP\\Sites";
// The size of NameAt's first attempt, in bytes. A longer name costs a second call but is not lost.
constexpr uint32_t kNameBuffer = 260;

// Adds a separator only where one is needed: "/opt/v" and "/opt/v/" both give "/opt/v/name". An
// empty directory gives the bare name, not a path from the root.
std::string JoinPath(const std::string& dir, const char* name) {
    std::string path = dir;
    if (!path.empty() && path.back() != os::PATH_SEPARATOR && path.back() != '/') path += os::PATH_SEPARATOR;
    return path + name;
}

// The directory of the running program without a trailing separator, as "/opt/v" for
// "/opt/v/host". Empty when it cannot be told, which DefaultModulePaths takes as no candidate.
std::string ProgramDir() {
    char buffer[1024] = {0};
    uint32_t n = os::GetModuleFileName(buffer, sizeof buffer - 1);
    // A name that fills the 1023 usable bytes may have been cut short, so it counts as a failure.
    if (n == 0 || n >= sizeof buffer - 1) return std::string();
    std::string path(buffer, n);
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Name at an index of a settings list, growing the buffer once if the first one was too small.
template <typename List, typename... Extra>
bool NameAt(List* list, uint32_t index, std::string* name, Extra... extra) {
    // The extra arguments go unchanged to both calls: key lists are read without any, value lists
    // with a pointer to one more number.
    std::vector<char> buffer(kNameBuffer, '\0');
    uint32_t length = kNameBuffer;
    ResultCode r = list->GetNameAt(index, buffer.data(), &length, extra...);
    // After a failure, length is read as the size the list asks for. With 300 the call is repeated
    // with 300 bytes; a length still at 260 means that size was not the trouble, and 1 MiB or more
    // is refused rather than allocated.
    if (r != RESULT_OK && length > kNameBuffer && length < (1u << 20)) {
        buffer.assign(length, '\0');
        r = list->GetNameAt(index, buffer.data(), &length, extra...);
    }
    if (r != RESULT_OK) return false;
    // The name ends at its first zero byte, or at the end of the buffer if there is none, so a
    // missing terminator does no harm.
    name->assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return true;
}

}  // namespace

ModuleFile::~ModuleFile() { Unload(); }

// The earlier library goes first, whatever comes of the new one, so after a failure this object
// holds no library. Release everything created from the earlier library before calling this.
bool ModuleFile::Load(const std::string& path, std::string* error) {
    Unload();
    // Looked up separately so that a missing file gets a plain message instead of the loader's.
    if (os::GetFileAttributes(path.c_str()) == os::INVALID_ATTRIBUTES) {
        *error = "no such module file: " + path;
        return false;
    }
    os::ModuleHandle handle = os::LoadModule(path.c_str());
    if (handle == nullptr) {
        char reason[512];
        os::LastModuleError(path.c_str(), reason, sizeof reason);
        *error = "cannot load the module " + path + (reason[0] != '\0' ? std::string(": ") + reason : std::string());
        return false;
    }
    auto getFactory = reinterpret_cast<GetFactoryFn>(os::GetSymbol(handle, "GetFactory"));
    auto getCount = reinterpret_cast<GetObjectCountFn>(os::GetSymbol(handle, "GetObjectCount"));
    if (getFactory == nullptr || getCount == nullptr) {
        // The handle is not in m_handle yet, so Unload would not free it: it has to be freed here.
        os::FreeModule(handle);
        *error = "the module " + path + " does not export GetFactory and GetObjectCount";
        return false;
    }
    m_handle = handle;
    m_getFactory = getFactory;
    m_getObjectCount = getCount;
    return true;
}

// May be called repeatedly, also with nothing loaded. Clearing m_getFactory makes a later Create
// answer RESULT_INVALID_ARGUMENT instead of calling into an unloaded library.
void ModuleFile::Unload() {
    if (m_handle) os::FreeModule(static_cast<os::ModuleHandle>(m_handle));
    m_handle = nullptr;
    m_getFactory = nullptr;
    m_getObjectCount = nullptr;
}

// Works in two steps: the library gives a factory for the object, and the factory makes an
// instance with the interface asked for. The factory is released on return.
ResultCode ModuleFile::Create(const ObjectId& objectId, const ObjectId& interfaceId, void** out) {
    if (out == nullptr || m_getFactory == nullptr) return RESULT_INVALID_ARGUMENT;
    *out = nullptr;
    CObjectRef<IObjectFactory> factory;
    ResultCode r = m_getFactory(&objectId, factory.Out());
    // A success code without a factory is turned into an error, so that the call below has an
    // object to work on.
    if (ResultFailed(r) || !factory) return ResultFailed(r) ? r : RESULT_NO_INTERFACE;
    r = factory->CreateInstance(&interfaceId, out);
    // RESULT_OK from here therefore means a non-null pointer. Other success codes pass through
    // unchanged, which is why callers compare with RESULT_OK.
    if (r == RESULT_OK && *out == nullptr) r = RESULT_NO_INTERFACE;
    return r;
}

// ---------------------------------------------------------------------------------------------

FilterModule::~FilterModule() { ReleaseFilter(); }

// Must run while m_file is still loaded, since releasing a reference runs the module's code. The
// control goes last because the other interfaces were queried from it.
void FilterModule::ReleaseFilter() {
    m_judge.Reset();
    m_scripts.Reset();
    m_html.Reset();
    m_requests.Reset();
    m_control.Reset();
}

// The old references are dropped before m_file.Load, which unloads the old library. After a
// failure no interface is held, though the library itself may stay loaded until the next Load.
bool FilterModule::Load(const std::string& path, std::string* error) {
    ReleaseFilter();
    if (!m_file.Load(path, error)) return false;
    void* p = nullptr;
    ResultCode r = m_file.Create(CLSID_AdBlockingFilter, IID_IAdFilterControl, &p);
    if (r != RESULT_OK) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(r));
        *error = "the module " + path + " did not create the filter object (" + code + ")";
        return false;
    }
    m_control.Attach(static_cast<IAdFilterControl*>(p));
    // What a failed query leaves in p is not trusted.
    bool ok = m_control->QueryInterface(&IID_IHttpRequestFilter, &p) == RESULT_OK;
    if (ok) m_requests.Attach(static_cast<IHttpRequestFilter*>(p));
    // One failed query skips those after it, and everything ends in the common failure below.
    ok = ok && m_control->QueryInterface(&IID_IHtmlFilterProvider, &p) == RESULT_OK;
    if (ok) m_html.Attach(static_cast<IHtmlFilterProvider*>(p));
    ok = ok && m_control->QueryInterface(&IID_IScriptFilterProvider, &p) == RESULT_OK;
    if (ok) m_scripts.Attach(static_cast<IScriptFilterProvider*>(p));
    if (!ok) {
        ReleaseFilter();
        *error = "the filter object of " + path + " lacks one of its interfaces";
        return false;
    }
    // An extension: a module without it still filters pages and image requests.
    if (m_control->QueryInterface(&IID_IRequestJudge, &p) == RESULT_OK && p != nullptr)
        m_judge.Attach(static_cast<IRequestJudge*>(p));
    return true;
}

namespace {
// One table serves both directions: RequestKindNamed turns "xhr" into REQUEST_KIND_XMLHTTPREQUEST,
// and RequestKindName turns that into "xmlhttprequest", the earlier entry. A new alias belongs
// after the main name of its kind.
struct KindName {
    const char* name;
    int32_t kind;
};
// The lists' names first: RequestKindName answers with the first of each kind.
const KindName kKindNames[] = {
    {"other", REQUEST_KIND_OTHER},        {"image", REQUEST_KIND_IMAGE},
    {"script", REQUEST_KIND_SCRIPT},      {"subdocument", REQUEST_KIND_SUBDOCUMENT},
    {"stylesheet", REQUEST_KIND_STYLESHEET}, {"xmlhttprequest", REQUEST_KIND_XMLHTTPREQUEST},
    {"ping", REQUEST_KIND_PING},          {"media", REQUEST_KIND_MEDIA},
    {"font", REQUEST_KIND_FONT},          {"object", REQUEST_KIND_OBJECT},
    {"document", REQUEST_KIND_DOCUMENT},  {"xhr", REQUEST_KIND_XMLHTTPREQUEST},
    {"fetch", REQUEST_KIND_XMLHTTPREQUEST}, {"beacon", REQUEST_KIND_PING},
    {"sub_frame", REQUEST_KIND_SUBDOCUMENT}, {"frame", REQUEST_KIND_SUBDOCUMENT},
    {"main_frame", REQUEST_KIND_DOCUMENT}, {"css", REQUEST_KIND_STYLESHEET},
    {"object_subrequest", REQUEST_KIND_OBJECT}, {"websocket", REQUEST_KIND_OTHER},
};
}  // namespace

// The match is exact, case included: "image" is found, "Image" gives -1.
int32_t RequestKindNamed(const std::string& name) {
    for (const KindName& k : kKindNames)
        if (name == k.name) return k.kind;
    return -1;
}

// A kind without an entry also reads "other". Names need not survive a round trip: "websocket"
// comes back as "other".
const char* RequestKindName(int32_t kind) {
    for (const KindName& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "other";
}

RequestVerdict FilterModule::JudgeRequest(const std::string& host, const std::string& path, int32_t kind,
                                          const std::string& pageHost, bool thirdParty) const {
    // Without the judge extension the caller gets a default-constructed verdict.
    RequestVerdict verdict;
    if (!m_judge) return verdict;
    const std::string field = RequestHostField(host);
    // The module's entries are names of at most 259 bytes with their limits after them: this
    // always holds one whole (a second call would count a blocked request twice).
    char rule[512];
    int32_t length = sizeof rule;
    // With no page host the module gets a null page and the request counts as third-party, even if
    // the caller passed false.
    verdict.answer = m_judge->JudgeRequest(field.c_str(), path.c_str(), kind, pageHost.empty() ? nullptr : pageHost.c_str(),
                                           thirdParty || pageHost.empty() ? 1 : 0, rule, &length);
    // The buffer starts uninitialised, so it is read only when the module reports a match.
    if (verdict.answer != JUDGE_NO_MATCH) verdict.rule.assign(rule, strnlen(rule, sizeof rule));
    return verdict;
}

// Returns a copy, built with an explicit length so that zero bytes inside the image survive. Empty
// when there is no judge or it supplies no image.
std::string FilterModule::BlockedImage() const {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    if (!m_judge || m_judge->GetBlockedImage(&data, &length) != RESULT_OK || data == nullptr || length <= 0) return {};
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

const char* DefaultModuleFileName() {
#if defined(_WIN32)
    return "vantrel_adblock.dll";
#else
    return "libvantrel_adblock.so";
#endif
}

// The order is the order of preference: beside the program first, then the installation. Either
// may be absent, so the list can be empty.
std::vector<std::string> DefaultModulePaths() {
    std::vector<std::string> paths;
    std::string dir = ProgramDir();
    if (!dir.empty()) paths.push_back(JoinPath(dir, DefaultModuleFileName()));
    std::string installDir, ignored;
    if (FindInstallationDir(&installDir, &ignored)) paths.push_back(JoinPath(installDir, DefaultModuleFileName()));
    return paths;
}

bool LoadInstalledModule(FilterModule* module, const std::string& named, std::string* error) {
    // A name from the caller wins over VANTREL_MODULE, which wins over the defaults. The first two
    // give a single candidate, with no fallback to the defaults if it fails to load. An empty
    // variable counts as unset.
    std::vector<std::string> candidates;
    const char* fromEnv = std::getenv("VANTREL_MODULE");
    if (!named.empty())
        candidates.push_back(named);
    else if (fromEnv && *fromEnv)
        candidates.push_back(fromEnv);
    else
        candidates = DefaultModulePaths();
    *error = "no module path";
    std::string installed, ignored;
    const bool fromDefaults = named.empty() && !(fromEnv && *fromEnv);
    const bool haveInstallation = FindInstallationDir(&installed, &ignored);
    // Go by the return value and not by the error text: it holds the last refusal or failure, and
    // success with a later candidate does not clear it.
    for (const std::string& path : candidates) {
        bool inInstallation = haveInstallation && path.compare(0, installed.size(), installed) == 0;
        if (fromDefaults && inInstallation && TrustRefuses(installed, path)) {
            *error = "the trust verifier refused " + path;
            continue;
        }
        if (module->Load(path, error)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

bool TrustRefuses(const std::string& installDir, const std::string& path) {
    // Declared before the verifier reference, so that it is destroyed after it and the library is
    // still loaded when the reference is released.
    ModuleFile verifierFile;
    std::string ignored;
    if (!verifierFile.Load(JoinPath(installDir, "kvVrTrst.dll"), &ignored)) return false;
    void* p = nullptr;
    if (verifierFile.Create(TRUST_VERIFIER_ID, TRUST_VERIFIER_ID, &p) != RESULT_OK) return false;
    CObjectRef<ITrustVerifier> verifier;
    verifier.Attach(static_cast<ITrustVerifier*>(p));
    return verifier->Start(TRUST_START_OK) == TRUST_START_OK &&
           verifier->CheckModuleFile(path.c_str(), TRUST_CHECK_MODE) == TRUST_REFUSED;
}

// Sets dir only on success. Callers that can do without an installation pass a throwaway error
// string.
bool FindInstallationDir(std::string* dir, std::string* error) {
    os::RegKey key = nullptr;
    if (os::RegOpenKey(os::HkeyLocalMachine(), kInstalledAppsKey, os::KEY_READ_ACCESS, &key) != os::ERR_SUCCESS) {
        *error = std::string("the registry has no key HKEY_LOCAL_MACHINE\\") + kInstalledAppsKey;
        return false;
    }
    uint32_t type = 0, size = 0;
    // The first call, without a buffer, asks for the size and the second fetches the data. A
    // failure of either ends in the same error below.
    int32_t r = os::RegQueryValue(key, kFamilyValue, &type, nullptr, &size);
    // The extra byte keeps the buffer non-empty even when the size is 0.
    std::vector<uint8_t> data(size + 1, 0);
    if (r == os::ERR_SUCCESS && size > 0) r = os::RegQueryValue(key, kFamilyValue, &type, data.data(), &size);
    os::RegCloseKey(key);
    // The host reads this one key from the registry, seldom: the file's parse, megabytes with the
    // rules in it, is not kept for further opens.
    os::RegReleaseCache();
    if (r != os::ERR_SUCCESS || type != os::REG_TYPE_SZ || size == 0) {
        *error = std::string("the registry names no installation directory (") + kInstalledAppsKey + ", \"" +
                 kFamilyValue + "\")";
        return false;
    }
    // The stored size may or may not include a terminator: "C:\App" gives 6 characters whether the
    // size is 7 or 6.
    dir->assign(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), size));
    return true;
}

namespace {

// The installation's settings manager, once the trust verifier beside it accepted the module. The
// file must outlive the manager.
bool OpenInstalledSettings(std::string* installDir, ModuleFile* settingsFile, CObjectRef<ISettingsManager>* manager,
                           std::string* error) {
    // From here on installDir is filled, even if a later step fails.
    if (!FindInstallationDir(installDir, error)) return false;
    std::string settingsPath = JoinPath(*installDir, "kvSet.dll");
    // Asked before the load, because loading a library already runs its initialisers.
    if (TrustRefuses(*installDir, settingsPath)) {
        *error = "the trust verifier refused " + settingsPath;
        return false;
    }
    if (!settingsFile->Load(settingsPath, error)) return false;
    void* p = nullptr;
    if (settingsFile->Create(SETTINGS_MANAGER_OBJECT_ID, SETTINGS_MANAGER_INTERFACE_ID, &p) != RESULT_OK) {
        *error = "the settings module did not create its settings manager";
        return false;
    }
    manager->Attach(static_cast<ISettingsManager*>(p));
    return true;
}

// Calls visit(site name, which, key, values, count) for every site's patterns (which = 0) and sizes
// (which = 1) that the store holds, until visit returns false. A store without the sites key holds no
// rules: nothing is visited.
template <typename Visit>
void VisitSiteValues(ISettingsManager* manager, Visit visit) {
    CObjectRef<ISettingsKeyList> list;
    uint32_t count = 0;
    if (manager->OpenKeyList(kSitesKey, list.Out()) != RESULT_OK || !list || list->GetCount(&count) != RESULT_OK)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        // A site whose name cannot be read is passed over whole, since its paths cannot be formed.
        if (!NameAt(list.get(), i, &name)) continue;
        // Patterns come before sizes for each site. ReadInstalledRules depends on this: it adds
        // the site on the first visit and fills that same entry on the second.
        for (int which = 0; which < 2; ++which) {
            std::string path = std::string(kSitesKey) + "\\" + name + (which == 0 ? "\\Ads\\Patterns" : "\\Ads\\Sizes");
            CObjectRef<ISettingsKey> key;
            CObjectRef<ISettingsValueList> values;
            uint32_t n = 0;
            // If the key or its values cannot be opened, the visit still takes place, with null
            // pointers and a count of 0. A site without patterns is thus still listed and counted,
            // and visitors may use the pointers only inside their loops over n.
            if (manager->OpenKey(path.c_str(), key.Out()) == RESULT_OK && key && key->GetValueList(values.Out()) == RESULT_OK &&
                values && values->GetCount(&n) == RESULT_OK) {
                if (!visit(name, which, key.get(), values.get(), n)) return;
            } else if (!visit(name, which, nullptr, nullptr, 0)) {
                return;
            }
        }
    }
}

}  // namespace

bool ReadInstalledRules(std::vector<SiteRules>* sites, std::string* installDir, std::string* error) {
    // Cleared first, so a failure leaves an empty list. An empty list with a true result means the
    // settings opened but no sites were found.
    sites->clear();
    // The declaration order matters: locals are destroyed in reverse, so the manager is released
    // before its library is unloaded. The two functions below do the same.
    ModuleFile settingsFile;
    CObjectRef<ISettingsManager> manager;
    if (!OpenInstalledSettings(installDir, &settingsFile, &manager, error)) return false;
    VisitSiteValues(manager.get(), [&](const std::string& name, int which, ISettingsKey* key, ISettingsValueList* values,
                                       uint32_t n) {
        if (which == 0) {
            sites->emplace_back();
            sites->back().name = name;
        }
        SiteRules& site = sites->back();
        for (uint32_t k = 0; k < n; ++k) {
            std::string valueName;
            uint32_t further = 0;
            if (!NameAt(values, k, &valueName, &further)) continue;
            uint32_t number = 0;
            ResultCode r = key->GetDword(valueName.c_str(), &number);
            if (which == 0) {
                // A pattern is kept whatever its number, even 0 or one that could not be read; r
                // is consulted only for sizes.
                site.patterns.push_back({valueName, number});
            } else if (r == RESULT_OK && number != 0) {
                // The number acts as a switch for sizes: with 0 the size is left out, with 1 it is
                // kept.
                site.sizes.push_back(valueName);
            }
        }
        return true;
    });
    return true;
}

// Gives the totals that ReadInstalledRules would list, without building the lists. The tests on
// names and sizes must stay the same in both.
bool CountInstalledRules(RulesCount* count, std::string* installDir, std::string* error) {
    *count = RulesCount();
    ModuleFile settingsFile;
    CObjectRef<ISettingsManager> manager;
    if (!OpenInstalledSettings(installDir, &settingsFile, &manager, error)) return false;
    std::string valueName;
    VisitSiteValues(manager.get(), [&](const std::string&, int which, ISettingsKey* key, ISettingsValueList* values,
                                       uint32_t n) {
        if (which == 0) ++count->sites;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t further = 0;
            if (!NameAt(values, k, &valueName, &further)) continue;
            if (which == 0) {
                ++count->patterns;
                // A pattern counts whatever its number, so the number is not read.
                continue;
            }
            uint32_t number = 0;
            if (key->GetDword(valueName.c_str(), &number) == RESULT_OK && number != 0) ++count->sizes;
        }
        return true;
    });
    return true;
}

// The result tells whether the settings could be opened, and present whether a rule was found;
// present is false on failure too.
bool InstalledRulesPresent(std::string* installDir, bool* present, std::string* error) {
    *present = false;
    ModuleFile settingsFile;
    CObjectRef<ISettingsManager> manager;
    if (!OpenInstalledSettings(installDir, &settingsFile, &manager, error)) return false;
    // A site's value counts are enough, but for sizes, which count only with a non-zero value.
    VisitSiteValues(manager.get(), [&](const std::string&, int which, ISettingsKey* key, ISettingsValueList* values,
                                       uint32_t n) {
        for (uint32_t k = 0; k < n && !*present; ++k) {
            if (which == 0) {
                *present = true;
                break;
            }
            std::string valueName;
            uint32_t further = 0, number = 0;
            *present = NameAt(values, k, &valueName, &further) && key->GetDword(valueName.c_str(), &number) == RESULT_OK &&
                       number != 0;
        }
        // Returning false ends the walk at the first rule. For a site with no patterns and two
        // sizes valued 0 and 1, the second size sets present and no later site is opened.
        return !*present;
    });
    return true;
}

}  // namespace host
}  // namespace vantrel
