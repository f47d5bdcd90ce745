// Reloads on one thread while eight threads ask the store and the request filter: every answer
// comes from one complete rule set, never from a store that is being refilled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/ad_blocking_filter.h"
#include "fake_request_host.h"
#include "installation_fixture.h"
#include "test_support.h"

namespace vantrel {
namespace {

using testing::Dword;
using testing::RegistryHeader;
using testing::SiteSection;
using testing::TestInstallation;
using testing::TestRegistry;

#if defined(_WIN32)
constexpr int FILLER_PATTERNS = 300;  // every registry import under Wine is slow
constexpr int RELOADS = 8;
#else
constexpr int FILLER_PATTERNS = 3000;
constexpr int RELOADS = 30;
#endif
constexpr int READERS = 8;

const char* const HOST = "www.z.example";
const char* const PATH = "/banner/zz.gif";
const std::string SET_A = "banner/zz";
const std::string SET_B = "/banner/z";

// Two complete rule sets. Both block the probe request, each through its own pattern of the site
// read last; a store caught half-filled would answer from the defaults ("/banner/") or not at all.
std::string RuleSet(const TestInstallation& install, char tag, const std::string& sitePattern) {
    std::vector<std::pair<std::string, std::string>> defaults;
    for (int i = 0; i < FILLER_PATTERNS; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/filler-%c-%05d/", tag, i);
        defaults.emplace_back(name, Dword(1));
    }
    defaults.emplace_back("/banner/", Dword(1));
    std::vector<std::pair<std::string, std::string>> mid;
    for (int i = 0; i < FILLER_PATTERNS / 10; ++i) mid.emplace_back("/mid-" + std::to_string(i), Dword(1));
    return RegistryHeader() + install.InstalledAppsSection() + SiteSection("(Defaults)", "Patterns", defaults) +
           SiteSection("m.example", "Patterns", mid) + SiteSection("z.example", "Patterns", {{sitePattern, Dword(1)}});
}

TEST(ReloadConcurrencyTest, ReadersSeeOnlyCompleteRuleSets) {
    TestInstallation install;
    const std::string setA = RuleSet(install, 'a', SET_A);
    const std::string setB = RuleSet(install, 'b', SET_B);
    TestRegistry reg(setA);

    CAdBlockingFilter* filter = new CAdBlockingFilter();
    filter->AddRef();
    ASSERT_TRUE(filter->Reload());

    std::atomic<bool> done{false};
    std::atomic<long> answersA{0}, answersB{0}, bad{0};
    std::mutex badMutex;
    std::string firstBad;
    auto judge = [&](const std::string& answer) {
        if (answer == SET_A) {
            answersA.fetch_add(1);
        } else if (answer == SET_B) {
            answersB.fetch_add(1);
        } else {
            bad.fetch_add(1);
            std::lock_guard<std::mutex> hold(badMutex);
            if (firstBad.empty()) firstBad = "'" + answer + "'";
        }
    };

    std::vector<std::thread> readers;
    for (int t = 0; t < READERS; ++t) {
        readers.emplace_back([&, t] {
            CAdRuleStore* store = filter->RuleStore();
            long round = 0;
            while (!done.load() || round < 10) {
                ++round;
                if ((round + t) % 3 == 0) {
                    char pattern[260] = {};
                    bool allow = true;
                    bool matched = store->IsAdUrl(HOST, PATH, pattern, sizeof pattern, &allow);
                    judge(matched && !allow ? std::string(pattern) : std::string("(no block)"));
                } else if ((round + t) % 3 == 1) {
                    // The request question, by the rules of a page of the site read last.
                    char rule[260] = {};
                    int32_t length = sizeof rule;
                    const int32_t answer = filter->JudgeRequest(".cdn.example", PATH, REQUEST_KIND_IMAGE, HOST, 1, rule, &length);
                    judge(answer == JUDGE_BLOCKED ? std::string(rule) : std::string("(not blocked)"));
                } else {
                    fake::Connection connection;
                    fake::Request request(HOST, PATH, "GET");
                    int32_t decision = filter->FilterRequest(&connection, 0, &request);
                    judge(decision == FILTER_ANSWERED && request.reports.size() == 1 ? request.reports[0].pattern
                                                                                    : std::string("(passed)"));
                }
            }
        });
    }
    for (int i = 1; i <= RELOADS; ++i) {
        reg.Replace(i % 2 == 0 ? setA : setB);
        ASSERT_TRUE(filter->Reload());
    }
    done.store(true);
    for (std::thread& reader : readers) reader.join();

    EXPECT_EQ(bad.load(), 0) << "first answer from no complete set: " << firstBad;
    EXPECT_GT(answersA.load(), 0);
    EXPECT_GT(answersB.load(), 0);
    EXPECT_EQ(filter->Release(), 0);
}

}  // namespace
}  // namespace vantrel
