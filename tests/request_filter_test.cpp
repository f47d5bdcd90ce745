// The request filter's decisions and the canned answer it writes for an ad image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "component/ad_blocking_filter.h"
#include "component/blocked_image.h"
#include "fake_request_host.h"

namespace vantrel {
namespace {

// The leading flag is the verdict a match gives: true blocks, false allows.
AdPattern Block(const std::string& p) { return AdPattern{true, p}; }
AdPattern Allow(const std::string& p) { return AdPattern{false, p}; }

// Each test gets its own filter and rule set from SetUp, then sends fake requests through Run,
// which checks the side effects that must go with the decision.
class RequestFilter : public ::testing::Test {
protected:
    void SetUp() override {
        filter = new CAdBlockingFilter();
        // A new filter starts with a count of zero, so this takes its only reference and the
        // Release in TearDown brings it back to zero.
        filter->AddRef();
        // Order matters within a list because the first matching entry decides. "/ads/okay" has to
        // stand before "/ads/", which occurs in the same paths and would otherwise block them.
        filter->RuleStore()->ReplaceAllForTest({
            {"ads.example.com", {{}, {Allow("/ads/okay"), Block("/ads/")}}},
            {"(defaults)", {{}, {Block("/ads/"), Block("banner")}}},
        });
    }
    void TearDown() override { filter->Release(); }

    // Runs one request and checks the invariants of either outcome.
    int32_t Run(fake::Request& request, fake::Connection& connection) {
        // The count is global and constructing a filter sets it to zero, so Run compares against a
        // reading taken just before the call. No other filter may be created between the two
        // readings.
        const int32_t before = g_blockedCount.load();
        const int32_t result = filter->FilterRequest(&connection, 77, &request);
        // Summed over all four fakes and checked before the result is looked at, so a stray call
        // fails the test for a pass as well as for an answer.
        EXPECT_EQ(request.unexpectedCalls + request.options.unexpectedCalls + connection.unexpectedCalls +
                      connection.writer.unexpectedCalls,
                  0);
        if (result == FILTER_ANSWERED) {
            EXPECT_EQ(g_blockedCount.load(), before + 1);
            EXPECT_EQ(request.reports.size(), 1u);
            // One write for the header and one for the image.
            EXPECT_EQ(connection.writer.writes.size(), 2u);
        } else {
            // A pass must leave no trace: the host goes on to handle the request itself, so
            // nothing may have been written, reported or counted.
            EXPECT_EQ(result, FILTER_PASS);
            EXPECT_EQ(g_blockedCount.load(), before);
            EXPECT_TRUE(request.reports.empty());
            EXPECT_TRUE(connection.writer.writes.empty());
        }
        return result;
    }

