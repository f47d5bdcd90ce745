// Filling the rule store from the suite's settings store, through the settings module loaded for
// the length of one reload.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/object_ref.h"
#include "base/status.h"
#include "diag/debug_log.h"
#include "platform/critical_section_lock.h"
#include "platform/module_loader.h"
#include "platform/os.h"
#include "rules/rule_store.h"
#include "vantrel/abi.h"

namespace vantrel {

namespace {

constexpr const char* SITES_KEY_PATH = "Tessmar\\kvProxy\\Protocols\\HTTP\\Sites";
constexpr const char* PATTERNS_KEY = "Ads\\Patterns";
constexpr const char* SIZES_KEY = "Ads\\Sizes";
constexpr uint32_t NAME_BUFFER_SIZE = 260;
constexpr size_t RULE_PATH_SIZE = 272;

// "%s\%s\%s"; false when the path would not fit its buffer.
bool ComposeRulePath(char (&path)[RULE_PATH_SIZE], const char* siteName, const char* key) {
    int length = std::snprintf(path, sizeof path, "%s\\%s\\%s", SITES_KEY_PATH, siteName, key);
    return length >= 0 && static_cast<size_t>(length) < sizeof path;
}

// One "%d" of standard formatted input: optional white space and sign, then at least one digit.
// A number beyond the 32-bit range is held at the range's end rather than overflowing.
bool ReadDecimal(const char*& p, int32_t* value) {
    while (IsSpaceAscii(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (!IsDigitAscii(*p)) return false;
    long long magnitude = 0;
    const long long limit = negative ? -static_cast<long long>(INT32_MIN) : INT32_MAX;
    for (; IsDigitAscii(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit) magnitude = limit;
    }
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// "%dX%d" on an upper-cased size name; anything after the second number is ignored.
bool ParseSizeName(const char* name, AdSize* size) {
    const char* p = name;
    if (!ReadDecimal(p, &size->width)) return false;
    if (*p++ != 'X') return false;
    return ReadDecimal(p, &size->height);
}

// Every site's rules through the settings module, each site handed to readSite(name, manager).
// Returning releases the site list, then the manager, then destroys the loader, which releases the
// verifier and unloads both modules; the failure is logged after that.
template <class ReadSiteFn>
CStatus LoadEverySite(ReadSiteFn readSite) {
    CTrustedModuleLoader loader;
    if (loader.LoadFamilyModule(SETTINGS_MODULE_NAME) != RESULT_OK) return CStatus::Failure("Unable to load kvSet.dll.");

    CObjectRef<ISettingsManager> manager;
    if (loader.CreateObject(&SETTINGS_MANAGER_OBJECT_ID, &SETTINGS_MANAGER_INTERFACE_ID, manager.OutVoid()) !=
            RESULT_OK ||
        !manager)
        return CStatus::Failure("Unable to create the settings manager.");

    CObjectRef<ISettingsKeyList> sites;
    if (manager->OpenKeyList(SITES_KEY_PATH, sites.Out()) != RESULT_OK || !sites)
        return CStatus::Failure("Unable to open the sites key.");

    uint32_t count = 0;
    if (sites->GetCount(&count) != RESULT_OK) return CStatus::Failure("Unable to enumerate the sites key.");

    for (uint32_t i = 0; i < count; ++i) {
        char name[NAME_BUFFER_SIZE] = {};
        uint32_t length = NAME_BUFFER_SIZE;
        if (sites->GetNameAt(i, name, &length) != RESULT_OK) continue;
        name[NAME_BUFFER_SIZE - 1] = '\0';
        readSite(name, manager.get());
    }
    return CStatus::Ok();
}

}  // namespace

bool CAdRuleStore::ReloadRules() {
    // The new set is read and indexed without m_sitesLock, so tests go on meanwhile, answered from
    // the set before; m_sitesLock is held only for the swap. Whatever way the reading ends, the new
    // set is what gets published: empty when it failed before the first site, the sites read so
    // far when it failed later.
    CLockGuard<CCriticalSectionLock> serial(&m_reloadLock);
    // A thread the host already set up in another apartment refuses; its COM is then the host's,
    // and must not be torn down here.
    const bool comInitialized = os::CoInitializeMultithreaded() >= 0;
    std::unique_ptr<CRuleSet> next;
    try {
        LogMessage("Updating the ad blocking patterns and sizes.");
        next = std::make_unique<CRuleSet>();
        // Every site is read first and its rules made only once both registry parses are gone:
        // what stays is then made in memory the parses left free in one piece, rather than
        // between their blocks, whose pages it would keep resident once they are freed.
        std::vector<SiteRead> read;
        CStatus status = CStatus::Ok();
        try {
            status = LoadEverySite([&](const char* name, ISettingsManager* manager) {
                // Each site is compared with the published one as it is read: most reloads change
                // a few sites, seldom the defaults, and an unchanged site is taken over whole, index
                // and all. Only publications change m_pRules, and they hold m_reloadLock as this does.
                SiteRead site;
                if (!ReadSite(name, manager, m_pRules.get(), &site)) return;
                read.push_back(std::move(site));
            });
        } catch (const std::exception& e) {
            // Out of memory while reading: the sites read so far are stored.
            LogException("%s", e.what());
        }
        // The registry is read again only at the next reload.
        os::RegReleaseCache();
        for (SiteRead& site : read) {
            std::shared_ptr<const SiteRules> rules = RulesOf(site);
            PlaceSite(*next, std::move(site.name), std::move(rules));
        }
        if (!status.ok()) LogException("%s", status.text());
    } catch (const std::exception& e) {
        // Only running out of memory, or an index past its size limits, gets here.
        LogException("%s", e.what());
    }
    Publish(next);
    // `next` now holds the set before, freed here, outside m_sitesLock.
    next.reset();
    os::RegReleaseCache();
    if (comInitialized) os::CoUninitialize();
    return true;
}

bool CAdRuleStore::LoadSite(const char* siteName, ISettingsManager* manager) {
    CLockGuard<CCriticalSectionLock> serial(&m_reloadLock);
    std::unique_ptr<CRuleSet> next = CopyRules();
    SiteRead site;
    if (ReadSite(siteName, manager, m_pRules.get(), &site)) {
        std::shared_ptr<const SiteRules> rules = RulesOf(site);
        PlaceSite(*next, std::move(site.name), std::move(rules));
    }
    Publish(next);
    return true;
}

bool CAdRuleStore::ReadSite(const char* siteName, ISettingsManager* manager, const CRuleSet* earlier, SiteRead* site) {
    if (siteName == nullptr || manager == nullptr) return false;
    char patternsPath[RULE_PATH_SIZE];
    char sizesPath[RULE_PATH_SIZE];
    // A site whose key paths cannot be named within the path buffer cannot be read at all.
    if (!ComposeRulePath(patternsPath, siteName, PATTERNS_KEY) || !ComposeRulePath(sizesPath, siteName, SIZES_KEY))
        return false;

    site->name = siteName;
    ToLowerAscii(site->name);
    if (earlier != nullptr) {
        auto it = earlier->sites.find(site->name);
        if (it != earlier->sites.end()) site->earlier = it->second;
    }
    std::vector<AdSize>& sizes = site->sizes;
    CPatternList::Builder& patterns = site->patterns;
    // While the patterns read are the earlier site's, in order, none is stored: `same` counts them.
    const CPatternList* before = site->earlier ? &site->earlier->patterns : nullptr;
    size_t same = 0;

    {
        CObjectRef<ISettingsKey> key;
        if (manager->OpenKey(patternsPath, key.Out()) == RESULT_OK && key) {
            CObjectRef<ISettingsValueList> values;
            if (key->GetValueList(values.Out()) == RESULT_OK && values) {
                uint32_t count = 0;
                values->GetCount(&count);
                if (before == nullptr) patterns.Reserve(count);
                // Zeroed once: each name read ends at its terminator, and the last byte stays zero
                // for a module that leaves one out.
                char name[NAME_BUFFER_SIZE] = {};
                char folded[NAME_BUFFER_SIZE];
                for (uint32_t i = 0; i < count; ++i) {
                    uint32_t number = 0;
                    uint32_t further = 0;
                    uint32_t length = NAME_BUFFER_SIZE;
                    if (values->GetNameAt(i, name, &length, &further) != RESULT_OK) continue;
                    name[NAME_BUFFER_SIZE - 1] = '\0';
                    key->GetDword(name, &number);
                    size_t size = std::strlen(name);
                    ToLowerAscii(name, size, folded);
                    const bool block = number == 1;
                    // A name may carry the kinds and party its pattern is limited to.
                    PatternOptions options = OPTIONS_PLAIN;
                    SplitOptions(folded, size, &size, &options);
                    if (before != nullptr) {
                        if (same < before->size() && (*before)[same].bBlock == block &&
                            (*before)[same].options == options &&
                            (*before)[same].pattern == std::string_view(folded, size)) {
                            ++same;
                            continue;
                        }
                        // The first that differs: the ones before it are copied, the rest stored
                        // as they come.
                        patterns.Reserve(count);
                        patterns.AddFrom(*before, same);
                        before = nullptr;
                    }
                    patterns.Add(block, std::string_view(folded, size), options);
                }
            }
        }
    }
    if (before != nullptr) {
        if (same == before->size())
            site->patternsKept = true;
        else
            patterns.AddFrom(*before, same);
    }

    CObjectRef<ISettingsKey> sizesKey;
    if (manager->OpenKey(sizesPath, sizesKey.Out()) == RESULT_OK && sizesKey) {
        CObjectRef<ISettingsValueList> values;
        if (sizesKey->GetValueList(values.Out()) == RESULT_OK && values) {
            uint32_t count = 0;
            values->GetCount(&count);
            for (uint32_t i = 0; i < count; ++i) {
                char name[NAME_BUFFER_SIZE] = {};
                uint32_t further = 0;
                uint32_t length = NAME_BUFFER_SIZE;
                if (values->GetNameAt(i, name, &length, &further) != RESULT_OK) continue;
                name[NAME_BUFFER_SIZE - 1] = '\0';
                uint32_t number = 0;
                if (sizesKey->GetDword(name, &number) != RESULT_OK || number == 0) continue;
                os::CharUpper(name);
                AdSize size{0, 0};
                if (ParseSizeName(name, &size)) sizes.push_back(size);
            }
        }
    }

    return true;
}

}  // namespace vantrel
