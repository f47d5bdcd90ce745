// The store's IsAdUrl and IsAdText against the plain linear scan: site selection, the defaults after
// the site, the copied pattern, bAllow, and untouched outputs on a miss.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "linear_match_oracle.h"
#include "pattern_generator.h"
#include "rules/rule_store.h"

namespace vantrel {
namespace {

using StoreSites = std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>>;

void Fill(CAdRuleStore& store, const oracle::Sites& sites) {
    StoreSites all;
    for (const auto& site : sites) all[site.first].second = site.second;
    store.ReplaceAllForTest(all);
}

constexpr char SENTINEL = '\x5a';

struct StoreAnswer {
    bool matched;
    std::string pattern;
    bool bAllow;
    bool untouched;  // on a miss: the buffer and bAllow as the caller left them
};

StoreAnswer Read(bool matched, const char (&buffer)[1024], bool bAllow, bool allowBefore) {
    StoreAnswer a{matched, std::string(), bAllow, true};
    if (matched) {
        a.pattern = buffer;  // zero-terminated inside the buffer
    } else {
        for (char c : buffer) a.untouched = a.untouched && c == SENTINEL;
        a.untouched = a.untouched && bAllow == allowBefore;
    }
    return a;
}

StoreAnswer AskUrl(CAdRuleStore& store, const std::string& host, const std::string& path, bool allowBefore) {
    char buffer[1024];
    std::memset(buffer, SENTINEL, sizeof(buffer));
    bool bAllow = allowBefore;
    const bool matched = store.IsAdUrl(host.c_str(), path.c_str(), buffer, sizeof(buffer), &bAllow);
    return Read(matched, buffer, bAllow, allowBefore);
}

StoreAnswer AskText(CAdRuleStore& store, const std::string& host, const std::string& text, bool allowBefore) {
    char buffer[1024];
    std::memset(buffer, SENTINEL, sizeof(buffer));
    bool bAllow = allowBefore;
    const bool matched =
        store.IsAdText(host.c_str(), text.data(), static_cast<int>(text.size()), buffer, sizeof(buffer), &bAllow);
    return Read(matched, buffer, bAllow, allowBefore);
}

::testing::AssertionResult Same(const oracle::Answer& expected, const StoreAnswer& actual) {
    if (expected.matched != actual.matched) {
        return ::testing::AssertionFailure() << "matched " << actual.matched << ", the scan says " << expected.matched
                                             << " (" << expected.pattern << ")";
    }
    if (!expected.matched) {
        if (!actual.untouched) return ::testing::AssertionFailure() << "outputs written on a miss";
        return ::testing::AssertionSuccess();
    }
    if (expected.pattern != actual.pattern || expected.bAllow != actual.bAllow) {
        return ::testing::AssertionFailure() << "pattern '" << actual.pattern << "' allow " << actual.bAllow
                                             << ", the scan says '" << expected.pattern << "' allow "
                                             << expected.bAllow;
    }
    return ::testing::AssertionSuccess();
}

std::string DataFile(const char* name) { return std::string(VANTREL_TEST_DATA) + "/" + name; }

bool Exists(const std::string& file) { return std::ifstream(file).good(); }

TEST(MatchDifferential, EasyListAndRequestUrls) {
    const std::string patternFile = DataFile("easylist/easylist-patterns.tsv");
    const std::string requestFile = DataFile("requests/requests.tsv");
    ASSERT_TRUE(Exists(patternFile)) << "test input missing: " << patternFile;
    ASSERT_TRUE(Exists(requestFile)) << "test input missing: " << requestFile;
    const std::vector<AdPattern> easylist = oracle::LoadPatternList(patternFile);
    const std::vector<oracle::Request> requests = oracle::LoadRequests(requestFile);
    ASSERT_GT(easylist.size(), 40000u);
    ASSERT_GT(requests.size(), 4000u);

    // The whole list as the defaults, and two sites made of every 7th pattern with the flag
    // flipped now and then, so that a site's answer differs from the defaults'.
    oracle::Sites sites;
    sites["(defaults)"] = easylist;
    for (size_t i = 0; i < easylist.size(); i += 7) {
        AdPattern p = easylist[i];
        if (i % 5 == 0) p.bBlock = !p.bBlock;
        sites[i % 2 ? "doubleclick.net" : "com"].push_back(p);
    }
    CAdRuleStore store;
    Fill(store, sites);

    // The scan is slow at this size (one search per pattern and URL), so it sees a sample: every
    // URL the store calls a match (under a sanitizer every allow answer and a share of the rest)
    // and every 25th of the others; all of them when VANTREL_FULL_DIFFERENTIAL is set.
    const bool full = std::getenv("VANTREL_FULL_DIFFERENTIAL") != nullptr;
    const size_t thin = full ? 1 : oracle::SAMPLE_THINNING;
    const size_t stride = full ? 1 : 25 * thin;
    size_t matches = 0, allows = 0, checked = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        const oracle::Request& r = requests[i];
        const StoreAnswer actual = AskUrl(store, r.host, r.path, i % 2 == 0);
        if ((actual.matched && (actual.bAllow || i % thin == 0)) || i % stride == 0) {
            const oracle::Answer expected = oracle::IsAdUrl(sites, r.host, r.path);
            ASSERT_TRUE(Same(expected, actual)) << r.url;
            matches += expected.matched;
            allows += expected.matched && expected.bAllow;
            ++checked;
        }
        // The prefix scan is cheaper: every fourth URL, in turn as a path, a whole URL and host + path.
        if (full || i % (4 * thin) == 0) {
            const std::string forms[] = {r.path, r.url, r.host + r.path};
            const std::string& text = forms[(i / (4 * thin)) % 3];
            ASSERT_TRUE(Same(oracle::IsAdText(sites, r.host, text), AskText(store, r.host, text, true))) << text;
        }
    }
    // The sample must exercise both answers and both flags.
    EXPECT_GT(matches, 200u / thin);
    EXPECT_LT(matches, checked);
    EXPECT_GT(allows, 0u);
}

// Hosts in the same small alphabet as the site names, so that suffixes select sites often.
std::string RandomHost(gen::Random& rng) {
    static const char* const labels[] = {"a", "b", "ab", "A", "B", "aB", ""};
    std::string host;
    const size_t n = 1 + rng.Below(4);
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) host += '.';
        host += labels[rng.Below(sizeof(labels) / sizeof(labels[0]))];
    }
    return host;
}

