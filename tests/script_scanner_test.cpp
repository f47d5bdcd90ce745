// The script string scanner, driven through IScriptScanner against a real rule store and a fake
// document context.
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/ad_blocking_filter.h"
#include "base/counted_object.h"
#include "diag/debug_log.h"
#include "rules/rule_store.h"
#include "script/script_scanner.h"
#include "script/script_scanner_factory.h"
#include "fake_document_context.h"
#include "vantrel/abi.h"

namespace vantrel {
namespace {

// The scanner's document: only the host is known, and four of its features are on.
class ScannerContext : public testing::FakeDocumentContext {
public:
    // The feature set holds both pairs, 102 and 103 for SCRIPT_TYPE_1 and 202 and 203 for
    // SCRIPT_TYPE_2, so one context serves a scanner of either type.
    ScannerContext() {
        pageHost = "www.example.com";
        hasUrl = false;
        features = {102, 103, 202, 203};
    }
    // ADD_FAILURE marks the test as failed without leaving it, so the scanner still gets a return
    // value and the test still runs on to its releases.
    int32_t VANTREL_CALL ReportBlockedItem(int32_t, int32_t, const char*, const char*) override {
        ADD_FAILURE() << "the scanner reports through GetScanResult only";
        return 0;
    }
};

using Sites = std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>>;

// Holds its own copy of the result text, so a ScanResult can still be compared after the scanner
// has scanned again or been released.
struct ScanResult {
    bool found = false;
    int32_t feature = -1;
    std::string text;
};

// Owns at most one scanner at a time through scanner_, a raw pointer that stands for one
// reference. A test that releases it early must set scanner_ to null, or TearDown would call
// Release on an object that is already gone.
class ScriptScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The allow entry stands first: in stored order it would otherwise be shadowed.
        SetRules({{468, 60}, {728, 90}},
                 {{false, "http://ads.example.com/ok"}, {true, "http://ads."}, {true, "doubleclick.net/"}});
    }
    // Release returns the remaining count, so 0 means the test leaked no scanner reference. The
    // context's count is read after that, because the scanner holds a reference to the context
    // from Initialize until its own end.
    void TearDown() override {
        if (scanner_ != nullptr) {
            EXPECT_EQ(0, scanner_->Release());
        }
        EXPECT_EQ(0, context_.refCount);
    }

    // The defaults are written into extra last, so an entry for DEFAULTS_SITE passed in extra is
    // overwritten. Site entries under other names go into the store as given.
    void SetRules(std::vector<AdSize> sizes, std::vector<AdPattern> patterns, Sites extra = {}) {
        extra[DEFAULTS_SITE] = {std::move(sizes), std::move(patterns)};
        store_.ReplaceAllForTest(extra);
    }

    // The factory returns an object with a count of 0, so the AddRef here makes the one reference
    // that scanner_ stands for. The old value of scanner_ is overwritten without a release, so a
    // test that starts several scanners has to release each one before the next Start.
    IScriptScanner* Start(int32_t scriptType = SCRIPT_TYPE_1) {
        scanner_ = NewScriptScanner(&store_);
        scanner_->AddRef();
        EXPECT_TRUE(scanner_->Initialize(&context_, scriptType));
        return scanner_;
    }

    // The length comes from size(), so zero bytes inside the text are passed on. ScanScript
    // returns 0 even for a text over the limit, so what a scan found shows only in Result().
    void Scan(const std::string& text) { EXPECT_EQ(0, scanner_->ScanScript(text.data(), static_cast<int32_t>(text.size()))); }

    // Not a plain getter: a successful GetScanResult also raises g_blockedCount by one. The text
    // is copied only on success, since the pointer is still null otherwise and a std::string can't
    // be built from null.
    ScanResult Result() {
        ScanResult r;
        const char* text = nullptr;
        r.found = scanner_->GetScanResult(&r.feature, &text);
        if (r.found) r.text = text;
        return r;
    }

    CAdRuleStore store_;
    ScannerContext context_;
    IScriptScanner* scanner_ = nullptr;
};

