// The host's own objects: what the module reads from them and what they record.
#include <gtest/gtest.h>

#include "host_objects.h"

using namespace vantrel;
using namespace vantrel::host;

namespace {

// Also covers the reference count: the context starts at 0, and only a successful QueryInterface
// adds to it.
TEST(HostObjects, DocumentContextAnswersPageStringsOptionsAndFeatures) {
    DocumentContext context;
    EXPECT_EQ(context.GetPageString(PAGE_STRING_HOST), nullptr);
    EXPECT_EQ(context.GetPageString(PAGE_STRING_URL), nullptr);
    context.SetPageUrl("http://User@WWW.News.test:8080/a/b.html?q");
    // The host is the URL's without user and port and in lower case, while the URL string comes
    // back exactly as set.
    EXPECT_STREQ(context.GetPageString(PAGE_STRING_HOST), "www.news.test");
    EXPECT_STREQ(context.GetPageString(PAGE_STRING_URL), "http://User@WWW.News.test:8080/a/b.html?q");
    EXPECT_EQ(context.GetPageString(7), nullptr);

    context.SetOption("HTMLDebugComments", "");
    // Set to empty is not the same as unset: the first answers "", the second null.
    EXPECT_STREQ(context.GetOption("HTMLDebugComments"), "");
    EXPECT_EQ(context.GetOption("DumpScriptStrings"), nullptr);
    EXPECT_EQ(context.GetOption(nullptr), nullptr);

    context.EnableFeature(304);
    context.EnableFeature(305);
    // Disabling does not undo EnableFeature; it adds the feature's bit to the exception words.
    // That is why 305 still reads as enabled below, and why 400 can be excepted without ever being
    // enabled.
    context.DisableFeature(305);
    context.DisableFeature(400);
    EXPECT_TRUE(context.IsFeatureEnabled(305));  // the exception mask is the module's to apply
    EXPECT_FALSE(context.IsFeatureEnabled(307));
    const FeatureExceptions* ex = context.GetFeatureExceptions();
    ASSERT_NE(ex, nullptr);
    // Stops the test here if there are not two words, since the next line reads the second one.
    ASSERT_EQ(ex->end - ex->first, 2);
    // The bits of 305 and 400 together, 139264.
    EXPECT_EQ(ex->first[1], 8192u | 131072u);

    void* out = nullptr;
    EXPECT_EQ(context.QueryInterface(&IID_IObjectBase, &out), RESULT_OK);
    EXPECT_EQ(out, static_cast<IDocumentContext*>(&context));
    EXPECT_EQ(context.QueryInterface(&IID_IElementHandler, &out), RESULT_NO_INTERFACE);
    // The one reference comes from the successful query; the refused one added none.
    EXPECT_EQ(context.References(), 1);
    EXPECT_EQ(context.Release(), 0);
}

// The bits run on from group to group: 100 starts at 1, 200 at 16, 300 at 256, and 400 has 131072.
// So 305 is 256 shifted left by 5, which is 8192. Numbers just past a group must give 0: carrying
// on from 103, 104 would land on 16, the bit of 200.
TEST(HostObjects, FeatureMaskBitsFollowTheModulesTable) {
    struct Case {
        int32_t feature;
        uint32_t bit;
    } cases[] = {{100, 1}, {103, 8}, {200, 16}, {203, 128}, {300, 256}, {304, 4096}, {305, 8192},
                 {308, 65536}, {400, 131072}, {99, 0}, {104, 0}, {309, 0}, {0, 0}, {-1, 0}};
    for (const Case& c : cases) EXPECT_EQ(FeatureMaskBit(c.feature), c.bit) << c.feature;
}

// In accepted URLs the scheme may be in any case, the user and port are dropped, the host is
// lower-cased, and a missing path becomes "/", also in front of a query. A port that is not a
// number, a space in the host or an empty host refuses the whole URL.
TEST(HostObjects, SplitsOnlyHttpUrlsWithAHost) {
    struct Case {
        const char* url;
        const char* host;  // null: refused
        const char* path;
    } cases[] = {
        {"http://ads.test/b.gif", "ads.test", "/b.gif"},
        {"HTTPS://Ads.Test", "ads.test", "/"},
        {"http://ads.test?x=1", "ads.test", "/?x=1"},
        {"http://u:p@ads.test:81/a#f", "ads.test", "/a#f"},
        {"http://ads.test:8x/", nullptr, nullptr},
        {"ftp://ads.test/", nullptr, nullptr},
        {"http:///path", nullptr, nullptr},
        {"http://bad host/", nullptr, nullptr},
        {"ads.test/b.gif", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Preset so that an output left unwritten on success fails the comparison below.
        std::string host = "unset", path = "unset";
        bool ok = SplitHttpUrl(c.url, &host, &path);
        EXPECT_EQ(ok, c.host != nullptr) << c.url;
        // EXPECT_EQ does not end the test, so c.host is checked again to keep a wrongly accepted
        // URL from being compared with null.
        if (ok && c.host) {
            EXPECT_EQ(host, c.host) << c.url;
            EXPECT_EQ(path, c.path) << c.url;
        }
    }
}

TEST(HostObjects, RequestSideRecordsWhatTheModuleDid) {
    ProxyRequest request("ads.test", "/b.gif", "GET");
    EXPECT_STREQ(request.GetRequestField(REQUEST_HOST), "ads.test");
    EXPECT_STREQ(request.GetRequestField(REQUEST_PATH), "/b.gif");
    EXPECT_STREQ(request.GetRequestField(REQUEST_METHOD), "GET");
    EXPECT_EQ(request.GetRequestField(1004), nullptr);
    // An option that was never set reads as 0.
    EXPECT_EQ(request.GetRequestOptions()->GetOptionValue(REQUEST_FEATURE_ID), 0);
    request.Options().SetOption(REQUEST_FEATURE_ID, 1);
    EXPECT_EQ(request.GetRequestOptions()->GetOptionValue(REQUEST_FEATURE_ID), 1);
    request.ReportRequestItem(12, 2, nullptr, 0);
    ASSERT_EQ(request.Reports().size(), 1u);
    // A null pattern is recorded as an empty string.
    EXPECT_EQ(request.Reports()[0].pattern, "");

    ProxyConnection connection;
    IResponseWriter* writer = connection.GetResponseWriter();
    EXPECT_EQ(writer->Write("abc", 3), 3);
    // Null data or a negative length answers 0 and adds no bytes, but still counts as a write,
    // which makes three in all below.
    EXPECT_EQ(writer->Write(nullptr, 5), 0);
    EXPECT_EQ(writer->Write("x", -1), 0);
    EXPECT_EQ(connection.Writer().Bytes(), "abc");
    EXPECT_EQ(connection.Writer().Writes(), 3);
}

TEST(HostObjects, CommandTextPropertiesStayWithinTheBuffer) {
    FilterCommand command(COMMAND_LINK_QUERY);
    command.SetText(PROP_LINK_URL, "http://news.test/long/link");
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // Size 5 leaves room for four characters and the zero at buffer[4], so buffer[5] must keep its
    // 'x'.
    EXPECT_EQ(command.GetTextProperty(PROP_LINK_URL, buffer, 5), buffer);
    EXPECT_STREQ(buffer, "http");
    EXPECT_EQ(buffer[5], 'x');
    // An unset text still writes a terminator, or the earlier "http" would show here.
    command.GetTextProperty(PROP_PAGE_HOST, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    int32_t value = 7;
    // An unset number answers false and leaves the caller's variable alone, hence the 7.
    EXPECT_FALSE(command.GetNumberProperty(PROP_RESET_COUNT, &value));
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(command.SetNumberProperty(PROP_BLOCKED_COUNT, 3));
    EXPECT_TRUE(command.Number(PROP_BLOCKED_COUNT, &value));
    EXPECT_EQ(value, 3);
}

// The 305 item shows its last field after the word "rule", while the 304 item shows its size as it
// is. Empty fields keep their separating spaces or vanish, and the kind is printed for the item of
// kind 2 but not for those of kind 1.
TEST(HostObjects, ReportLinesShowRuleOrSize) {
    std::vector<BlockedItem> items = {{1, 305, "IMG src=/b.gif", "\"/b\""}, {1, 304, "EMBED", "width=1 height=2"},
                                      {2, 301, "", ""}};
    EXPECT_EQ(FormatReport(items),
              "blocked [305] IMG src=/b.gif  rule \"/b\"\n"
              "blocked [304] EMBED  width=1 height=2\n"
              "blocked [301]   (kind 2)\n");
}

}  // namespace
