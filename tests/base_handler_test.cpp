/*
 * Checks how a BASE element changes the state that later elements are judged by: the base URL and
 * the page host, both held in page.ads. Each test feeds fake elements to a Page in document order,
 * because a BASE affects only what comes after it. The first test reads the two fields and the log
 * directly. The others look at the consequences: the address a link is recorded under, the site
 * whose rules apply, and which addresses count as third party.
 */
#include <gtest/gtest.h>

#include "diag/debug_log.h"
#include "html/element_handlers.h"
#include "html_fakes.h"
#include "rules/pattern_options.h"

namespace vantrel {
namespace {

using testing::FakeElement;
using testing::Page;
using testing::RuleSet;

TEST(BaseHandlerTest, HrefReplacesBaseAndWhenAbsoluteThePageHost) {
    const struct {
        const char* label;
        std::map<std::string, std::string> attributes;
        const char* baseUrl;
        const char* pageHost;
        std::vector<std::string> lines;
    } cases[] = {
        {"no href", {{"target", "_top"}}, "http://example.com/news/today.html", "example.com",
         {"BASE: href= target=_top\n"}},
        {"empty href", {{"href", ""}}, "http://example.com/news/today.html", "example.com", {"BASE: href= target=\n"}},
        {"quotes only", {{"href", "''"}}, "", "example.com", {"BASE: href='' target=\n"}},
        {"relative", {{"href", "/dir/"}}, "/dir/", "example.com", {"BASE: href=/dir/ target=\n"}},
        {"absolute", {{"href", " \"http://www.Other.com:8080/x/\" "}, {"target", "main"}},
         "\"http://www.Other.com:8080/x/\"", "example.com",  // space goes after quotes, so these stay
         {"BASE: href= \"http://www.Other.com:8080/x/\"  target=main\n"}},
        {"absolute, quoted", {{"href", "\"http://www.other.com:8080/x/\""}}, "http://www.other.com:8080/x/",
         "www.other.com", {"BASE: href=\"http://www.other.com:8080/x/\" target=\n", "BASE: new domain: www.other.com\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Page page(RuleSet{});
        FakeElement base("BASE", TAG_BASE, nullptr, c.attributes);
        CLogLineCollector lines;
        SetLogCaptureForTest(&lines);
        EXPECT_EQ(0, page.Start(base));
        // The collector is local to one pass of the loop, so capturing ends before it goes out of
        // scope.
        SetLogCaptureForTest(nullptr);
        EXPECT_EQ(c.baseUrl, page.ads->m_baseUrl);
        EXPECT_EQ(c.pageHost, page.ads->m_pageHost);
        EXPECT_EQ(c.lines, lines.lines);
        EXPECT_EQ(0, page.End(base));
    }
}

// Later links are recorded under their resolved address, which shows how the BASE resolved them.
TEST(BaseHandlerTest, LaterUrlsResolveAgainstTheNewBase) {
    // The rows cover an empty base, which leaves the link relative; a directory, which is put in
    // front; a page, whose last part "page.html" is dropped; and a bare host, after which a slash
    // is inserted.
    const struct {
        const char* href;
        const char* resolvedLink;
        const char* pageHost;
    } cases[] = {
        {"''", "img/b.gif", "example.com"},
        {"/dir/", "/dir/img/b.gif", "example.com"},
        {"http://other.org/a/page.html", "http://other.org/a/img/b.gif", "other.org"},
        {"http://other.org", "http://other.org/img/b.gif", "other.org"},
    };
    for (const auto& c : cases) {
        Page page(RuleSet{}, {});
        FakeElement base("BASE", TAG_BASE, nullptr, {{"href", c.href}});
        FakeElement link("A", TAG_A, nullptr, {{"href", "img/b.gif"}});
        FakeElement image("IMG", TAG_IMG, &link, {{"src", "i.gif"}});
        page.Visit(base);
        // The image is visited between the link's Start and End, since the store is asked below
        // for an image recorded under its enclosing link.
        page.Start(link);
        page.Visit(image);
        page.End(link);
        char host[64], imageUrl[64];
        // Must be an ASSERT: host is uninitialised and is read next.
        ASSERT_TRUE(page.store.GetLinkImage(c.resolvedLink, host, sizeof host, imageUrl, sizeof imageUrl)) << c.href;
        EXPECT_STREQ(c.pageHost, host);
    }
}

TEST(BaseHandlerTest, NewHostSelectsTheRuleSiteOfLaterElements) {
    RuleSet rules;
    rules.sites["other.com"] = {{"banner", true}};
    Page page(rules, {305});
    FakeElement before("IMG", TAG_IMG, nullptr, {{"src", "/banner.gif"}});
    FakeElement base("BASE", TAG_BASE, nullptr, {{"href", "http://www.other.com/"}});
    FakeElement after("IMG", TAG_IMG, nullptr, {{"src", "/banner.gif"}});
    EXPECT_EQ(0, page.Visit(before));
    page.Visit(base);
    EXPECT_EQ("www.other.com", page.ads->m_pageHost);
    EXPECT_EQ(after.removeResult, page.Start(after));
    ASSERT_EQ(1u, page.context.reports.size());
    EXPECT_EQ("IMG src=/banner.gif", page.context.reports[0].description);
    EXPECT_EQ("\"banner\"", page.context.reports[0].detail);
}

// The host a BASE sets decides, for the addresses after it, which are another site's.
TEST(BaseHandlerTest, NewHostDecidesWhichLaterAddressesAreThirdParty) {
    Page page(RuleSet{}, {FEATURE_URL_CHECK});
    // The one pattern matches /ad.gif only at third-party addresses, so the same image is removed
    // or kept according to the page host alone.
    page.store.ReplaceAllForTest(
        {{DEFAULTS_SITE, {{}, {AdPattern{true, "/ad.gif", OPTIONS_EVERY_KIND | OPTIONS_THIRD_PARTY}}}}});
    FakeElement before("IMG", TAG_IMG, nullptr, {{"src", "http://cdn.other.com/ad.gif"}});
    FakeElement base("BASE", TAG_BASE, nullptr, {{"href", "http://www.Other.com/"}});
    FakeElement after("IMG", TAG_IMG, nullptr, {{"src", "http://cdn.other.com/ad.gif"}});
    FakeElement own("IMG", TAG_IMG, nullptr, {{"src", "http://example.com/ad.gif"}});
    EXPECT_EQ(before.removeResult, page.Start(before));
    page.Visit(base);
    EXPECT_EQ(0, page.Start(after));
    EXPECT_EQ(own.removeResult, page.Start(own));
    EXPECT_EQ(2u, page.context.reports.size());
}

}  // namespace
}  // namespace vantrel