// Both interface ids must give the same pointer and act on one count, so a reference taken through
// one may be given back through the other.
TEST_F(ScriptScannerTest, AnswersItsTwoIdsWithOneSharedCount) {
    const int32_t objectsBefore = g_objectCount.load();
    IScriptScanner* scanner = NewScriptScanner(&store_);
    EXPECT_EQ(objectsBefore + 1, g_objectCount.load());

    void* asScanner = nullptr;
    void* asBase = nullptr;
    ASSERT_EQ(RESULT_OK, scanner->QueryInterface(&IID_IScriptScanner, &asScanner));
    ASSERT_EQ(RESULT_OK, scanner->QueryInterface(&IID_IObjectBase, &asBase));
    EXPECT_EQ(static_cast<void*>(scanner), asScanner);
    EXPECT_EQ(asScanner, asBase);

    // Starts as a non-null pointer, so that null afterwards proves the failed query cleared the
    // output.
    void* other = &asBase;
    EXPECT_EQ(RESULT_NO_INTERFACE, scanner->QueryInterface(&IID_IElementHandler, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, scanner->QueryInterface(&IID_IScriptScanner, nullptr));

    // The count starts at 0 and the two successful queries made it 2, so AddRef gives 3. The
    // failed queries added nothing. The three releases then give 2, 1 and 0, and the last one
    // destroys the scanner, which lowers g_objectCount and frees the context.
    EXPECT_EQ(3, scanner->AddRef());
    EXPECT_EQ(2, static_cast<IObjectBase*>(asBase)->Release());
    EXPECT_TRUE(scanner->Initialize(&context_, SCRIPT_TYPE_1));
    EXPECT_EQ(1, context_.refCount);
    EXPECT_EQ(1, scanner->Release());
    EXPECT_EQ(0, scanner->Release());
    EXPECT_EQ(objectsBefore, g_objectCount.load());
    EXPECT_EQ(0, context_.refCount);
}

// Types other than 1 and 2 get feature id 0 for both checks. The context here switches id 0 on for
// them, so their scans still find the pattern and report it under feature 0.
TEST_F(ScriptScannerTest, ScriptTypeChoosesTheFeatureIds) {
    struct Case {
        int32_t type;
        int32_t sizeFeature;
        int32_t textFeature;
    };
    for (const Case& c : {Case{1, 102, 103}, Case{2, 202, 203}, Case{3, 0, 0}, Case{0, 0, 0}, Case{-1, 0, 0}}) {
        SCOPED_TRACE(c.type);
        ScannerContext context;
        context.features = {c.sizeFeature, c.textFeature};
        IScriptScanner* scanner = NewScriptScanner(&store_);
        scanner->AddRef();
        scanner->Initialize(&context, c.type);
        // Initialize alone asks the context, exactly twice and in this order: the size feature,
        // then the text feature. No scan has run yet.
        EXPECT_EQ((std::vector<int32_t>{c.sizeFeature, c.textFeature}), context.featureQueries);

        // Holds both a blocked pattern and a listed size. The pattern ends before the height
        // completes the size, so the text feature is the one reported.
        const std::string text = "var u = 'http://ads.x/'; w.width = 468; w.height = 60;";
        scanner->ScanScript(text.data(), static_cast<int32_t>(text.size()));
        int32_t feature = -1;
        const char* result = nullptr;
        ASSERT_TRUE(scanner->GetScanResult(&feature, &result));
        EXPECT_EQ(c.textFeature, feature);
        EXPECT_STREQ("\"http://ads.\"", result);
        scanner->Release();
        EXPECT_EQ(0, context.refCount);
    }
}

// With its feature off, a check finds nothing even when the text holds a match for it.
TEST_F(ScriptScannerTest, SwitchedOffChecksFindNothing) {
    context_.features = {};
    Start();
    Scan("document.write('<img src=\"http://ads.x/b.gif\" width=468 height=60>');");
    EXPECT_FALSE(Result().found);

    // The document's exception mask switches 103 (bit 8) off; 102 stays on.
    ScannerContext masked;
    masked.exceptionWords = {0, 8};
    IScriptScanner* scanner = NewScriptScanner(&store_);
    scanner->AddRef();
    scanner->Initialize(&masked, SCRIPT_TYPE_1);
    const std::string text = "'http://ads.x/' + 'width=468 height=60'";
    scanner->ScanScript(text.data(), static_cast<int32_t>(text.size()));
    int32_t feature = 0;
    const char* result = nullptr;
    // The pattern stands ahead of the size in this text, so an answer of 102 shows that the
    // pattern check was skipped although 103 is still in the feature set.
    ASSERT_TRUE(scanner->GetScanResult(&feature, &result));
    EXPECT_EQ(102, feature);
    EXPECT_STREQ("width=468 height=60", result);
    scanner->Release();
}

TEST_F(ScriptScannerTest, PatternsMatchAtAnyPositionAndAllowEntriesPass) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;  // one ScanScript call each
        bool found;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"block", {"var s = \"http://ads.net/banner.js\";"}, true, "\"http://ads.\""},
        {"letter case of the text", {"x='HTTP://ADS.net/'"}, true, "\"http://ads.\""},
        {"at the very end", {"src=http://ads."}, true, "\"http://ads.\""},
        {"cut short at the end", {"src=http://ads"}, false, nullptr},
        {"first of two blocks", {"a='doubleclick.net/x'; b='http://ads.y/'"}, true, "\"doubleclick.net/\""},
        {"allow only", {"u='http://ads.example.com/ok.js'"}, false, nullptr},
        {"allow after a block", {"a='http://ads.x/'; b='http://ads.example.com/ok'"}, false, nullptr},
        {"allow before a block", {"b='http://ads.example.com/ok'; a='http://ads.x/'"}, false, nullptr},
        {"allow in a later call", {"a='http://ads.x/'", "b='http://ads.example.com/ok'"}, false, nullptr},
        {"block in a later call", {"var x = 1;", "a='http://ads.x/'"}, true, "\"http://ads.\""},
        {"nothing", {"var a = 'http://www.example.com/';"}, false, nullptr},
    };
    // Each case needs a fresh scanner, because finds and allow matches carry over from one
    // ScanScript call to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        for (const std::string& text : c.texts) Scan(text);
        ScanResult r = Result();
        EXPECT_EQ(c.found, r.found);
        if (c.found) {
            EXPECT_EQ(103, r.feature);
            EXPECT_EQ(c.result, r.text);
        }
        EXPECT_EQ(0, scanner_->Release());
        scanner_ = nullptr;
    }
}

