// The proxy end to end: raw clients on 127.0.0.1, the proxy in process with the built module over a
// test installation, and a local origin that counts what reaches it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <thread>

#include <sched.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "page_filter.h"
#include "proxy_test_support.h"

namespace vantrel {
namespace testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Sends requests through a running proxy to a local origin and judges both sides: the client reads
// the raw answer, and the origin's counts of hits and connections show what was passed on or
// reused. Each test gets a fresh origin and a proxy with default options; a test that needs other
// options starts a second proxy in front of the same origin. The installed rules and the files
// beside them lie outside the fixture, so a test that changes them has to keep the change from
// reaching the next one. The last test drives the command as a child process instead of the
// fixture.
class ProxyTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test's body, so no test talks to a proxy that
    // did not start.
    void SetUp() override { ASSERT_TRUE(m_proxy.Started()) << m_proxy.Error(); }
    // Each call uses a connection of its own, which closes on return; tests about keep-alive hold
    // a RawClient themselves. The extra text must be whole header lines, each with its CRLF.
    Response Get(const std::string& path, const std::string& extra = std::string()) {
        RawClient c(m_proxy.Port());
        c.Send(GetRequest(m_origin.Port(), path, extra));
        return c.Read();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_origin.Port()) + path; }

    // Declared before the proxy, so it is built first and destroyed last: the proxy is gone before
    // the origin it may still be connected to.
    Origin m_origin;
    ProxyUnderTest m_proxy;
};

TEST_F(ProxyTest, AdImageIsAnsweredByTheModuleAndNeverFetched) {
    RawClient c(m_proxy.Port());
    ASSERT_TRUE(c.Send(GetRequest(m_origin.Port(), "/ads/banner.gif")));
    Response r = c.Read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.raw.size(), 1103u) << "the module's 222-byte head and 881-byte image";
    EXPECT_EQ(r.body.size(), 881u);
    EXPECT_TRUE(c.ClosedWithin(seconds(5))) << "an HTTP/1.0 answer without keep-alive ends the connection";
    EXPECT_EQ(m_origin.Hits("/ads/banner.gif"), 0);
    std::string answered = m_proxy.LogWith("answered by the module rule \"/ads/\"");
    EXPECT_NE(answered.find("answered by the module rule \"/ads/\""), std::string::npos) << answered;

    // With image blocking off, the same request goes to the origin.
    proxy::ProxyOptions options;
    options.blockImages = false;
    Response passed;
    {
        ProxyUnderTest open(options);
        RawClient d(open.Port());
        d.Send(GetRequest(m_origin.Port(), "/ads/banner.gif"));
        passed = d.Read();
    }
    EXPECT_EQ(passed.status, 200u);
    // Both proxies share this origin, so a count of 1 also says that the first, blocked request
    // added nothing.
    EXPECT_EQ(m_origin.Hits("/ads/banner.gif"), 1);
}

TEST_F(ProxyTest, PagesAreFilteredInEveryCodingAndTheRestIsByteIdentical) {
    host::PageLimits limits;
    proxy::PageOutcome expected =
        proxy::FilterHtmlPage(m_proxy.Filter().Module(), Url("/page"), TestPage(), false, limits);
    ASSERT_TRUE(expected.filtered);
    for (const char* enc : {"identity", "gzip", "deflate", "br"}) {
        // The query picks the coding in which the origin sends the page. The client accepts all of
        // them, so a missing Content-Encoding in the answer is the proxy's doing.
        Response r = Get(std::string("/page?enc=") + enc, "Accept-Encoding: gzip, deflate, br, zstd\r\n");
        ASSERT_TRUE(r.ok) << enc;
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.fields.count("content-encoding"), 0u) << enc << ": the page goes out decoded";
        EXPECT_EQ(r.fields["content-length"], std::to_string(r.body.size()));
        EXPECT_EQ(r.body, expected.output) << enc;
        EXPECT_EQ(r.body.find("banner.gif"), std::string::npos) << enc;
        EXPECT_EQ(r.body.find("<iframe"), std::string::npos) << enc;
    }
    // Between the removed elements every byte of the page is as it came.
    const std::string page = TestPage();
    std::string body = Get("/page").body;
    for (const char* kept : {"<h1>Today's news</h1>\n<p>First paragraph stays.</p>\n", "\n<p>Second paragraph stays.</p>\n",
                             "<p>Last paragraph stays.</p>\n</body></html>\n"})
        EXPECT_NE(body.find(kept), std::string::npos) << kept;
    // Only codings the proxy decodes are offered upstream.
    Response headers = Get("/headers", "Accept-Encoding: zstd, br, gzip\r\nProxy-Connection: keep-alive\r\n");
    // zstd is dropped from the offer and the client's own order, br before gzip, is kept. The
    // origin's answer lists the fields that reached it.
    EXPECT_NE(headers.body.find("Accept-Encoding: br, gzip\n"), std::string::npos) << headers.body;
    EXPECT_EQ(headers.body.find("Proxy-Connection"), std::string::npos);
    std::string log = m_proxy.LogWith("script(s) found");
    EXPECT_NE(log.find("element(s) removed"), std::string::npos) << log;
    EXPECT_NE(log.find("script(s) found"), std::string::npos) << log;
}

