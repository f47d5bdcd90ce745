/*
 * Pins down the small text and feature helpers used on markup: feature switches, trimming, number
 * parsing, caseless comparison, ad reports and address resolution. Most tests are tables of inputs
 * and expected results, walked by one loop that names the failing row. The feature and report
 * tests build a new FakeContext for each row, set what the host would answer, and then read back
 * the queries or reports it recorded. The two address resolvers share one table, so they must
 * agree on each row.
 */
#include "html/markup_helpers.h"

#include <gtest/gtest.h>

#include <climits>

#include "html_fakes.h"

namespace vantrel {
namespace {

using testing::FakeContext;

// The ids map to consecutive bits across their groups: 100 to 103 take bits 0 to 3, 200 to 203
// bits 4 to 7, 300 to 308 bits 8 to 16, and 400 bit 17. So 305 is bit 8 + 5 = 13, which is 8192.
// An id outside the groups gives 0, which no mask can match.
TEST(FeatureBitTest, TableOfIds) {
    const struct {
        int id;
        uint32_t bit;
    } cases[] = {{100, 1},     {103, 8},      {200, 16},     {203, 128},    {300, 256}, {304, 4096},
                 {305, 8192},  {307, 32768},  {308, 65536},  {400, 131072}, {99, 0},    {104, 0},
                 {204, 0},     {309, 0},      {401, 0},      {-1, 0},       {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.bit, FeatureBit(c.id)) << c.id;
}

// A feature is on when the host says so and word 1 of the exception words does not hold its
// FeatureBit. With 8192 in word 1, 305 goes off, while 304, whose bit is 4096, stays on. Fewer
// than two words means no mask at all.
TEST(IsFeatureOnTest, HostAnswerThenExceptionMask) {
    const struct {
        bool enabled;
        std::vector<uint32_t> words;
        int id;
        bool expected;
    } cases[] = {
        {true, {0}, 305, true},            // one word: the mask is not read
        {true, {0, 8192}, 305, false},     // word 1 switches 305 off
        {true, {0, 8192}, 304, true},      // ... and leaves 304 on
        {false, {}, 305, false},           // empty sequence, host says no
        {false, {0, 0}, 305, false},
        {true, {0, 0xFFFFFFFFu}, 999, true},  // an id without a bit is never switched off
        {true, {0, 0, 8192}, 305, true},   // only word 1 counts
    };
    for (const auto& c : cases) {
        FakeContext context;
        if (c.enabled) context.features.insert(c.id);
        context.exceptionWords = c.words;
        EXPECT_EQ(c.expected, IsFeatureOn(&context, c.id)) << c.id << " words " << c.words.size();
        ASSERT_EQ(1u, context.featureQueries.size());  // the host is always asked
    }
}

// Both functions trim only the two ends. StripQuotes takes off single and double quotes in any mix
// and number, but a space at the end stops it, so the result depends on which of the two runs
// first.
TEST(StripTest, QuotesThenSpace) {
    const struct {
        const char* input;
        const char* quotesStripped;
        const char* spaceStripped;
    } cases[] = {
        {"''x''", "x", "''x''"},
        {"\"'\"", "", "\"'\""},
        {"\"a\"b\"", "a\"b", "\"a\"b\""},
        {" 'x' ", " 'x' ", "'x'"},
        {"\t\r\n\v\f x \n", "\t\r\n\v\f x \n", "x"},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // bytes of 128 and above are not white space
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Both helpers edit their argument in place, so each gets its own copy of the input.
        std::string q(c.input), s(c.input);
        StripQuotes(q);
        StripSpace(s);
        EXPECT_EQ(c.quotesStripped, q) << c.input;
        EXPECT_EQ(c.spaceStripped, s) << c.input;
    }
}

TEST(TextBuildersTest, QuoteAndSize) {
    EXPECT_EQ("\"ads/\"", QuoteText("ads/"));
    EXPECT_EQ("\"\"", QuoteText(""));
    EXPECT_EQ("width=468 height=60", SizeText(468, 60));
    EXPECT_EQ("width=0 height=-1", SizeText(0, -1));
    EXPECT_EQ("width=-2147483648 height=2147483647", SizeText(INT_MIN, INT_MAX));
}

// One leading quote is skipped, then blanks, a sign and digits are read up to the first other
// character. The order matters: a quote before the blanks still gives 7, but a quote after them
// ends the number before it starts, giving 0. Values beyond 32 bits stop at the nearest limit, and
// leading zeros do not count towards overflow.
TEST(ParseDimensionTest, TableOfValues) {
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"100%", 100},     {"'60'", 60},      {"\"60\"", 60},    {"50px", 50},
        {"auto", 0},       {"  '120", 0},     {" 42", 42},       {"'  7", 7},
        {"-5", -5},        {"+9", 9},         {"", 0},           {"'", 0},
        {"99999999999", INT32_MAX},           {"-99999999999", INT32_MIN},
        {"2147483647", INT32_MAX},            {"-2147483648", INT32_MIN},
        {"000000000000000000000000012", 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ParseDimension(static_cast<int>(std::strlen(c.text)), c.text)) << c.text;
    // A length of 0 must be handled before the pointer is touched, since it may come with a null
    // text.
    EXPECT_EQ(0, ParseDimension(0, nullptr));
    // With length 0 the leading quote is not skipped.
    EXPECT_EQ(0, ParseDimension(0, "'60'"));
}

// EqualsNoCase needs equal lengths, so a shared beginning is not enough. ContainsNoCase takes the
// text to look for first and the text to search second; swapping them would reverse the answer for
// jscript and JScript.Encode. A null on either side gives false, unlike an empty text.
TEST(CompareNoCaseTest, EqualsAndContains) {
    EXPECT_TRUE(EqualsNoCase("Text/JavaScript", "text/javascript"));
    EXPECT_FALSE(EqualsNoCase("text/javascript1", "text/javascript"));
    EXPECT_FALSE(EqualsNoCase("text", "text/javascript"));
    EXPECT_TRUE(EqualsNoCase("", ""));
    EXPECT_FALSE(EqualsNoCase(nullptr, "x"));
    EXPECT_FALSE(EqualsNoCase("x", nullptr));
    // These two bytes differ by 0x20, just as A and a do, so folding by that bit alone would
    // wrongly make them equal.
    EXPECT_FALSE(EqualsNoCase("\xC4", "\xE4"));  // only ASCII letters fold

    EXPECT_TRUE(ContainsNoCase("jscript", "JScript.Encode"));
    EXPECT_TRUE(ContainsNoCase("javascript", "JavaScript1.2"));
    EXPECT_TRUE(ContainsNoCase("abab", "aababx"));  // needs the scan to restart inside a partial match
    EXPECT_FALSE(ContainsNoCase("vbscript", "VBScrip"));
    EXPECT_TRUE(ContainsNoCase("", ""));
    EXPECT_FALSE(ContainsNoCase(nullptr, "x"));
    EXPECT_FALSE(ContainsNoCase("x", nullptr));
}

// A null or empty description is replaced by a label chosen from the feature id, and a given one
// is passed on unchanged. Features 304 and 305 have no label, so their description stays empty.
TEST(ReportAdTest, FallbackLabels) {
    const struct {
        int feature;
        const char* description;
        const char* expected;
    } cases[] = {
        {301, "", "(Applet)"},        {302, "", "(ActiveX)"},   {400, "", "(GIF Animation)"},
        {100, "", "(Script)"},        {203, "", "(Script)"},    {300, "", "(Script)"},
        {304, "", ""},                {305, "", ""},            {301, "APPLET", "APPLET"},
        {301, nullptr, "(Applet)"},
    };
    for (const auto& c : cases) {
        FakeContext context;
        ReportAd(&context, 1, c.feature, c.description, "\"ads/\"");
        ASSERT_EQ(1u, context.reports.size());
        EXPECT_EQ(1, context.reports[0].kind);
        EXPECT_EQ(c.feature, context.reports[0].feature);
        EXPECT_EQ(c.expected, context.reports[0].description) << c.feature;
        EXPECT_EQ("\"ads/\"", context.reports[0].detail);
    }
}

// An absolute address stays as it is, one starting with a slash is put on the host, and any other
// is added after the last slash of the base. For today.html under /news/, img/b.gif therefore
// becomes /news/img/b.gif.
TEST(ResolveUrlTest, AgainstHostAndBase) {
    const char* host = "example.com";
    const char* base = "http://example.com/news/today.html";
    const struct {
        const char* base;
        const char* url;
        const char* expected;
    } cases[] = {
        {base, "http://ads.example.net/b.gif", "http://ads.example.net/b.gif"},
        {base, "HTTP://ads.example.net/b.gif", "HTTP://ads.example.net/b.gif"},
        {base, "//ads.example.net/b.gif", "http://ads.example.net/b.gif"},
        {base, "/img/b.gif", "http://example.com/img/b.gif"},
        {base, "img/b.gif", "http://example.com/news/img/b.gif"},
        {base, "?id=7", "http://example.com/news/?id=7"},
        {base, "javascript:void(0)", "javascript:void(0)"},
        {base, "JavaScript:x", "JavaScript:x"},
        {base, "mailto:a@b.c", "mailto:a@b.c"},
        // Any scheme followed by "://" is absolute.
        {base, "https://ads.example.net/b.gif", "https://ads.example.net/b.gif"},
        {base, "svn+ssh://h/x", "svn+ssh://h/x"},
        {base, "ftp://h/x", "ftp://h/x"},
        // A colon that does not start a known form leaves the url relative.
        {base, "file:x", "http://example.com/news/file:x"},
        {base, "1http://x", "http://example.com/news/1http://x"},
        {base, "a:b", "http://example.com/news/a:b"},
        // A base of scheme and authority only resolves against its root.
        {"http://example.com", "img/b.gif", "http://example.com/img/b.gif"},
        {"https://example.com?q=1", "img/b.gif", "https://example.com/img/b.gif"},
        {"http://example.com/", "img/b.gif", "http://example.com/img/b.gif"},
        // Bases without a usable slash or with none at all.
        {"", "img/b.gif", "img/b.gif"},
        {"nothing", "img/b.gif", "img/b.gif"},
        {"/dir/", "img/b.gif", "/dir/img/b.gif"},
        {base, "", ""},
        // The last slash of the base decides, also when it is in the query.
        {"http://example.com/a?x/y", "b.gif", "http://example.com/a?x/b.gif"},
        {base, "a?u=http://x/", "http://example.com/news/a?u=http://x/"},
    };
    for (const auto& c : cases) {
        std::string url(c.url);
        ResolveUrl(host, c.base, url);
        EXPECT_EQ(c.expected, url) << c.base << " + " << c.url;
        // The output starts with unrelated text, so a resolver that appended to it or left a tail
        // behind would fail.
        std::string into = "a longer text left over from the address before";
        ResolveUrlInto(host, c.base, c.url, into);
        EXPECT_EQ(c.expected, into) << c.base << " + " << c.url;
    }
    // Only the bytes of the address given count, not what follows them.
    const std::string longer = "http://ads.example.net/";
    for (size_t n : {size_t(4), size_t(5), size_t(6)}) {
        std::string expected = longer.substr(0, n), into;
        ResolveUrl(host, base, expected);
        ResolveUrlInto(host, base, std::string_view(longer.data(), n), into);
        EXPECT_EQ(expected, into) << n;
    }
    // The loop above only shows that both functions agree; this fixes the actual result for the
    // four bytes http.
    std::string into;
    ResolveUrlInto(host, base, std::string_view(longer.data(), 4), into);
    EXPECT_EQ("http://example.com/news/http", into);
    for (const char* pageHost : {"", static_cast<const char*>(nullptr)}) {
        std::string rootRelative("/x");
        ResolveUrl(pageHost, base, rootRelative);
        EXPECT_EQ("http:///x", rootRelative);  // the host is used unchanged, also when empty
        std::string into = "left over";
        ResolveUrlInto(pageHost, base, "/x", into);
        EXPECT_EQ("http:///x", into);
    }
}

}  // namespace
}  // namespace vantrel