TEST_F(ScriptScannerTest, SitePatternsFollowThePageHostReadOncePerCall) {
    Sites sites;
    sites["example.com"] = {{}, {{true, "/site-ad/"}}};
    SetRules({}, {{true, "http://ads."}}, sites);

    Start();
    // Cleared after Start, so that only the host reads made by ScanScript are counted.
    context_.pageStringCalls = 0;
    Scan("load('/site-ad/one.js');");
    EXPECT_EQ(1, context_.pageStringCalls);
    ScanResult r = Result();
    ASSERT_TRUE(r.found);
    EXPECT_EQ("\"/site-ad/\"", r.text);
    scanner_->Release();
    scanner_ = nullptr;

    // A page without a host is tested against the defaults alone.
    context_.hasHost = false;
    // The site pattern no longer matches without a host, while the default pattern in the next
    // text still does. That second scan shows the scanner is working and not merely switched off.
    Start();
    Scan("load('/site-ad/one.js');");
    EXPECT_FALSE(Result().found);
    Scan("load('http://ads.z/');");
    EXPECT_TRUE(Result().found);
}

// The pattern fills the last 11 of the 10240 bytes, so finding it proves that a text of exactly
// the limit is scanned to its end. A text of 10241 bytes is refused, and the scanner then finds
// nothing in later texts either, however short.
TEST_F(ScriptScannerTest, TextLimitIsInclusiveAndALongerTextPassesForGood) {
    const std::string tail = "http://ads.";
    std::string atLimit(SCRIPT_TEXT_LIMIT - tail.size(), ' ');
    atLimit += tail;
    ASSERT_EQ(10240u, atLimit.size());

    Start();
    Scan(atLimit);
    EXPECT_TRUE(Result().found);

    // One byte more: not scanned, and the earlier find is void.
    Scan(atLimit + " ");
    EXPECT_FALSE(Result().found);
    Scan("a='http://ads.x/'");
    EXPECT_FALSE(Result().found);
}

