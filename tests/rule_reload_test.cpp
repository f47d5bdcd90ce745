// Reloading the rule store from the settings store through the real stand-in modules: what a
// reload loads and how the store answers from it, and what each failure logs and leaves behind.
#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/ad_blocking_filter.h"
#include "diag/debug_log.h"
#include "fake_filter_command.h"
#include "fake_request_host.h"
#include "fake_settings_manager.h"
#include "installation_fixture.h"
#include "platform/os.h"
#include "rules/rule_store.h"
#include "test_support.h"

#if defined(_WIN32)
#include <thread>
#include <objbase.h>
#endif

namespace vantrel {
namespace {

using testing::Dword;
using testing::ModuleProbe;
using testing::RegistryHeader;
using testing::RegistryNames;
using testing::RegistrySection;
using testing::SiteSection;
using testing::TestInstallation;
using testing::TestRegistry;
using ::testing::ElementsAre;

// The line that starts a reload's log. Tests compare the whole captured log, so a log holding this
// line alone means that the reload raised no exception.
const std::string UPDATING = "Updating the ad blocking patterns and sizes.\r\n";
// Has no hive in front: sections written to the registry put "HKEY_LOCAL_MACHINE\\" before it,
// while RegistryNames takes it as it is.
const std::string SITES_PATH = "Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites";

// The whole answer to one URL test as a single value, so that one EXPECT_EQ checks the hit, the
// pattern that gave it and its flag together.
struct Match {
    bool matched;
    std::string pattern;
    bool allow;
    bool operator==(const Match& o) const { return matched == o.matched && pattern == o.pattern && allow == o.allow; }
};
// Lets a failed comparison print readable answers, such as block '/ads/' or allow '/ads/free',
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Match& m) {
    return os << (m.matched ? (m.allow ? "allow '" : "block '") + m.pattern + "'" : std::string("no match"));
}
const Match NO_MATCH{false, "", false};
Match Block(const std::string& p) { return Match{true, p, false}; }
Match Allow(const std::string& p) { return Match{true, p, true}; }

// The rules most cases read: a defaults site, a site with an allow entry and store-order choices,
// and a site without rule keys.
std::string StandardSites() {
    // Letter case is mixed on purpose, because the store folds names: "/Promo/" has to answer as
    // "/promo/". "/Promo/" comes before the longer "/promo/big" both in this list and when names
    // are sorted, so cases that depend on the first hit hold under either listing order.
    return SiteSection("(Defaults)", "Patterns",
                       {{"/ads/", Dword(1)}, {"/banner", Dword(1)}, {"doubleclick.net", Dword(1)}}) +
           SiteSection("(Defaults)", "Sizes", {{"468X60", Dword(1)}, {"728x90", Dword(1)}, {"120X600", Dword(0)}}) +
           SiteSection("Example.com", "Patterns",
                       {{"/ads/free", Dword(0)}, {"/Promo/", Dword(1)}, {"/promo/big", Dword(0)}}) +
           SiteSection("Example.com", "Sizes", {{"300X250", Dword(1)}}) +
           RegistrySection("HKEY_LOCAL_MACHINE\\" + SITES_PATH + "\\shop.example.com", {});
}

// A test gets its own filter, with the rule store inside it, its own log capture and its own
// installation directory. The members outlive TearDown, so the filter is released while the
// installation and the log collector still exist.
class RuleReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Capture starts before the filter exists and ends after its release, so lines logged in
        // between go to m_log. It must be detached before the fixture, and m_log with it, is
        // destroyed.
        SetLogCaptureForTest(&m_log);
        m_filter = new CAdBlockingFilter();
        m_filter->AddRef();
    }
    void TearDown() override {
        m_filter->Release();
        SetLogCaptureForTest(nullptr);
    }

    CAdRuleStore* Store() { return m_filter->RuleStore(); }
    // With an empty argument this describes a registry that names the installation but lists no
    // sites.
    std::string Installed(const std::string& sites) const {
        return RegistryHeader() + m_install.InstalledAppsSection() + sites;
    }
    // Clears the log first, so that a test sees the lines of this reload only. The true result is
    // expected even where loading fails, since the failure cases come through here too: a failure
    // shows in the log and in the store's answers, not in the return value.
    void Reload() {
        m_log.lines.clear();
        EXPECT_TRUE(Store()->ReloadRules());
    }
    // The buffer takes a pattern of up to 259 characters and its terminator. On a miss the buffer
    // and the flag are ignored, so each miss compares equal to NO_MATCH.
    Match Url(const char* host, const char* path) {
        char buffer[260] = {};
        bool allow = false;
        if (!Store()->IsAdUrl(host, path, buffer, sizeof buffer, &allow)) return NO_MATCH;
        return Match{true, buffer, allow};
    }
    // Fills the store with rules that no registry of these tests contains and proves that they
    // answer. Without this, a later ExpectNoRules could pass merely because the store had been
    // empty from the start.
    void SeedEarlierRules() {
        Store()->ReplaceAllForTest({{"(defaults)", {{{10, 20}}, {{true, "/earlier"}}}}});
        ASSERT_EQ(Url("any.host", "/earlier"), Block("/earlier"));
    }
    // Asks for the seeded rules ("/earlier", 10x20) and for the standard ones ("/ads/", 468x60),
    // so neither the set from before nor a partly loaded new one can go unnoticed.
    void ExpectNoRules() {
        EXPECT_EQ(Url("any.host", "/earlier"), NO_MATCH);
        EXPECT_EQ(Url("www.example.com", "/ads/x.gif"), NO_MATCH);
        EXPECT_FALSE(Store()->IsAdSize("any.host", 10, 20));
        EXPECT_FALSE(Store()->IsAdSize("any.host", 468, 60));
    }
    // Looks at the fixture's own installation only; a test that builds another one has to check
    // that one's files itself.
    void ExpectModulesGone() {
        EXPECT_FALSE(testing::IsModuleMapped(m_install.File("kvSet.dll")));
        EXPECT_FALSE(testing::IsModuleMapped(m_install.File("kvVrTrst.dll")));
    }

    CLogLineCollector m_log;
    CAdBlockingFilter* m_filter = nullptr;
    TestInstallation m_install;
};

