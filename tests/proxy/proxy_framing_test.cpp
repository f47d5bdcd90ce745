// The proxy's checks of raw heads and parsed framing, its content decoders, the Accept-Encoding it
// offers, target parsing and the host's script splitting, each on its own.
#include <gtest/gtest.h>

#include <zlib.h>

#include "body_decoding.h"
#include "proxy_test_support.h"
#include "framing.h"
#include "request_target.h"
#include "script_pieces.h"

namespace vantrel {
namespace proxy {
namespace {

namespace http = boost::beast::http;

// Tries the proxy's parsing helpers one at a time on literal input, with no sockets, and compares
// the verdict, status or text each gives back. Where one rule covers many inputs, the inputs sit
// in a table and the row's name or text goes into the failure message, so that a failing row can
// be told from its neighbours. Two small helpers prepare input: one builds Beast fields from pairs
// of strings, the other compresses text for the decoder to unpack. The tests share no state, so
// their order does not matter.
struct HeadCase {
    const char* name;
    std::string bytes;
    HeadScan expected;
    // Compared only in rows that expect a fault; the 0 in the others is never read.
    unsigned status;
};

TEST(ScanHead, FindsTheEndOrTheFault) {
    HeadLimits limits;
    const std::vector<HeadCase> cases = {
        {"complete", "GET / HTTP/1.1\r\nHost: a\r\n\r\nBODY", HeadScan::kComplete, 0},
        {"leading empty lines", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", HeadScan::kComplete, 0},
        {"not yet", "GET / HTTP/1.1\r\nHost: a\r\n", HeadScan::kIncomplete, 0},
        {"CR at the end of what came", "GET / HTTP/1.1\r", HeadScan::kIncomplete, 0},
        {"bare LF", "GET / HTTP/1.1\nHost: a\r\n\r\n", HeadScan::kFault, 400},
        {"bare CR", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", HeadScan::kFault, 400},
        {"obs-fold", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", HeadScan::kFault, 400},
        {"space before colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", HeadScan::kFault, 400},
        {"tab before colon", "GET / HTTP/1.1\r\nHost\t: a\r\n\r\n", HeadScan::kFault, 400},
        {"no colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", HeadScan::kFault, 400},
        {"long request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", HeadScan::kFault, 414},
        {"long line still arriving", "GET /" + std::string(9000, 'a'), HeadScan::kFault, 414},
        {"a raw non-ASCII byte in the target", "GET /caf\xc3\xa9 HTTP/1.1\r\nHost: a\r\n\r\n", HeadScan::kFault, 400},
        {"an overlong UTF-8 dot in the target", "GET /\xc0\xae\xc0\xae/x HTTP/1.1\r\n\r\n", HeadScan::kFault, 400},
        {"obs-text in a field value", "GET / HTTP/1.1\r\nX: caf\xc3\xa9\r\n\r\n", HeadScan::kComplete, 0},
        {"a later HTTP/1 minor", "GET / HTTP/1.2\r\nHost: a\r\n\r\n", HeadScan::kComplete, 0},
        {"HTTP/2.0 in a request line", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", HeadScan::kFault, 505},
        {"HTTP/0.9 in a request line", "GET / HTTP/0.9\r\nHost: a\r\n\r\n", HeadScan::kFault, 505},
        {"large head", "GET / HTTP/1.1\r\n" + std::string(40, 'X') + ": " + std::string(17000, 'v') + "\r\n\r\n",
         HeadScan::kFault, 431},
    };
    for (const HeadCase& c : cases) {
        size_t size = 0;
        unsigned status = 0;
        std::string reason;
        // The false says that these are request heads. The same scanner also reads response heads,
        // tried at the end of this test.
        EXPECT_EQ(ScanHead(c.bytes.data(), c.bytes.size(), limits, false, &size, &status, &reason), c.expected)
            << c.name;
        if (c.expected == HeadScan::kFault) {
            EXPECT_EQ(status, c.status) << c.name;
        }
        // The reported size ends just after the blank line. In the first row exactly BODY must
        // remain; in the other complete rows the size is the whole input, empty lines in front
        // included.
        if (c.expected == HeadScan::kComplete) {
            EXPECT_TRUE(size == c.bytes.size() || c.bytes.substr(size) == "BODY") << c.name;
        }
    }
    std::string many = "GET / HTTP/1.1\r\n";
    // 101 short fields make a head of only 817 bytes, so the 431 comes from the number of fields
    // and not from the head's size.
    for (int i = 0; i < 101; ++i) many += "X" + std::to_string(i) + ": v\r\n";
    many += "\r\n";
    size_t size = 0;
    unsigned status = 0;
    std::string reason;
    EXPECT_EQ(ScanHead(many.data(), many.size(), limits, false, &size, &status, &reason), HeadScan::kFault);
    EXPECT_EQ(status, 431u);
    EXPECT_EQ(ScanHead(many.data(), many.size(), limits, true, &size, &status, &reason), HeadScan::kFault);
    EXPECT_EQ(status, 502u) << "faults of a response are the upstream's";
}

TEST(ScanHead, LaterHttp1MinorsAreReadAsHttp11) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET / HTTP/1.2\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"\r\nGET / HTTP/1.9\r\n\r\n", "\r\nGET / HTTP/1.1\r\n\r\n"},
        {"GET / HTTP/1.0\r\n\r\n", "GET / HTTP/1.0\r\n\r\n"},
        {"GET / HTTP/1.1\r\nX: HTTP/1.2\r\n\r\n", "GET / HTTP/1.1\r\nX: HTTP/1.2\r\n\r\n"},
        {"GET /HTTP/1.2 HTTP/1.10\r\n\r\n", "GET /HTTP/1.2 HTTP/1.10\r\n\r\n"},  // not a version: Beast refuses it
    };
    for (const auto& c : cases) {
        std::string head = c.first;
        // The rewrite works in place and cannot change the length: the 2 of HTTP/1.2 becomes a 1,
        // while the two-digit 1.10 stays. Only the version ending the request line counts, not the
        // same text in a path or a field value.
        ReadLaterMinorAsHttp11(head.data(), head.size());
        EXPECT_EQ(head, c.second);
    }
}

http::fields Fields(const std::vector<std::pair<std::string, std::string>>& list) {
    http::fields f;
    // insert keeps an earlier field of the same name, where set would replace it; the rows with
    // two Content-Length fields need both to be there.
    for (const auto& p : list) f.insert(p.first, p.second);
    return f;
}

TEST(RequestFraming, RefusesAmbiguousBodies) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> fields;
        // Beast's number for the version: 11 is HTTP/1.1 and 10 is HTTP/1.0.
        unsigned version;
        // The status to refuse with, or 0 when the body's end is beyond doubt.
        unsigned expected;
    };
    const std::vector<Case> cases = {
        {"plain length", {{"Content-Length", "10"}}, 11, 0},
        {"same length twice", {{"Content-Length", "10"}, {"Content-Length", "010"}}, 11, 0},
        {"chunked", {{"Transfer-Encoding", "chunked"}}, 11, 0},
        {"length and chunked", {{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}}, 11, 400},
        {"chunked on 1.0", {{"Transfer-Encoding", "chunked"}}, 10, 400},
        {"last coding not chunked", {{"Transfer-Encoding", "chunked, gzip"}}, 11, 400},
        {"gzip alone", {{"Transfer-Encoding", "gzip"}}, 11, 400},
        {"other codings first", {{"Transfer-Encoding", "gzip, chunked"}}, 11, 501},
        {"differing lengths", {{"Content-Length", "10"}, {"Content-Length", "11"}}, 11, 400},
        {"list of differing lengths", {{"Content-Length", "10, 11"}}, 11, 400},
        {"plus sign", {{"Content-Length", "+0"}}, 11, 400},
        {"hex", {{"Content-Length", "0x10"}}, 11, 400},
        {"negative", {{"Content-Length", "-1"}}, 11, 400},
        {"empty", {{"Content-Length", ""}}, 11, 400},
    };
    for (const Case& c : cases) {
        std::string reason;
        // Lengths are compared as numbers, so 10 and 010 agree while 10 and 11 get 400. With
        // "chunked, gzip" the end of the body cannot be found, hence 400; "gzip, chunked" has a
        // clear end but a coding that is not supported, hence 501.
        EXPECT_EQ(CheckRequestFraming(Fields(c.fields), c.version, &reason), c.expected) << c.name;
    }
}

TEST(HopFields, RemovedWithTheFieldsConnectionNames) {
    // X-Secret has to go only because Connection names it. Content-Length goes too, so whoever
    // sends the message on must state the body's framing anew.
    http::fields f = Fields({{"Connection", "keep-alive, X-Secret"}, {"X-Secret", "1"}, {"Keep-Alive", "5"},
                             {"Proxy-Connection", "keep-alive"}, {"Proxy-Authorization", "Basic x"}, {"TE", "trailers"},
                             {"Trailer", "X"}, {"Transfer-Encoding", "chunked"}, {"Upgrade", "h2c"},
                             {"Content-Length", "3"}, {"Accept", "*/*"}, {"Cookie", "a=b"}});
    RemoveHopFields(f);
    std::vector<std::string> left;
    for (const auto& x : f) left.push_back(std::string(x.name_string()));
    EXPECT_EQ(left, (std::vector<std::string>{"Accept", "Cookie"}));

    http::fields ws = Fields({{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Key", "k"}});
    EXPECT_TRUE(IsWebSocketUpgrade(ws));
    // With true, Upgrade stays although Connection names it, but Connection itself still goes and
    // has to be added again for the next hop. The upgrade is checked before this call because it
    // shows in the Connection field.
    RemoveHopFields(ws, true);
    EXPECT_EQ(ws[http::field::upgrade], "websocket");
    EXPECT_EQ(ws.count(http::field::connection), 0u);
}

TEST(OfferedEncodings, OnlyWhatTheProxyDecodesAndTheClientTakes) {
    EXPECT_EQ(OfferedEncodings("gzip, deflate, br, zstd"), "gzip, deflate, br");
    // The client's order and weights are kept as written: br;q=1.0 stays whole, while gzip;q=0 is
    // a refusal and is left out.
    EXPECT_EQ(OfferedEncodings("br;q=1.0, identity, gzip;q=0"), "br;q=1.0");
    EXPECT_EQ(OfferedEncodings("zstd"), "");
    EXPECT_EQ(OfferedEncodings(""), "");
}

std::string Compress(Coding coding, const std::string& in) {
    if (coding == Coding::kBrotli) return vantrel::testing::Brotli(in);
    // zlib writes a gzip wrapper when 16 is added to the window bits, and its own wrapper without
    // it, which is what HTTP calls deflate.
    return vantrel::testing::Gzip(in, coding == Coding::kGzip ? 16 + MAX_WBITS : MAX_WBITS);
}

TEST(DecodeBody, RoundTripsBoundsAndRefusesDamage) {
    std::string text;
    // The text comes to 208,890 bytes, which lies between the two bounds used below: it fits in 1
    // MiB and is far over 1000.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    for (Coding c : {Coding::kGzip, Coding::kDeflate, Coding::kBrotli}) {
        std::string coded = Compress(c, text), out;
        EXPECT_EQ(DecodeBody(c, coded, 1u << 20, &out), DecodeResult::kOk);
        EXPECT_EQ(out, text);
        EXPECT_EQ(DecodeBody(c, coded, 1000, &out), DecodeResult::kTooLarge) << "a bomb stops at the bound";
        // A stream cut in half has to be reported as corrupt, not returned as a shorter text;
        // bytes after the stream's end count as damage too.
        EXPECT_EQ(DecodeBody(c, coded.substr(0, coded.size() / 2), 1u << 20, &out), DecodeResult::kCorrupt);
        EXPECT_EQ(DecodeBody(c, coded + "junk", 1u << 20, &out), DecodeResult::kCorrupt);
    }
    EXPECT_EQ(CodingOf(" GZIP "), Coding::kGzip);
    EXPECT_EQ(CodingOf("gzip, br"), Coding::kUnknown);
    EXPECT_EQ(CodingOf(""), Coding::kIdentity);
}

TEST(RequestTarget, AbsoluteFormAndAuthority) {
    Target t;
    ASSERT_TRUE(ParseAbsoluteTarget("http://Example.TEST:8080/a/b?q=1#frag", &t));
    // The host is lowered, and the fragment is dropped from the path while the query stays.
    EXPECT_EQ(t.host, "example.test");
    EXPECT_EQ(t.port, 8080);
    EXPECT_EQ(t.path, "/a/b?q=1");
    EXPECT_EQ(t.authority, "example.test:8080");
    EXPECT_EQ(t.Url(), "http://example.test:8080/a/b?q=1");
    ASSERT_TRUE(ParseAbsoluteTarget("http://[::1]/", &t));
    // An IPv6 host is kept without its brackets, which come back in the authority. The default
    // port 80 is left out there.
    EXPECT_EQ(t.host, "::1");
    EXPECT_EQ(t.port, 80);
    EXPECT_EQ(t.authority, "[::1]");
    ASSERT_TRUE(ParseAbsoluteTarget("http://a.test?x", &t));
    EXPECT_EQ(t.path, "/?x");
    for (const char* bad : {"ftp://a/", "http:///x", "http://user@a/", "http://a:0/", "http://a:99999/", "http://a:/",
                            "http://a b/", "/relative"})
        EXPECT_FALSE(ParseAbsoluteTarget(bad, &t)) << bad;
    ASSERT_TRUE(ParseAuthority("mail.test:25", 0, &t));
    EXPECT_EQ(t.port, 25);
    EXPECT_FALSE(ParseAuthority("", 0, &t));
}

TEST(SplitScript, PiecesUnderTheLimitAtLineEnds) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "var v" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
    auto pieces = host::SplitScript(text.data(), text.size());
    ASSERT_GT(pieces.size(), 2u);
    // Where the next piece must start. Checking it against each piece rules out gaps and overlaps,
    // and the check after the loop shows that the pieces reach the end of the text.
    size_t next = 0;
    for (const auto& p : pieces) {
        EXPECT_EQ(p.first, next);
        EXPECT_LE(p.second, host::kScriptTextLimit);
        next = p.first + p.second;
        if (next < text.size()) {
            EXPECT_EQ(text[next - 1], '\n');
        }
    }
    EXPECT_EQ(next, text.size());

    // One long line: cut after a statement end, else at the limit.
    std::string line(25000, 'x');
    // With a limit of 10240 the first piece finds no semicolon and is cut at 10240. The second
    // could reach 20480 but ends after the semicolon, at 15001. The remaining 9999 characters fit
    // in a third.
    line[15000] = ';';
    pieces = host::SplitScript(line.data(), line.size(), 10240);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].second, 10240u);
    EXPECT_EQ(pieces[1].first + pieces[1].second, 15001u);
    EXPECT_TRUE(host::SplitScript(nullptr, 5).empty());
}

}  // namespace
}  // namespace proxy
}  // namespace vantrel