TEST_F(ProxyTest, PagesGetTheInstalledElementHidingBeforeTheirBody) {
    // The installation's store beside its registry file, read again after a reload.
    const char* registry = std::getenv("QUORVANE_REGISTRY");
    ASSERT_NE(registry, nullptr);
    const std::string storeFile = host::ElementHidingPath(registry);
    std::string error;
    ASSERT_TRUE(host::SaveElementHiding(
        storeFile, host::BuildElementHiding({"[Adblock Plus 2.0]\n##.sponsor\n127.0.0.1##h1\n##.late-ad\n"}), &error))
        << error;
    // Needed after each change of the store file: here to take the new rules up, and after the
    // removal below to forget them.
    proxy::RereadSiteSwitches();
    const std::string page = "<!DOCTYPE html><html><head><meta charset=utf-8><title>t</title></head>"
                             "<body class=x><div class=sponsor>ad</div><p>text</p></body></html>";
    host::PageLimits limits;
    proxy::PageOutcome out = proxy::FilterHtmlPage(m_proxy.Filter().Module(), Url("/p"), page, false, limits);
    // A policy in a <meta> of the head holds only for what follows it: the elements go in front of
    // it, unless the charset is declared after it (it must stay near the start); one in the body
    // holds nowhere.
    const struct {
        // The text of the page in front of which the style element has to stand.
        std::string page, before;
    } placements[] = {
        {"<html><head><meta charset=utf-8><title>t</title><meta http-equiv=Content-Security-Policy "
         "content=\"style-src 'self'\"></head><body class=x><div class=sponsor>ad</div></body></html>",
         "<meta http-equiv=Content-Security-Policy"},
        {"<html><head><meta http-equiv=content-security-policy content=\"default-src 'self'\"><meta charset=utf-8>"
         "</head><body class=x><div class=sponsor>ad</div></body></html>",
         "<body class=x>"},
        {"<html><head><title>t</title></head><body class=x><meta http-equiv=Content-Security-Policy "
         "content=\"default-src 'none'\"><div class=sponsor>ad</div></body></html>",
         "<body class=x>"},
    };
    for (const auto& p : placements) {
        proxy::PageOutcome placed = proxy::FilterHtmlPage(m_proxy.Filter().Module(), Url("/p"), p.page, false, limits);
        // The two searches agree only if nothing earlier in the page was changed. In the first row
        // the style stands before the policy; in the second the charset comes after the policy, so
        // the style waits for the body tag.
        EXPECT_EQ(placed.output.find("<style data-vantrel-elemhide>"), p.page.find(p.before)) << placed.output;
    }
    // Done ahead of the fatal assertions below: one of them could end the test early and leave the
    // store behind to alter the pages of later tests.
    std::remove(storeFile.c_str());
    proxy::RereadSiteSwitches();
    ASSERT_TRUE(out.filtered) << out.note;
    const size_t style = out.output.find("<style data-vantrel-elemhide>");
    ASSERT_NE(style, std::string::npos) << out.output;
    EXPECT_EQ(style, page.find("<body class=x>")) << "in front of the body, after the head and its charset";
    EXPECT_EQ(out.output.substr(0, style), page.substr(0, style));
    EXPECT_EQ(out.hiddenSelectors, 2u);  // the site's h1 and .sponsor, whose class the page has
    const size_t styleText = style + std::strlen("<style data-vantrel-elemhide>");
    // Exactly the text between the tags, without the tags, since that is what a browser hashes to
    // compare with the policy. One byte more or less would give another hash.
    const std::string css = out.output.substr(styleText, out.output.find("</style>") - styleText);
    EXPECT_NE(css.find("h1,.sponsor{display:none!important}"), std::string::npos) << css;
    EXPECT_EQ(out.injected.styleHash, proxy::CspHashSource(css));
    // 8 is the length of the opening script tag, so js starts at the first byte of the script's
    // text.
    const size_t script = out.output.find("<script>", styleText) + 8;
    const std::string js = out.output.substr(script, out.output.find("</script>", script) - script);
    // The page has no element of this class yet, so the selector is not among the two counted
    // above and travels in the script instead.
    EXPECT_NE(js.find("\".late-ad\""), std::string::npos) << js;
    EXPECT_EQ(out.injected.scriptHash, proxy::CspHashSource(js));
    // style-src and script-src fall back to default-src when absent. Each is therefore written out
    // with the sources of default-src plus its own hash; a directive with the hash alone would
    // lose 'self'.
    EXPECT_EQ(proxy::RewriteCspForInjected("default-src 'self'", out.injected),
              "default-src 'self'; style-src 'self' " + out.injected.styleHash + "; script-src 'self' " +
                  out.injected.scriptHash);
    // Without the store the page is as before.
    proxy::PageOutcome plain = proxy::FilterHtmlPage(m_proxy.Filter().Module(), Url("/p"), page, false, limits);
    // The same page as above, sponsor element included: the rules came from the store alone, and
    // with it gone not a byte changes.
    EXPECT_EQ(plain.output, page);
    EXPECT_TRUE(plain.injected.Empty());
}

TEST_F(ProxyTest, PagesTheDecomposerCannotTakePassUnchangedAndSaySo) {
    Response utf16 = Get("/utf16");
    EXPECT_EQ(utf16.status, 200u);
    // The length is given because the text is full of zero bytes and a plain C string would end at
    // the first: 2 bytes of byte order mark and 8 characters of 2 bytes make 18.
    EXPECT_EQ(utf16.body, std::string("\xFF\xFE<\0p\0>\0a\0<\0/\0p\0>\0", 18));
    proxy::ProxyOptions options;
    // Far below the page of over 100,000 bytes, so the proxy has to give up filtering and let it
    // through with its ad still in it.
    options.htmlBound = 4096;
    ProxyUnderTest bounded(options);
    RawClient c(bounded.Port());
    c.Send(GetRequest(m_origin.Port(), "/page100k"));
    Response big = c.Read();
    EXPECT_GT(big.body.size(), 100000u);
    EXPECT_NE(big.body.find("/ads/banner.gif"), std::string::npos) << "passed as it came";
    std::string log = m_proxy.LogWith("passed unfiltered: charset utf-16 is not filtered");
    EXPECT_NE(log.find("passed unfiltered: charset utf-16 is not filtered"), std::string::npos) << log;
    // Asked of the second proxy, whose log is its own; the fixture's proxy handled only the UTF-16
    // page.
    log = bounded.LogWith("passed: body larger than the 4096-byte bound");
    EXPECT_NE(log.find("passed: body larger than the 4096-byte bound"), std::string::npos) << log;
}