// A length of zero or less, or a null text, is skipped without a trace: nothing is found, and
// unlike an over-long text it doesn't spoil later calls. The final scan of one byte finds the
// empty pattern, reported as a bare pair of quotes.
TEST_F(ScriptScannerTest, EmptyAndNegativeLengthsScanNothing) {
    SetRules({}, {{true, ""}});  // the empty pattern matches every text, the empty one included
    Start();
    const char text[] = "abc";
    EXPECT_EQ(0, scanner_->ScanScript(text, 0));
    EXPECT_EQ(0, scanner_->ScanScript(text, -1));
    EXPECT_EQ(0, scanner_->ScanScript(text, INT32_MIN));
    EXPECT_EQ(0, scanner_->ScanScript(nullptr, 5));
    EXPECT_FALSE(Result().found);
    EXPECT_EQ(0, scanner_->ScanScript(text, 1));
    ScanResult r = Result();
    ASSERT_TRUE(r.found);
    EXPECT_EQ("\"\"", r.text);
}

// The scanner remembers the latest width and the latest height, across calls too, and tests the
// pair after an assignment. In "height=60 width=1 width=468" the height stays 60, the pair 1 by 60
// is not listed, and 468 by 60 then matches.
TEST_F(ScriptScannerTest, WidthAndHeightAssignmentsFormAdSizes) {
    // The size with width -468 is listed to show that a minus sign is not read as part of a
    // number: "width=-468" finds nothing, and only a wrapped value reaches this entry. With no
    // patterns in the rules, only sizes can be found.
    SetRules({{468, 60}, {-468, 60}}, {});
    struct Case {
        std::vector<std::string> texts;
        bool found;
        const char* result;
    };
    // The names match inside longer words, as in maxwidth, and in either letter case. White space
    // may stand around the equals sign, and one quote may precede the digits, but not two. A
    // number must be complete within one call: "height=6" followed by "0" leaves the height at 6.
    const std::vector<Case> cases = {
        {{"width=468 height=60"}, true, "width=468 height=60"},
        {{"o.height = '60'; o.WIDTH=\"468\";"}, true, "width=468 height=60"},
        {{"w.width=468;", "w.height=60;"}, true, "width=468 height=60"},
        {{"width=468px; height=60px"}, true, "width=468 height=60"},
        {{"maxwidth=468,lineheight=60"}, true, "width=468 height=60"},
        {{"width\t=\n468\r\n height\f=\v60"}, true, "width=468 height=60"},
        {{"width=468 height=61 height=60"}, true, "width=468 height=60"},
        {{"width=728 width=468 height=60"}, true, "width=468 height=60"},
        {{"height=60 width=1 width=468"}, true, "width=468 height=60"},
        {{"width 468 height=60"}, false, nullptr},
        {{"width=x468 height=60"}, false, nullptr},
        {{"width=''468 height=60"}, false, nullptr},
        {{"width=-468 height=60"}, false, nullptr},
        {{"width=", "468 height=60"}, false, nullptr},
        {{"width=468 height=6", "0"}, false, nullptr},
        {{"height=60 width=468"}, true, "width=468 height=60"},
        {{"width=0468 height=060"}, true, "width=468 height=60"},
        // 2^32 + 468 wraps to 468; 2^32 - 468 wraps to -468.
        {{"width=4294967764 height=60"}, true, "width=468 height=60"},
        {{"width=4294966828 height=60"}, true, "width=-468 height=60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts[0]);
        Start();
        for (const std::string& text : c.texts) Scan(text);
        ScanResult r = Result();
        EXPECT_EQ(c.found, r.found);
        if (c.found) {
            EXPECT_EQ(102, r.feature);
            EXPECT_EQ(c.result, r.text);
        }
        scanner_->Release();
        scanner_ = nullptr;
    }
}

// The size is complete before the pattern begins, so it is the result, and neither the pattern nor
// the second listed size, 728 by 90, replaces it. The allow entry in the next call voids it all
// the same, so pattern matching has to continue after a result is set, even a size result.
TEST_F(ScriptScannerTest, FirstResultIsKeptAndTextChecksGoOnAfterIt) {
    Start();
    Scan("w.width=468; w.height=60; u='http://ads.x/'; w.width=728; w.height=90;");
    ScanResult r = Result();
    ASSERT_TRUE(r.found);
    EXPECT_EQ(102, r.feature);
    EXPECT_EQ("width=468 height=60", r.text);

    Scan("u='http://ads.example.com/ok'");
    EXPECT_FALSE(Result().found);
}

// A failed GetScanResult leaves both outputs and the count as they were. A successful one doesn't
// consume the result: asking twice returns the same text and counts two items, so callers should
// ask once per item they mean to count.
TEST_F(ScriptScannerTest, EverySuccessfulResultCountsOneBlockedItem) {
    Start();
    int32_t feature = 77;
    const char* text = "untouched";
    const int32_t before = g_blockedCount.load();
    EXPECT_FALSE(scanner_->GetScanResult(&feature, &text));
    EXPECT_EQ(77, feature);
    EXPECT_STREQ("untouched", text);
    EXPECT_EQ(before, g_blockedCount.load());

    Scan("x='doubleclick.net/'");
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(scanner_->GetScanResult(&feature, &text));
        EXPECT_EQ(103, feature);
        EXPECT_STREQ("\"doubleclick.net/\"", text);
        EXPECT_EQ(before + i, g_blockedCount.load());
    }
}

