// Element hiding: which cosmetic rules are kept and why the rest are dropped, which selectors a
// page gets, and that nothing from a list can end the style or script it goes into.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "element_hiding.h"
#include "support/test_support.h"

using namespace vantrel::host;

namespace {

// Puts a list header in front and a newline behind, so tests can pass bare rules and the last one
// is closed even without its own newline.
ElementHidingStore Build(const std::string& rules) { return BuildElementHiding({"[Adblock Plus 2.0]\n" + rules + "\n"}); }

ElementHidingPage Page(const ElementHidingStore& store, const char* host, std::vector<std::string_view> classes = {},
                       std::vector<std::string_view> ids = {}) {
    return store.ForPage(host, classes, ids);
}

// Looks for the selector as a whole entry of the style: it must begin a line or follow a comma,
// and a comma or an opening brace must come next. So .ad is not found in .ad-box{, where a hyphen
// follows, and the search moves on. The selector has to be given in the escaped form the style
// uses.
bool Hides(const ElementHidingPage& page, const std::string& escapedSelector) {
    const std::string& s = page.style;
    for (size_t at = s.find(escapedSelector); at != std::string::npos; at = s.find(escapedSelector, at + 1)) {
        const char before = at == 0 ? '\n' : s[at - 1];
        const char after = at + escapedSelector.size() < s.size() ? s[at + escapedSelector.size()] : '\n';
        if ((before == '\n' || before == ',') && (after == ',' || after == '{')) return true;
    }
    return false;
}

// No byte of the text can end its element or be read differently in another charset.
void ExpectInert(const std::string& text) {
    // Unsigned, because where char is signed a byte such as 0xC3 would be negative and slip under
    // the 0x80 limit.
    for (unsigned char c : text) {
        EXPECT_NE(c, '<') << text;
        EXPECT_LT(c, 0x80) << text;
        EXPECT_TRUE(c >= 0x20 || c == '\n') << text;
    }
}

// Sorts one small list into kept rules, exceptions, site switches and drops by reason. A rule
// whose sole domain is ~example.* is dropped whole, since keeping it without the exclusion would
// hide things on the very sites it spares. The comment and the network rule appear in no count.
TEST(ElementHiding, ImportKeepsStandardSelectorsAndCountsTheRestByReason) {
    ElementHidingStore store = Build(
        "##.ad-box\n"
        "###top-ad\n"
        "example.com,~sub.example.com##.promo\n"
        "example.com#@#.ad-box\n"
        "##div:has(> .sponsored)\n"
        "##.a, .b\n"                         // a list: two selectors, one rule
        "##div:-abp-has(.x)\n"
        "##div:has-text(Sponsored)\n"
        "##:xpath(//div)\n"
        "example.com#?#div:-abp-contains(ad)\n"
        "example.com#$#abort-on-property-read x\n"
        "example.com##+js(set-constant, x, 1)\n"
        "example.com##^script:has-text(ad)\n"
        "example.*##.wild\n"
        "a.example,example.*##.half-wild\n"  // kept for a.example
        "~example.*##.wild\n"
        "@@||news.example^$generichide\n"
        "@@||shop.example^$elemhide\n"
        "@@||docs.example^$document\n"
        "@@||x.example/path$generichide\n"
        "||ads.example^$image\n"             // a network rule: not ours
        "! comment ##.not-a-rule\n");
    EXPECT_EQ(store.RuleCount(), 7u);  // .ad-box #top-ad .promo div:has .a .b .half-wild
    EXPECT_EQ(store.ExceptionCount(), 1u);
    EXPECT_EQ(store.GenericHideSites(), std::vector<std::string>{"news.example"});
    EXPECT_EQ(store.ElemHideSites(), (std::vector<std::string>{"shop.example", "docs.example"}));
    // Compared as a whole, so an unexpected reason fails as well as a wrong count. The rule for
    // a.example,example.* is absent because it survives for a.example.
    const std::map<std::string, size_t> dropped = {
        {"non-standard :-abp-has", 1}, {"non-standard :has-text", 1}, {"non-standard :xpath", 1},
        {"extended selector #?#", 1},  {"snippet or style #$#", 1},   {"scriptlet ##+js", 1},
        {"HTML filter ##^", 1},        {"domain wildcard (example.*) alone", 1},
        {"domain wildcard (~example.*)", 1},
        {"site exception that is not ||site^", 1}};
    EXPECT_EQ(store.Dropped(), dropped);
    // .ad-box, #top-ad, div:has, .a and .b are the 5 generic ones; .promo and .half-wild are the 2
    // for sites. The comma list is one rule with two selectors, hence 7 from 6.
    EXPECT_NE(store.Summary().find("7 selectors (5 generic, 2 for sites) from 6 rules, 1 exceptions"),
              std::string::npos)
        << store.Summary();
}

// A '<' or a brace inside a quoted string is kept, since the '<' is escaped when the style is
// written; outside a string both are refused. A bracket inside a string does not close anything,
// so div[title="x] is reported for its open string and not for its brackets.
TEST(ElementHiding, SelectorChecksRefuseWhatCouldEndTheStyleOrOpenARule) {
    struct Case {
        // A std::string and not a char pointer, because one case has a zero byte in the middle and
        // states its length of 4; a pointer would end it at .a.
        std::string selector;
        const char* reason;  // "" kept
    } cases[] = {
        {".ad", ""},
        {"div[title=\"</style><script>alert(1)</script>\"]", ""},  // inside a string: kept, escaped below
        {"a[href*='<!--']", ""},
        {"div[data-x=\"a\\\"b{}\"]", ""},
        {"[title=\"\xD0\xA0\xD0\xB5\xD0\xBA\xD0\xBB\xD0\xB0\xD0\xBC\xD0\xB0\"]", ""},
        {"div:not(.a):has(> span)", ""},
        {".ad</style>", "'<' outside a string"},
        {"div<!--", "'<' outside a string"},
        {".ad{color:red}", "brace or semicolon outside a string"},
        {".ad}body{display:none", "brace or semicolon outside a string"},
        {".a;b", "brace or semicolon outside a string"},
        {".a /* x", "'/' outside a string"},
        {"div[title=\"x]", "unterminated string"},
        {"div[title=x", "unbalanced brackets"},
        {"div:not(.a", "unbalanced brackets"},
        {"div)", "unbalanced brackets"},
        {"div\\", "backslash at the end of the selector"},
        {std::string(".a\0b", 4), "control character in selector"},
        {".a\nb", "control character in selector"},
        {".a\x7F", "control character in selector"},
        {".a\xC0\xAF", "selector is not UTF-8"},
        {".a\xED\xA0\x80", "selector is not UTF-8"},
        {"\"x\"", "string outside an attribute selector"},
        {"div:foo", "unknown pseudo-class"},
        {"> div", "selector begins or ends with a combinator"},
        {"div @media", "character that no selector uses"},
        {std::string(2000, 'a'), "selector too long"},
    };
    for (const Case& c : cases) {
        // Two of the cases are well-known invalid UTF-8: C0 AF is an overlong form of the slash
        // and ED A0 80 an encoded surrogate. Their lead and trail bytes fit together, so the check
        // has to look at the value as well.
        SelectorCheck check = CheckSelector(c.selector);
        EXPECT_EQ(check.dropReason, c.reason) << c.selector;
    }
}

// The key lets a page leave out selectors it cannot match, so it must be something each match
// requires: a key that is not required would lose a selector on pages where it applies. An id
// beats a class in the same compound, as in div#banner.wide. Kind 0 means no key was found, and
// such a selector cannot be left out on this ground.
TEST(ElementHiding, KeyIsAClassOrIdEveryMatchNeeds) {
    struct Case {
        const char* selector;
        char kind;
        const char* key;
        // True in the rows where the selector is one class or id, alone or after a tag name; a
        // second class, a combinator or :not() makes it false.
        bool simple;
    } cases[] = {
        {".ad-box", '.', "ad-box", true},
        {"#top_ad", '#', "top_ad", true},
        {"ins.adsbygoogle", '.', "adsbygoogle", true},
        {"div#banner.wide", '#', "banner", false},
        {".outer > div", '.', "outer", false},           // on an ancestor: still needed in the page
        {"#page .sponsor a", '.', "sponsor", false},     // the nearest compound to the subject that has one
        {".a:not(.b)", '.', "a", false},
        {":not(.b) > span", 0, "", false},               // what :not() names is not needed
        {"[id^=\"div-gpt-ad\"]", 0, "", false},
        {".\\31 23", 0, "", false},                      // escaped: the page's text differs
        {"div:has(.x)", 0, "", false},
    };
    for (const Case& c : cases) {
        SelectorCheck check = CheckSelector(c.selector);
        ASSERT_EQ(check.dropReason, "") << c.selector;
        EXPECT_EQ(check.keyKind, c.kind) << c.selector;
        EXPECT_EQ(check.key, c.key) << c.selector;
        EXPECT_EQ(check.simple, c.simple) << c.selector;
    }
}

TEST(ElementHiding, APageGetsItsSitesRulesAndTheGenericOnesItsClassesAndIdsCallFor) {
    ElementHidingStore store = Build(
        "##.ad-box\n"
        "###top-ad\n"
        "##div.outer > span\n"
        "##[id^=\"div-gpt-ad\"]\n"
        "##aside.sponsor\n"
        "example.com,~sub.example.com##.promo\n"
        "~quiet.example##.loud\n"
        "example.com#@#.ad-box\n"
        "#@#.never\n"
        "##.never\n"
        "@@||news.example^$generichide\n"
        "news.example##.news-ad\n"
        "@@||shop.example^$elemhide\n"
        "shop.example##.shop-ad\n");
    struct Case {
        const char* host;
        std::vector<std::string_view> classes, ids;
        // notHidden looks at the style alone; a selector listed there may still be in the script's
        // table, waiting for its class or id to turn up.
        std::vector<std::string> hidden, notHidden;
    } cases[] = {
        {"other.test", {"ad-box", "x"}, {"top-ad"}, {".ad-box", "#top-ad", "[id^=\"div-gpt-ad\"]"}, {".promo", "div.outer > span"}},
        {"other.test", {"outer"}, {}, {"div.outer > span", "[id^=\"div-gpt-ad\"]"}, {".ad-box", "#top-ad"}},
        {"www.example.com", {"ad-box"}, {}, {".promo"}, {".ad-box"}},        // parent domain's rule and exception
        {"a.sub.example.com", {}, {}, {}, {".promo"}},                       // ~sub.example.com
        {"quiet.example", {"loud"}, {}, {}, {".loud"}},
        {"other.test", {"loud", "never"}, {}, {".loud"}, {".never"}},         // #@# everywhere
        {"m.news.example", {"ad-box"}, {}, {".news-ad"}, {".ad-box", "[id^=\"div-gpt-ad\"]"}},
        {"EXAMPLE.COM.", {}, {}, {".promo"}, {}},
    };
    for (const Case& c : cases) {
        // Host names are compared without regard to letter case or a final dot, so EXAMPLE.COM.
        // must get the rules of example.com.
        ElementHidingPage page = Page(store, c.host, c.classes, c.ids);
        for (const std::string& s : c.hidden) EXPECT_TRUE(Hides(page, s)) << c.host << " " << s << "\n" << page.style;
        for (const std::string& s : c.notHidden)
            EXPECT_FALSE(Hides(page, s)) << c.host << " " << s << "\n" << page.style;
    }
    // $elemhide leaves the page with nothing, not even the site's own .shop-ad rule, although the
    // class is there.
    EXPECT_TRUE(Page(store, "shop.example", {"shop-ad", "ad-box"}).Empty());
    EXPECT_EQ(Page(store, "shop.example").Html(), "");
    // The generic ones the page lacks are left to the script, but not on a $generichide site.
    ElementHidingPage other = Page(store, "other.test", {"ad-box"});
    EXPECT_NE(other.script.find("#top-ad"), std::string::npos);
    EXPECT_EQ(other.script.find("#top-ad="), std::string::npos);  // a selector that is its key stands alone
    // An entry whose selector is more than its key is written key=selector, so the class sponsor
    // leads to aside.sponsor.
    EXPECT_NE(other.script.find(".sponsor=aside.sponsor"), std::string::npos);
    EXPECT_EQ(other.script.find("\".ad-box"), std::string::npos);
    EXPECT_EQ(other.script.find(".never"), std::string::npos);
    EXPECT_EQ(Page(store, "news.example").script, "");
}

// Selectors that try to leave their surroundings go in, and style and script must come out without
// '<' or non-ASCII bytes. Of the 11 rules one is refused, the .ad rule with '<' outside a string;
// the other 10 are kept and escaped.
TEST(ElementHiding, NastySelectorsStayInsideTheStyleAndScript) {
    ElementHidingStore store = Build(
        "##div[title=\"</style><script>alert(1)</script>\"]\n"
        "##a[href*='<!--']\n"
        "##a[href*='-->']\n"
        "##div[data-x=\"a\\\"b{}\"]\n"
        "##div[data-x=\"\\<\"]\n"
        "##[title=\"\xD0\xA0\xD0\xB5\xD0\xBA\xD0\xBB\xD0\xB0\xD0\xBC\xD0\xB0\"]\n"
        "##div[data-x=\"\\\xC3\xA9\"]\n"
        "##.ad</style>\n"
        "##.ad\xE2\x80\xA8x\n"  // U+2028 in a class name: JavaScript's line separator
        "###\xF0\x9F\x98\x80\n"
        "##.ok\n");
    EXPECT_EQ(store.RuleCount(), 10u);
    ElementHidingPage page = Page(store, "site.test", {"ok"});
    ExpectInert(page.style);
    ExpectInert(page.script);
    // Each '<' becomes \3c and a space. CSS reads up to six hex digits after a backslash and takes
    // one following space as the end, so without it a letter such as a after the '<' would join
    // the number.
    EXPECT_TRUE(Hides(page, "div[title=\"\\3c /style>\\3c script>alert(1)\\3c /script>\"]")) << page.style;
    EXPECT_TRUE(Hides(page, "a[href*='\\3c !--']"));
    // The list already had a backslash before this '<'. The pair is one character and must come
    // out as one escape, not as a backslash followed by an escape.
    EXPECT_TRUE(Hides(page, "div[data-x=\"\\3c \"]"));
    // Escapes name code points, not bytes: D0 A0 decodes to U+0420 and becomes \420 with its
    // closing space.
    EXPECT_TRUE(Hides(page, "[title=\"\\420 \\435 \\43a \\43b \\430 \\43c \\430 \"]"));
    EXPECT_TRUE(Hides(page, "div[data-x=\"\\e9 \"]"));  // "\é" is "é"
    const std::string html = page.Html();
    // The first closing style tag must be the page's own. Without a script it is the last 8
    // characters of the html. With one, the opening and closing script tags add 8 and 9, which
    // makes 25 plus the script's length.
    EXPECT_EQ(html.find("</style>"), html.size() - (page.script.empty() ? 8 : page.script.size() + 25));
    // Non-ASCII keys are matched on the page but never go to the script's table.
    ElementHidingPage emoji = Page(store, "site.test", {}, {"\xF0\x9F\x98\x80"});
    EXPECT_TRUE(Hides(emoji, "#\\1f600 "));
    ExpectInert(emoji.script);
}

// A site with 2000 rules of its own and a page carrying 10000 of the 20000 generic classes
// overfill the style. What does not fit is counted in overBound, and the script's table has a
// limit of its own.
TEST(ElementHiding, StyleAndScriptStayWithinTheirBounds) {
    std::string rules;
    for (int i = 0; i < 20000; ++i) rules += "##.generic-ad-" + std::to_string(i) + "\n";
    for (int i = 0; i < 2000; ++i) rules += "big.example##div.site-ad-" + std::to_string(i) + " > span\n";
    ElementHidingStore store = Build(rules);
    std::vector<std::string> names;
    for (int i = 0; i < 20000; i += 2) names.push_back("generic-ad-" + std::to_string(i));
    std::vector<std::string_view> classes(names.begin(), names.end());
    ElementHidingPage page = store.ForPage("big.example", classes, {});
    // The sum after kStyleBound is 1024 * 24 + 64, or 24640 bytes: room for the declarations,
    // which the bound on the selectors does not cover.
    EXPECT_LE(page.style.size(), kStyleBound + 64 * 1024 / 64 * 24 + 64);  // selectors plus declarations
    EXPECT_GT(page.overBound, 0u);
    // This rule stands last in the list, behind all 20000 generic ones, so it would be the first
    // to be lost if list order decided what fits.
    EXPECT_TRUE(Hides(page, "div.site-ad-1999 > span"));  // the site's own rules go first
    EXPECT_LE(page.script.size(), kScriptTableBound + 2048);
    EXPECT_GT(page.watched, 100u);
}

// What the store writes must read back to the same text and give the same page. On reading, rule
// lines go through the selector checks again, because a file can be edited after it was written.
TEST(ElementHiding, TheStoreFileReadsBackAndItsLinesAreCheckedAgain) {
    ElementHidingStore store = Build(
        "##.ad\n"
        "a.test,~b.a.test##div > .x\n"
        "a.test#@#.ad\n"
        "@@||g.test^$ghide\n"
        "@@||e.test^$ehide\n");
    const std::string text = store.Text();
    ElementHidingStore again;
    std::string error;
    ASSERT_TRUE(again.FromText(text, &error)) << error;
    EXPECT_EQ(again.Text(), text);
    EXPECT_EQ(again.ForPage("x.a.test", {}, {}).style, store.ForPage("x.a.test", {}, {}).style);

    ElementHidingStore tampered;
    ASSERT_TRUE(tampered.FromText(text + "R - .a{}\nR - .b</style>\nR - .ok\nZ junk\n", &error));
    // The 2 rules of the first store and .ok make 3. The selector with braces, the one with '<'
    // and the line Z junk are dropped and counted while the read as a whole succeeds; a text
    // without the file's header fails.
    EXPECT_EQ(tampered.RuleCount(), 3u);
    EXPECT_EQ(tampered.DroppedCount(), 3u);
    EXPECT_FALSE(tampered.FromText("R - .a\n", &error));
    EXPECT_NE(error.find("not an element-hiding file"), std::string::npos);

    vantrel::testing::TempDirectory dir;
    const std::string path = ElementHidingPath(dir.File("registry.reg"));
    EXPECT_EQ(path, dir.File("registry.elemhide"));
    ASSERT_TRUE(SaveElementHiding(path, store, &error)) << error;
    ElementHidingStore loaded;
    ASSERT_TRUE(LoadElementHiding(path, &loaded, &error)) << error;
    EXPECT_EQ(loaded.Text(), text);
    // A missing file counts as success and an empty store. The object still held the rules of the
    // previous read, so this also shows that they are cleared.
    ASSERT_TRUE(LoadElementHiding(dir.File("missing.elemhide"), &loaded, &error));
    EXPECT_EQ(loaded.RuleCount(), 0u);
    EXPECT_TRUE(loaded.ForPage("a.test", {"ad"}, {}).Empty());
}

// FNV-1a of the page's style and script with its counts: what a page gets, byte for byte.
std::string Digest(const ElementHidingPage& page) {
    // This start value is cbf29ce484222325 in hex, and an empty page leaves it unchanged: the rows
    // with that hash and four zeros are pages that get nothing.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : page.Html()) h = (h ^ c) * 1099511628211ull;
    char out[96];
    // After the hash come the html size, the selectors in the style, those watched by the script
    // and those over the bounds. A row ending in 33020 434 2016 11071 is thus 33020 bytes with 434
    // selectors, 2016 watched and 11071 left out.
    std::snprintf(out, sizeof out, "%016llx %zu %zu %zu %zu", static_cast<unsigned long long>(h), page.Html().size(),
                  page.selectors, page.watched, page.overBound);
    return out;
}

// The pages the shipped list's rules make, as they came out of the store before it was packed
// into one text: the same bytes whether the store was built from the list or read from its file.
TEST(ElementHiding, PagesKeepTheirBytes) {
    const std::string list = vantrel::testing::ReadWholeFile(std::string(VANTREL_TEST_DATA) + "/easylist/easylist-20260714.txt");
    ASSERT_GT(list.size(), 1000000u);
    const ElementHidingStore built = BuildElementHiding({list});
    ElementHidingStore read;
    std::string error;
    ASSERT_TRUE(read.FromText(built.Text(), &error)) << error;
    EXPECT_EQ(read.Text(), built.Text());
    // The names of the store's own selectors, for a page that has a great many of them.
    std::vector<std::string> many;
    const std::string text = built.Text();
    for (size_t at = text.find("\nR - ."); at != std::string::npos && many.size() < 3000; at = text.find("\nR - .", at + 1)) {
        // The search text is 6 characters long, from newline to dot, so at + 6 is where the class
        // name begins. It runs to the first character that is not a letter, digit, hyphen or
        // underscore.
        size_t end = at + 6;
        while (end < text.size() && (isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' || text[end] == '_')) ++end;
        many.push_back(text.substr(at + 6, end - at - 6));
    }
    const std::vector<std::string_view> manyViews(many.begin(), many.end());
    struct Case {
        const char* host;
        std::vector<std::string_view> classes, ids;
        const char* digest;
    } cases[] = {
        {"www.example.org", {"adsbygoogle", "content", "ad-box", "sidebar"}, {"main", "top-ad", "ad-carousel"}, "ba4a23d5a99e3ce8 33020 434 2016 11071"},
        {"dez.ro", {"content"}, {"ad-carousel"}, "d97234fd4c8d113d 32909 429 2017 11071"},                      // a site's exception
        {"www.wisn.com", {"css-1cm6ir6", "ad-container"}, {}, "0394d27a108d63de 33158 433 2017 11071"},         // site rules with :has()
        {"jetzt.de", {"adsbygoogle"}, {"ad-carousel"}, "cbf29ce484222325 0 0 0 0"},                // $generichide
        {"radio.de", {}, {"headerTopBar"}, "f8ade0c1d24d7d11 33182 432 2017 11071"},
        {"optout.networkadvertising.org", {"adsbygoogle"}, {}, "cbf29ce484222325 0 0 0 0"},        // $elemhide
        {"news.example.com", manyViews, manyViews, "e61a8081a7a3f57e 78871 3787 1871 10141"},                    // past both bounds
    };
    // A new order of selectors, another escape or a changed script text alters the digest even
    // when the counts stay equal. Holding the store read from text to the same value shows that
    // its file loses nothing these pages need.
    for (const Case& c : cases) {
        EXPECT_EQ(Digest(built.ForPage(c.host, c.classes, c.ids)), c.digest) << c.host;
        EXPECT_EQ(Digest(read.ForPage(c.host, c.classes, c.ids)), c.digest) << c.host;
    }

    // What the list lacks: excluded subdomains, escaped selectors, :has() among generic rules,
    // sites named twice, exceptions limited to sites, and a second list.
    const std::string first =
        "##.ad\n##.ad-\xC3\xA9\n##div[title=\"</style>\"]\n##div:has(> .x)\n###top\n##aside.side\n"
        "a.test,~b.a.test,a.test##.x, div > .y\n~c.a.test##.loud\nb.a.test#@#.ad\n#@#.never\n##.never\n";
    const std::string second = "a.test##.x\nother.test,a.test##span.s:has(b)\n@@||g.test^$ghide\ng.test##.gx\n";
    const ElementHidingStore mixed = BuildElementHiding({first, second});
    // The second list added to a finished store, and the store moved.
    ElementHidingStore later;
    later.AddList(first);
    later.Finish();
    // A finished store must accept another list and a second Finish, and end up equal to one built
    // from both lists at once.
    later.AddList(second);
    later.Finish();
    // Whatever the store keeps about places in its packed text must still hold after a move, which
    // the digests below test along with Text().
    const ElementHidingStore moved(std::move(later));
    EXPECT_EQ(moved.Text(), mixed.Text());
    // The counts can be traced by hand. b.a.test gets 6: div[title], div:has, .loud, aside.side,
    // and .x and span.s:has(b) from the second list, which does not exclude it; #top is the 1
    // watched. c.a.test loses .loud, but .x comes from both lists and counts twice, which makes 7.
    // other.test watches 4 because the absent class with a non-ASCII name is left out.
    const struct {
        const char* host;
        std::vector<std::string_view> classes, ids;
        const char* digest;
    } mixedCases[] = {
        {"a.test", {"ad", "ad-\xC3\xA9", "never", "loud"}, {"top"}, "7c501ef8a8b64437 1184 10 1 0"},
        {"b.a.test", {"ad", "loud", "side"}, {}, "fcbbb69b5207c50e 1153 6 1 0"},
        {"c.a.test", {"loud", "x"}, {"top"}, "cdf50bba367fc0df 1169 7 2 0"},
        {"g.test", {"ad"}, {}, "46fe61a9d4755929 65 1 0 0"},
        {"other.test", {}, {}, "a47161d53fa2873f 1160 3 4 0"},
    };
    for (const auto& c : mixedCases) {
        EXPECT_EQ(Digest(mixed.ForPage(c.host, c.classes, c.ids)), c.digest) << c.host;
        EXPECT_EQ(Digest(moved.ForPage(c.host, c.classes, c.ids)), c.digest) << c.host;
    }
}

TEST(ElementHiding, EasyListImportsItsCosmeticRules) {
    const std::string list = vantrel::testing::ReadWholeFile(std::string(VANTREL_TEST_DATA) + "/easylist/easylist-20260714.txt");
    ASSERT_GT(list.size(), 1000000u) << "missing " << VANTREL_TEST_DATA << "/easylist/easylist-20260714.txt";
    ElementHidingStore store = BuildElementHiding({list});
    // Wide limits and not exact counts: they show that the bulk of a real list is kept without
    // pinning each rule, which the digests above do for selected pages.
    EXPECT_GT(store.RuleCount(), 22000u) << store.Summary();
    EXPECT_LT(store.DroppedCount(), 2000u) << store.Summary();
    ElementHidingPage page = store.ForPage("www.example.org", {"adsbygoogle", "content"}, {"main"});
    EXPECT_TRUE(Hides(page, "ins.adsbygoogle[data-ad-client]")) << page.style.substr(0, 2000);
    ExpectInert(page.style);
    ExpectInert(page.script);
    EXPECT_LE(page.style.size(), kStyleBound + 2048);
    std::printf("%s", store.Summary().c_str());
    std::printf("page: %zu selectors in %zu bytes of style, %zu watched in %zu bytes of script, %zu over the bounds\n",
                page.selectors, page.style.size(), page.watched, page.script.size(), page.overBound);
}

}  // namespace