TEST_F(RuleReloadTest, StoreAnswersFromTheLoadedRules) {
    TestRegistry reg(Installed(StandardSites()));
    Reload();
    EXPECT_THAT(m_log.lines, ElementsAre(UPDATING));

    struct Case {
        const char* host;
        const char* path;
        Match expected;
    };
    // One site is chosen for a host, then the defaults follow. "/promo/big.gif" contains both
    // "/promo/" and "/promo/big", and the earlier one blocks. For a.shop.example.com the choice
    // stops at shop.example.com although it has no rules, so the "/promo/" of example.com is not
    // consulted.
    const Case cases[] = {
        {"www.example.com", "/ads/free.gif", Allow("/ads/free")},  // the site's allow entry overrides a default
        {"WWW.EXAMPLE.COM", "/promo/big.gif", Block("/promo/")},   // first in store order wins; names folded
        {"www.example.com", "/ads/x.gif", Block("/ads/")},         // the site misses, the defaults match
        {"other.org", "/promo/x.gif", NO_MATCH},                    // another site's pattern
        {"a.shop.example.com", "/promo/x.gif", NO_MATCH},          // site without rules: defaults only
        {"a.shop.example.com", "/banner.gif", Block("/banner")},
        {"ad.doubleclick.net", "/x", Block("doubleclick.net")},
    };
    for (const Case& c : cases) EXPECT_EQ(Url(c.host, c.path), c.expected) << c.host << c.path;

    EXPECT_TRUE(Store()->IsAdSize("www.example.com", 468, 60));
    EXPECT_TRUE(Store()->IsAdSize("any.host", 728, 90));   // lower-case x
    EXPECT_FALSE(Store()->IsAdSize("any.host", 120, 600));  // number 0
    EXPECT_FALSE(Store()->IsAdSize("www.example.com", 300, 250));  // sizes come from the defaults only

    fake::Connection connection;
    // The same rules seen through the filter: a block entry makes it answer the request itself and
    // report the pattern once, while an allow entry lets the request pass without a report.
    fake::Request ad("www.example.com", "/promo/x.gif", "GET");
    EXPECT_EQ(m_filter->FilterRequest(&connection, 0, &ad), FILTER_ANSWERED);
    ASSERT_EQ(ad.reports.size(), 1u);
    EXPECT_EQ(ad.reports[0].pattern, "/promo/");
    fake::Request allowed("www.example.com", "/ads/free.gif", "GET");
    EXPECT_EQ(m_filter->FilterRequest(&connection, 0, &allowed), FILTER_PASS);
    EXPECT_TRUE(allowed.reports.empty());
    ExpectModulesGone();
}