// The input begins right after the name: optional white space, an equals sign, optional white
// space, at most one quote, then at least one decimal digit. Reading stops at the first byte that
// is not a digit, so "px" after the number does no harm.
TEST(ParseAssignedNumberTest, ReadsTheAssignedValue) {
    struct Case {
        std::string bytes;
        bool given;
        int32_t value;
    };
    // Large values wrap modulo 2^32 and are then taken as signed. The 26 nines leave 3825205247,
    // which is -469762049 as an int32_t. The byte 0xa0 counts neither as white space nor as a
    // digit.
    const std::vector<Case> cases = {
        {"=468", true, 468},
        {" \t= '60'", true, 60},
        {"=\"728\"px", true, 728},
        {"=2147483647", true, INT32_MAX},
        {"=2147483648", true, INT32_MIN},
        {"=4294967296", true, 0},
        {"=99999999999999999999999999", true, static_cast<int32_t>(3825205247u)},
        {"", false, 0},
        {"   ", false, 0},
        {" 468", false, 0},
        {"=", false, 0},
        {"= ", false, 0},
        {"='", false, 0},
        {"=''1", false, 0},
        {"=x1", false, 0},
        {"=-1", false, 0},
        {std::string("=\0" "1", 3), false, 0},
        {"=\xa0" "1", false, 0},
        {"\xa0=1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Neither a case's value nor a default, so finding -7 afterwards proves that a failed
        // parse did not write to the output.
        int32_t value = -7;
        EXPECT_EQ(c.given, ParseAssignedNumber(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &value));
        EXPECT_EQ(c.given ? c.value : -7, value);
    }
    // The count bounds the read: the digits after it are not part of the value.
    int32_t value = 0;
    // Four bytes cover the equals sign and 468, so the two nines are left out. With a count of 1
    // only the equals sign is visible, and the parse fails although digits follow in memory.
    EXPECT_TRUE(ParseAssignedNumber("=46899", 4, &value));
    EXPECT_EQ(468, value);
    EXPECT_FALSE(ParseAssignedNumber("=468", 1, &value));
}

// The seed is fixed and std::mt19937 gives the same numbers everywhere, so a failure can be
// repeated with the same text.
TEST_F(ScriptScannerTest, HostileBytesAreScannedWithinBounds) {
    SetRules({{468, 60}}, {{true, std::string("\xe9\xff\x80", 3)}, {true, "http://ads."}});
    std::mt19937 random(20261231);
    std::string text;
    const char* pieces[] = {"width=", "height=", "HEIGHT= '", "=", "99999999999999999999", "\"", "'"};
    // Stops 64 bytes short of the limit, which leaves room for the last piece and the 24-byte
    // tail. A text over the limit would be refused, and the result expected below would never
    // appear.
    while (text.size() < static_cast<size_t>(SCRIPT_TEXT_LIMIT) - 64) {
        if (random() % 4 == 0) {
            text += pieces[random() % 7];
        } else {
            text += static_cast<char>(random() % 256);
        }
    }
    // A zero byte does not end the text: the pattern behind it is still reached.
    text += std::string("\0\0width=4294967764\0x=\xe9\xff\x80", 24);
    Start();
    // Every cut of the text ends in the middle of something, to catch reads past the length.
    std::vector<char> exact;
    for (size_t cut : {size_t{1}, size_t{7}, size_t{100}, text.size()}) {
        exact.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut));
        scanner_->ScanScript(exact.data(), static_cast<int32_t>(exact.size()));
    }
    ScanResult r = Result();
    ASSERT_TRUE(r.found);
    // The random bytes may form an ad size before the tail; either way the result is well formed.
    if (r.feature == 103) {
        EXPECT_EQ(std::string("\"\xe9\xff\x80\""), r.text);
    } else {
        EXPECT_EQ(102, r.feature);
        EXPECT_EQ("width=468 height=60", r.text);
    }
}