// A page larger than the sockets hold: read from upstream over many reads, filtered, and sent as
// far as the client's socket takes it at once, the rest as a slow client reads; the kept-alive
// connection then serves the next request.
TEST_F(ProxyTest, ALargePageReachesASlowClientWholeAndTheConnectionGoesOn) {
    // Larger than a socket's send buffer can grow (4 MiB here), so that it cannot all go at once.
    constexpr size_t kFiller = 6000000;
    proxy::ProxyOptions options;
    // 8 MiB is 8,388,608 bytes, enough for the 6,000,000 of filler and the page around it. With a
    // lower bound the page would pass unfiltered and the ad image would stay.
    options.htmlBound = 8u << 20;
    ProxyUnderTest proxy(options);
    ASSERT_TRUE(proxy.Started()) << proxy.Error();
    // The small buffer and the pause before reading keep the client from draining the socket, so
    // the proxy has to hold the rest of the page and go on when there is room.
    RawClient c(proxy.Port(), 8192);
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(c.Send(GetRequest(m_origin.Port(), "/pagelong?n=" + std::to_string(kFiller))));
    std::this_thread::sleep_for(milliseconds(300));
    Response r = c.Read(seconds(30));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.fields["content-length"], std::to_string(r.body.size()));
    EXPECT_GT(r.body.size(), kFiller);
    EXPECT_EQ(r.body.find("/ads/banner.gif"), std::string::npos) << "the ad image is removed";
    const std::string page = LongTestPage(kFiller);
    // A piece of the last filler paragraph. Finding it in the answer shows that the tail was sent,
    // which the length alone would not show if the page had been cut before the head was written.
    const std::string last = page.substr(page.rfind("<p>Filler paragraph"), 60);
    EXPECT_NE(r.body.find(last), std::string::npos) << "the page's end arrives";
    EXPECT_NE(r.body.find("Last paragraph stays."), std::string::npos);

    // Sent on the same client connection: a byte too many or too few in the large answer would
    // spoil the reading of this one.
    ASSERT_TRUE(c.Send(GetRequest(m_origin.Port(), "/page")));
    Response next = c.Read();
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(next.status, 200u);
    EXPECT_NE(next.body.find("Last paragraph stays."), std::string::npos);
    EXPECT_EQ(m_origin.Connections(), 1) << "both on one upstream connection";
}

TEST_F(ProxyTest, LargeBinaryPassesUnchangedInFlatMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const uint64_t size = 32ull << 20;  // the sanitizers' bookkeeping makes memory figures meaningless
    const bool checkMemory = false;
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    const uint64_t size = 32ull << 20;
    const bool checkMemory = false;
#else
    const uint64_t size = 200ull << 20;
    const bool checkMemory = true;
#endif
#else
    const uint64_t size = 200ull << 20;
    const bool checkMemory = true;
#endif
#endif
    RawClient c(m_proxy.Port());
    ASSERT_TRUE(c.Send(GetRequest(m_origin.Port(), "/big?n=" + std::to_string(size))));
    // The head, then the body straight into the checksum.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        // One byte at a time, so that no byte of the body is taken along with the head; such a
        // byte would be missing from the checksum and the count.
        std::string b = c.ReadBytes(1, seconds(10));
        ASSERT_EQ(b.size(), 1u);
        head += b;
    }
    EXPECT_NE(head.find("Content-Length: " + std::to_string(size)), std::string::npos) << head;
    // The baseline is taken once the answer has begun, so that what was allocated to set up the
    // connections is not counted as growth.
    size_t before = ResidentBytes();
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t got = 0;
    // Starting at the baseline keeps the unsigned peak - before from wrapping when memory shrinks.
    size_t peak = before;
    while (got < size) {
        // The minimum is taken in 64 bits before the cast, and asking for no more than what is
        // left keeps the read from waiting for bytes that will not come.
        std::string piece = c.ReadBytes(static_cast<size_t>(std::min<uint64_t>(1 << 20, size - got)), seconds(10));
        ASSERT_FALSE(piece.empty()) << "stalled at " << got;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
        got += piece.size();
        // True when the last piece crossed a multiple of 16 MiB: if 1000 bytes bring got to 16 MiB
        // + 900, the remainder 900 is below 1000. Over 200 MiB memory is thus measured 12 times
        // and not after every piece.
        if ((got & ((16 << 20) - 1)) < piece.size()) peak = std::max(peak, ResidentBytes());
    }
    EXPECT_EQ(got, size);
    // The expected checksum is worked out from the size alone, so neither side has to keep the 200
    // MiB, which would spoil the memory figure.
    EXPECT_EQ(static_cast<uint32_t>(crc), GeneratedCrc(size));
    if (checkMemory) {
        EXPECT_LT(peak - before, 16u << 20) << "resident memory grew with the download";
    }
}