TEST_F(RuleReloadTest, PatternsKeepTheStoresOrderAndFlags) {
    // "/four" holds a quoted string instead of a number. It must still be loaded, as an allow
    // entry, and not be dropped.
    TestRegistry reg(Installed(
        SiteSection("(Defaults)", "Patterns",
                    {{"/One", Dword(1)}, {"/two", Dword(2)}, {"/three", Dword(0)}, {"/four", "\"1\""},
                     {"/five", Dword(0xFFFFFFFF)}, {"/six", Dword(1)}})));
    Reload();
    EXPECT_THAT(m_log.lines, ElementsAre(UPDATING));
    const SiteRules* site = Store()->FindSite(DEFAULTS_SITE);
    ASSERT_NE(site, nullptr);
    // The expected order is read back from the registry instead of being taken from the list
    // above, because some registries list names sorted.
    std::vector<std::string> order = RegistryNames(SITES_PATH + "\\(Defaults)\\Ads\\Patterns", true);
    ASSERT_EQ(order.size(), 6u);
    // Both lists are indexed together below, so a difference in length has to end the test here.
    ASSERT_EQ(site->patterns.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        // The registry keeps the case of a name and the store holds it in lower case: "/One" is
        // compared as "/one".
        std::string folded = order[i];
        ToLowerAscii(folded);
        EXPECT_EQ(site->patterns[i].pattern, folded);
        // Only the number 1 blocks: 2, 0, a number that cannot be read and any other give allow entries.
        EXPECT_EQ(site->patterns[i].bBlock, folded == "/one" || folded == "/six") << folded;
    }
    // A site without a Sizes key loads normally and simply has no sizes.
    EXPECT_TRUE(site->sizes.empty());
}

TEST_F(RuleReloadTest, KindsAndPartyAfterAPatternAreItsLimits) {
    // A change of limits alone is a changed site at the next reload.
    for (const char* kinds : {"script", "image"}) {
        SCOPED_TRACE(kinds);
        // The store lives on across both rounds while the registry is rebuilt. The second reload
        // finds the same three patterns with the same numbers, and only "script" has become
        // "image"; a comparison that left out the limits would keep the script rule of the first
        // round.
        TestRegistry reg(Installed(SiteSection(
            "(Defaults)", "Patterns",
            {{std::string("/Lib/Ad. $") + kinds + ",Third-Party", Dword(1)}, {"/ads/ $unknown", Dword(1)}, {"/banner", Dword(1)}})));
        Reload();
        const SiteRules* site = Store()->FindSite(DEFAULTS_SITE);
        ASSERT_NE(site, nullptr);
        ASSERT_EQ(site->patterns.size(), 3u);
        // By name: Wine's registry lists names sorted.
        auto entry = [&](const std::string& pattern) -> std::optional<CPatternList::Item> {
            for (size_t i = 0; i < site->patterns.size(); ++i)
                if (site->patterns[i].pattern == pattern) return site->patterns[i];
            return std::nullopt;
        };
        // The name is split at " $": "/Lib/Ad. $script,Third-Party" gives the pattern "/lib/ad."
        // and two limits, whose words are read regardless of case.
        const std::optional<CPatternList::Item> limited = entry("/lib/ad.");
        ASSERT_TRUE(limited.has_value());
        // A request kind is stored as the bit at its own position, combined with the third-party
        // flag. The first letter of the round's word tells which kind to expect.
        EXPECT_EQ(limited->options, (1u << (kinds[0] == 's' ? REQUEST_KIND_SCRIPT : REQUEST_KIND_IMAGE)) | OPTIONS_THIRD_PARTY);
        // A suffix that is no list of limits stays part of a plain pattern.
        const std::optional<CPatternList::Item> plain = entry("/ads/ $unknown");
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(plain->options, OPTIONS_PLAIN);
        char buffer[260];
        bool allow = false;
        // The same third-party script request hits in the "script" round and misses in the "image"
        // round.
        EXPECT_EQ(Store()->IsAdUrl(".cdn.example", "/lib/ad.js", WantFor(REQUEST_KIND_SCRIPT, true), buffer,
                                   sizeof buffer, &allow),
                  kinds[0] == 's');
        // As a first-party request it misses in both rounds, since the third-party limit applies
        // to either kind.
        EXPECT_FALSE(Store()->IsAdUrl(".cdn.example", "/lib/ad.js", WantFor(REQUEST_KIND_SCRIPT, false), buffer,
                                      sizeof buffer, &allow));
        // Had the unknown suffix been cut off, the remaining "/ads/" would match this path.
        EXPECT_EQ(Url(".cdn.example", "/ads/x"), NO_MATCH);
    }
}