// Adds a log capture to the scanner fixture, so that tests can compare the dumped lines exactly.
class ScriptDumpTest : public ScriptScannerTest {
protected:
    void SetUp() override {
        ScriptScannerTest::SetUp();
        previous_ = SetLogCaptureForTest(&log_);
    }
    void TearDown() override {
        // The earlier capture goes back first, because log_ is a member of this fixture and the
        // logger must not keep a pointer to it once the test object is destroyed.
        SetLogCaptureForTest(previous_);
        ScriptScannerTest::TearDown();
    }
    CLogLineCollector log_;
    CLogCapture* previous_ = nullptr;
};

// The 200 bytes are cut into lines of 80, 80 and 40, between a header and a closing blank line.
// The option's letter case doesn't matter.
TEST_F(ScriptDumpTest, DumpsInLinesOfEightyBytesWhenTheOptionIsTrue) {
    context_.options["DumpScriptStrings"] = "TRUE";
    Start();
    std::string text;
    for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
    Scan(text);
    const std::vector<std::string> expected = {
        "======== SCRIPT STRING ========\n", text.substr(0, 80) + "\n", text.substr(80, 80) + "\n",
        text.substr(160, 40) + "\n", "\n"};
    EXPECT_EQ(expected, log_.lines);
}

// Even a length of zero or less writes the header and the blank line. A zero byte ends its output
// line early, so "cd" is missing from the dump although the length covers it.
TEST_F(ScriptDumpTest, DumpsEdgeLengthsAndStopsALineAtAZeroByte) {
    context_.options["DumpScriptStrings"] = "True";
    Start();
    const std::string header = "======== SCRIPT STRING ========\n";
    const char text[] = "ab\0cd";
    scanner_->ScanScript(text, 0);
    scanner_->ScanScript(text, -5);
    EXPECT_EQ((std::vector<std::string>{header, "\n", header, "\n"}), log_.lines);

    log_.lines.clear();
    scanner_->ScanScript(text, 5);
    EXPECT_EQ((std::vector<std::string>{header, "ab\n", "\n"}), log_.lines);

    // An over-long text is dumped before it is refused.
    log_.lines.clear();
    const std::string longText(SCRIPT_TEXT_LIMIT + 1, 'z');
    Scan(longText);
    // 10241 bytes make 128 full lines and one line of a single byte. With the header and the
    // closing blank line that is 131, so the short line has index 129.
    ASSERT_EQ(131u, log_.lines.size());
    EXPECT_EQ(std::string(80, 'z') + "\n", log_.lines[1]);
    EXPECT_EQ(std::string(1, 'z') + "\n", log_.lines[129]);
    EXPECT_EQ("\n", log_.lines[130]);
    EXPECT_FALSE(Result().found);
}

