/*
 * Drives the element handlers with fake elements on a fake page and checks what they report, flag
 * and remove. The case tables go through one runner that starts and ends each element and compares
 * both return values, the flag calls and the reports; tests about parents, links and the page's
 * own site make the calls themselves. Calls follow document order, children between the start and
 * end of their parent, because handlers keep state between elements. The blocked count is global,
 * so tests that check it take a reading before the first call.
 */
#include "html/element_handlers.h"

#include <gtest/gtest.h>

#include "html_fakes.h"

namespace vantrel {
namespace {

using testing::EachReportCountedOnce;
using testing::FakeElement;
using testing::FakeReport;
using testing::Page;
using testing::RuleSet;

// AD and AD2 fall under the two blocking entries of Rules, OK under the allow entry and CLEAN
// under none. OK has the same host as AD, so it passes because of its path alone.
const char* const AD = "http://ads.example.net/b.gif";
const char* const AD2 = "http://tracker.example.org/t.js";
const char* const OK = "http://ads.example.net/ok/b.gif";
const char* const CLEAN = "http://cdn.example.com/pic.gif";

// No sizes are set here, yet the tables expect 468 by 60 and 120 by 600 to count as ad sizes.
// Those come from what the fixtures or the store supply, and a change there shows up in the size
// rows below.
RuleSet Rules() {
    RuleSet rules;
    // Stored order decides: the allow entry must come before the wider block entry.
    rules.defaults = {{"ads.example.net/ok/", false}, {"ads.example.net/", true}, {"tracker.example.org/", true}};
    return rules;
}

// A url report's detail is the text of the entry that matched, in double quotes, not the url that
// was tested. Both strings must follow the entries in Rules letter for letter.
const std::string AD_DETAIL = "\"ads.example.net/\"";
const std::string AD2_DETAIL = "\"tracker.example.org/\"";
// Url and size tests are switched separately, so a row can tell which of them caused a result. The
// applet with a blocked code and a size of 468 by 60 gives feature 305 under BOTH but 304 under
// SIZES.
const std::set<int32_t> BOTH = {FEATURE_SIZE_CHECK, FEATURE_URL_CHECK};
const std::set<int32_t> URLS = {FEATURE_URL_CHECK};
const std::set<int32_t> SIZES = {FEATURE_SIZE_CHECK};

struct ExpectedReport {
    int32_t feature;
    std::string description;
    std::string detail;
};

struct ElementCase {
    const char* label;
    std::set<int32_t> features;
    const char* name;
    int32_t tagId;
    std::map<std::string, std::string> attributes;
    std::vector<ExpectedReport> reports;
    // Values in call order over start and end together, since they are compared after the end.
    // Order matters: a blocked OBJECT expects 1 then 7, a blocked A expects 7 then 2.
    std::vector<uint32_t> flagCalls;
    int removedAtStart;  // Remove calls during the start
    int removedAtEnd;
};

// Gives each case a fresh page and element, so nothing carries over between rows except the global
// count. The ASSERT on the number of reports returns from this function, so a mismatch there also
// skips the rows that follow.
void RunCases(const std::vector<ElementCase>& cases) {
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(c.label);
        Page page(Rules(), c.features);
        FakeElement element(c.name, c.tagId, nullptr, c.attributes);
        int32_t before = g_blockedCount.load();
        int32_t start = page.Start(element);
        EXPECT_EQ(c.removedAtStart, element.removeCount);
        // The start must hand back what the element's removal returned, or 0 if nothing was
        // removed. An image with a blocked src takes the first branch, an applet the second, as
        // its removal waits for the end.
        EXPECT_EQ(c.removedAtStart ? element.removeResult : 0, start);
        int32_t end = page.End(element);
        EXPECT_EQ(c.removedAtStart + c.removedAtEnd, element.removeCount);
        EXPECT_EQ(c.removedAtEnd ? element.removeResult : 0, end);
        EXPECT_EQ(c.flagCalls, element.flagCalls);
        // Must hold before the loop, which indexes both lists with the same i and would otherwise
        // read past the shorter one.
        ASSERT_EQ(c.reports.size(), page.context.reports.size());
        for (size_t i = 0; i < c.reports.size(); ++i) {
            const FakeReport& got = page.context.reports[i];
            EXPECT_EQ(REPORT_KIND_BLOCKED, got.kind);
            EXPECT_EQ(c.reports[i].feature, got.feature);
            EXPECT_EQ(c.reports[i].description, got.description);
            EXPECT_EQ(c.reports[i].detail, got.detail);
        }
        EXPECT_TRUE(EachReportCountedOnce(page.context.reports, before, g_blockedCount.load()));
    }
}

// The first blocking url supplies the report, yet an allow entry hit later takes it back: AD in
// codebase with OK in archive gives no report. Either outcome also settles the size, which is
// judged when no url was blocked or allowed, or when url tests are off. Removal waits for the end
// of the element.
TEST(AppletHandlerTest, FirstHitDescribesLaterAllowCancelsSizeOnlyWithoutEither) {
    // Made from the numbers the handler read, not from the attribute text: the row with a quoted
    // 468 and a height of 60px expects the same detail as the rows with plain numbers.
    const std::string size = "width=468 height=60";
    RunCases({
        {"codebase blocks, archive allows: nothing, not even the size test", BOTH, "APPLET", TAG_APPLET,
         {{"codebase", AD}, {"archive", OK}, {"width", "468"}, {"height", "60"}}, {}, {}, 0, 0},
        {"code blocks, codebase clean", BOTH, "APPLET", TAG_APPLET, {{"codebase", CLEAN}, {"code", AD}},
         {{305, std::string("APPLET code=") + AD, AD_DETAIL}}, {7}, 0, 1},
        {"codebase and code block: the first one describes", BOTH, "APPLET", TAG_APPLET,
         {{"codebase", AD}, {"code", AD2}}, {{305, std::string("APPLET codebase=") + AD, AD_DETAIL}}, {7}, 0, 1},
        {"archive alone", URLS, "APPLET", TAG_APPLET, {{"archive", AD2}},
         {{305, std::string("APPLET archive=") + AD2, AD2_DETAIL}}, {7}, 0, 1},
        {"hit and ad size: no size report", BOTH, "APPLET", TAG_APPLET,
         {{"code", AD}, {"width", "468"}, {"height", "60"}}, {{305, std::string("APPLET code=") + AD, AD_DETAIL}}, {7}, 0, 1},
        {"ad size only", BOTH, "APPLET", TAG_APPLET, {{"code", CLEAN}, {"width", "'468'"}, {"height", "60px"}},
         {{304, "APPLET", size}}, {7}, 0, 1},
        {"url tests off: the ad size still counts", SIZES, "APPLET", TAG_APPLET,
         {{"code", AD}, {"width", "468"}, {"height", "60"}}, {{304, "APPLET", size}}, {7}, 0, 1},
        {"size tests off: ad size ignored", URLS, "APPLET", TAG_APPLET, {{"width", "468"}, {"height", "60"}}, {}, {}, 0, 0},
        {"allow alone", BOTH, "APPLET", TAG_APPLET, {{"code", OK}, {"width", "468"}, {"height", "60"}}, {}, {}, 0, 0},
        {"raw value in the description", URLS, "APPLET", TAG_APPLET, {{"code", " 'http://ads.example.net/x' "}},
         {{305, "APPLET code= 'http://ads.example.net/x' ", AD_DETAIL}}, {7}, 0, 1},
        {"relative code resolved against the base", URLS, "APPLET", TAG_APPLET, {{"code", "//ads.example.net/a.class"}},
         {{305, "APPLET code=//ads.example.net/a.class", AD_DETAIL}}, {7}, 0, 1},
        {"no features", {}, "APPLET", TAG_APPLET, {{"code", AD}, {"width", "468"}, {"height", "60"}}, {}, {}, 0, 0},
        {"absent size is 0 by 0, not an ad size", BOTH, "APPLET", TAG_APPLET, {}, {}, {}, 0, 0},
    });
}

// Elements differ in when they go and which flags they set. IMG and EMBED are removed in the start
// call without a flag; OBJECT, A, FORM and IFRAME set 7 and go at their end. In these rows OBJECT
// sets 1 first when url tests are on, and A adds 2 whether or not it is blocked.
TEST(ElementHandlersTest, EachOtherElementDiffersFromTheApplet) {
    const std::string size = "width=468 height=60";
    const std::map<std::string, std::string> adSize = {{"width", "468"}, {"height", "60"}};
    RunCases({
        {"OBJECT data blocks: flag 1 then 7", BOTH, "OBJECT", TAG_OBJECT, {{"data", AD}},
         {{305, std::string("OBJECT data=") + AD, AD_DETAIL}}, {1, 7}, 0, 1},
        {"OBJECT codebase blocks", URLS, "OBJECT", TAG_OBJECT, {{"data", CLEAN}, {"codebase", AD2}},
         {{305, std::string("OBJECT codebase=") + AD2, AD2_DETAIL}}, {1, 7}, 0, 1},
        {"OBJECT clean: flag 1 only", BOTH, "OBJECT", TAG_OBJECT, {{"data", CLEAN}}, {}, {1}, 0, 0},
        {"OBJECT allowed with ad size: flag 1 only", BOTH, "OBJECT", TAG_OBJECT,
         {{"data", OK}, {"codebase", AD}, {"width", "468"}, {"height", "60"}}, {}, {1}, 0, 0},
        {"OBJECT ad size, url tests off: no flag 1", SIZES, "OBJECT", TAG_OBJECT, adSize, {{304, "OBJECT", size}}, {7}, 0, 1},
        {"A href blocks: 7 then 2, removed at its end", URLS, "A", TAG_A, {{"href", AD}},
         {{305, std::string("A href=") + AD, AD_DETAIL}}, {7, 2}, 0, 1},
        {"A allowed", BOTH, "A", TAG_A, {{"href", OK}}, {}, {2}, 0, 0},
        {"A with an ad size is not size-tested", BOTH, "A", TAG_A, {{"href", CLEAN}, {"width", "468"}, {"height", "60"}},
         {}, {2}, 0, 0},
        {"A, url tests off", SIZES, "A", TAG_A, {{"href", AD}}, {}, {2}, 0, 0},
        {"FORM action blocks", URLS, "FORM", TAG_FORM, {{"action", AD}},
         {{305, std::string("FORM action=") + AD, AD_DETAIL}}, {7}, 0, 1},
        {"FORM, url tests off", SIZES, "FORM", TAG_FORM, {{"action", AD}}, {}, {}, 0, 0},
        {"IFRAME src blocks", BOTH, "IFRAME", TAG_IFRAME, {{"src", AD}},
         {{305, std::string("IFRAME src=") + AD, AD_DETAIL}}, {7}, 0, 1},
        {"IFRAME ad size without src", BOTH, "IFRAME", TAG_IFRAME, adSize, {{304, "IFRAME src=", size}}, {7}, 0, 1},
        {"IFRAME ad size with src, url tests off", SIZES, "IFRAME", TAG_IFRAME,
         {{"src", "f.html"}, {"width", "120"}, {"height", "600"}}, {{304, "IFRAME src=f.html", "width=120 height=600"}}, {7}, 0, 1},
        {"IMG src blocks: removed at once", BOTH, "IMG", TAG_IMG, {{"src", AD}},
         {{305, std::string("IMG src=") + AD, AD_DETAIL}}, {}, 1, 0},
        {"IMG ad size from another site: removed at once", SIZES, "IMG", TAG_IMG,
         {{"src", "http://img.other.test/p.gif"}, {"width", "468"}, {"height", "60"}},
         {{304, "IMG src=http://img.other.test/p.gif", size}}, {}, 1, 0},
        {"IMG ad size without src", SIZES, "IMG", TAG_IMG, adSize, {{304, "IMG src=", size}}, {}, 1, 0},
        {"IMG allowed with ad size", BOTH, "IMG", TAG_IMG, {{"src", OK}, {"width", "468"}, {"height", "60"}}, {}, {}, 0, 0},
        {"EMBED src blocks", URLS, "EMBED", TAG_EMBED, {{"src", AD}},
         {{305, std::string("EMBED src=") + AD, AD_DETAIL}}, {}, 1, 0},
        {"EMBED ad size: the name alone", BOTH, "EMBED", TAG_EMBED, {{"src", "m.swf"}, {"width", "468"}, {"height", "60"}},
         {{304, "EMBED", size}}, {}, 1, 0},
        {"tag 9 sets flag 2 and never removes", BOTH, "X9", 9, {{"src", AD}}, {}, {2}, 0, 0},
        {"tag 5 does nothing", BOTH, "X5", 5, {{"src", AD}, {"width", "468"}, {"height", "60"}}, {}, {}, 0, 0},
        {"tag 60 does nothing", BOTH, "X60", 60, {{"href", AD}}, {}, {}, 0, 0},
        {"unregistered tag", BOTH, "DIV", 3, {{"src", AD}, {"width", "468"}, {"height", "60"}}, {}, {}, 0, 0},
    });
}

TEST(ImageHandlerTest, ThePagesOwnPhotosAreNotRemovedForTheirSizeAlone) {
    const struct {
        const char* label;
        const char* pageSite;  // the host's PageSite option; null: none given
        bool sizesAll;
        const char* name;
        int32_t tagId;
        const char* src;
        bool removed;
    } cases[] = {
        {"relative photo of 300x250", nullptr, false, "IMG", TAG_IMG, "/photos/cat.jpg", false},
        {"same host, absolute", nullptr, false, "IMG", TAG_IMG, "https://www.example.com/cat.jpg", false},
        {"subdomain of the page's host", nullptr, false, "IMG", TAG_IMG, "http://img.www.example.com/c.jpg", false},
        {"sibling host without the site given: not known to be the site's", nullptr, false, "IMG", TAG_IMG,
         "http://img.example.com/c.jpg", true},
        {"sibling host on the given site", "example.com", false, "IMG", TAG_IMG, "http://IMG.Example.COM:8080/c.jpg", false},
        {"protocol-relative on the site", "example.com", false, "IMG", TAG_IMG, "//static.example.com/c.jpg", false},
        {"another site", "example.com", false, "IMG", TAG_IMG, "http://ads.other.test/b.jpg", true},
        {"a name that merely ends like the site", "example.com", false, "IMG", TAG_IMG, "http://badexample.com/b.jpg", true},
        {"the site in the user part only", "example.com", false, "IMG", TAG_IMG, "http://example.com@ads.test/b.jpg", true},
        {"data: is not known to be the site's", "example.com", false, "IMG", TAG_IMG, "data:image/png;base64,AAAA", true},
        {"no src", "example.com", false, "IMG", TAG_IMG, nullptr, true},
        {"the switch: sizes-all removes the own photo too", "example.com", true, "IMG", TAG_IMG, "/photos/cat.jpg", true},
        {"frames of the own site still go", "example.com", false, "IFRAME", TAG_IFRAME, "/frame.html", true},
        {"objects still go", "example.com", false, "EMBED", TAG_EMBED, "/movie.swf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RuleSet rules;
        // The one size in play. Each element below is 300 by 250, so the size test would hit in
        // each row and the rows differ in whether the image is exempt.
        rules.sizes = {{300, 250}};
        testing::FakeContext context;
        context.pageHost = "www.example.com";
        context.pageUrl = "https://www.example.com/news/today.html";
        context.features = BOTH;
        if (c.pageSite != nullptr) context.options[OPTION_PAGE_SITE] = c.pageSite;
        if (c.sizesAll) context.options[OPTION_SIZES_ALL] = "";
        CAdRuleStore store;
        testing::FillStore(store, rules);
        // The reference taken with AddRef is given back by Release after the end call. Store and
        // context are passed as plain pointers and must stay alive until then, which the loop body
        // ensures.
        IElementHandler* filter = NewHtmlFilter(&store);
        filter->AddRef();
        filter->Initialize(&context);
        std::map<std::string, std::string> attributes = {{"width", "300"}, {"height", "250"}};
        if (c.src != nullptr) attributes["src"] = c.src;
        FakeElement element(c.name, c.tagId, nullptr, attributes);
        filter->OnElementStart(&element);
        filter->OnElementEnd(&element);
        filter->Release();
        EXPECT_EQ(element.removeCount, c.removed ? 1 : 0);
    }
}

// The end call acts on the flag, whoever set it. Tags 5 and 60, which do nothing by themselves in
// the table above, must still remove a marked element; tag 9 and the unregistered tag 3 must leave
// it.
TEST(ElementHandlersTest, DefaultEndRemovesWhatOthersMarked) {
    const struct {
        int32_t tagId;
        bool removed;
    } cases[] = {{5, true}, {60, true}, {TAG_APPLET, true}, {TAG_FORM, true}, {TAG_BASE, true}, {9, false}, {3, false}};
    for (const auto& c : cases) {
        Page page(Rules());
        FakeElement element("E", c.tagId);
        // Set directly and with no start call, so the element reaches its end as if another
        // handler had marked it.
        element.flags = ELEMENT_FLAG_REMOVE;
        EXPECT_EQ(c.removed ? element.removeResult : 0, page.End(element)) << c.tagId;
        EXPECT_EQ(c.removed ? 1 : 0, element.removeCount) << c.tagId;
    }
}

// A blocked movie url in a PARAM condemns the OBJECT around it and leaves the PARAM alone: the
// report comes at the PARAM, the flag goes on the parent, and the parent is removed at its own
// end. The name must be movie as a whole, in any letter case, and an EMBED parent does not count.
TEST(ParamHandlerTest, MovieOnlyInsideAnObject) {
    const struct {
        const char* label;
        int32_t parentTag;  // 0: no parent
        std::set<int32_t> features;
        std::map<std::string, std::string> attributes;
        bool reported;
    } cases[] = {
        {"inside OBJECT, name in any case", TAG_OBJECT, BOTH, {{"name", "MoViE"}, {"value", AD}}, true},
        {"inside EMBED", TAG_EMBED, BOTH, {{"name", "movie"}, {"value", AD}}, false},
        {"at top level", 0, BOTH, {{"name", "movie"}, {"value", AD}}, false},
        {"other name", TAG_OBJECT, BOTH, {{"name", "src"}, {"value", AD}}, false},
        {"name movies", TAG_OBJECT, BOTH, {{"name", "movies"}, {"value", AD}}, false},
        {"no value", TAG_OBJECT, BOTH, {{"name", "movie"}}, false},
        {"allowed value", TAG_OBJECT, BOTH, {{"name", "movie"}, {"value", OK}}, false},
        {"url tests off", TAG_OBJECT, SIZES, {{"name", "movie"}, {"value", AD}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Page page(Rules(), c.features);
        FakeElement parent(c.parentTag == TAG_OBJECT ? "OBJECT" : "EMBED", c.parentTag);
        FakeElement param("PARAM", TAG_PARAM, c.parentTag ? &parent : nullptr, c.attributes);
        int32_t before = g_blockedCount.load();
        if (c.parentTag) page.Start(parent);
        // OBJECT can set flag 1 at its own start when url tests are on. Clearing the record leaves
        // just what the PARAM adds, so the check for a lone 6 can hold.
        parent.flagCalls.clear();
        EXPECT_EQ(0, page.Visit(param));
        EXPECT_TRUE(param.flagCalls.empty());
        EXPECT_EQ(0, param.removeCount);
        int32_t parentEnd = c.parentTag ? page.End(parent) : 0;
        if (c.reported) {
            ASSERT_EQ(1u, page.context.reports.size());
            EXPECT_EQ(305, page.context.reports[0].feature);
            EXPECT_EQ(std::string("OBJECT PARAM movie ") + AD, page.context.reports[0].description);
            EXPECT_EQ(AD_DETAIL, page.context.reports[0].detail);
            // The PARAM marks its parent with 6, where the OBJECT's own blocked data gives 7; both
            // lead to removal at the end.
            EXPECT_EQ(std::vector<uint32_t>{6}, parent.flagCalls);
            EXPECT_EQ(parent.removeResult, parentEnd);
        } else {
            EXPECT_TRUE(page.context.reports.empty());
            EXPECT_TRUE(parent.flagCalls.empty());
            EXPECT_EQ(0, parentEnd);
        }
        EXPECT_TRUE(EachReportCountedOnce(page.context.reports, before, g_blockedCount.load()));
    }
}

// Follows one link with a banner inside. Url tests are off, so the link stays, while the image
// goes for its 468 by 60 size. Its address must be remembered even so, because the link's end
// files link and image together in the store.
TEST(AnchorHandlerTest, LinkEndRecordsLinkAndImage) {
    Page page(Rules(), SIZES);
    FakeElement link("A", TAG_A, nullptr, {{"href", "' /go?id=1 '"}});
    FakeElement image("IMG", TAG_IMG, &link, {{"src", "'//img.other.test/banner.gif'"}, {"width", "468"}, {"height", "60"}});
    int32_t before = g_blockedCount.load();
    EXPECT_EQ(0, page.Start(link));
    // While the link is open, both memories hold the raw attribute text with its quotes and
    // blanks.
    EXPECT_EQ("' /go?id=1 '", page.ads->m_currentLink);
    EXPECT_EQ(image.removeResult, page.Start(image));
    EXPECT_EQ("'//img.other.test/banner.gif'", page.ads->m_currentImage);
    page.End(image);
    EXPECT_EQ(0, page.End(link));

    ASSERT_EQ(1u, page.context.reports.size());
    EXPECT_EQ(304, page.context.reports[0].feature);
    EXPECT_EQ("IMG src='//img.other.test/banner.gif'", page.context.reports[0].description);
    EXPECT_EQ("width=468 height=60", page.context.reports[0].detail);
    EXPECT_EQ(1, image.removeCount);
    EXPECT_TRUE(EachReportCountedOnce(page.context.reports, before, g_blockedCount.load()));

    // The link is stored resolved; the image trimmed but as the page wrote it.
    char host[64], imageUrl[256];
    ASSERT_TRUE(page.store.GetLinkImage("http://example.com/go?id=1", host, sizeof host, imageUrl, sizeof imageUrl));
    EXPECT_STREQ("example.com", host);
    EXPECT_STREQ("//img.other.test/banner.gif", imageUrl);
}

// Runs with no features on, which shows that links and images are recorded apart from any
// blocking. Starting a link clears the image remembered for the one before; a link without an href
// leaves the previous address in place.
TEST(AnchorHandlerTest, ImageMemoryIsPerLinkAndHreflessLinksKeepThePreviousLink) {
    Page page(Rules(), {});
    FakeElement first("A", TAG_A, nullptr, {{"href", "/one"}});
    FakeElement image("IMG", TAG_IMG, &first, {{"src", "one.gif"}});
    page.Start(first);
    page.Visit(image);
    page.End(first);

    FakeElement second("A", TAG_A, nullptr, {{"href", "/two"}});
    page.Start(second);
    // Checked before the end call: if one.gif were still remembered here, the end of /two would
    // file it under the wrong link.
    EXPECT_EQ("", page.ads->m_currentImage);
    page.End(second);

    FakeElement anchorOnly("A", TAG_A, nullptr, {{"name", "top"}});
    page.Start(anchorOnly);
    EXPECT_EQ("/two", page.ads->m_currentLink);
    EXPECT_EQ(std::vector<uint32_t>{2}, anchorOnly.flagCalls);
    page.End(anchorOnly);

    char host[64], imageUrl[256];
    EXPECT_TRUE(page.store.GetLinkImage("http://example.com/one", host, sizeof host, imageUrl, sizeof imageUrl));
    EXPECT_STREQ("one.gif", imageUrl);
    // No image was seen inside /two, so it has no entry, even though the later link without an
    // href ended while /two was still the remembered address.
    EXPECT_FALSE(page.store.GetLinkImage("http://example.com/two", host, sizeof host, imageUrl, sizeof imageUrl));
}

// Five reports are due: the link's href, the image's src, the object's data, the PARAM's value and
// the frame's size. The image and the object have ad sizes too, but a url hit keeps the size test
// from adding a second report.
TEST(ElementHandlersTest, EveryReportOfAPageIsCountedOnce) {
    Page page(Rules());
    FakeElement link("A", TAG_A, nullptr, {{"href", AD}});
    FakeElement image("IMG", TAG_IMG, &link, {{"src", AD2}, {"width", "468"}, {"height", "60"}});
    FakeElement object("OBJECT", TAG_OBJECT, nullptr, {{"data", AD}, {"width", "120"}, {"height", "600"}});
    FakeElement param("PARAM", TAG_PARAM, &object, {{"name", "movie"}, {"value", AD2}});
    FakeElement frame("IFRAME", TAG_IFRAME, nullptr, {{"width", "468"}, {"height", "60"}});
    int32_t before = g_blockedCount.load();
    page.Start(link);
    page.Visit(image);
    page.End(link);
    page.Start(object);
    page.Visit(param);
    page.End(object);
    page.Visit(frame);
    EXPECT_EQ(5u, page.context.reports.size());
    EXPECT_TRUE(EachReportCountedOnce(page.context.reports, before, g_blockedCount.load()));
}

}  // namespace
}  // namespace vantrel