TEST_F(RuleReloadTest, LargeSitesAnswerAsTheSmallOnesDo) {
    // Two sites of thousands of patterns, read before and between small ones.
    auto many = [](const std::string& prefix, int count) {
        std::vector<std::pair<std::string, std::string>> values;
        // Every third pattern is an allow entry. The closing slash keeps the numbers apart: "/d7/"
        // is not found inside "/d70/".
        for (int i = 0; i < count; ++i) values.emplace_back(prefix + std::to_string(i) + "/", Dword(i % 3 == 0 ? 0 : 1));
        return values;
    };
    TestRegistry reg(Installed(SiteSection("(Defaults)", "Patterns", many("/d", 3000)) +
                               SiteSection("small.example", "Patterns", {{"/small/", Dword(1)}}) +
                               SiteSection("big.example", "Patterns", many("/b", 2500)) +
                               SiteSection("last.example", "Patterns", {{"/last/", Dword(1)}})));
    Reload();
    EXPECT_THAT(m_log.lines, ElementsAre(UPDATING));
    ASSERT_NE(Store()->FindSite(DEFAULTS_SITE), nullptr);
    EXPECT_EQ(Store()->FindSite(DEFAULTS_SITE)->patterns.size(), 3000u);
    const struct {
        const char* host;
        const char* path;
        Match expected;
    } cases[] = {
        {"any.host", "/d2997/x", Allow("/d2997/")},
        {"any.host", "/x/d1234/", Block("/d1234/")},
        {"www.big.example", "/b2498/", Block("/b2498/")},
        {"www.big.example", "/d7/", Block("/d7/")},
        {"small.example", "/small/", Block("/small/")},
        {"last.example", "/last/", Block("/last/")},
        {"any.host", "/b1/", NO_MATCH},
    };
    for (const auto& c : cases) EXPECT_EQ(Url(c.host, c.path), c.expected) << c.host << c.path;
}

TEST_F(RuleReloadTest, SizeNamesAreReadAsWidthXHeight) {
    // A leading space, a sign and text after the height are accepted: "+120X-600" gives 120 and
    // -600, "160X600px" gives 160 and 600. A space before the X is not, so "300 X250" is skipped.
    // "728x90" with number 7 is kept: a size needs only a readable number other than 0, whereas a
    // pattern blocks only with 1.
    TestRegistry reg(Installed(SiteSection(
        "(Defaults)", "Sizes",
        {{"468X60", Dword(1)}, {"728x90", Dword(7)}, {" 300X250", Dword(1)}, {"+120X-600", Dword(1)},
         {"160X600px", Dword(1)}, {"99999999999X60", Dword(1)}, {"-99999999999X61", Dword(1)},
         {"X60", Dword(1)}, {"468", Dword(1)}, {"250X", Dword(1)}, {"300 X250", Dword(1)}, {"88X31", Dword(0)},
         {"234X60", "\"1\""}})));
    Reload();
    EXPECT_THAT(m_log.lines, ElementsAre(UPDATING));
    const SiteRules* site = Store()->FindSite(DEFAULTS_SITE);
    ASSERT_NE(site, nullptr);
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (const AdSize& s : site->sizes) sizes.emplace_back(s.width, s.height);
    // Sorting makes the comparison independent of the order in which the registry lists the names.
    std::sort(sizes.begin(), sizes.end());
    // Numbers beyond 32 bits are held at the range's end; names without both numbers, sizes with
    // number 0 and unreadable numbers are skipped.
    EXPECT_EQ(sizes, (std::vector<std::pair<int32_t, int32_t>>{
                         {INT32_MIN, 61}, {120, -600}, {160, 600}, {300, 250}, {468, 60}, {728, 90}, {INT32_MAX, 60}}));
    EXPECT_TRUE(Store()->IsAdSize("", 160, 600));
    EXPECT_FALSE(Store()->IsAdSize("", 234, 60));
    EXPECT_FALSE(Store()->IsAdSize("", 88, 31));
}