TEST_F(ProxyTest, KeepAliveServesManyRequestsOnOneConnectionEachSide) {
    RawClient c(m_proxy.Port());
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(c.Send(GetRequest(m_origin.Port(), "/n" + std::to_string(i))));
        Response r = c.Read();
        ASSERT_TRUE(r.ok) << i;
        EXPECT_EQ(r.body, "hello /n" + std::to_string(i));
    }
    // The 20 requests came one after another on one client connection, so one upstream connection
    // is enough; a second would mean that the first was not kept.
    EXPECT_EQ(m_origin.Connections(), 1) << "the upstream connection is reused too";
    // Chunked from the origin goes on chunked; a module answer then ends the connection cleanly.
    c.Send(GetRequest(m_origin.Port(), "/chunked"));
    Response chunked = c.Read();
    EXPECT_EQ(chunked.body, "hello world");
    // Has to be the last request on this client, because the module's answer closes the
    // connection.
    c.Send(GetRequest(m_origin.Port(), "/ads/x.jpg"));
    Response ad = c.Read();
    EXPECT_TRUE(ad.ok);
    EXPECT_EQ(ad.body.size(), 881u);
    EXPECT_TRUE(c.ClosedWithin(seconds(5)));
}

TEST_F(ProxyTest, PostBodiesArriveIntactWhateverTheirFraming) {
    std::string body;
    // 31 is odd, so any 256 steps in a row give every byte value once, zero, CR and LF included. A
    // body treated as text or cut at a zero byte would not come back equal.
    for (int i = 0; i < 100000; ++i) body += static_cast<char>(i * 31);
    RawClient c(m_proxy.Port());
    std::string authority = "127.0.0.1:" + std::to_string(m_origin.Port());
    c.Send("POST http://" + authority + "/echo HTTP/1.1\r\nHost: " + authority + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
    Response r = c.Read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.fields["x-framing"], "length");
    // Chunked, with Expect: 100-continue answered by the proxy.
    c.Send("POST http://" + authority + "/echo HTTP/1.1\r\nHost: " + authority +
           "\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n");
    // The interim answer is exactly 25 bytes long. Reading no more leaves the final answer whole
    // for the Read below.
    std::string interim = c.ReadBytes(25, seconds(5));
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    // Two chunks of 5 and 6 bytes and the closing one of zero; the origin has to see the 11 bytes
    // of "hello world" without the chunk sizes.
    c.Send("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    r = c.Read();
    EXPECT_EQ(r.body, "hello world");
    // The origin reports how the body was framed when it arrived: a chunked body goes on chunked,
    // as the one with a length kept its length.
    EXPECT_EQ(r.fields["x-framing"], "chunked");
    EXPECT_EQ(m_origin.LastBody(), "hello world");
}

TEST_F(ProxyTest, ConnectTunnelsBytesBothWays) {
    proxy::ProxyOptions options;
    // The origin listens on a port of its own that is not among those allowed by default, as the
    // refusal at the end of this test shows.
    options.connectPorts.insert(m_origin.Port());
    ProxyUnderTest tunnelling(options);
    RawClient c(tunnelling.Port());
    c.Send("CONNECT 127.0.0.1:" + std::to_string(m_origin.Port()) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // The answer is 39 bytes long with its blank line; what follows on this connection belongs to
    // the tunnel.
    EXPECT_EQ(c.ReadBytes(39, seconds(5)), "HTTP/1.1 200 Connection established\r\n\r\n");
    // In origin form and with a Host that names nothing real, so the proxy could not route it as a
    // request. The answer shows that the bytes went to the origin as they were.
    c.Send("GET /through HTTP/1.1\r\nHost: x\r\n\r\n");
    Response r = c.Read();
    EXPECT_EQ(r.body, "hello /through");
    EXPECT_EQ(m_origin.Hits("/through"), 1);
    // Other ports only when allowed.
    RawClient d(m_proxy.Port());
    d.Send("CONNECT 127.0.0.1:" + std::to_string(m_origin.Port()) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(d.Read().status, 403u);
}

TEST_F(ProxyTest, WebSocketUpgradeBecomesATunnel) {
    RawClient c(m_proxy.Port());
    c.Send(GetRequest(m_origin.Port(), "/ws",
                      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n"));
    // The true tells the reader to expect no body, as for an answer to HEAD. After a 101 the
    // connection carries the other protocol, and waiting for a body would take its bytes or time
    // out.
    Response r = c.Read(seconds(5), true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 101u);
    c.Send("frame bytes");
    // The origin sends back what it gets, so these 11 bytes have gone through the tunnel in both
    // directions.
    EXPECT_EQ(c.ReadBytes(11, seconds(5)), "frame bytes");
}

TEST_F(ProxyTest, ScriptsAreScannedAndLoggedOrRemoved) {
    Response js = Get("/script.js");
    EXPECT_EQ(js.body, "var a = 1;\nload(\"/ads/x.js\");\n") << "found, logged, passed by default";
    EXPECT_EQ(Get("/clean.js").body, "var a = 1;\n");
    std::string log = m_proxy.LogWith("script found [103] \"/ads/\"");
    EXPECT_NE(log.find("script found [103] \"/ads/\""), std::string::npos) << log;

    proxy::ProxyOptions options;
    options.removeAdScripts = true;
    ProxyUnderTest removing(options);
    RawClient c(removing.Port());
    // The removed script is answered with 200 and an empty body instead of an error, and the
    // connection stays open for the page asked for next.
    c.Send(GetRequest(m_origin.Port(), "/script.js"));
    Response emptied = c.Read();
    EXPECT_EQ(emptied.status, 200u);
    EXPECT_EQ(emptied.body, "");
    c.Send(GetRequest(m_origin.Port(), "/page"));
    Response page = c.Read();
    EXPECT_EQ(page.body.find("/ads/slot.js"), std::string::npos) << "the inline ad script is gone";
    EXPECT_NE(page.body.find("Last paragraph stays."), std::string::npos);
}

// The proxy's own pages (and error pages) may not be framed by another page.
void ExpectUnframeable(const Response& r) {
    // The response is const, so operator[] cannot be used, and at throws on a missing field. The
    // count turns a missing field into an empty text, which fails the comparison and lets the test
    // go on.
    EXPECT_EQ(r.fields.count("x-frame-options") ? r.fields.at("x-frame-options") : "", "DENY");
    EXPECT_EQ(r.fields.count("content-security-policy") ? r.fields.at("content-security-policy") : "",
              "frame-ancestors 'none'");
}

TEST_F(ProxyTest, StatusPageReloadAndPacAreServedByTheProxy) {
    const std::string self = "127.0.0.1:" + std::to_string(m_proxy.Port());
    // By the reserved name, by its own address (never forwarded to itself), and in origin form
    // under the names of the proxy itself.
    std::vector<std::string> requests = {
        "GET http://vantrel.proxy/ HTTP/1.1\r\nHost: vantrel.proxy\r\n\r\n",
        "GET http://" + self + "/ HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: " + self + "\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(m_proxy.Port()) + "\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: [::1]:" + std::to_string(m_proxy.Port()) + "\r\n\r\n",
        "GET http://0.0.0.0:" + std::to_string(m_proxy.Port()) + "/ HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET http://[::ffff:127.0.0.1]:" + std::to_string(m_proxy.Port()) + "/ HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: [::ffff:127.0.0.1]:" + std::to_string(m_proxy.Port()) + "\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: vantrel.proxy\r\n\r\n"};
    std::string page;
    for (const std::string& request : requests) {
        RawClient c(m_proxy.Port());
        c.Send(request);
        Response r = c.Read();
        EXPECT_EQ(r.status, 200u) << request;
        EXPECT_NE(r.body.find("<th>patterns</th><td>1</td>"), std::string::npos) << r.body;
        ExpectUnframeable(r);
        // The last page is kept: the thread count and the reload token are read from it further
        // down.
        page = r.body;
    }
    // Worker threads default to the cores the process may run on, bounded, and the page says how many.
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    const int threads = proxy::DefaultThreads();
    // Held against the process's own mask and not the machine's number of cores, which can be
    // larger in a container or under taskset.
    EXPECT_EQ(threads, std::min<int>(CPU_COUNT(&mine), proxy::kMaxDefaultThreads));
    if (CPU_COUNT(&mine) > 1) {
        // A thread's own mask decides, so one thread given a single core sees one, and the rest of
        // the test keeps its cores.
        int pinned = 0;
        std::thread([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            // Takes the first core that the process may use. Core 0 may be outside the mask, and
            // asking for a core that is not allowed can fail.
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &mine)) { CPU_SET(cpu, &one); break; }
            // If the mask cannot be set, pinned stays 0 and the check below fails instead of
            // passing untested.
            if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = proxy::DefaultThreads();
        }).join();
        EXPECT_EQ(pinned, 1);
    }
    EXPECT_NE(page.find("<th>threads</th><td>" + std::to_string(threads) + "</td>"), std::string::npos) << page;
    size_t at = page.find("name=\"token\" value=\"");
    ASSERT_NE(at, std::string::npos);
    // 20 is the length of the text searched for, so the token runs from there to the next quote.
    std::string token = page.substr(at + 20, page.find('"', at + 20) - at - 20);
    // Posts a form on a new connection and returns only the status. The Host is a parameter, so
    // that the right token can be tried under foreign names too.
    auto post = [&](const std::string& form, const std::string& host) {
        RawClient c(m_proxy.Port());
        c.Send("POST /reload HTTP/1.1\r\nHost: " + host +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(form.size()) + "\r\n\r\n" + form);
        return c.Read().status;
    };
    EXPECT_EQ(post("token=wrong", self), 403u);
    {
        RawClient c(m_proxy.Port());
        c.Send("GET /reload?token=" + token + " HTTP/1.1\r\nHost: " + self + "\r\n\r\n");
        EXPECT_EQ(c.Read().status, 404u) << "a GET never reloads";
    }
    // A page on a foreign name that DNS points at 127.0.0.1 (rebinding) reads none of the pages
    // and cannot reload, even with the token; nor can a name the proxy resolves to itself.
    m_proxy.Filter().Reinstall(RegistryHeader() + SitesKeySection());
    const std::string port = std::to_string(m_proxy.Port());
    // Besides the foreign name: the right address with a wrong port, localhost without the port,
    // and an empty text that stands for a request with no Host line at all.
    for (const std::string& host : std::vector<std::string>{"rebound.example:" + port, "rebound.example",
                                                            "127.0.0.1:1", "localhost", ""}) {
        SCOPED_TRACE(host);
        for (const char* path : {"/", "/proxy.pac"}) {
            RawClient c(m_proxy.Port());
            c.Send(std::string("GET ") + path + " HTTP/1.1\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") +
                   "\r\n");
            Response r = c.Read();
            EXPECT_EQ(r.status, 403u) << path;
            ExpectUnframeable(r);
            EXPECT_EQ(r.body.find(token), std::string::npos);
            EXPECT_EQ(r.body.find("FindProxyForURL"), std::string::npos);
        }
        // Left out for the empty case because post writes a Host line in any event, which would be
        // an empty Host and not a missing one.
        if (!host.empty()) {
            EXPECT_EQ(post("token=" + token, host), 403u);
        }
    }
    {
        proxy::ProxyOptions options;
        // Stands in for DNS: this one name leads to the loopback address, and false leaves any
        // other name to the usual lookup. With the port unchanged, the endpoint is the proxy
        // itself.
        options.route = [](const std::string& host, uint16_t port, boost::asio::ip::tcp::endpoint* endpoint) {
            if (host != "rebound.example") return false;
            *endpoint = {boost::asio::ip::make_address("127.0.0.1"), port};
            return true;
        };
        ProxyUnderTest routed(options);
        ASSERT_TRUE(routed.Started()) << routed.Error();
        const std::string authority = "rebound.example:" + std::to_string(routed.Port());
        RawClient c(routed.Port());
        c.Send("GET http://" + authority + "/ HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        Response r = c.Read();
        EXPECT_EQ(r.status, 403u) << "a name that resolves to the proxy is not its name";
        EXPECT_EQ(r.body.find("name=\"token\""), std::string::npos);
    }
    RawClient before(m_proxy.Port());
    before.Send("GET / HTTP/1.1\r\nHost: " + self + "\r\n\r\n");
    EXPECT_EQ(before.Read().body.find("Warning: no rules are loaded"), std::string::npos) << "no reload happened";
    // An empty rule set after a reload shows as a warning.
    EXPECT_EQ(post("token=" + token, self), 303u);
    RawClient c(m_proxy.Port());
    c.Send("GET /proxy.pac HTTP/1.1\r\nHost: " + self + "\r\n\r\n");
    Response pac = c.Read();
    EXPECT_NE(pac.body.find("PROXY " + self), std::string::npos);
    ExpectUnframeable(pac);
    // Asked on the connection that has just served the PAC file: the proxy's own pages keep the
    // connection open.
    c.Send("GET / HTTP/1.1\r\nHost: " + self + "\r\n\r\n");
    EXPECT_NE(c.Read().body.find("Warning: no rules are loaded"), std::string::npos);
}

TEST_F(ProxyTest, UpstreamFailuresGetClearStatuses) {
    EXPECT_EQ(Get("/garbage").status, 502u);
    EXPECT_EQ(Get("/cl-te").status, 502u);
    {
        RawClient c(m_proxy.Port());
        // The .invalid domain is reserved and never resolves, so this is a failed lookup; the next
        // case has an address but no listener.
        c.Send("GET http://no-such-host.invalid/ HTTP/1.1\r\nHost: no-such-host.invalid\r\n\r\n");
        EXPECT_EQ(c.Read().status, 502u);
    }
    {
        // Port 1 of the loopback address: nothing listens there.
        RawClient c(m_proxy.Port());
        c.Send(GetRequest(1, "/"));
        EXPECT_EQ(c.Read().status, 502u);
    }
    proxy::ProxyOptions options;
    // Short, so that the origin that never answers is given up after 300 ms instead of the default
    // wait.
    options.upstreamIdleTimeout = milliseconds(300);
    ProxyUnderTest impatient(options);
    RawClient c(impatient.Port());
    c.Send(GetRequest(m_origin.Port(), "/hang"));
    EXPECT_EQ(c.Read().status, 504u);
    // The client connection goes on after an upstream failure.
    c.Send(GetRequest(m_origin.Port(), "/after"));
    EXPECT_EQ(c.Read().body, "hello /after");
}

TEST_F(ProxyTest, TheProxysOwnAnswersToHeadCarryNoBody) {
    const std::string self = "127.0.0.1:" + std::to_string(m_proxy.Port());
    const std::string origin = "127.0.0.1:" + std::to_string(m_origin.Port());
    // One answer from each of three places: a failed lookup, a request refused before it is sent
    // anywhere, and a path that the proxy's own pages do not have.
    const std::vector<std::pair<std::string, unsigned>> cases = {
        {"HEAD http://no-such-host.invalid/ HTTP/1.1\r\nHost: no-such-host.invalid\r\n\r\n", 502},
        {"HEAD https://" + origin + "/ HTTP/1.1\r\nHost: " + origin + "\r\n\r\n", 400},
        {"HEAD /missing HTTP/1.1\r\nHost: " + self + "\r\n\r\n", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        RawClient client(m_proxy.Port());
        client.Send(c.first);
        Response head = client.Read(seconds(5), true);
        ASSERT_TRUE(head.ok);
        EXPECT_EQ(head.status, c.second);
        EXPECT_NE(head.fields["content-length"], "0") << "the length the GET's answer would have";
        // The connection goes on, and the next answer is read from its first byte.
        client.Send(GetRequest(m_origin.Port(), "/after"));
        // A body sent after the HEAD answer would sit in front of this one, and its text would be
        // read as a status line.
        Response next = client.Read(seconds(5));
        EXPECT_TRUE(next.ok) << next.raw.substr(0, 200);
        EXPECT_EQ(next.body, "hello /after");
    }
}

TEST_F(ProxyTest, BytesBeyondAnUpstreamResponseAreNeverTheNextResponse) {
    // The origin sends 2 body bytes and then a whole response unasked: a body on a HEAD answer, on
    // a 204 or 304, or more than the Content-Length. The next request must not get those bytes.
    // A HEAD answer keeps the GET's length, and has none where the GET's body is chunked.
    struct Case {
        const char* method;
        const char* path;
        unsigned status;
        const char* length;  // the HEAD answer's Content-Length, "" for none; null: not checked
    };
    const std::vector<Case> cases = {{"HEAD", "/stale", 200, "2"},
                                     {"HEAD", "/chunked", 200, ""},
                                     {"GET", "/stale?s=204", 204, nullptr},
                                     {"GET", "/stale?s=304", 304, nullptr},
                                     {"GET", "/stale", 200, nullptr}};
    const std::string origin = "127.0.0.1:" + std::to_string(m_origin.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        RawClient client(m_proxy.Port());
        client.Send(std::string(c.method) + " http://" + origin + c.path + " HTTP/1.1\r\nHost: " + origin + "\r\n\r\n");
        Response first = client.Read(seconds(5), std::string(c.method) == "HEAD");
        ASSERT_TRUE(first.ok);
        EXPECT_EQ(first.status, c.status);
        if (c.length != nullptr) {
            auto length = first.fields.find("content-length");
            // A missing field is compared as an empty text, which is what the row for /chunked
            // expects; the HEAD answer to /stale has to carry 2.
            EXPECT_EQ(length == first.fields.end() ? std::string() : length->second, c.length);
        }
        client.Send(GetRequest(m_origin.Port(), "/next"));
        Response next = client.Read(seconds(5));
        EXPECT_EQ(next.status, 200u);
        // Had the upstream connection been used again with the extra bytes still in it, the
        // origin's unasked response would be read here in place of this greeting.
        EXPECT_EQ(next.body, "hello /next");
    }
}

TEST_F(ProxyTest, OnlyIdempotentRequestsAreSentAgainWhenAReusedConnectionCloses) {
    // /drop-next leaves the connection kept alive, then closes it on the next request unanswered.
    const std::string origin = "127.0.0.1:" + std::to_string(m_origin.Port());
    auto request = [&](const std::string& method, const std::string& path, const std::string& extra) {
        return method + " http://" + origin + path + " HTTP/1.1\r\nHost: " + origin + "\r\n" + extra + "\r\n";
    };
    struct Case {
        std::string request;
        const char* path;
        unsigned status;
        int hits;  // at the origin, the closed attempt included
    };
    // Two hits are the attempt that was cut off and its repetition. POST and PATCH might act twice
    // if repeated, and nothing is known about a method such as FROB, so these stop at one hit and
    // the client gets 502.
    const std::vector<Case> cases = {
        {request("GET", "/get", ""), "/get", 200, 2},
        {request("DELETE", "/delete", ""), "/delete", 200, 2},
        {request("POST", "/post", "Content-Length: 0\r\n"), "/post", 502, 1},
        {request("PATCH", "/patch", ""), "/patch", 502, 1},
        {request("FROB", "/frob", ""), "/frob", 502, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RawClient client(m_proxy.Port());
        // Puts an upstream connection that will close on its next use behind this client. Without
        // it the request would go out on a fresh connection and nothing would be cut off.
        client.Send(GetRequest(m_origin.Port(), "/drop-next"));
        EXPECT_EQ(client.Read(seconds(5)).status, 200u);
        client.Send(c.request);
        EXPECT_EQ(client.Read(seconds(5)).status, c.status);
        // The origin counts over all rows, so each row has a path of its own.
        EXPECT_EQ(m_origin.Hits(c.path), c.hits);
    }
}

// At the bound a kept-alive connection waiting for its next request makes room for a new one; a
// connection in the middle of a request does not, and the newcomer gets 503.
TEST_F(ProxyTest, ConnectionsOverTheBoundMakeRoomOrAre503) {
    proxy::ProxyOptions options;
    options.maxConnections = 1;
    ProxyUnderTest small(options);
    RawClient first(small.Port());
    first.Send(GetRequest(m_origin.Port(), "/one"));
    EXPECT_EQ(first.Read().status, 200u);
    // The answer leaves a moment before its connection waits for the next request (and may make
    // room); its log line is written after that.
    small.LogWith("/one ");
    // Connecting is enough to claim the single place: the first client is closed before the second
    // has sent a byte.
    RawClient second(small.Port());
    EXPECT_TRUE(first.ClosedWithin(seconds(5)));
    second.Send(GetRequest(m_origin.Port(), "/two"));
    EXPECT_EQ(second.Read().status, 200u);

    // To an origin of its own, so that its connection shows when the request is under way.
    Origin other;
    const std::string authority = "127.0.0.1:" + std::to_string(other.Port());
    // Only 2 of the 4 announced bytes are sent, so the request stays unfinished and its connection
    // may not be closed to make room.
    second.Send("POST http://" + authority + "/echo HTTP/1.1\r\nHost: " + authority +
                "\r\nContent-Length: 4\r\n\r\nab");
    // Waits up to 5 seconds, 250 times 20 ms, for the proxy to reach this origin. Connecting the
    // third client earlier might find the second still idle and take its place.
    for (int i = 0; i < 250 && other.Connections() == 0; ++i) std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(other.Connections(), 1);
    RawClient third(small.Port());
    // The third client has sent nothing: the 503 answers the connection itself, not a request.
    Response r = third.Read();
    EXPECT_EQ(r.status, 503u);
    EXPECT_TRUE(third.ClosedWithin(seconds(5)));
    // The missing 2 bytes complete the body, and the echo shows that refusing the newcomer did the
    // waiting request no harm.
    second.Send("cd");
    Response echoed = second.Read();
    EXPECT_EQ(echoed.status, 200u);
    EXPECT_EQ(echoed.body, "abcd");
}

TEST_F(ProxyTest, ReloadsWhileTrafficFlowsLoseNoRequest) {
    std::atomic<bool> done{false};
    std::thread reloader([&] {
        while (!done) {
            m_proxy.Server().Reload();
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    std::vector<std::thread> clients;
    std::atomic<int> failures{0};
    // Four clients with 25 requests each: for i = 0, 5, 10, 15 and 20 an ad image, otherwise the
    // page, which makes 20 images and 80 pages in all.
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&, t] {
            RawClient c(m_proxy.Port());
            for (int i = 0; i < 25; ++i) {
                std::string path = i % 5 == 0 ? "/ads/b" + std::to_string(t) + ".gif" : "/page";
                if (i % 5 == 0) {
                    // The module's answer closes its connection, so the image gets a client of its
                    // own and c stays open for the pages.
                    RawClient one(m_proxy.Port());
                    one.Send(GetRequest(m_origin.Port(), path));
                    // 881 bytes is the module's image. Another size means that the request was
                    // lost or went to the origin because no rules were in force during a reload.
                    if (one.Read().body.size() != 881) failures++;
                    continue;
                }
                c.Send(GetRequest(m_origin.Port(), path));
                Response r = c.Read();
                if (!r.ok || r.status != 200 || r.body.find("banner.gif") != std::string::npos) failures++;
            }
        });
    for (auto& t : clients) t.join();
    // Set only after all clients have ended, so that reloads go on for as long as there is
    // traffic.
    done = true;
    reloader.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(ProxyTest, StopEndsIdleConnectionsAndLetsRequestsFinish) {
    RawClient idle(m_proxy.Port());
    idle.Send(GetRequest(m_origin.Port(), "/x"));
    EXPECT_EQ(idle.Read().status, 200u);
    RawClient busy(m_proxy.Port());
    busy.Send(GetRequest(m_origin.Port(), "/big?n=" + std::to_string(8 << 20)));
    // Reading the first bytes makes sure that the download has begun before the stop; otherwise
    // its connection might count as idle.
    std::string head = busy.ReadBytes(100, seconds(5));
    ASSERT_FALSE(head.empty());
    m_proxy.Server().Stop();
    EXPECT_TRUE(idle.ClosedWithin(seconds(5)));
    // Asks for 16 MiB, more than can come, so that the read goes on until the connection closes.
    // With the 100 bytes read before, the sum has to cover the whole 8 MiB body.
    std::string rest = busy.ReadBytes(static_cast<size_t>(16 << 20), seconds(5));
    EXPECT_GE(head.size() + rest.size(), static_cast<size_t>(8 << 20)) << "the download in flight finished";
    // Called only after the client has read the rest: the download can finish only while somebody
    // reads it, so waiting first could block both.
    m_proxy.Server().Wait();
}

}  // namespace
}  // namespace testing
}  // namespace vantrel

namespace vantrel {
namespace testing {
namespace {

// The command itself, as a child process: it serves, reloads on SIGHUP while requests flow, and
// exits 0 on SIGTERM with requests in flight, removing its pid file.
TEST(ProxyCommand, ReloadsOnSighupAndStopsCleanlyOnSigterm) {
    Origin origin;
    InstalledFilter filter(ProxyTestRules());
    ASSERT_TRUE(filter.Loaded()) << filter.Error();
    TempDirectory dir;
    const std::string log = dir.File("proxy.log");
    const std::string runtime = dir.File("run");
    mkdir(runtime.c_str(), 0700);
    const pid_t child = StartProxyProcess(runtime, log, 2);
    ASSERT_GT(child, 0);
    uint16_t port = 0;
    // The port is known only to the child, so the log is polled for it, up to 200 times with 25 ms
    // between, or about 5 seconds.
    for (int i = 0; i < 200 && port == 0; ++i) {
        std::string text = ReadWholeFile(log);
        size_t at = text.find("listening on 127.0.0.1:");
        // 23 is the length of the text searched for, which puts stoi at the port's first digit; it
        // stops by itself at the first character that is not a digit.
        if (at != std::string::npos) port = static_cast<uint16_t>(std::stoi(text.substr(at + 23)));
        else std::this_thread::sleep_for(milliseconds(25));
    }
    ASSERT_NE(port, 0) << ReadWholeFile(log);
    // The pid file is written once the proxy listens, a moment after it says so.
    const std::string pidFile = runtime + "/vantrel/proxy-127.0.0.1-" + std::to_string(port) + ".pid";
    for (int i = 0; i < 200 && !FileExists(pidFile); ++i) std::this_thread::sleep_for(milliseconds(25));
    EXPECT_EQ(ReadWholeFile(pidFile), std::to_string(child) + "\n");

    std::atomic<int> failures{0}, served{0};
    std::atomic<bool> stop{false};
    std::thread client([&] {
        while (!stop) {
            // A new connection for each request, so that a reload meets connections at every
            // stage, from the accept to the last byte.
            RawClient c(port);
            if (!c.Connected()) break;  // the listener is gone: the stop has begun
            c.Send(GetRequest(origin.Port(), "/page"));
            Response r = c.Read(seconds(5));
            if (r.ok && r.status == 200 && r.body.find("banner.gif") == std::string::npos) served++;
            else if (!stop) failures++;
        }
    });
    // Five reloads, 50 ms apart, while the client keeps asking.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(milliseconds(50));
        kill(child, SIGHUP);
    }
    std::this_thread::sleep_for(milliseconds(100));
    // Set before the signal is sent: the other way round, a request cut off by the stop could be
    // counted as a failure.
    stop = true;
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    client.join();
    // Exiting with 0 and not merely ending: had SIGTERM killed the child by its default action,
    // WIFEXITED would be false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(failures.load(), 0);
    // Without this the check above would also pass if the client had never got a page.
    EXPECT_GT(served.load(), 0);
    std::string text = ReadWholeFile(log);
    EXPECT_NE(text.find("SIGHUP: reloading the rules"), std::string::npos) << text;
    EXPECT_NE(text.find("stopped"), std::string::npos) << text;
    EXPECT_FALSE(FileExists(pidFile));
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
