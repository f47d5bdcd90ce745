// Imported filter lists as the module sees them: installed, read back through the settings
// module and matched by the rule store, each rule kind against subjects it must and must not hit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/site_of_host.h"
#include "component/ad_blocking_filter.h"
#include "easylist_import.h"
#include "filter_module.h"
#include "host_e2e_support.h"
#include "installation_fixture.h"
#include "request_subject.h"
#include "rules/rule_store.h"
#include "test_support.h"

namespace vantrel {
namespace {

using host::ConvertFilterList;
using host::ImportResult;
using testing::RegistryHeader;
using testing::TestInstallation;
using testing::TestRegistry;

// The imported rules installed in a real installation, and a filter object's store reloaded from it.
class ImportedRules {
public:
    explicit ImportedRules(const ImportResult& result)
        : m_registry(host::RegistryText(result) + "\r\n" + m_install.InstalledAppsSection()) {
        m_filter = new CAdBlockingFilter();
        m_filter->AddRef();
        m_filter->RuleStore()->ReloadRules();
    }
    ~ImportedRules() { m_filter->Release(); }
    // "block P", "allow P" or "none" for IsAdUrl(host, path); a request's host (path "/...") as the
    // host gives it.
    std::string Url(const std::string& host, const std::string& path) {
        char buffer[1024] = {};
        bool allow = false;
        std::string field = path.compare(0, 1, "/") == 0 ? host::RequestHostField(host) : host;
        if (!m_filter->RuleStore()->IsAdUrl(field.c_str(), path.c_str(), buffer, sizeof buffer, &allow)) return "none";
        return std::string(allow ? "allow " : "block ") + buffer;
    }
    // The same for a request of a kind from a page (null: unknown), as the proxy asks it.
    std::string Request(const std::string& host, const std::string& path, int32_t kind, const char* page) {
        char rule[512];
        int32_t length = sizeof rule;
        const bool third = page == nullptr || ThirdPartyHosts(host, page);
        const int32_t answer = m_filter->JudgeRequest(host::RequestHostField(host).c_str(), path.c_str(), kind, page,
                                                      third ? 1 : 0, rule, &length);
        if (answer == JUDGE_NO_MATCH) return "none";
        return std::string(answer == JUDGE_ALLOWED ? "allow " : "block ") + rule;
    }

private:
    TestInstallation m_install;
    TestRegistry m_registry;
    CAdBlockingFilter* m_filter = nullptr;
};

// Subjects as the module builds them: a request's host and path, or (for a page's elements) the
// page's host and the element's absolute URL.
TEST(EasyListTranslation, EachRuleKindMatchesWhatTheListMeansAndNoMore) {
    const char* list =
        "[Adblock Plus 2.0]\n"
        "||ad.gt^\n"
        "||w4.com^\n"
        "||revenue.com^\n"
        "||ads.example.com^\n"
        "@@||ads.example.com/house/\n"
        "|https://track.example^\n"
        "/banner-ad.\n"
        "||cdn.example/promo/$domain=news.example|~sport.news.example\n"
        "||widgets.example^$third-party,domain=~widgets-home.example\n"
        "@@||kind.example^$document\n"
        "||popup.example^$popup\n"
        "||style.example^$stylesheet\n"
        "/lib/ad.$script\n"
        "@@||cdn.example/lib/ad.$script,domain=news.example\n"
        "/pixel.$~image,third-party\n"
        "||own.example/ads/$~third-party\n"
        "||sock.example^$websocket\n";
    ImportResult result = ConvertFilterList(list);
    ASSERT_TRUE(result.NotAListReason().empty());
    ImportedRules rules(result);
    struct Case {
        const char* host;
        const char* path;
        const char* answer;
    } cases[] = {
        {"ad.gt", "/x.js", "block .ad.gt/"},
        {"cdn.ad.gt", "/x.js", "block .ad.gt/"},
        {"download.gtk.org", "/source/gtk.tar.xz", "none"},
        {"page.example", "https://download.gtk.org/source/", "none"},
        {"www.w4.com", "/b.gif", "block .w4.com/"},
        {"www.w4.com.au", "/about.html", "none"},
        {"page.example", "http://www.w4.com.au/about.html", "none"},
        {"a.visualrevenue.com", "/index.html", "none"},
        {"page.example", "http://a.visualrevenue.com/story.html", "none"},
        {"page.example", "http://revenue.com/ad.gif", "block ://revenue.com/"},
        {"page.example", "https://cdn.revenue.com/ad.gif", "block .revenue.com/"},
        {"page.example", "http://www.revenue.community/", "none"},
        {"ads.example.com", "/banner.gif", "block .ads.example.com/"},
        {"ads.example.com", "/house/own.gif", "allow .ads.example.com/house/"},
        {"track.example", "/pixel", "block .track.example/"},
        {"track.example.org", "/pixel", "none"},
        {"img.example", "/top/BANNER-AD.gif", "block /banner-ad."},
        // $domain= holds on the named site's pages and below, not elsewhere, not where excluded.
        {"news.example", "http://cdn.example/promo/a.gif", "block ://cdn.example/promo/"},
        {"www.news.example", "http://cdn.example/promo/a.gif", "block ://cdn.example/promo/"},
        {"sport.news.example", "http://cdn.example/promo/a.gif", "allow ://cdn.example/promo/"},
        {"other.example", "http://cdn.example/promo/a.gif", "none"},
        {"page.example", "http://widgets.example/w.js", "block ://widgets.example/ $third-party"},
        {"widgets-home.example", "http://widgets.example/w.js", "allow ://widgets.example/ $third-party"},
        // A whole-site exception allows everything on that site's pages.
        {"kind.example", "http://ad.gt/x.js", "allow "},
        {"www.kind.example", "http://ads.example.com/b.gif", "allow "},
        // Rules the module cannot honour are not there at all.
        {"page.example", "http://popup.example/win.html", "none"},
        {"page.example", "http://sock.example/", "none"},
        // Rules limited to kinds are not a link's.
        {"page.example", "http://style.example/site.css", "none"},
        {"page.example", "http://cdn.example/lib/ad.js", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(rules.Url(c.host, c.path), c.answer) << c.host << c.path;

    // Requests, with their kind and page: limits hold as the list means them.
    struct RequestCase {
        const char* host;
        const char* path;
        int32_t kind;
        const char* page;
        const char* answer;
    } requests[] = {
        {"style.example", "/site.css", REQUEST_KIND_STYLESHEET, "page.example", "block .style.example/ $stylesheet"},
        {"style.example", "/logo.png", REQUEST_KIND_IMAGE, "page.example", "none"},
        {"cdn.example", "/lib/ad.js", REQUEST_KIND_SCRIPT, "page.example", "block /lib/ad. $script"},
        {"cdn.example", "/lib/ad.js", REQUEST_KIND_SCRIPT, "www.news.example", "allow .cdn.example/lib/ad. $script"},
        {"cdn.example", "/lib/ad.png", REQUEST_KIND_IMAGE, "page.example", "none"},
        {"t.example", "/pixel.gif", REQUEST_KIND_IMAGE, "page.example", "none"},
        {"t.example", "/pixel.js", REQUEST_KIND_PING, "page.example", "block /pixel. $~image,third-party"},
        {"t.example", "/pixel.js", REQUEST_KIND_PING, "www.t.example", "none"},
        {"own.example", "/ads/a.gif", REQUEST_KIND_IMAGE, "own.example", "block .own.example/ads/ $first-party"},
        {"own.example", "/ads/a.gif", REQUEST_KIND_IMAGE, "page.example", "none"},
        {"widgets.example", "/w.js", REQUEST_KIND_SCRIPT, "widgets.example", "none"},
        {"widgets.example", "/w.js", REQUEST_KIND_SCRIPT, nullptr, "block .widgets.example/ $third-party"},
        // The page's site picks the site rules: a whole-site exception holds for its requests.
        {"ad.gt", "/x.js", REQUEST_KIND_SCRIPT, "kind.example", "allow "},
        {"ad.gt", "/x.js", REQUEST_KIND_SCRIPT, "page.example", "block .ad.gt/"},
    };
    for (const RequestCase& c : requests)
        EXPECT_EQ(rules.Request(c.host, c.path, c.kind, c.page), c.answer) << c.host << c.path << " from " << (c.page ? c.page : "?");
}

// Every pattern the importer keeps comes back through the registry text and the settings module
// exactly as it was written, in its site and order, with its block or allow value.
TEST(EasyListTranslation, EveryKeptRuleRoundTripsThroughTheSettingsModule) {
    std::string list = testing::ReadWholeFile(std::string(VANTREL_TEST_DATA) + "/easylist/easylist-20260714.txt");
    ASSERT_GT(list.size(), 1000000u) << "missing " << VANTREL_TEST_DATA << "/easylist/easylist-20260714.txt";
    list += std::string("||ad\0.example^\n", 15) + "||ad\r.example^\n||quote\"back\\slash.example^\n";
    ImportResult result = ConvertFilterList(list);
    ASSERT_TRUE(result.NotAListReason().empty());
    EXPECT_GE(result.dropped.at("byte the registry text cannot carry (control or non-ASCII)"), 2u);
    ASSERT_NE(result.Site(host::kDefaultsSite), nullptr);

    TestInstallation install;
    TestRegistry registry(host::RegistryText(result) + "\r\n" + install.InstalledAppsSection());
    std::vector<host::SiteRules> sites;
    std::string dir, error;
    ASSERT_TRUE(host::ReadInstalledRules(&sites, &dir, &error)) << error;
    ASSERT_EQ(sites.size(), result.sites.size());
    size_t compared = 0;
    for (size_t i = 0; i < sites.size(); ++i) {
        const host::ImportedSite& written = result.sites[i];
        ASSERT_EQ(sites[i].name, written.name);
        ASSERT_EQ(sites[i].patterns.size(), written.patterns.size()) << written.name;
        for (size_t k = 0; k < written.patterns.size(); ++k) {
            ASSERT_EQ(sites[i].patterns[k].pattern, written.patterns[k].Name()) << written.name << " #" << k;
            ASSERT_EQ(sites[i].patterns[k].value, written.patterns[k].block ? 1u : 0u) << written.patterns[k].pattern;
            ++compared;
        }
    }
    EXPECT_EQ(compared, result.PatternCount());
    EXPECT_GT(compared, 50000u);
}

// The shipped defaults (this importer's output for the shipped EasyList and EasyPrivacy) leave a
// page of ordinary links alone, hosts that merely contain an ad host's name included
// (dailyrevenue.com beside revenue.com), and still take the ads off the sample news page.
TEST(EasyListTranslation, ShippedDefaultsLeaveOrdinaryPagesAloneAndStillRemoveAds) {
    const std::string rules = testing::ReadWholeFile(std::string(VANTREL_TEST_DATA) + "/../../data/default-rules.reg");
    ASSERT_FALSE(rules.empty());
    testing::InstalledFilter filter(rules);
    ASSERT_TRUE(filter.Loaded()) << filter.Error();
    const std::string ordinary = testing::ReadWholeFile(std::string(VANTREL_TEST_DATA) + "/rules/ordinary-page.html");
    ASSERT_FALSE(ordinary.empty());
    testing::FilteredPage page =
        testing::FilterWithModule(filter.Module(), ordinary, {"--url", "https://docs.example.org/build.html"});
    EXPECT_EQ(testing::ReportText(page), "");
    EXPECT_EQ(page.result.removed, 0u);
    // Only the pop-up guard goes in, ahead of the first script.
    EXPECT_EQ(page.result.inserted, 1u);
    EXPECT_NE(page.result.output.find("download.gtk.org</a>,\nor from our mirror at <a href=\"http://www.w4.com.au/"),
              std::string::npos);

    const std::string news = testing::ReadWholeFile(std::string(VANTREL_TEST_DATA) + "/../../examples/news.html");
    testing::FilteredPage ads =
        testing::FilterWithModule(filter.Module(), news, {"--url", "http://news.example.com/today/index.html"});
    EXPECT_EQ(testing::ReportText(ads),
              "blocked [305] SCRIPT src=//pagead2.googlesyndication.com/pagead/show_ads.js  rule "
              "\".googlesyndication.com/pagead/\"\n"
              "blocked [305] A href=http://ad.doubleclick.net/click;sz=728x90  rule \"://ad.doubleclick.net/\"\n"
              "blocked [305] IMG src=http://ad.doubleclick.net/ad/gazette/top;sz=728x90  rule \"://ad.doubleclick.net/\"\n"
              "blocked [304] IMG src=http://media.partner-network.test/strip.gif  width=468 height=60\n"
              "blocked [305] A href=/sponsored/holiday-offers.html  rule \"/sponsored/\"\n"
              "blocked [305] IFRAME src=http://ib.adnxs.com/tt?id=4711&size=300x250  rule \".adnxs.com/\"\n");
}

}  // namespace
}  // namespace vantrel