TEST_F(RuleReloadTest, NamesThatDoNotFitTheirBuffersAreSkipped) {
    const std::string longest = "/" + std::string(258, 'p');  // 259 characters: the most that fit
    // One character more than fits, so the entry is dropped whole and not cut to its first 259
    // characters.
    const std::string tooLong = "/" + std::string(259, 'q');
    // Entries that fit stand after those that don't ("/short", 88X31), which shows that a skipped
    // name doesn't end the reading of its key.
    std::string sites = SiteSection("(Defaults)", "Patterns",
                                    {{longest, Dword(1)}, {tooLong, Dword(1)}, {"/short", Dword(1)}}) +
                        SiteSection("(Defaults)", "Sizes", {{std::string(300, '1') + "X60", Dword(1)}, {"88X31", Dword(1)}});
#if !defined(_WIN32)
    // Windows limits key names to 255 characters; the Linux store can hold a longer site name.
    const std::string longSite = std::string(292, 's') + ".example";
    // The site name has 300 characters and "example" is its parent. With the long site skipped,
    // its host has to be answered by the parent's rules.
    sites += SiteSection(longSite, "Patterns", {{"/long-site", Dword(1)}}) +
             SiteSection("example", "Patterns", {{"/parent", Dword(1)}});
#endif
    TestRegistry reg(Installed(sites));
    Reload();
    EXPECT_THAT(m_log.lines, ElementsAre(UPDATING));
    const SiteRules* defaults = Store()->FindSite(DEFAULTS_SITE);
    ASSERT_NE(defaults, nullptr);
    std::vector<std::string> patterns;
    for (size_t i = 0; i < defaults->patterns.size(); ++i) patterns.push_back(defaults->patterns[i].pattern.str());
    std::sort(patterns.begin(), patterns.end());
    EXPECT_EQ(patterns, (std::vector<std::string>{longest, "/short"}));
    ASSERT_EQ(defaults->sizes.size(), 1u);
    EXPECT_EQ(defaults->sizes[0].width, 88);
#if !defined(_WIN32)
    // The skipped site's own pattern is unknown, and the next line shows that the search went on
    // to the parent.
    EXPECT_EQ(Url(longSite.c_str(), "/long-site"), NO_MATCH);
    EXPECT_EQ(Url(longSite.c_str(), "/parent"), Block("/parent"));
#endif
}

// A manager that has no keys and remembers the paths it was asked for.
class RecordingManager : public testing::EmptySettingsManager {
public:
    // Stores a copy of the path before passing the call on, so the list keeps the order of the
    // requests and stays valid after the caller's buffer is gone.
    ResultCode VANTREL_CALL OpenKey(const char* path, ISettingsKey** out) override {
        paths.emplace_back(path);
        return EmptySettingsManager::OpenKey(path, out);
    }
    std::vector<std::string> paths;
};

