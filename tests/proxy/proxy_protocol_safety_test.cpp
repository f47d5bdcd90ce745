// Raw request bytes against the status the proxy answers and whether it closes the connection:
// the framing that request smuggling and desync attacks rely on, the limits, truncated and garbled
// messages from either side. After every case the proxy still serves a normal request.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "proxy_test_support.h"

namespace vantrel {
namespace testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A row with closed false goes on to send a second request over the same connection, so it also
// states that the proxy read exactly one message and kept its place in the stream.
struct RawCase {
    const char* name;
    std::string bytes;   // "{O}" stands for the origin's authority
    unsigned status;     // 0: no response at all
    bool closed;
};

// Puts the origin's authority in for each "{O}". The search starts again from the front after a
// replacement, so it ends only if the authority itself holds no "{O}".
std::string Fill(std::string s, const std::string& authority) {
    for (size_t at; (at = s.find("{O}")) != std::string::npos;) s.replace(at, 3, authority);
    return s;
}

TEST(ProxyProtocolSafety, RawRequestsGetTheRightAnswer) {
    Origin origin;
    proxy::ProxyOptions options;
    // The truncated head gets its 408 once this has run out, so the value has to stay well below
    // the 5 seconds that the client waits for an answer.
    options.headerTimeout = milliseconds(500);
    ProxyUnderTest proxy(options);
    ASSERT_TRUE(proxy.Started()) << proxy.Error();
    // The origin's port is known only once it listens, which is why the table holds a placeholder.
    const std::string o = "127.0.0.1:" + std::to_string(origin.Port());
    // Both prefixes stop before the empty line that ends a head: a row can add fields of its own,
    // and has to add the closing CRLF itself.
    const std::string get = "GET http://{O}/ok HTTP/1.1\r\nHost: {O}\r\n";
    // Rows built on this aim at /echo, whose hits are counted at the end. The origin counts a
    // request when its message has arrived whole, and of these rows only the one with two
    // identical lengths may get there.
    const std::string post = "POST http://{O}/echo HTTP/1.1\r\nHost: {O}\r\n";
    std::string manyFields;
    // These 150 fields take 1540 bytes together, far under the 16 KB that the row on head size
    // goes past, so the 431 they get comes from their number.
    for (int i = 0; i < 150; ++i) manyFields += "X-F" + std::to_string(i) + ": v\r\n";

    // Where the framing is refused the connection has to close, since nobody can tell where the
    // next request would begin. A failing upstream leaves the client's side in order, hence 502
    // with the connection kept. In the mid-stream row the origin declares 1000000 bytes and sends
    // ten; there the client is to see the connection end without a complete response.
    const std::vector<RawCase> cases = {
        {"normal request", get + "\r\n", 200, false},
        {"empty line before the request", "\r\n" + get + "\r\n", 200, false},
        {"empty line after a body (before the next request)",
         "POST http://{O}/ok HTTP/1.1\r\nHost: {O}\r\nContent-Length: 4\r\n\r\nabcd\r\n", 200, false},
        {"length with chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, true},
        {"chunked not last", post + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n", 400, true},
        {"coding without chunked", post + "Transfer-Encoding: gzip\r\n\r\nxxxx", 400, true},
        {"chunked on HTTP/1.0",
         "POST http://{O}/echo HTTP/1.0\r\nHost: {O}\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, true},
        {"differing lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400, true},
        {"length with plus", post + "Content-Length: +0\r\n\r\n", 400, true},
        {"length in hex", post + "Content-Length: 0x10\r\n\r\n", 400, true},
        {"bare LF", "GET http://{O}/ok HTTP/1.1\nHost: {O}\n\n", 400, true},
        {"bare CR", "GET http://{O}/ok HTTP/1.1\r\nHost: {O}\rX: y\r\n\r\n", 400, true},
        {"space before colon", "GET http://{O}/ok HTTP/1.1\r\nHost : {O}\r\n\r\n", 400, true},
        {"obs-fold", get + "X-Long: a\r\n  b\r\n\r\n", 400, true},
        {"chunk size 0x", post + "Transfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n", 400, true},
        {"chunk size +", post + "Transfer-Encoding: chunked\r\n\r\n+5\r\nhello\r\n0\r\n\r\n", 400, true},
        {"chunk size overflow", post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffffff1\r\nx\r\n0\r\n\r\n", 400,
         true},
        {"100 KB request line", "GET http://{O}/" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 414, true},
        {"head over 16 KB", get + "X-Big: " + std::string(17 * 1024, 'b') + "\r\n\r\n", 431, true},
        {"too many fields", get + manyFields + "\r\n", 431, true},
        {"truncated head", "GET http://{O}/ok HTTP/1.1\r\nHost: {O}\r\n", 408, true},
        {"not HTTP", "HELLO\r\n\r\n", 400, true},
        {"HTTP/9.9", "GET http://{O}/ok HTTP/9.9\r\nHost: {O}\r\n\r\n", 505, true},
        {"HTTP/2.0 in a request line", "GET http://{O}/ok HTTP/2.0\r\nHost: {O}\r\n\r\n", 505, true},
        {"HTTP/1.2 is served as HTTP/1.1", "GET http://{O}/ok HTTP/1.2\r\nHost: {O}\r\n\r\n", 200, false},
        {"HTTP/1.10", "GET http://{O}/ok HTTP/1.10\r\nHost: {O}\r\n\r\n", 400, true},
        {"raw non-ASCII bytes in the target", "GET http://{O}/caf\xc3\xa9 HTTP/1.1\r\nHost: {O}\r\n\r\n", 400, true},
        {"overlong UTF-8 in the target", "GET http://{O}/\xc0\xae\xc0\xae/ok HTTP/1.1\r\nHost: {O}\r\n\r\n", 400,
         true},
        {"raw non-ASCII bytes in an origin-form target", "GET /\xff HTTP/1.1\r\nHost: {O}\r\n\r\n", 400, true},
        {"https in absolute form", "GET https://{O}/ HTTP/1.1\r\nHost: {O}\r\n\r\n", 400, false},
        {"CONNECT to another port", "CONNECT {O} HTTP/1.1\r\nHost: {O}\r\n\r\n", 403, true},
        {"CONNECT without a port", "CONNECT example.test HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
        {"upstream sends garbage", "GET http://{O}/garbage HTTP/1.1\r\nHost: {O}\r\n\r\n", 502, false},
        {"upstream framing both ways", "GET http://{O}/cl-te HTTP/1.1\r\nHost: {O}\r\n\r\n", 502, false},
        {"upstream closes early", "GET http://{O}/short HTTP/1.1\r\nHost: {O}\r\n\r\n", 502, false},
        {"upstream closes mid-stream", "GET http://{O}/short?n=1000000 HTTP/1.1\r\nHost: {O}\r\n\r\n", 0, true},
        {"identical lengths", post + "Content-Length: 4\r\nContent-Length: 4\r\n\r\nabcd", 200, false},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has a connection of its own, because many of them end with the proxy closing
        // it.
        RawClient client(proxy.Port());
        ASSERT_TRUE(client.Connected());
        client.Send(Fill(c.bytes, o));
        Response r = client.Read(seconds(5));
        // Read leaves ok false also for a response that began and did not finish, so raw may hold
        // some bytes here.
        if (c.status == 0) {
            EXPECT_FALSE(r.ok) << r.raw.substr(0, 200);
        } else {
            ASSERT_TRUE(r.ok) << r.raw.substr(0, 200);
            EXPECT_EQ(r.status, c.status) << "raw " << r.raw.size() << " [" << r.raw.substr(0, 300) << "] body " << r.body;
            // The version in the answer is the proxy's own, whatever the request claimed: the rows
            // with HTTP/1.0, HTTP/1.2 and HTTP/9.9 expect HTTP/1.1 as well.
            EXPECT_EQ(r.raw.compare(0, 9, "HTTP/1.1 "), 0) << r.raw.substr(0, 20);
        }
        if (c.closed) {
            EXPECT_TRUE(client.ClosedWithin(seconds(5)));
        } else {
            // In the row with an empty line after a body, the proxy has taken the 4 bytes "abcd"
            // and finds a stray CRLF in front of this request. The 200 shows that it was skipped.
            client.Send(Fill(get + "\r\n", o));
            EXPECT_EQ(client.Read(seconds(5)).status, 200u) << "the connection went on";
        }
        RawClient next(proxy.Port());
        next.Send(Fill(get + "\r\n", o));
        // The origin answers with the target it received, so this body also shows that the proxy
        // turned the absolute target into a plain path.
        EXPECT_EQ(next.Read(seconds(5)).body, "hello /ok");
    }
    // Nothing that was refused reached the origin (only the normal requests and the upstream cases).
    EXPECT_EQ(origin.Hits("/echo"), 1);
}

TEST(ProxyProtocolSafety, ClientLeavingMidResponseHarmsNothing) {
    Origin origin;
    ProxyUnderTest proxy;
    ASSERT_TRUE(proxy.Started()) << proxy.Error();
    for (int i = 0; i < 5; ++i) {
        RawClient c(proxy.Port());
        // 64 << 20 is 67108864 bytes, far more than the client reads before it leaves, so the
        // proxy is still sending at that moment.
        c.Send(GetRequest(origin.Port(), "/big?n=" + std::to_string(64 << 20)));
        // Waiting for the first bytes puts the close inside the response and not before it.
        EXPECT_FALSE(c.ReadBytes(100000, seconds(5)).empty());
        c.Close();
    }
    RawClient c(proxy.Port());
    c.Send(GetRequest(origin.Port(), "/ok"));
    EXPECT_EQ(c.Read().body, "hello /ok");
    // The proxy notices the closed connection in its own time, so the log is polled for the line
    // and not read just once.
    std::string log = proxy.LogWith("client closed mid-response");
    EXPECT_NE(log.find("client closed mid-response"), std::string::npos) << log;
}

TEST(ProxyProtocolSafety, OnlyLoopbackClientsAndAllowedNetworks) {
    proxy::Network n;
    ASSERT_TRUE(proxy::ParseNetwork("10.0.0.0/8", &n));
    EXPECT_TRUE(n.Contains(boost::asio::ip::make_address("10.200.3.4")));
    EXPECT_FALSE(n.Contains(boost::asio::ip::make_address("11.0.0.1")));
    EXPECT_TRUE(n.Contains(boost::asio::ip::make_address("::ffff:10.1.1.1")));
    EXPECT_FALSE(n.Contains(boost::asio::ip::make_address("fe80::1")));
    // The second parse replaces the first network in n. Here too the first byte decides, and
    // fd12::1 shares the fd.
    ASSERT_TRUE(proxy::ParseNetwork("fd00::/8", &n));
    EXPECT_TRUE(n.Contains(boost::asio::ip::make_address("fd12::1")));
    // Refused are lengths beyond the address width (33 of 32 bits, 129 of 128), an empty length
    // and a text that is no address.
    for (const char* bad : {"10.0.0.0/33", "x", "10.0.0.0/", "::/129"}) EXPECT_FALSE(proxy::ParseNetwork(bad, &n)) << bad;
}

// The first IPv4 address of this machine beyond loopback, or an empty string.
std::string OwnAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        // Comparing the text with "127." leaves out the whole loopback block, not just its usual
        // address.
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && std::string(text).compare(0, 4, "127.") != 0)
            found = text;
    }
    ::freeifaddrs(list);
    return found;
}

TEST(ProxyProtocolSafety, OnlyTheProxysOwnEndpointsAreTakenForIt) {
    ProxyUnderTest loopback;  // listens on 127.0.0.1
    ASSERT_TRUE(loopback.Started()) << loopback.Error();
    // Listening on every address (not started: its port is 0).
    proxy::ProxyOptions options;
    options.listenAddress = "0.0.0.0";
    proxy::RequestLog log;
    // Borrows the filter module of the first proxy. It is declared after that one and so is
    // destroyed before it.
    proxy::ProxyServer everywhere(loopback.Filter().Module(), options, log);

    struct Case {
        const char* address;
        bool onEveryAddress;  // the proxy listening on 0.0.0.0 rather than 127.0.0.1
        // Asks for the port after the proxy's own, where the same address belongs to some other
        // service.
        bool otherPort;
        bool self;
    };
    // The unspecified address counts as the proxy because connecting to it reaches this machine.
    // The IPv6-mapped forms must be judged like the IPv4 addresses they carry, or a request could
    // name the proxy through them and be sent round in a circle.
    std::vector<Case> cases = {
        {"127.0.0.1", false, false, true},
        {"::1", false, false, true},
        {"0.0.0.0", false, false, true},
        {"::ffff:127.0.0.1", false, false, true},
        {"::ffff:0.0.0.0", false, false, true},
        {"127.0.0.1", false, true, false},
        {"0.0.0.0", false, true, false},
        {"198.51.100.7", false, false, false},
        {"127.0.0.1", true, false, true},
        {"::ffff:127.0.0.1", true, false, true},
        {"0.0.0.0", true, false, true},
        {"198.51.100.7", true, false, false},
        {"2001:db8::1", true, false, false},
        {"::ffff:198.51.100.7", true, false, false},
        {"127.0.0.1", true, true, false},
    };
    const std::string own = OwnAddress();
    // The row keeps only a pointer, which stays valid because own is not changed and lives until
    // the test ends. On a machine with nothing but loopback the row is left out.
    if (!own.empty()) cases.push_back({own.c_str(), true, false, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.onEveryAddress ? " listening on 0.0.0.0" : " listening on loopback") +
                     (c.otherPort ? ", another port" : ""));
        const proxy::ProxyServer& server = c.onEveryAddress ? everywhere : loopback.Server();
        // The server that was never started has port 0, so its other port is 1. For a port of
        // 65535 the cast wraps to 0, which still differs.
        const uint16_t port = static_cast<uint16_t>(server.Port() + (c.otherPort ? 1 : 0));
        EXPECT_EQ(server.IsSelfEndpoint({boost::asio::ip::make_address(c.address), port}), c.self);
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
