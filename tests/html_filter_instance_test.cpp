/*
 * Checks the filter instance from creation through Initialize, element dispatch and the document
 * prefix and suffix to its final release, and after that its test of URL attributes against the
 * rules. Features and options are set on the context first, since Initialize turns them into the
 * instance's flags and handlers, and what it sees in elements later shapes the suffix. Reference
 * and object counts are compared before and after to show that nothing is left behind. The
 * dispatcher is also tested on its own, with handlers that write their calls to a common log.
 */
#include "html/advertisements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "html/popup_scripts.h"
#include "html_fakes.h"

namespace vantrel {
namespace {

using testing::FakeContext;
using testing::FakeElement;
using testing::Page;
using testing::RuleSet;

using testing::REGISTRATION_ORDER;
using testing::RegisteredIds;

TEST(HtmlFilterInstanceTest, InitializeReadsContextAndRegistersThirteenHandlers) {
    int32_t objectsBefore = g_objectCount.load();
    FakeContext context;
    // Without a host the page host stays empty, while the base URL is still taken from the page's
    // URL.
    context.hasHost = false;
    context.pageUrl = "http://example.com/a/b.html";
    context.features = {FEATURE_URL_CHECK, FEATURE_RESTORE_ONLOAD};
    CAdRuleStore store;
    IElementHandler* filter = NewHtmlFilter(&store);
    EXPECT_EQ(1, filter->AddRef());
    auto* ads = static_cast<CAdvertisements*>(filter);
    EXPECT_TRUE(ads->m_bJavascript);
    EXPECT_FALSE(ads->m_bPrefixInserted);
    EXPECT_EQ(objectsBefore + 1, g_objectCount.load());

    filter->Initialize(&context);
    EXPECT_EQ("", ads->m_pageHost);
    EXPECT_EQ("http://example.com/a/b.html", ads->m_baseUrl);
    // All four features are asked for once, in this order, whichever of them are on.
    EXPECT_EQ((std::vector<int32_t>{304, 305, 307, 308}), context.featureQueries);
    EXPECT_FALSE(ads->m_bCheckSizes);
    EXPECT_TRUE(ads->m_bCheckUrls);
    EXPECT_FALSE(ads->m_bBlockPopups);
    EXPECT_TRUE(ads->m_bRestoreOnLoad);
    EXPECT_TRUE(ads->m_bSuppressErrors);
    EXPECT_EQ(std::vector<int32_t>(std::begin(REGISTRATION_ORDER), std::end(REGISTRATION_ORDER)), RegisteredIds(ads));
    // No handler takes the catch-all id, so an element whose id is not registered reaches none.
    EXPECT_EQ(nullptr, ads->HandlerFor(CATCH_ALL_TAG_ID));
    // The instance and each handler hold one reference on the context.
    EXPECT_EQ(14, context.refCount);
    // Thirteen handlers and the instance itself make 14 counted objects.
    EXPECT_EQ(objectsBefore + 14, g_objectCount.load());

    void* asBase = nullptr;
    EXPECT_EQ(RESULT_OK, filter->QueryInterface(&IID_IObjectBase, &asBase));
    EXPECT_EQ(static_cast<void*>(filter), asBase);
    // Starts out non-null, so the check below proves that a refused query clears the pointer.
    void* other = &context;
    EXPECT_EQ(RESULT_NO_INTERFACE, filter->QueryInterface(&IID_IScriptScanner, &other));
    EXPECT_EQ(nullptr, other);
    // The successful query had added a reference, making two; this gives it back and leaves the
    // one from AddRef.
    EXPECT_EQ(1, filter->Release());

    EXPECT_EQ(0, filter->Release());
    EXPECT_EQ(0, context.refCount);
    EXPECT_EQ(objectsBefore, g_objectCount.load());
}

// Any one of 304, 305, 307 and 308 is enough, and other features do not count. The last case has
// 305 on and still expects false, so the exception words 0 and 8192 take precedence over the
// features.
TEST(HtmlFilterInstanceTest, SuppressErrorsFollowsAnyOfTheFourFeatures) {
    const struct {
        std::set<int32_t> features;
        std::vector<uint32_t> exceptions;
        bool expected;
    } cases[] = {{{}, {}, false},      {{304}, {}, true},          {{305}, {}, true},  {{307}, {}, true},
                 {{308}, {}, true},    {{306, 300}, {}, false},    {{305}, {0, 8192}, false}};
    for (const auto& c : cases) {
        FakeContext context;
        context.features = c.features;
        context.exceptionWords = c.exceptions;
        CAdRuleStore store;
        // Lives on the stack, so the test takes and releases no reference on it. Being declared
        // last, it is destroyed before the store and the context it uses.
        CAdvertisements ads(&store);
        ads.Initialize(&context);
        EXPECT_EQ(c.expected, ads.m_bSuppressErrors);
    }
}

// Records the order of the calls it receives in a shared log.
class RecordingHandler : public IElementHandler {
public:
    RecordingHandler(std::string name, std::vector<std::string>* log, int32_t result)
        : m_name(std::move(name)), m_log(log), m_result(result) {}
    ResultCode VANTREL_CALL QueryInterface(const ObjectId*, void** out) override {
        *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
    int32_t VANTREL_CALL AddRef() override { return ++refCount; }
    int32_t VANTREL_CALL Release() override { return --refCount; }
    int32_t VANTREL_CALL Initialize(IDocumentContext*) override { return 0; }
    int32_t VANTREL_CALL OnElementStart(IHtmlElement*) override {
        m_log->push_back(m_name + " start");
        return m_result;
    }
    int32_t VANTREL_CALL OnElementEnd(IHtmlElement*) override {
        m_log->push_back(m_name + " end");
        // Ten times the start result, so that a sum taken at the end of an element cannot be
        // mistaken for one taken at its start.
        return m_result * 10;
    }
    int32_t VANTREL_CALL GetDocumentPrefix(char*, int32_t*) override { return 0; }
    int32_t VANTREL_CALL GetDocumentSuffix(char*, int32_t*) override { return 0; }
    void VANTREL_CALL Reserved(int32_t, int32_t) override {}
    // Starts at 1 for the reference that Register hands to the dispatcher. Release never deletes,
    // so handlers can live on the stack and their count can be read after the dispatcher is gone.
    int32_t refCount = 1;

private:
    std::string m_name;
    std::vector<std::string>* m_log;
    int32_t m_result;
};

class DispatcherWithCatchAll : public CElementDispatcher {
public:
    void Register(int32_t id, IElementHandler* handler) {
        CObjectRef<IElementHandler> held;
        // Attach takes over the caller's reference without adding one, and the move passes it on
        // to the dispatcher. An extra AddRef here would leave the count at 1 in the test's last
        // checks.
        held.Attach(handler);
        AddHandler(id, std::move(held));
    }
};

// The image reaches both handlers, giving 1 + 2 = 3 at the start and 10 + 20 = 30 at the end. The
// element with id 7 has no handler of its own, so only the catch-all adds its 1 and 10.
TEST(ElementDispatcherTest, CatchAllFirstAtStartAndLastAtEndResultsSummed) {
    std::vector<std::string> log;
    // Declared outside the inner block so that they outlive the dispatcher, which releases them
    // when it is destroyed.
    RecordingHandler all("all", &log, 1), img("img", &log, 2);
    {
        DispatcherWithCatchAll dispatcher;
        dispatcher.Register(CATCH_ALL_TAG_ID, &all);
        dispatcher.Register(TAG_IMG, &img);
        FakeElement image("IMG", TAG_IMG), other("P", 7);
        EXPECT_EQ(3, dispatcher.OnElementStart(&image));
        EXPECT_EQ(30, dispatcher.OnElementEnd(&image));
        EXPECT_EQ(1, dispatcher.OnElementStart(&other));
        EXPECT_EQ(10, dispatcher.OnElementEnd(&other));
        EXPECT_EQ((std::vector<std::string>{"all start", "img start", "img end", "all end", "all start", "all end"}), log);
        // The dispatcher adds no text of its own: it returns 0 and must leave both the buffer and
        // the length as they were.
        char buffer[4] = "abc";
        int32_t length = 4;
        EXPECT_EQ(0, dispatcher.GetDocumentPrefix(buffer, &length));
        EXPECT_EQ(0, dispatcher.GetDocumentSuffix(buffer, &length));
        EXPECT_STREQ("abc", buffer);
        EXPECT_EQ(4, length);
    }
    // The dispatcher released each handler once.
    EXPECT_EQ(0, all.refCount);
    EXPECT_EQ(0, img.refCount);
}

TEST(HtmlFilterInstanceTest, UnregisteredTagPassesThroughUntouched) {
    Page page(RuleSet{});
    FakeElement element("DIV", 3, nullptr, {{"src", "http://ads.example.net/"}});
    // Assigned directly, so it adds nothing to events. With no handler for id 3, neither this flag
    // nor the src address is acted on, and the log stays empty.
    element.flags = ELEMENT_FLAG_REMOVE;
    EXPECT_EQ(0, page.Start(element));
    EXPECT_EQ(0, page.End(element));
    EXPECT_TRUE(element.events.empty());
}

TEST(HtmlFilterInstanceTest, DocumentPrefixCarriesTheCommentWheneverTheOptionExists) {
    const struct {
        bool present;
        const char* value;
    } cases[] = {{true, "true"}, {true, "false"}, {true, ""}, {false, nullptr}};
    for (const auto& c : cases) {
        Page page(RuleSet{});
        page.context.options.clear();
        if (c.present) page.context.options["HTMLDebugComments"] = c.value;
        page.filter->Initialize(&page.context);  // again, so that the option is read afresh
        char buffer[64];
        // The filling makes a missing terminating zero visible: when the option is absent, the
        // text compares as empty only if a zero was written at the front.
        std::memset(buffer, '#', sizeof buffer);
        int32_t length = 0;
        int32_t result = page.filter->GetDocumentPrefix(buffer, &length);
        EXPECT_EQ(result, length);
        EXPECT_EQ(c.present ? std::string(DEBUG_COMMENT) : std::string(), std::string(buffer)) << c.present;
        // The 26 characters do not include the terminating zero.
        EXPECT_EQ(c.present ? 26 : 0, result);
    }
}

// Each part is written whole or left out, and the capacity must also cover one terminating zero.
// The comment takes 26 characters and the load script 442, so 469 bytes hold both, while 468 hold
// only the comment. The script also needs feature 308 and a SCRIPT element seen earlier.
TEST(HtmlFilterInstanceTest, DocumentSuffixWritesOnlyWhatFits) {
    const std::string comment(DEBUG_COMMENT);
    const std::string onLoad(SCRIPT_ON_LOAD);
    const struct {
        const char* label;
        bool comments;
        bool script;  // a first SCRIPT element was seen
        std::set<int32_t> features;
        int32_t capacity;
        std::string expected;
    } cases[] = {
        {"comment and load script", true, true, {307, 308}, 10000, comment + onLoad},
        {"script dropped whole when short", true, true, {307, 308}, 100, comment},
        {"exactly fits with its zero", true, true, {308}, 26 + 442 + 1, comment + onLoad},
        {"one byte short", true, true, {308}, 26 + 442, comment},
        {"no comment, script alone", false, true, {308}, 443, onLoad},
        {"no SCRIPT element: no load script", true, false, {307, 308}, 10000, comment},
        {"no feature 308", true, true, {307}, 10000, comment},
        {"comment needs 27 bytes", true, false, {}, 27, comment},
        {"comment does not fit", true, false, {}, 26, ""},
        {"tiny buffer", true, true, {308}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Page page(RuleSet{}, c.features, c.comments);
        if (c.script) {
            FakeElement script("SCRIPT", TAG_SCRIPT);
            // The element is gone by the time the suffix is asked for, so the filter has to
            // remember that it saw one.
            page.Visit(script);
        }
        EXPECT_EQ(c.expected, page.Suffix(c.capacity));
    }
    Page page(RuleSet{}, {308}, true);
    int32_t length = 0;
    // A null buffer is accepted when the capacity is 0.
    EXPECT_EQ(0, page.filter->GetDocumentSuffix(nullptr, &length));
    char byte = 'x';
    length = 0;
    EXPECT_EQ(0, page.filter->GetDocumentSuffix(&byte, &length));
    EXPECT_EQ('x', byte);  // a capacity of 0 leaves the buffer alone
}

TEST(CheckUrlAttributeTest, TrimsResolvesAndTestsAgainstThePageHost) {
    RuleSet rules;
    // For the value "ok/x" in quotes both patterns fit the resolved address, and the allow
    // pattern, which is the longer one, is expected to win. With spaces around the quotes,
    // trimming looks for quotes first and finds none at the ends, so they stay in the address and
    // only the block pattern fits.
    rules.defaults = {{"example.com/news/ok", false}, {"example.com", true}};
    const struct {
        const char* value;
        bool matched;
        bool allow;
        const char* pattern;
    } cases[] = {
        {nullptr, false, false, ""},
        {"", false, false, ""},
        {"''", true, false, "example.com"},  // an empty URL after trimming is still tested
        {" \"ok/x\" ", true, false, "example.com"},  // quotes first, then space: the quotes stay
        {"\"ok/x\"", true, true, "example.com/news/ok"},
        {"http://elsewhere.net/", true, false, "example.com"},  // the host is part of the subject
    };
    for (const auto& c : cases) {
        Page page(rules);
        std::string pattern;
        bool allow = false;
        // The result says that some pattern matched, not that the address is blocked; a caller has
        // to look at allow as well.
        EXPECT_EQ(c.matched, page.ads->CheckUrlAttribute(c.value, pattern, &allow, KIND_UNKNOWN)) << (c.value ? c.value : "null");
        EXPECT_EQ(c.allow, allow);
        EXPECT_EQ(c.pattern, pattern);
    }
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// An address from the page host's root is first- or third-party exactly as the same address
// written out in full is, also after the page host changes (as a BASE element changes it) and for
// hosts that carry a port, a user or nothing.
TEST(CheckUrlAttributeTest, RootRelativeAddressesAreOfThePartyTheirFullFormIs) {
    Page page(RuleSet{});
    // One pattern applies only to third-party requests and the other only to first-party ones, so
    // whichever of the two paths matches reveals which party the filter decided on.
    page.store.ReplaceAllForTest({{DEFAULTS_SITE,
                                   {{},
                                    {AdPattern{true, "/ad/", OPTIONS_EVERY_KIND | OPTIONS_THIRD_PARTY},
                                     AdPattern{true, "/own/", OPTIONS_EVERY_KIND | OPTIONS_FIRST_PARTY}}}}});
    const struct {
        const char* host;
        bool thirdParty;
    } cases[] = {
        {"example.com", false},     {"WWW.Example.com", false}, {"example.com:8080", true}, {"u@example.com", true},
        {"example.com", false},     {"", true},                 {"ex/ample.com", true},     {"cdn.example.com", false},
    };
    for (const auto& c : cases) {
        // Changed in place on the same page, so a decision kept from an earlier host would show;
        // example.com returns after the hosts with a port and a user for that reason.
        page.ads->m_pageHost = c.host;
        for (const char* path : {"/ad/x.gif", "/own/x.gif"}) {
            std::string relative, full;
            bool allow = false;
            const bool r = page.ads->CheckUrlAttribute(path, relative, &allow, REQUEST_KIND_IMAGE);
            const bool f = page.ads->CheckUrlAttribute((std::string("http://") + c.host + path).c_str(), full, &allow,
                                                       REQUEST_KIND_IMAGE);
            EXPECT_EQ(f, r) << c.host << path;
            // The matched pattern is compared too, as equal results alone could come from
            // different rules.
            EXPECT_EQ(full, relative) << c.host << path;
        }
        std::string pattern;
        bool allow = false;
        // Pins the actual party, since the comparison above would also hold if both forms were
        // judged wrongly in the same way.
        EXPECT_EQ(c.thirdParty, page.ads->CheckUrlAttribute("/ad/x.gif", pattern, &allow, REQUEST_KIND_IMAGE)) << c.host;
        EXPECT_EQ(!c.thirdParty, page.ads->CheckUrlAttribute("/own/x.gif", pattern, &allow, REQUEST_KIND_IMAGE)) << c.host;
    }
    // The host of a full address: after the last '@' of the authority, before the first ':' after it.
    page.ads->m_pageHost = "example.com";
    const struct {
        const char* authority;
        bool thirdParty;
    } full[] = {
        {"u:p@example.com:81", false}, {"example.com@evil.net", true},    {"a@b@example.com", false},
        {"evil.net:80@example.com", false}, {"example.com:8@evil.net", true}, {"[::1]:80", true},
        {"cdn.EXAMPLE.com.", false},  // the same site, trailing dot and case aside
    };
    for (const auto& c : full) {
        std::string pattern;
        bool allow = false;
        // The query holds an '@' and a ':' of its own, so the search for the host has to stop at
        // the end of the authority. Otherwise the last '@' would be the one in the query, and b
        // would be taken for the host.
        const std::string address = std::string("http://") + c.authority + "/ad/x.gif?q=a@b:c";
        EXPECT_EQ(c.thirdParty, page.ads->CheckUrlAttribute(address.c_str(), pattern, &allow, REQUEST_KIND_IMAGE))
            << c.authority;
    }
}

}  // namespace
}  // namespace vantrel