TEST_F(RuleReloadTest, SitesWhoseKeyPathWouldNotFitAreSkipped) {
    // "<sites key>\<site>\Ads\Patterns" holds 271 characters for a 221-character site name.
    const std::string fits = std::string(213, 'f') + ".example";
    // One character longer than the name above. The prefix takes 37 characters and
    // "\\Ads\\Patterns" 13, so 221 gives 271 and 222 gives 272, which no longer fits.
    const std::string tooLong = std::string(214, 'l') + ".example";
    ASSERT_EQ(fits.size(), 221u);
    RecordingManager manager;
    // Keys that can't be opened are no failure here: the load succeeds and leaves an entry for the
    // site, as the lookup below confirms.
    EXPECT_TRUE(Store()->LoadSite(fits.c_str(), &manager));
    ASSERT_EQ(manager.paths.size(), 2u);
    EXPECT_EQ(manager.paths[0].size(), 271u);
    EXPECT_EQ(manager.paths[0], "Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\" + fits + "\\Ads\\Patterns");
    EXPECT_EQ(manager.paths[1], "Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\" + fits + "\\Ads\\Sizes");
    EXPECT_NE(Store()->FindSite(fits.c_str()), nullptr);

    manager.paths.clear();
    EXPECT_TRUE(Store()->LoadSite(tooLong.c_str(), &manager));
    // Not even the Sizes key is asked for, although its path is three characters shorter: a site
    // is loaded with both kinds of rules or skipped as a whole.
    EXPECT_TRUE(manager.paths.empty());
    EXPECT_EQ(Store()->FindSite(tooLong.c_str()), nullptr);
}

#if !defined(_WIN32)
// The Windows registry cannot hold key paths this long, so only the Linux store can list such a site.
TEST_F(RuleReloadTest, OverlongSiteInTheStoreLeavesItsParentSiteInCharge) {
    // The two lengths on either side of the limit, this time listed by the registry and read by a
    // full reload.
    const std::string fits = std::string(213, 'f') + ".example";
    const std::string tooLong = std::string(214, 'l') + ".example";
    TestRegistry reg(Installed(SiteSection(fits, "Patterns", {{"/fits", Dword(1)}}) +
                               SiteSection(tooLong, "Patterns", {{"/long", Dword(1)}}) +
                               SiteSection("example", "Patterns", {{"/example", Dword(1)}})));
    Reload();
    EXPECT_THAT(m_log.lines, ElementsAre(UPDATING));
    EXPECT_EQ(Url(fits.c_str(), "/fits"), Block("/fits"));
    EXPECT_EQ(Url(tooLong.c_str(), "/long"), NO_MATCH);
    // No entry stops the site selection for it, so its parent site answers.
    EXPECT_EQ(Url(tooLong.c_str(), "/example"), Block("/example"));
    // The counterpart: a site with an entry of its own ends the selection, so its parent's rules
    // are not added to it.
    EXPECT_EQ(Url(fits.c_str(), "/example"), NO_MATCH);
}
#endif

TEST_F(RuleReloadTest, FailedReloadsLogTheirCauseAndLeaveNoRules) {
    // One way for a reload to fail. The damage is done to a fresh installation before the reload,
    // and the exception is the exact second line expected in the log.
    struct Row {
        const char* what;
        bool installed;  // whether the registry names the installation directory
        bool withSites;
        std::function<void(TestInstallation&)> damage;
        std::string exception;
    };
    const auto none = [](TestInstallation&) {};
    const Row rows[] = {
        {"no installation directory", false, true, none, "Exception: Unable to load kvSet.dll.\r\n"},
        {"no kvSet.dll", true, true,
         [](TestInstallation& inst) { std::remove(inst.File("kvSet.dll").c_str()); },
         "Exception: Unable to load kvSet.dll.\r\n"},
        {"kvSet.dll without GetObjectCount", true, true,
         [](TestInstallation& inst) {
             // The manifest is written again after the module is swapped, so that the reload gets
             // past the hash check and fails for the cause this row names.
             inst.Copy("broken_no_object_count.dll", "kvSet.dll");
             inst.WriteManifest({"kvSet.dll", "kvVrTrst.dll"});
         },
         "Exception: Unable to load kvSet.dll.\r\n"},
        {"kvSet.dll changed after it was hashed", true, true,
         [](TestInstallation& inst) {
             std::string bytes = testing::ReadWholeFile(inst.File("kvSet.dll"));
             // Flips one bit, so the byte is certain to differ while the file keeps its length.
             // The manifest is left as it was, which is the point of this row.
             bytes[bytes.size() / 3] ^= 0x20;
             testing::WriteWholeFile(inst.File("kvSet.dll"), bytes);
         },
         "Exception: Unable to load kvSet.dll.\r\n"},
        {"settings manager cannot be created", true, true,
         [](TestInstallation& inst) {
             inst.Copy("broken_factory_refuses.dll", "kvSet.dll");
             inst.WriteManifest({"kvSet.dll", "kvVrTrst.dll"});
         },
         "Exception: Unable to create the settings manager.\r\n"},
        {"no Sites key", true, false, none, "Exception: Unable to open the sites key.\r\n"},
        {"sites that cannot be counted", true, true,
         [](TestInstallation& inst) {
             // This failure comes late, when the sites key is already open, so it also tests that
             // objects in use are released as the exception passes.
             inst.Copy("broken_sites_uncountable.dll", "kvSet.dll");
             inst.WriteManifest({"kvSet.dll", "kvVrTrst.dll"});
         },
         "Exception: Unable to enumerate the sites key.\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new installation for each row, so the damage of one doesn't reach the next. The
        // fixture's own installation plays no part here.
        TestInstallation install;
        row.damage(install);
        TestRegistry reg(RegistryHeader() + (row.installed ? install.InstalledAppsSection() : std::string()) +
                         (row.withSites ? StandardSites() : std::string()));
        SeedEarlierRules();
        {
            // Whatever settings module was there released everything it handed out, on the way out
            // through the exception too.
            ModuleProbe settings(install.File("kvSet.dll"));
            // In rows without a usable module the probe isn't ok and the count is skipped. The
            // enclosing block ends the probe's life before the checks below that the module is no
            // longer mapped.
            Reload();
            if (settings.ok()) {
                EXPECT_EQ(settings.Objects(), 0);
            }
        }
        EXPECT_THAT(m_log.lines, ElementsAre(UPDATING, row.exception));
        ExpectNoRules();
        EXPECT_FALSE(testing::IsModuleMapped(install.File("kvSet.dll")));
        EXPECT_FALSE(testing::IsModuleMapped(install.File("kvVrTrst.dll")));
    }
}

TEST_F(RuleReloadTest, EmptySitesKeyLeavesTheStoreEmpty) {
    // The key exists but has no subkeys. Unlike a missing Sites key this is no error: nothing but
    // the first line is logged, yet the earlier rules are still replaced by an empty set.
    TestRegistry reg(Installed(RegistrySection("HKEY_LOCAL_MACHINE\\" + SITES_PATH, {})));
    SeedEarlierRules();
    Reload();
    EXPECT_THAT(m_log.lines, ElementsAre(UPDATING));
    ExpectNoRules();
}

TEST_F(RuleReloadTest, ChangedRegistryIsSeenAtTheNextReload) {
    TestRegistry reg(Installed(StandardSites()));
    Reload();
    EXPECT_EQ(Url("www.example.com", "/promo/x.gif"), Block("/promo/"));
    reg.Replace(Installed(SiteSection("(Defaults)", "Patterns", {{"/changed", Dword(1)}})));
    // The registry has already changed, but answers come from the set in memory until the next
    // reload.
    EXPECT_EQ(Url("www.example.com", "/promo/x.gif"), Block("/promo/")) << "rules changed without a reload";
    Reload();
    // The new set replaces the old one entirely. The site example.com is gone with its patterns,
    // so the host is now answered by the defaults alone.
    EXPECT_EQ(Url("www.example.com", "/promo/x.gif"), NO_MATCH);
    EXPECT_EQ(Url("www.example.com", "/changed"), Block("/changed"));
    EXPECT_FALSE(Store()->IsAdSize("", 468, 60));
}

TEST_F(RuleReloadTest, EachReloadAnswersFromItsOwnPatternsWhenOnlySomeChange) {
    // A site read unchanged is taken over from the set before; one whose flags, order, number or
    // sizes changed must answer from what was read.
    const auto site = SiteSection("example.com", "Patterns", {{"/promo/", Dword(1)}});
    // Each step differs from the one before in a single respect: first load, nothing, a flag, the
    // order, an added pattern, a changed text of equal length ("/ads/" to "/adz/"), a removed
    // pattern, a size added, the size removed, no patterns at all, and patterns again after none.
    const struct {
        std::vector<std::pair<std::string, std::string>> defaults;
        bool sized;  // the defaults list 468X60
    } steps[] = {
        {{{"/ads/", Dword(1)}, {"/banner", Dword(1)}}, false},
        {{{"/ads/", Dword(1)}, {"/banner", Dword(1)}}, false},
        {{{"/ads/", Dword(0)}, {"/banner", Dword(1)}}, false},
        {{{"/banner", Dword(1)}, {"/ads/", Dword(0)}}, false},
        {{{"/banner", Dword(1)}, {"/ads/", Dword(0)}, {"/fresh", Dword(1)}}, false},
        {{{"/banner", Dword(1)}, {"/adz/", Dword(0)}, {"/fresh", Dword(1)}}, false},
        {{{"/banner", Dword(1)}, {"/adz/", Dword(0)}}, false},
        {{{"/banner", Dword(1)}, {"/adz/", Dword(0)}}, true},
        {{{"/banner", Dword(1)}, {"/adz/", Dword(0)}}, false},
        {{}, false},
        {{{"/ads/", Dword(1)}, {"/banner", Dword(1)}}, false},
    };
    TestRegistry reg(Installed(""));
    int step = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(step++));
        // With an empty list the defaults site is still written, so the store must find it and
        // give it no patterns.
        std::string sites = SiteSection("(Defaults)", "Patterns", s.defaults) + site;
        if (s.sized) sites += SiteSection("(Defaults)", "Sizes", {{"468X60", Dword(1)}});
        reg.Replace(Installed(sites));
        Reload();
        EXPECT_THAT(m_log.lines, ElementsAre(UPDATING));
        // In the order the store lists them (file order on Linux, sorted under Wine).
        const std::vector<std::string> order = RegistryNames(SITES_PATH + "\\(Defaults)\\Ads\\Patterns", true);
        ASSERT_EQ(order.size(), s.defaults.size());
        auto blocks = [&](const std::string& name) {
            for (const auto& d : s.defaults)
                if (d.first == name) return d.second == Dword(1);
            return false;
        };
        const SiteRules* defaults = Store()->FindSite(DEFAULTS_SITE);
        ASSERT_NE(defaults, nullptr);
        ASSERT_EQ(defaults->patterns.size(), order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(defaults->patterns[i].pattern, order[i]);
            EXPECT_EQ(defaults->patterns[i].bBlock, blocks(order[i])) << order[i];
        }
        // What a scan of the listed patterns in order answers for a path.
        auto expected = [&](const std::string& path) {
            for (const std::string& name : order)
                if (path.find(name) != std::string::npos) return blocks(name) ? Block(name) : Allow(name);
            return NO_MATCH;
        };
        // The first path contains two rival patterns in most steps, so order matters. "/fresh"
        // hits only while that pattern is listed, and "/x/adz/" only after the text has changed.
        for (const char* path : {"/banner/ads/", "/fresh", "/x/adz/"}) {
            EXPECT_EQ(Url("any.host", path), expected(path)) << path;
            EXPECT_EQ(Url("www.example.com", path), expected(path)) << "the defaults after the site's own: " << path;
        }
        EXPECT_EQ(Store()->IsAdSize("any.host", 468, 60), s.sized);
        EXPECT_EQ(Url("www.example.com", "/promo/x"), Block("/promo/"));
    }
}

TEST_F(RuleReloadTest, EverySettingsObjectIsReleasedBeforeTheModulesGo) {
    TestRegistry reg(Installed(StandardSites()));
    {
        ModuleProbe settings(m_install.File("kvSet.dll"));
        ModuleProbe verifier(m_install.File("kvVrTrst.dll"));
        ASSERT_TRUE(settings.ok() && verifier.ok());
        // Repeated because later reloads meet a store that already has these rules, and they must
        // release their objects as completely as the first.
        for (int i = 0; i < 3; ++i) {
            Reload();
            EXPECT_EQ(settings.Objects(), 0);
            EXPECT_EQ(verifier.Objects(), 0);
        }
        EXPECT_EQ(Url("www.example.com", "/promo/x.gif"), Block("/promo/"));
    }
    // Checked only after the probes' block has ended. The reload that follows runs without any
    // probe and must leave no module mapped either.
    ExpectModulesGone();
    Reload();
    ExpectModulesGone();
    // The rules must go on answering once the modules that delivered them are unmapped.
    EXPECT_EQ(Url("www.example.com", "/promo/x.gif"), Block("/promo/"));
}

TEST_F(RuleReloadTest, HostReloadsReachTheStore) {
    TestRegistry reg(Installed(StandardSites()));
    // The host can ask for a reload in three ways: through this interface, by a command, and
    // through the HTML filter interface. All three must reach the one store of this filter.
    IAdFilterControl* control = m_filter;
    EXPECT_TRUE(control->Reload());
    EXPECT_EQ(Url("ad.doubleclick.net", "/x"), Block("doubleclick.net"));

    // Emptied before the next way is tried, so that a hit afterwards can only come from a new
    // reload.
    Store()->ReplaceAllForTest({});
    fake::Command command(COMMAND_RELOAD);
    command.numbers[PROP_RELOAD] = 1;
    EXPECT_TRUE(m_filter->ExecuteCommand(&command));
    EXPECT_EQ(Url("ad.doubleclick.net", "/x"), Block("doubleclick.net"));

    Store()->ReplaceAllForTest({});
    IHtmlFilterProvider* html = m_filter;
    EXPECT_TRUE(html->Reload());
    EXPECT_EQ(Url("ad.doubleclick.net", "/x"), Block("doubleclick.net"));
    // The Reload() helper isn't used here, so the log is not cleared in between: three reloads,
    // one line each.
    EXPECT_EQ(m_log.lines.size(), 3u);
}

#if defined(_WIN32)
// A reload on a thread the host keeps in a single-threaded apartment must leave that apartment alone.
TEST_F(RuleReloadTest, HostsApartmentSurvivesTheReload) {
    TestRegistry reg(Installed(StandardSites()));
    // COM apartments belong to a thread, so the case runs on one of its own and leaves the test
    // runner's thread untouched.
    std::thread host([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        Reload();
        EXPECT_EQ(Url("ad.doubleclick.net", "/x"), Block("doubleclick.net"));
        // Still initialised, and still single-threaded: a second initialisation is only counted.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        // Two calls, because each successful initialisation, including the one that returned
        // S_FALSE, has to be balanced by its own.
        CoUninitialize();
        CoUninitialize();
    });
    host.join();
    // On a fresh thread the reload initialises COM itself and leaves it as it found it.
    std::thread fresh([&] {
        Reload();
        // S_OK means that this is the thread's first initialisation. S_FALSE would show that the
        // reload had left one of its own behind.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    });
    fresh.join();
}
#endif

}  // namespace
}  // namespace vantrel
