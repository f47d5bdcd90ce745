// Loading the filter module by file, as the proxy host does, and reading the installed rules
// through the suite's settings module.
#ifndef VANTREL_HOST_FILTER_MODULE_H
#define VANTREL_HOST_FILTER_MODULE_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/object_ref.h"
#include "vantrel/abi.h"

namespace vantrel {
namespace host {

// A module file loaded with its two exports bound.
class ModuleFile {
public:
    ModuleFile() = default;
    ~ModuleFile();
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;

    // False with *error set when the file cannot be loaded or lacks GetFactory or GetObjectCount.
    bool Load(const std::string& path, std::string* error);
    void Unload();
    bool Loaded() const { return m_getFactory != nullptr; }
    // Creates an object through the module's factory; the result of GetFactory or CreateInstance.
    ResultCode Create(const ObjectId& objectId, const ObjectId& interfaceId, void** out);
    int32_t ObjectCount() const { return m_getObjectCount ? m_getObjectCount() : -1; }

private:
    void* m_handle = nullptr;
    GetFactoryFn m_getFactory = nullptr;
    GetObjectCountFn m_getObjectCount = nullptr;
};

// The module's judgement of one request (FilterModule::JudgeRequest).
struct RequestVerdict {
    int32_t answer = JUDGE_NO_MATCH;  // JUDGE_NO_MATCH, JUDGE_ALLOWED or JUDGE_BLOCKED
    std::string rule;                 // the deciding entry, as the settings store names it
    bool Blocked() const { return answer == JUDGE_BLOCKED; }
};

// REQUEST_KIND_* for a kind's name as filter lists and browsers' request types write it
// ("script", "image", "xhr", "fetch", "sub_frame", "beacon", ...); -1 for a name of no kind.
int32_t RequestKindNamed(const std::string& name);
// The filter lists' name of a kind ("xmlhttprequest"); "other" for a number of no kind.
const char* RequestKindName(int32_t kind);

// The ad filter object with its four interfaces, and the request question where the module has it.
// Releases them all, then unloads the module.
class FilterModule {
public:
    FilterModule() = default;
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    bool Load(const std::string& path, std::string* error);
    IAdFilterControl* Control() const { return m_control.get(); }
    IHttpRequestFilter* Requests() const { return m_requests.get(); }
    IHtmlFilterProvider* Html() const { return m_html.get(); }
    IScriptFilterProvider* Scripts() const { return m_scripts.get(); }
    // Null for a module without the request question.
    IRequestJudge* Judge() const { return m_judge.get(); }
    // One request by the rules of its page: host as the request names it (the leading dot that
    // the module matches with is added here), path with its query, kind REQUEST_KIND_*, the page's
    // host (empty: not known, and then third-party). Without the request question nothing matches.
    // Any thread.
    RequestVerdict JudgeRequest(const std::string& host, const std::string& path, int32_t kind,
                                const std::string& pageHost, bool thirdParty) const;
    // The module's transparent GIF for blocked images; empty without the request question.
    std::string BlockedImage() const;
    int32_t ObjectCount() const { return m_file.ObjectCount(); }
    // Releases the filter object's interfaces, leaving the module loaded (to read its object count).
    void ReleaseFilter();

private:
    // Declared after the file, so released before the module unloads.
    ModuleFile m_file;
    CObjectRef<IAdFilterControl> m_control;
    CObjectRef<IHttpRequestFilter> m_requests;
    CObjectRef<IHtmlFilterProvider> m_html;
    CObjectRef<IScriptFilterProvider> m_scripts;
    CObjectRef<IRequestJudge> m_judge;
};

// The module file's name beside the program, for this target.
const char* DefaultModuleFileName();
// Where to look for the module when none is named: beside the program, then in the family's
// installation directory that the registry names.
std::vector<std::string> DefaultModulePaths();

// Loads the filter module: the named path, else $VANTREL_MODULE, else DefaultModulePaths(), where a
// module taken from the installation directory must pass the installation's trust check.
bool LoadInstalledModule(FilterModule* module, const std::string& named, std::string* error);

// The rules of the settings store as the module reads them.
struct SitePattern {
    std::string pattern;
    uint32_t value = 0;  // 1 blocks; anything else allows
};
struct SiteRules {
    std::string name;
    std::vector<SitePattern> patterns;
    std::vector<std::string> sizes;  // value names of the sizes with a non-zero value, as stored
};

// The check the filter module makes before it loads a module of its family: true when the trust
// verifier of the installation directory refuses the file. Without a verifier that loads and
// starts, nothing is refused (the module's own rule).
bool TrustRefuses(const std::string& installDir, const std::string& path);
// Finds the family's installation directory in the registry (InstalledApps, "Tessmar").
bool FindInstallationDir(std::string* dir, std::string* error);
// Loads the settings module from the installation directory, after the trust verifier beside it
// accepted the file, and reads every site's patterns and sizes (none when the store has no sites).
bool ReadInstalledRules(std::vector<SiteRules>* sites, std::string* installDir, std::string* error);
// The same opening, then only whether any site holds a pattern or a size with a non-zero value: the
// commands that filter need no copy of the rules the module has just read.
bool InstalledRulesPresent(std::string* installDir, bool* present, std::string* error);
// The same opening, then only how many sites, patterns and sizes (with a non-zero value) the store
// holds, as ReadInstalledRules would list them, without copying them.
struct RulesCount {
    size_t sites = 0;
    size_t patterns = 0;
    size_t sizes = 0;
};
bool CountInstalledRules(RulesCount* count, std::string* installDir, std::string* error);

}  // namespace host
}  // namespace vantrel

#endif