// The whole value must equal "true" apart from letter case: a trailing space or an extra letter
// keeps the dump off. The null entry stands for an option that is not set at all.
TEST_F(ScriptDumpTest, NoDumpUnlessTheOptionSaysTrue) {
    for (const char* value : std::vector<const char*>{"", "false", "1", "yes", "true ", "truee", nullptr}) {
        SCOPED_TRACE(value == nullptr ? "absent" : value);
        context_.options.clear();
        if (value != nullptr) context_.options["DumpScriptStrings"] = value;
        Start();
        Scan("var a = 1;");
        EXPECT_TRUE(log_.lines.empty());
        scanner_->Release();
        scanner_ = nullptr;
    }
}

// A null context is accepted, but the scanner then finds nothing, and the null outputs are never
// written. A second Initialize gives back the reference to the earlier context and takes the new
// script type, hence feature 203 at the end. The text output may be null even when there is a
// result.
TEST_F(ScriptScannerTest, WorksWithoutAContextAndReplacesAContextGivenTwice) {
    IScriptScanner* scanner = NewScriptScanner(&store_);
    scanner->AddRef();
    EXPECT_TRUE(scanner->Initialize(nullptr, SCRIPT_TYPE_1));
    scanner->ScanScript("http://ads.", 11);
    EXPECT_FALSE(scanner->GetScanResult(nullptr, nullptr));

    ScannerContext first;
    EXPECT_TRUE(scanner->Initialize(&first, SCRIPT_TYPE_1));
    EXPECT_TRUE(scanner->Initialize(&context_, SCRIPT_TYPE_2));
    EXPECT_EQ(0, first.refCount);
    EXPECT_EQ(1, context_.refCount);
    scanner->ScanScript("http://ads.", 11);
    int32_t feature = 0;
    EXPECT_TRUE(scanner->GetScanResult(&feature, nullptr));
    EXPECT_EQ(203, feature);
    scanner->Release();
}

// CreateScriptScanner hands out a scanner that already carries one reference, unlike
// NewScriptScanner, whose object starts at 0. The caller therefore releases it without an AddRef.
// The pattern exists only in this filter's store, so finding it shows which rules the scanner
// uses.
TEST(ScriptFilterProviderTest, CreatesScannersOverTheFiltersRules) {
    const int32_t objectsBefore = g_objectCount.load();
    CAdBlockingFilter* filter = new CAdBlockingFilter;
    filter->AddRef();
    Sites sites;
    sites[DEFAULTS_SITE] = {{}, {{true, "adserver."}}};
    filter->RuleStore()->ReplaceAllForTest(sites);

    IScriptFilterProvider* provider = filter;
    IScriptScanner* scanner = nullptr;
    ASSERT_EQ(static_cast<int32_t>(RESULT_OK), provider->CreateScriptScanner(&scanner));
    ASSERT_NE(nullptr, scanner);
    // Two more objects than at the start: the filter and the scanner it created.
    EXPECT_EQ(objectsBefore + 2, g_objectCount.load());

    ScannerContext context;
    EXPECT_TRUE(scanner->Initialize(&context, SCRIPT_TYPE_2));
    scanner->ScanScript("x='//adserver.example/'", 23);
    int32_t feature = 0;
    const char* text = nullptr;
    ASSERT_TRUE(scanner->GetScanResult(&feature, &text));
    EXPECT_EQ(203, feature);
    EXPECT_STREQ("\"adserver.\"", text);
    EXPECT_EQ(1, g_blockedCount.load());  // the new filter object started the count at 0

    EXPECT_EQ(0, scanner->Release());  // one reference, the one handed out
    EXPECT_EQ(0, context.refCount);
    EXPECT_EQ(0, filter->Release());
    EXPECT_EQ(objectsBefore, g_objectCount.load());
}

}  // namespace
}  // namespace vantrel
