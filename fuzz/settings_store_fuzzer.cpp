// LoadSite over random settings-store contents, read through the settings module stand-in
// (kvSet.dll, loaded once): the input becomes the registry text under the Sites key, either built
// from sites, value names and numbers it picks, or taken as raw text after a Sites section header.
// Every site the list names is loaded as the reload does it; what lands in the store must be folded,
// fit the name buffer, and the settings module must have no object left afterwards.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/module_loader.h"
#include "platform/os.h"
#include "rules/rule_store.h"
#include "test_support.h"
#include "vantrel/abi.h"

using namespace vantrel;

namespace {

const char kSites[] = "HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites";

struct Harness {
    std::unique_ptr<testing::TestRegistry> registry;
    CModuleLoader loader;
    ISettingsManager* manager = nullptr;
    GetObjectCountFn objects = nullptr;
    os::ModuleHandle probe = nullptr;

    Harness() {
        registry.reset(new testing::TestRegistry("Windows Registry Editor Version 5.00\r\n\r\n"));
        const std::string path = testing::BuiltModulePath("kvSet.dll");
        void* object = nullptr;
        probe = os::LoadModule(path.c_str());
        objects = probe ? reinterpret_cast<GetObjectCountFn>(os::GetSymbol(probe, "GetObjectCount")) : nullptr;
        if (objects == nullptr || loader.LoadModule(path.c_str()) != RESULT_OK ||
            loader.CreateObject(&SETTINGS_MANAGER_OBJECT_ID, &SETTINGS_MANAGER_INTERFACE_ID, &object) != RESULT_OK) {
            std::fprintf(stderr, "settings_store_fuzzer: cannot load %s\n", path.c_str());
            std::abort();
        }
        manager = static_cast<ISettingsManager*>(object);
    }
};

Harness* g_harness = nullptr;

// A registry name: \ and " escaped, line ends and zero bytes left out (the text cannot carry them).
std::string Quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '\r' || c == '\n' || c == '\0') continue;
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Value(FuzzedDataProvider& in) {
    char dword[32];
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        return "\"" + in.ConsumeRandomLengthString(12) + "\"";
    case 1:
        return "hex:01,00,00,00";
    case 2:
        return "hex:" + in.ConsumeRandomLengthString(12);
    default:
        std::snprintf(dword, sizeof dword, "dword:%08x", in.ConsumeIntegralInRange<uint32_t>(0, 3) == 3
                                                             ? in.ConsumeIntegral<uint32_t>()
                                                             : in.ConsumeIntegralInRange<uint32_t>(0, 2));
        return dword;
    }
}

std::string SitesText(FuzzedDataProvider& in) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        return text + "[" + kSites + "\\" + in.ConsumeRemainingBytesAsString();
    }
    const int sites = in.ConsumeIntegralInRange<int>(0, 4);
    for (int s = 0; s < sites; ++s) {
        std::string site = in.ConsumeBool() ? "(Defaults)" : in.ConsumeRandomLengthString(300);
        for (char& c : site) {
            if (c == '\\' || c == ']' || c == '\r' || c == '\n' || c == '\0') c = '_';
        }
        for (const char* key : {"Patterns", "Sizes"}) {
            if (in.ConsumeIntegralInRange<int>(0, 4) == 0) continue;
            text += std::string("[") + kSites + "\\" + site + "\\Ads\\" + key + "]\r\n";
            const int values = in.ConsumeIntegralInRange<int>(0, 5);
            for (int v = 0; v < values; ++v) text += Quoted(in.ConsumeRandomLengthString(300)) + "=" + Value(in) + "\r\n";
            text += "\r\n";
        }
    }
    return text;
}

bool SameSite(const SiteRules& site, const std::vector<AdPattern>& patterns, const std::vector<AdSize>& sizes) {
    if (site.patterns.size() != patterns.size() || site.sizes.size() != sizes.size()) return false;
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (site.patterns[i].bBlock != patterns[i].bBlock || site.patterns[i].pattern != patterns[i].pattern ||
            site.patterns[i].options != patterns[i].options)
            return false;
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (site.sizes[i].width != sizes[i].width || site.sizes[i].height != sizes[i].height) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every input rewrites the registry file. On a disk file system the kernel flushes a file that
    // is truncated and rewritten (ext4 does at its close), which costs more than the code under
    // test; in memory the file is read and written through the same calls.
    struct stat shm;
    if (std::getenv("TMPDIR") == nullptr && ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) &&
        ::access("/dev/shm", W_OK) == 0)
        ::setenv("TMPDIR", "/dev/shm", 1);
    g_harness = new Harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    g_harness->registry->Replace(SitesText(in));
    ISettingsManager* manager = g_harness->manager;
    const int32_t before = g_harness->objects();
    CAdRuleStore store;
    ISettingsKeyList* list = nullptr;
    if (manager->OpenKeyList("Tessmar\\kvProxy\\Protocols\\HTTP\\Sites", &list) == RESULT_OK && list != nullptr) {
        uint32_t count = 0;
        if (list->GetCount(&count) == RESULT_OK) {
            for (uint32_t i = 0; i < count && i < 64; ++i) {
                char name[260] = {};
                uint32_t length = sizeof name;
                if (list->GetNameAt(i, name, &length) != RESULT_OK) continue;
                name[sizeof name - 1] = '\0';
                store.LoadSite(name, manager);
                const SiteRules* rules = store.FindSite(name);
                if (rules == nullptr) continue;
                std::vector<AdPattern> stored;
                rules->patterns.AppendTo(&stored);
                for (const AdPattern& p : stored) {
                    if (p.pattern.size() > 259) std::abort();
                    for (char c : p.pattern) {
                        if (c >= 'A' && c <= 'Z') std::abort();
                    }
                }
                // Read again over what it just stored, and into an empty store: a site compared
                // with an earlier one as it is read must come out as a fresh reading makes it.
                const std::vector<AdPattern> patterns = stored;
                const std::vector<AdSize> sizes = rules->sizes;
                store.LoadSite(name, manager);
                CAdRuleStore fresh;
                fresh.LoadSite(name, manager);
                const SiteRules* again = store.FindSite(name);
                if (again == nullptr || !SameSite(*again, patterns, sizes)) std::abort();
                // Null when the name could not be read at all, and the store's answer was a parent site.
                const SiteRules* alone = fresh.FindSite(name);
                if (alone == nullptr) continue;
                if (!SameSite(*alone, patterns, sizes)) std::abort();
                // And over an earlier version of the site that differs: cut short, one longer, or
                // with one entry's flag or limits turned.
                std::vector<AdPattern> earlier = patterns;
                const size_t at = in.ConsumeIntegralInRange<size_t>(0, earlier.size());
                switch (in.ConsumeIntegralInRange<int>(0, 3)) {
                case 0:
                    earlier.resize(at);
                    break;
                case 1:
                    earlier.insert(earlier.begin() + static_cast<std::ptrdiff_t>(at), AdPattern{true, "/x"});
                    break;
                case 2:
                    if (at < earlier.size()) earlier[at].bBlock = !earlier[at].bBlock;
                    break;
                default:
                    // The same entry under other limits.
                    if (at < earlier.size()) earlier[at].options ^= OPTIONS_THIRD_PARTY;
                    break;
                }
                store.ReplaceSite(name, sizes, earlier);
                store.LoadSite(name, manager);
                const SiteRules* reread = store.FindSite(name);
                if (reread == nullptr || !SameSite(*reread, patterns, sizes)) std::abort();
            }
        }
        list->Release();
    }
    if (g_harness->objects() != before) std::abort();
    return 0;
}