TEST(MatchDifferential, GeneratedSitesAndSubjects) {
    for (uint64_t seed = 11; seed < 16; ++seed) {
        gen::Random rng(seed);
        oracle::Sites sites;
        const char* const names[] = {"(defaults)", "a.b", "b", "ab.a", ".a", "a"};
        for (const char* name : names) {
            // Sometimes no defaults; sometimes a site with no patterns at all.
            if (rng.OneIn(5)) continue;
            sites[name] = rng.OneIn(6) ? std::vector<AdPattern>()
                                       : gen::TrickyPatterns(rng, 1 + rng.Below(300), seed % 2 == 0);
        }
        CAdRuleStore store;
        Fill(store, sites);
        std::vector<AdPattern> all;
        for (const auto& site : sites) all.insert(all.end(), site.second.begin(), site.second.end());

        for (int i = 0; i < 2500; ++i) {
            const std::string host = RandomHost(rng);
            const std::string path = gen::TrickySubject(rng, all, i % 500 == 0 ? 30000 : 30);
            SCOPED_TRACE("seed " + std::to_string(seed) + " host '" + host + "'");
            ASSERT_TRUE(Same(oracle::IsAdUrl(sites, host, path), AskUrl(store, host, path, i % 2 == 0)))
                << "path " << path.substr(0, 80);
            // Script strings may hold zero bytes.
            std::string text = path;
            if (!text.empty() && rng.OneIn(4)) text[rng.Below(text.size())] = '\0';
            ASSERT_TRUE(Same(oracle::IsAdText(sites, host, text), AskText(store, host, text, i % 3 == 0)))
                << "text " << text.substr(0, 80);
        }
    }
}

}  // namespace
}  // namespace vantrel
