// A request's kind, page and party as its headers give them, the answers that stand in for blocked
// requests of each kind, and the whole question through the built module with its rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_e2e_support.h"
#include "page_filter.h"
#include "request_kind.h"
#include "test_support.h"

namespace vantrel {
namespace {

using proxy::AnswerForBlocked;
using proxy::ClassifyRequest;
using proxy::RequestClass;
using proxy::RequestFacts;

// A request's fields, set by name: Headers().Dest("script").Referer("https://news.example/").
struct Headers {
    // The fields are borrowed pointers: string literals in the tables, or strings that live longer
    // than the Headers. The defaults make a GET for /x on cdn.example, a path without an
    // extension, so a row's kind comes from what the row sets.
    const char* method = "GET";
    const char* host = "cdn.example";
    const char* path = "/x";
    const char* dest = "";
    const char* mode = "";
    const char* site = "";
    const char* accept = "";
    const char* contentType = "";
    const char* referer = "";
    const char* origin = "";
// Each setter returns the object itself, so calls can be chained on a temporary. The table entry
// copies the result, pointers and all, before that temporary goes away.
#define VANTREL_HEADER_SETTER(Name, member) \
    Headers& Name(const char* v) {          \
        member = v;                         \
        return *this;                       \
    }
    VANTREL_HEADER_SETTER(Method, method)
    VANTREL_HEADER_SETTER(Host, host)
    VANTREL_HEADER_SETTER(Path, path)
    VANTREL_HEADER_SETTER(Dest, dest)
    VANTREL_HEADER_SETTER(Mode, mode)
    VANTREL_HEADER_SETTER(Site, site)
    VANTREL_HEADER_SETTER(Accept, accept)
    VANTREL_HEADER_SETTER(ContentType, contentType)
    VANTREL_HEADER_SETTER(Referer, referer)
    VANTREL_HEADER_SETTER(Origin, origin)
#undef VANTREL_HEADER_SETTER
};

// Turns the named fields into the input that ClassifyRequest, AnswerForBlocked and JudgeByKind
// share. Fields a row does not set arrive as empty strings.
RequestFacts Facts(const Headers& h) {
    RequestFacts f;
    f.method = h.method;
    f.host = h.host;
    f.path = h.path;
    f.secFetchDest = h.dest;
    f.secFetchMode = h.mode;
    f.secFetchSite = h.site;
    f.accept = h.accept;
    f.contentType = h.contentType;
    f.referer = h.referer;
    f.origin = h.origin;
    return f;
}

// The destination header decides the kind when it is there. For the destination "empty" the
// method, mode and content type separate beacons and pings from ordinary fetches: a POST with
// no-cors, or one with text/ping, is a ping, and the cors fetch is XMLHttpRequest. The path's
// extension is read from its last segment without query or fragment and in any case:
// "/lib/a.min.JS?v=1" is a script, while "/v1.2/track" has no extension.
TEST(RequestKind, HeadersGiveKindPagePartyAndNavigation) {
    const struct {
        const char* label;
        Headers h;
        int32_t kind;
        const char* page;
        // Sec-Fetch-Site settles the party when present. Otherwise the registrable sites are
        // compared: two hosts under the same name below co.uk are one site, although co.uk itself
        // is a public suffix. With no page and no such header the request counts as third party,
        // as in the video row.
        bool third;
        // True for top-level documents alone. The iframe row also has the mode "navigate" and
        // still expects false, which keeps frames open to blocking.
        bool navigation;
    } cases[] = {
        {"script by Sec-Fetch-Dest", Headers().Dest("script").Site("cross-site").Referer("https://News.Example/a?b"),
         REQUEST_KIND_SCRIPT, "news.example", true, false},
        {"image, same site", Headers().Dest("image").Site("same-site").Referer("https://www.cdn.example/"),
         REQUEST_KIND_IMAGE, "www.cdn.example", false, false},
        {"frame", Headers().Dest("iframe").Mode("navigate").Site("cross-site").Referer("http://news.example/"),
         REQUEST_KIND_SUBDOCUMENT, "news.example", true, false},
        {"top-level page", Headers().Dest("document").Mode("navigate").Site("none"), REQUEST_KIND_DOCUMENT, "", false, true},
        {"style", Headers().Dest("style").Referer("https://news.example/"), REQUEST_KIND_STYLESHEET, "news.example", true, false},
        {"font", Headers().Dest("font").Origin("https://news.example"), REQUEST_KIND_FONT, "news.example", true, false},
        {"video", Headers().Dest("video"), REQUEST_KIND_MEDIA, "", true, false},
        {"embed", Headers().Dest("embed"), REQUEST_KIND_OBJECT, "", true, false},
        {"worker", Headers().Dest("worker"), REQUEST_KIND_SCRIPT, "", true, false},
        {"fetch", Headers().Dest("empty").Mode("cors").Site("cross-site").Origin("https://news.example"),
         REQUEST_KIND_XMLHTTPREQUEST, "news.example", true, false},
        {"beacon", Headers().Method("POST").Dest("empty").Mode("no-cors").Referer("https://news.example/"),
         REQUEST_KIND_PING, "news.example", true, false},
        {"<a ping>", Headers().Method("POST").Dest("empty").Mode("cors").ContentType("text/ping"), REQUEST_KIND_PING, "",
         true, false},
        {"CSP report", Headers().Method("POST").Dest("report"), REQUEST_KIND_PING, "", true, false},
        {"unknown destination", Headers().Dest("manifest"), REQUEST_KIND_OTHER, "", true, false},
        {"same origin, no Referer: its own host", Headers().Dest("script").Site("same-origin"), REQUEST_KIND_SCRIPT,
         "cdn.example", false, false},
        // Without Sec-Fetch-*: Accept, then the extension; the party from the hosts' sites.
        {"Accept html", Headers().Accept("text/html,application/xhtml+xml,*/*;q=0.8"), REQUEST_KIND_DOCUMENT, "", true, true},
        {"Accept image", Headers().Path("/pixel").Accept("image/avif,image/webp,*/*").Referer("https://cdn.example/"),
         REQUEST_KIND_IMAGE, "cdn.example", false, false},
        {"Accept css", Headers().Accept("text/css,*/*;q=0.1"), REQUEST_KIND_STYLESHEET, "", true, false},
        {"extension .js", Headers().Path("/lib/a.min.JS?v=1").Accept("*/*").Referer("https://news.example/"),
         REQUEST_KIND_SCRIPT, "news.example", true, false},
        {"extension .webp", Headers().Path("/i/a.webp").Referer("http://static.news.example/"), REQUEST_KIND_IMAGE,
         "static.news.example", true, false},
        {"extension .svg", Headers().Path("/i/a.svg#frag"), REQUEST_KIND_IMAGE, "", true, false},
        {"extension .woff2", Headers().Path("/f.woff2"), REQUEST_KIND_FONT, "", true, false},
        {"extension .mp4", Headers().Path("/v.mp4"), REQUEST_KIND_MEDIA, "", true, false},
        {"Accept json", Headers().Path("/api").Accept("application/json"), REQUEST_KIND_XMLHTTPREQUEST, "", true, false},
        {"nothing to go by", Headers().Path("/api/v1"), REQUEST_KIND_OTHER, "", true, false},
        {"a dot in a directory only", Headers().Path("/v1.2/track"), REQUEST_KIND_OTHER, "", true, false},
        {"same registrable site, by the names", Headers().Host("img.bbc.co.uk").Path("/a.png").Referer("https://www.bbc.co.uk/"),
         REQUEST_KIND_IMAGE, "www.bbc.co.uk", false, false},
        // Pages that cannot be named are no page: an opaque origin, another scheme, a user name, garbage.
        {"opaque origin", Headers().Dest("empty").Origin("null"), REQUEST_KIND_XMLHTTPREQUEST, "", true, false},
        {"file page", Headers().Dest("image").Referer("file:///home/a.html"), REQUEST_KIND_IMAGE, "", true, false},
        {"user info and port", Headers().Dest("image").Referer("https://u:p@news.example:8443/x"), REQUEST_KIND_IMAGE,
         "news.example", true, false},
        {"host with a space", Headers().Dest("image").Referer("https://ne ws.example/"), REQUEST_KIND_IMAGE, "", true, false},
        {"IPv6 page", Headers().Dest("image").Referer("http://[::1]:8080/"), REQUEST_KIND_IMAGE, "[::1]", true, false},
        {"same site, a request host of no plain name", Headers().Host("cdn.exa/mple").Dest("script").Site("same-site"),
         REQUEST_KIND_SCRIPT, "", false, false},
        {"upper case tokens", Headers().Dest("SCRIPT").Site("Cross-Site"), REQUEST_KIND_SCRIPT, "", true, false},
    };
    // Expectations do not stop the loop, so one run reports each row that differs, by its label.
    for (const auto& c : cases) {
        const RequestClass r = ClassifyRequest(Facts(c.h));
        EXPECT_EQ(r.kind, c.kind) << c.label;
        EXPECT_EQ(r.pageHost, c.page) << c.label;
        EXPECT_EQ(r.thirdParty, c.third) << c.label;
        EXPECT_EQ(r.navigation, c.navigation) << c.label;
    }
    // A field far longer than any a browser sends is read as absent, and costs no more than a look.
    const std::string huge(1 << 20, 'a');
    // The four fields point into one string of 1048576 characters that outlives h. Method and host
    // keep their defaults, so the request itself stays well formed.
    Headers h;
    h.dest = huge.c_str();
    h.referer = huge.c_str();
    h.accept = huge.c_str();
    h.path = huge.c_str();
    const RequestClass r = ClassifyRequest(Facts(h));
    // With the oversized destination, Accept and path set aside, nothing is left to tell the kind
    // by.
    EXPECT_EQ(r.kind, REQUEST_KIND_OTHER);
    EXPECT_EQ(r.pageHost, "");
}

TEST(RequestKind, BlockedRequestsGetAnAnswerOfTheirKind) {
    // Stands in for the module's image. It must come back unchanged for an image and must not show
    // up in the answer to any other kind.
    const std::string gif = "GIF89a-the-module's";
    const struct {
        int32_t kind;
        // The kind is set directly and not classified from these headers. They matter here for two
        // things: Accept picks the body of an XMLHttpRequest, and Origin decides on the
        // cross-origin header.
        Headers h;
        unsigned status;
        const char* type;
        // A caller that accepts JSON gets "{}", which parses, where an empty body would make its
        // parser fail. Without JSON in Accept the answer is empty plain text.
        const char* body;
        bool cors;
    } cases[] = {
        {REQUEST_KIND_IMAGE, Headers(), 200, "image/gif", "GIF89a-the-module's", false},
        {REQUEST_KIND_SCRIPT, Headers(), 200, "application/javascript", "", false},
        {REQUEST_KIND_STYLESHEET, Headers(), 200, "text/css", "", false},
        {REQUEST_KIND_SUBDOCUMENT, Headers(), 200, "text/html; charset=utf-8",
         "<!DOCTYPE html><html><head><title></title></head><body></body></html>", false},
        {REQUEST_KIND_XMLHTTPREQUEST, Headers().Accept("application/json, text/plain, */*").Origin("https://news.example"), 200,
         "application/json", "{}", true},
        {REQUEST_KIND_XMLHTTPREQUEST, Headers().Accept("*/*"), 200, "text/plain", "", false},
        {REQUEST_KIND_XMLHTTPREQUEST, Headers().Origin("null"), 200, "text/plain", "", false},
        {REQUEST_KIND_PING, Headers(), 204, "", "", false},
        {REQUEST_KIND_MEDIA, Headers(), 204, "", "", false},
        {REQUEST_KIND_FONT, Headers(), 204, "", "", false},
        {REQUEST_KIND_OTHER, Headers(), 204, "", "", false},
    };
    for (const auto& c : cases) {
        RequestClass r;
        r.kind = c.kind;
        const proxy::BlockedAnswer a = AnswerForBlocked(r, Facts(c.h), gif);
        EXPECT_EQ(a.status, c.status) << c.kind;
        EXPECT_EQ(a.contentType, c.type) << c.kind;
        EXPECT_EQ(a.body, c.body) << c.kind;
        // Both start false for each row, so a header that is missing altogether counts as not
        // given.
        bool cors = false, noStore = false;
        for (const auto& f : a.headers) {
            // Only the exact origin of the first XMLHttpRequest row counts, so a header with
            // another value, such as "null", leaves this false.
            if (f.first == "Access-Control-Allow-Origin") cors = f.second == "https://news.example";
            if (f.first == "Cache-Control") noStore = f.second == "no-store";
        }
        EXPECT_EQ(cors, c.cors) << c.kind;
        EXPECT_TRUE(noStore) << c.kind;
    }
}

// The arguments after the answer are the HTTP version as Beast writes it (11 for HTTP/1.1, 10 for
// HTTP/1.0), whether the connection is kept, and whether the request was a HEAD.
TEST(RequestKind, BlockedResponsesAreWholeAnswers) {
    RequestClass script;
    script.kind = REQUEST_KIND_SCRIPT;
    RequestClass xhr;
    xhr.kind = REQUEST_KIND_XMLHTTPREQUEST;
    RequestClass ping;
    ping.kind = REQUEST_KIND_PING;
    const auto s = proxy::BlockedResponse(AnswerForBlocked(script, Facts(Headers()), ""), 11, true, false);
    EXPECT_EQ(s.result_int(), 200u);
    EXPECT_EQ(s[boost::beast::http::field::content_type], "application/javascript");
    // An empty body still needs its length stated. Without one the client would wait for the
    // connection to close to learn where the body ends.
    EXPECT_EQ(s[boost::beast::http::field::content_length], "0");
    EXPECT_TRUE(s.keep_alive());
    const auto x = proxy::BlockedResponse(AnswerForBlocked(xhr, Facts(Headers().Accept("application/json")), ""), 11,
                                          false, false);
    EXPECT_EQ(x.body(), "{}");
    EXPECT_EQ(x[boost::beast::http::field::content_length], "2");
    EXPECT_FALSE(x.keep_alive());
    // HEAD: the length of the body that GET would get, and no body.
    const auto h = proxy::BlockedResponse(AnswerForBlocked(xhr, Facts(Headers().Accept("application/json")), ""), 11,
                                          true, true);
    EXPECT_EQ(h.body(), "");
    EXPECT_EQ(h[boost::beast::http::field::content_length], "2");
    const auto p = proxy::BlockedResponse(AnswerForBlocked(ping, Facts(Headers()), ""), 10, false, false);
    EXPECT_EQ(p.result_int(), 204u);
    // A 204 has no body by definition, and HTTP forbids a Content-Length in it.
    EXPECT_EQ(p.count(boost::beast::http::field::content_length), 0u);
    EXPECT_EQ(p.version(), 10u);
}

// Through the built module: the page's site rules, its per-site switch and the request's own.
TEST(RequestKind, JudgeByKindAsksTheModuleWithThePage) {
    testing::TempDirectory dir;
    const std::string sites = dir.File("sites.conf");
    testing::WriteWholeFile(sites, "calm.example off\n");
    setenv("VANTREL_SITES", sites.c_str(), 1);
    // The file has to be written and the variable set before this call, or the switches would be
    // read without the line for calm.example.
    proxy::RereadSiteSwitches();
    // The rules under (Defaults) apply on whatever page asks, those under news.example only for
    // that site's pages. "/lib/ad. $script" ends in a dot, so its pattern fits both /lib/ad.js and
    // /lib/ad.png, and the option alone tells the two rows apart.
    testing::InstalledFilter filter(
        testing::RegistryHeader() +
        testing::SiteSection("(Defaults)", "Patterns",
                             {{"/lib/ad. $script", testing::Dword(1)}, {".tracker.example/ $third-party", testing::Dword(1)},
                              {"/ads/", testing::Dword(1)}}) +
        testing::SiteSection("news.example", "Patterns", {{"/house/", testing::Dword(1)}}));
    ASSERT_TRUE(filter.Loaded()) << filter.Error();
    const host::FilterModule& module = filter.Module();
    // The questions below go through this entry point, so a module without it ends the test here.
    ASSERT_NE(module.Judge(), nullptr);
    const struct {
        const char* label;
        Headers h;
        bool blocked;
        // The rule as it stands in the section, options included. It is left empty where nothing
        // is blocked, and then not compared.
        const char* rule;
    } cases[] = {
        {"script", Headers().Host("cdn.example").Path("/lib/ad.js").Dest("script").Referer("https://blog.example/"), true,
         "/lib/ad. $script"},
        {"same path, an image", Headers().Host("cdn.example").Path("/lib/ad.png").Dest("image"), false, ""},
        {"third-party tracker", Headers().Host("a.tracker.example").Path("/t").Dest("empty").Site("cross-site"), true,
         ".tracker.example/ $third-party"},
        {"the tracker's own page", Headers().Host("a.tracker.example").Path("/t").Dest("empty").Site("same-site").Referer("https://www.tracker.example/"), false, ""},
        {"the page's site rules", Headers().Host("cdn.example").Path("/house/a.gif").Dest("image").Referer("https://www.news.example/"), true, "/house/"},
        {"another page", Headers().Host("cdn.example").Path("/house/a.gif").Dest("image").Referer("https://blog.example/"),
         false, ""},
        {"a navigation is never blocked", Headers().Host("cdn.example").Path("/ads/").Dest("document").Mode("navigate"),
         false, ""},
        {"a frame is", Headers().Host("cdn.example").Path("/ads/").Dest("iframe").Mode("navigate"), true, "/ads/"},
        {"a page switched off", Headers().Host("cdn.example").Path("/ads/a.gif").Dest("image").Referer("https://www.calm.example/"),
         false, ""},
        {"a host switched off", Headers().Host("img.calm.example").Path("/ads/a.gif").Dest("image"), false, ""},
    };
    for (const auto& c : cases) {
        const auto v = proxy::JudgeByKind(module, Facts(c.h));
        // Rows that must pass end at the continue below. The assertion guards the reads of v,
        // which is empty when the request is not blocked.
        ASSERT_EQ(v.has_value(), c.blocked) << c.label;
        if (!v) continue;
        EXPECT_EQ(v->verdict.rule, c.rule) << c.label;
        EXPECT_EQ(v->answer.status, 200u) << c.label;  // images, scripts, frames and XHR alike
    }
    // An image gets the module's own GIF.
    const auto image = proxy::JudgeByKind(module, Facts(Headers().Host("cdn.example").Path("/ads/a.gif").Dest("image")));
    ASSERT_TRUE(image.has_value());
    // No image is handed in here, unlike in the tests of AnswerForBlocked, so the size and the
    // signature show that the bytes came out of the module.
    EXPECT_EQ(image->answer.body.size(), 881u);
    EXPECT_EQ(image->answer.body.compare(0, 6, "GIF89a"), 0);
    // The variable and the switches read from it belong to the whole process. Both are put back so
    // that later tests do not find calm.example switched off.
    unsetenv("VANTREL_SITES");
    proxy::RereadSiteSwitches();
}

}  // namespace
}  // namespace vantrel
