// A reload that runs out of memory at each allocation in turn: it still answers true, logs one
// exception line, keeps the sites read before the failure whole, releases every settings object
// and unloads both modules.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "diag/debug_log.h"
#include "installation_fixture.h"
#include "platform/os.h"
#include "rules/rule_store.h"
#include "vantrel/abi.h"
#include "test_support.h"
#include "allocation_failure.h"

namespace vantrel {
namespace {

using testing::Dword;
using testing::RegistryHeader;
using testing::RegistryNames;
using testing::SiteSection;
using testing::TestInstallation;
using testing::TestRegistry;

// Keeps log lines without allocating, so that it works while allocations fail.
class FixedLogCapture : public CLogCapture {
public:
    void OnLogLine(const char* line, size_t length) override {
        if (count < 4) {
            size_t n = length < sizeof lines[0] - 1 ? length : sizeof lines[0] - 1;
            std::memcpy(lines[count], line, n);
            lines[count][n] = '\0';
        }
        ++count;
    }
    char lines[4][128] = {};
    size_t count = 0;
};

// Reloads a fresh store with the nth allocation failing, n = 1, 2, ..., until a reload runs without
// a failure; loadedBefore: the store has been reloaded once already, so that the sites read the
// same keep their indexes. Each reload must answer true and log the updating line and at most one
// exception line; check(store, failed) judges what it left. Answers the number of reloads that
// failed.
template <class Check>
int SweepReloads(Check check, bool loadedBefore = false) {
    int failures = 0;
    for (int n = 1; n < 100000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        CAdRuleStore store;
        if (loadedBefore) store.ReloadRules();
        FixedLogCapture log;
        SetLogCaptureForTest(&log);
        bool answer;
        bool failed;
        {
            testing::FailAllocationAt fail(n);
            answer = store.ReloadRules();
            failed = testing::FailAllocationAt::Happened();
        }
        SetLogCaptureForTest(nullptr);

        EXPECT_TRUE(answer);
        EXPECT_GE(log.count, 1u);
        EXPECT_STREQ(log.lines[0], "Updating the ad blocking patterns and sizes.\r\n");
        EXPECT_LE(log.count, 2u);
        if (log.count == 2) {
            EXPECT_EQ(std::strncmp(log.lines[1], "Exception: ", 11), 0) << log.lines[1];
        }
        if (!failed) {
            EXPECT_EQ(log.count, 1u);
        }
        check(store, failed);
        if (!failed || ::testing::Test::HasFatalFailure()) return failures;
        ++failures;
    }
    ADD_FAILURE() << "no reload ran without an allocation failure";
    return failures;
}

TEST(ReloadAllocationFailureTest, EveryFailingAllocationIsSurvivedCleanly) {
    TestInstallation install;
    const std::vector<std::string> sites = {"alpha.test", "beta.test", "gamma.test"};
    std::string text = RegistryHeader() + install.InstalledAppsSection();
    for (const std::string& site : sites) {
        text += SiteSection(site, "Patterns", {{"/" + site + "/one", Dword(1)}, {"/" + site + "/two", Dword(0)}});
        text += SiteSection(site, "Sizes", {{"468X60", Dword(1)}});
    }
    TestRegistry reg(text);
    // The order the store lists the sites in, which is the order they are read in.
    const std::vector<std::string> order =
        RegistryNames("Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites", false);
    ASSERT_EQ(order.size(), sites.size());

    os::ModuleHandle settings = os::LoadModule(install.File("kvSet.dll").c_str());
    ASSERT_NE(settings, nullptr);
    auto settingsObjects = reinterpret_cast<GetObjectCountFn>(os::GetSymbol(settings, "GetObjectCount"));
    ASSERT_NE(settingsObjects, nullptr);

    bool succeeded = false;
    const int failures = SweepReloads([&](CAdRuleStore& store, bool failed) {
        EXPECT_EQ(settingsObjects(), 0) << "a settings object outlived the reload";
        // Sites are read in the store's order; a failure inside the settings module costs at most
        // the list of the key it happened in (an unreadable key reads as empty).
        bool missingSeen = false;
        for (const std::string& site : order) {
            const SiteRules* rules = store.FindSite(site.c_str());
            if (rules == nullptr) {
                missingSeen = true;
                continue;
            }
            EXPECT_FALSE(missingSeen) << site << " was stored after an earlier site was lost";
            EXPECT_TRUE(rules->patterns.size() == 2u || rules->patterns.empty()) << site;
            EXPECT_LE(rules->sizes.size(), 1u) << site;
            if (!failed) {
                EXPECT_EQ(rules->patterns.size() + rules->sizes.size(), 3u) << site;
            }
        }
        if (!failed) {
            EXPECT_FALSE(missingSeen);
            succeeded = true;
        }
    });
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failures, 10);
    os::FreeModule(settings);
    EXPECT_FALSE(testing::IsModuleMapped(install.File("kvSet.dll")));
    EXPECT_FALSE(testing::IsModuleMapped(install.File("kvVrTrst.dll")));
}

TEST(ReloadAllocationFailureTest, LargeSiteFailsCleanlyWhetherItsIndexIsBuiltOrKept) {
    // Wherever the failing allocation falls, in a new index or beside one kept from the reload
    // before, the published set is a prefix of the sites, each with the index of its patterns.
    TestInstallation install;
    std::vector<std::pair<std::string, std::string>> defaults;
    for (int i = 0; i < 2100; ++i) defaults.emplace_back("/p" + std::to_string(i), Dword(1));
    TestRegistry reg(RegistryHeader() + install.InstalledAppsSection() + SiteSection("(Defaults)", "Patterns", defaults) +
                     SiteSection("after.test", "Patterns", {{"/after", Dword(1)}}));

    for (const bool loadedBefore : {false, true}) {
        SCOPED_TRACE(loadedBefore ? "indexes kept" : "indexes built");
        bool succeeded = false;
        const int failures = SweepReloads(
            [&](CAdRuleStore& store, bool failed) {
                const SiteRules* first = store.FindSite(DEFAULTS_SITE);
                const SiteRules* second = store.FindSite("after.test");
                if (second != nullptr) {
                    EXPECT_NE(first, nullptr) << "a site was stored after the one before it was lost";
                }
                if (first != nullptr) {
                    EXPECT_TRUE(first->patterns.size() == defaults.size() || first->patterns.empty());
                }
                if (first != nullptr && !first->patterns.empty()) {
                    // The index is the one over these patterns: "/p2" is the first of them in the subject.
                    char buffer[16];
                    bool allow = false;
                    EXPECT_TRUE(store.IsAdUrl("any.host", "/p2099", buffer, sizeof buffer, &allow));
                    EXPECT_STREQ(buffer, "/p2");
                }
                if (second != nullptr && !second->patterns.empty()) {
                    char buffer[16];
                    bool allow = false;
                    EXPECT_TRUE(store.IsAdUrl("after.test", "/after", buffer, sizeof buffer, &allow));
                    EXPECT_STREQ(buffer, "/after");
                }
                if (!failed) {
                    ASSERT_NE(first, nullptr);
                    EXPECT_EQ(first->patterns.size(), defaults.size());
                    EXPECT_NE(second, nullptr);
                    succeeded = true;
                }
            },
            loadedBefore);
        EXPECT_TRUE(succeeded);
        // Kept indexes leave few allocations in the reload, fewer still on Windows, where the
        // settings module allocates from a runtime of its own.
        EXPECT_GT(failures, loadedBefore ? 3 : 10);
    }
}

}  // namespace
}  // namespace vantrel