    CAdBlockingFilter* filter = nullptr;
};

TEST_F(RequestFilter, BlockingOptionOtherThanOneTouchesNoRule) {
    for (int32_t value : {0, 2, -1}) {
        fake::Request request("ads.example.com", "/ads/banner.gif", "GET");
        // Only the value 1 turns blocking on. 2 and -1 show that being nonzero is not enough.
        request.options.value = value;
        fake::Connection connection;
        EXPECT_EQ(Run(request, connection), FILTER_PASS) << value;
        // The option is asked exactly once, and the empty fieldReads below shows that it is
        // settled before the path, host or method is read.
        EXPECT_EQ(request.options.asked, std::vector<int32_t>{REQUEST_FEATURE_ID});
        EXPECT_TRUE(request.fieldReads.empty()) << value;
    }
}

TEST_F(RequestFilter, AnAdImageIsAnsweredWithTheCannedResponse) {
    // The upper-case extension must still count as an image.
    fake::Request request("cdn.example.net", "/ads/banner.GIF", "GET");
    fake::Connection connection;
    ASSERT_EQ(Run(request, connection), FILTER_ANSWERED);

    const fake::Report& report = request.reports.at(0);
    EXPECT_EQ(report.feature, 12);
    EXPECT_EQ(report.kind, 2);
    // Both "/ads/" and "banner" occur in this request. The report names the one stored first in
    // the defaults.
    EXPECT_EQ(report.pattern, "/ads/");
    EXPECT_EQ(report.reserved, 0);

    // Header then image, straight from the constant data.
    const auto& writes = connection.writer.writes;
    ASSERT_EQ(writes.size(), 2u);
    // The length leaves out the string's terminating zero, which must not reach the client between
    // header and image.
    EXPECT_EQ(writes[0].length, 222);
    EXPECT_EQ(writes[0].data, static_cast<const void*>(BLOCKED_IMAGE_HEADER));
    EXPECT_EQ(writes[0].bytes,
              "HTTP/1.0 200 OK\r\nServer: Netscape-Enterprise/2.0a\r\nPragma: No-cache\r\n"
              "Date: Fri, 25 Aug 2000 23:00:00 GMT\r\nLast-modified: Fri, 25 Aug 2000 01:00:00 GMT\r\n"
              "Accept-Ranges: bytes\r\nContent-length: 881\r\nContent-type: image/gif\r\n\r\n");
    EXPECT_EQ(writes[1].length, 881);
    EXPECT_EQ(writes[1].data, static_cast<const void*>(BLOCKED_IMAGE_GIF.data()));
    EXPECT_EQ(writes[1].bytes.substr(0, 6), "GIF89a");
    // 0x3B is the GIF trailer byte, so the image was passed through to its end.
    EXPECT_EQ(static_cast<unsigned char>(writes[1].bytes.back()), 0x3B);

    // Steps in order: option, path and host for the rule test, method, path again for the extension.
    EXPECT_EQ(request.fieldReads, (std::vector<int32_t>{REQUEST_PATH, REQUEST_HOST, REQUEST_METHOD, REQUEST_PATH}));
    // Both writes go through a writer obtained once.
    EXPECT_EQ(connection.writerRequests, 1);
}

TEST_F(RequestFilter, DecisionTable) {
    // A request is answered only if a blocking pattern matches, the method is not POST in any
    // letter case, and the path holds an image extension. "/ads/a.GIFs/b" shows that the extension
    // may stand anywhere in the path, while "POSTX" and "POS" show that the method is compared
    // whole.
    const struct {
        const char* host;
        const char* path;
        const char* method;
        int32_t expected;
        // Null in the rows that expect a pass, where there is no report to compare.
        const char* reported;
    } cases[] = {
        {"cdn.example.net", "/ads/pic.jpeg?x", "GET", FILTER_ANSWERED, "/ads/"},  // .JPEG though not .JPG
        {"cdn.example.net", "/ads/x.gif?size=1", "GET", FILTER_ANSWERED, "/ads/"},
        {"cdn.example.net", "/ads/a.GIFs/b", "GET", FILTER_ANSWERED, "/ads/"},
        {"cdn.example.net", "/ads/p.Bmp", "head", FILTER_ANSWERED, "/ads/"},
        {"cdn.example.net", "/x/banner.jpg", "GET", FILTER_ANSWERED, "banner"},
        {"cdn.example.net", "/ads/frame.html", "GET", FILTER_PASS, nullptr},
        {"cdn.example.net", "/ads/logo.png", "GET", FILTER_PASS, nullptr},
        {"cdn.example.net", "/img/photo.gif", "GET", FILTER_PASS, nullptr},     // no pattern
        {"cdn.example.net", "/ads/banner.GIF", "POST", FILTER_PASS, nullptr},
        {"cdn.example.net", "/ads/banner.GIF", "post", FILTER_PASS, nullptr},
        {"cdn.example.net", "/ads/banner.GIF", "pOsT", FILTER_PASS, nullptr},
        {"cdn.example.net", "/ads/banner.GIF", "POSTX", FILTER_ANSWERED, "/ads/"},
        {"cdn.example.net", "/ads/banner.GIF", "POS", FILTER_ANSWERED, "/ads/"},
        // The site's allow entry comes first, though its next entry and the defaults would block.
        {"ads.example.com", "/ads/okay/banner.gif", "GET", FILTER_PASS, nullptr},
        {"ads.example.com", "/ads/other.gif", "GET", FILTER_ANSWERED, "/ads/"},
        // The subject is host then path: a pattern across the join.
        {"banner", ".gif", "GET", FILTER_ANSWERED, "banner"},
    };
    for (const auto& c : cases) {
        fake::Request request(c.host, c.path, c.method);
        fake::Connection connection;
        EXPECT_EQ(Run(request, connection), c.expected) << c.host << c.path << " " << c.method;
        // EXPECT_EQ does not stop the test, so a wrongly passed request still gets here. The check
        // for an empty list keeps reports[0] from reading past its end.
        if (c.reported != nullptr && !request.reports.empty()) {
            EXPECT_EQ(request.reports[0].pattern, c.reported) << c.path;
        }
    }
}

TEST_F(RequestFilter, NullFieldsReadAsEmptyText) {
    // A null method is not POST.
    fake::Request noMethod("cdn.example.net", "/ads/b.gif", nullptr);
    fake::Connection c1;
    EXPECT_EQ(Run(noMethod, c1), FILTER_ANSWERED);

    // A null path: only the host is the subject, and no extension is found.
    filter->RuleStore()->ReplaceAllForTest({{"(defaults)", {{}, {Block("cdn")}}}});
    fake::Request noPath("cdn.example.net", nullptr, "GET");
    fake::Connection c2;
    EXPECT_EQ(Run(noPath, c2), FILTER_PASS);

    // With an empty subject "cdn" cannot occur, so this passes at the rule test already.
    fake::Request nothing(nullptr, nullptr, nullptr);
    fake::Connection c3;
    EXPECT_EQ(Run(nothing, c3), FILTER_PASS);

    // An empty pattern matches even the empty subject; the image test still decides.
    filter->RuleStore()->ReplaceAllForTest({{"(defaults)", {{}, {Block("")}}}});
    fake::Request noHost(nullptr, "/x.gif", nullptr);
    fake::Connection c4;
    EXPECT_EQ(Run(noHost, c4), FILTER_ANSWERED);
    EXPECT_EQ(noHost.reports.at(0).pattern, "");
}

TEST_F(RequestFilter, AFailedWriteStillAnswers) {
    fake::Request request("cdn.example.net", "/ads/banner.gif", "GET");
    fake::Connection connection;
    // Run still demands two writes, one report and a raised count, so a failed header write must
    // not keep the image from being sent.
    connection.writer.result = -1;
    EXPECT_EQ(Run(request, connection), FILTER_ANSWERED);
}

TEST_F(RequestFilter, MissingHostObjectsPass) {
    fake::Request request("cdn.example.net", "/ads/banner.gif", "GET");
    // Called directly because Run takes references and could not pass a null object.
    EXPECT_EQ(filter->FilterRequest(nullptr, 0, &request), FILTER_PASS);
    fake::Connection connection;
    EXPECT_EQ(filter->FilterRequest(&connection, 0, nullptr), FILTER_PASS);
    // Without a writer nothing can be sent, so the host must handle the request.
    connection.withWriter = false;
    EXPECT_EQ(filter->FilterRequest(&connection, 0, &request), FILTER_PASS);
    // Two calls used this connection but only one asked for a writer, so a null request is turned
    // away before that step.
    EXPECT_EQ(connection.writerRequests, 1);
}

TEST_F(RequestFilter, VeryLongPathsAreTestedWhole) {
    // The pattern and the extension start at offset 10001, so copying the path into a shorter
    // fixed buffer would lose both and let the request pass.
    std::string path = "/" + std::string(10000, 'x') + "/ads/b.jpg";
    fake::Request request("cdn.example.net", path.c_str(), "GET");
    fake::Connection connection;
    EXPECT_EQ(Run(request, connection), FILTER_ANSWERED);
}

TEST_F(RequestFilter, EachAnswerRaisesTheBlockedCountByOne) {
    // Starting from zero lets the test check the absolute count after the loop, on top of the step
    // of one that Run checks each time.
    g_blockedCount.store(0);
    for (int i = 0; i < 3; ++i) {
        fake::Request request("cdn.example.net", "/ads/banner.gif", "GET");
        fake::Connection connection;
        Run(request, connection);
    }
    EXPECT_EQ(g_blockedCount.load(), 3);
    // A new filter object starts the count again, even while this one lives.
    CAdBlockingFilter* other = new CAdBlockingFilter();
    other->AddRef();
    EXPECT_EQ(g_blockedCount.load(), 0);
    other->Release();
}

// The length is written out by hand in the header text, so replacing the image without editing the
// header fails here.
TEST(BlockedImageHeader, ContentLengthIsTheImageSize) {
    const std::string header(BLOCKED_IMAGE_HEADER, BLOCKED_IMAGE_HEADER_SIZE);
    EXPECT_EQ(std::strlen(BLOCKED_IMAGE_HEADER), 222u);
    // The leading line break ties the search to the start of a header line.
    const std::string key = "\r\nContent-length: ";
    const size_t at = header.find(key);
    // Must stop the test: npos plus the 18 characters of the key would wrap round to 17 and read a
    // number from the wrong place.
    ASSERT_NE(at, std::string::npos);
    // stoul stops at the carriage return after the digits, so it yields just 881.
    EXPECT_EQ(std::stoul(header.substr(at + key.size())), BLOCKED_IMAGE_GIF.size());
    // The empty line ends the header. Without it the client would take the image bytes for more
    // header lines.
    EXPECT_EQ(header.substr(header.size() - 4), "\r\n\r\n");
}

}  // namespace
}  // namespace vantrel
