// The rule store's own semantics: site selection, the order in which lists and entries decide,
// what is written on a hit and a miss, ad sizes, and the link image cache.
#include "rules/rule_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vantrel {
namespace {

using SiteTable = std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>>;

// The flag is the reverse of what a hit reports: an entry made by Block holds true and comes back
// with bAllow false, one made by Allow holds false and comes back with bAllow true.
AdPattern Block(const std::string& p) { return AdPattern{true, p}; }
AdPattern Allow(const std::string& p) { return AdPattern{false, p}; }

// One answer copied out of the caller's buffer. On a miss the pattern is empty and bAllow is
// false, the values the asking helper started with, so only matched tells a miss from a hit on an
// empty pattern.
struct UrlAnswer {
    bool matched;
    std::string pattern;
    bool bAllow;
};

// The buffer starts zeroed because a miss writes nothing to it; without that the returned string
// would be built from uninitialised bytes. A pattern longer than 259 characters would come back
// cut.
UrlAnswer AskUrl(CAdRuleStore& store, const char* host, const char* path) {
    char buffer[260] = {};
    bool bAllow = false;
    const bool matched = store.IsAdUrl(host, path, buffer, sizeof buffer, &bAllow);
    return {matched, buffer, bAllow};
}

// The length travels apart from the text, so a case can count fewer bytes than the literal has,
// include a zero byte, or pass a negative length or a null text.
UrlAnswer AskText(CAdRuleStore& store, const char* host, const char* text, int length) {
    char buffer[1024] = {};
    bool bAllow = false;
    const bool matched = store.IsAdText(host, text, length, buffer, sizeof buffer, &bAllow);
    return {matched, buffer, bAllow};
}

// The page form's answer to one address against the host-and-address question's; the latter's
// pattern (260 bytes) and allow flag are handed back.
bool ExpectPageAnswersAsHost(CAdRuleStore& store, CAdRuleStore::CPageQuestions& page, const char* path,
                             const char* step, char* expected, bool* expectedAllow) {
    // This buffer starts zeroed and the callers zero theirs, so when both questions miss, the
    // pattern comparison sees two empty strings.
    char got[260] = {};
    bool gotAllow = false;
    // The host is read back from the page object, so both questions concern the same name. The
    // literal 260 is the room every caller must provide, since the pointer carries no size.
    const bool e = store.IsAdUrl(page.Host().c_str(), path, WANT_EVERY_PATTERN, expected, 260, expectedAllow);
    const bool g = store.IsAdUrl(page, path, WANT_EVERY_PATTERN, got, sizeof got, &gotAllow);
    EXPECT_EQ(e, g) << step << " " << page.Host() << path;
    EXPECT_STREQ(expected, got) << step << " " << page.Host() << path;
    EXPECT_EQ(*expectedAllow, gotAllow) << step << " " << page.Host() << path;
    return e;
}

// A store with nothing loaded has neither sites nor a defaults entry to fall back on, so each kind
// of question has to end in a plain miss.
TEST(RuleStore, EmptyStoreAnswersFalseEverywhere) {
    CAdRuleStore store;
    EXPECT_FALSE(AskUrl(store, "ads.example.com", "/banner.gif").matched);
    EXPECT_FALSE(AskText(store, "", "anything", 8).matched);
    EXPECT_FALSE(store.IsAdSize("", 468, 60));
    char host[8] = "h", image[8] = "i";
    EXPECT_FALSE(store.GetLinkImage("http://x/", host, sizeof host, image, sizeof image));
}

// Each site's pattern names it, so the copied pattern shows which site decided.
class SiteSelection : public ::testing::Test {
protected:
    // All three patterns occur in "/probe", so a wrong choice of site shows up as a wrong pattern
    // and not as a miss: "/probe" stands for y.z, "probe" for x.y.z and "robe" for the defaults.
    void SetUp() override {
        store.ReplaceAllForTest({
            {"Y.Z", {{}, {Block("/probe")}}},  // stored folded
            {"x.y.z", {{}, {Block("probe")}}},
            {"(Defaults)", {{}, {Block("robe")}}},
        });
    }
    CAdRuleStore store;
};

// A suffix must begin at the start of the host or right after a dot, and must reach the host's
// end. So a.b.w.y.z loses labels until y.z is left, w.x.y.z stops at the longer x.y.z, while yz
// and "y.z." fit no site and get the defaults.
TEST_F(SiteSelection, MostSpecificSuffixWins) {
    const struct {
        const char* host;
        const char* expected;
    } cases[] = {
        {"y.z", "/probe"},     {"W.Y.Z", "/probe"}, {"a.b.w.y.z", "/probe"}, {"w.x.y.z", "probe"},
        {"X.Y.Z", "probe"},    {".y.z", "/probe"},  {"w.y.q", "robe"},       {"", "robe"},
        {"z", "robe"},         {"yz", "robe"},      {"y.z.", "robe"},
    };
    for (const auto& c : cases) {
        const UrlAnswer a = AskUrl(store, c.host, "/probe");
        EXPECT_TRUE(a.matched) << c.host;
        EXPECT_EQ(a.pattern, c.expected) << c.host;
    }
}

// A page's questions keep their choice of site from one address to the next; each answer must
// still be the one the host-and-address question gives, across a reload and a change of host.
TEST_F(SiteSelection, PageQuestionsAnswerAsTheHostQuestionAcrossReloadsAndHostChanges) {
    // One object serves the whole test on purpose: a choice of site it kept too long would be
    // carried into the next step and give a stale answer, which a new object for each step could
    // not show.
    CAdRuleStore::CPageQuestions page;
    // Puts five addresses through three forms of the question. Under the first rules "/probe" is
    // decided by the site, "/x/robe" by the defaults, and "/other" and the empty path by nobody,
    // so hits and misses are both compared.
    const auto same = [&](const char* step) {
        for (const char* path : {"/probe", "/x/robe", "/other", "", "/PROBE?q"}) {
            char expected[260] = {};
            bool expectedAllow = false;
            const bool e = ExpectPageAnswersAsHost(store, page, path, step, expected, &expectedAllow);
            // The string form, its pattern left over from the question before.
            bool stringAllow = !expectedAllow;
            // The pattern and the flag start with values that a hit must replace and a miss must
            // leave. On a miss expectedAllow stays false, so stringAllow starts true and has to be
            // true afterwards, with the string still "left over".
            std::string pattern = "left over";
            EXPECT_EQ(e, store.IsAdUrl(page, std::string_view(path), WANT_EVERY_PATTERN, &pattern, &stringAllow));
            EXPECT_EQ(e ? std::string(expected) : "left over", pattern) << step << " " << page.Host() << path;
            EXPECT_EQ(e ? expectedAllow : !expectedAllow, stringAllow) << step << " " << page.Host() << path;
        }
    };
    page.SetHost("www.X.y.Z");
    same("first");
    char buffer[260] = {};
    // A null allow flag is accepted when the caller wants only the pattern.
    ASSERT_TRUE(store.IsAdUrl(page, "/probe", WANT_EVERY_PATTERN, buffer, sizeof buffer, nullptr));
    EXPECT_STREQ("probe", buffer);
    // The site chosen before the reload is gone with its set.
    store.ReplaceSite("x.y.z", {}, {Allow("other")});
    // The same addresses now have other answers: "/other" turns from a miss into the site's allow
    // hit, and "/probe" falls through to the defaults' "robe".
    same("reloaded");
    bool bAllow = false;
    ASSERT_TRUE(store.IsAdUrl(page, "/other", WANT_EVERY_PATTERN, buffer, sizeof buffer, &bAllow));
    EXPECT_TRUE(bAllow);
    // This host no longer ends in x.y.z, so the page has to move to y.z, whose list was not
    // touched by the reload.
    page.SetHost("a.y.z");
    same("other host");
    page.SetHost("");
    same("no host");
}

// Entries are compared by address, which works because the store is not changed between the two
// calls. A host without a site gives null, not the defaults entry, although an address question
// for it would go on to the defaults.
TEST_F(SiteSelection, FindSiteReturnsTheStoredEntryOrNull) {
    EXPECT_EQ(store.FindSite("W.X.Y.Z"), store.FindSite("x.y.z"));
    EXPECT_NE(store.FindSite("x.y.z"), store.FindSite("y.z"));
    EXPECT_EQ(store.FindSite("q.example"), nullptr);
    EXPECT_EQ(store.FindSite(""), nullptr);
    // Site names and hosts fold A-Z only.
    EXPECT_EQ(store.FindSite("\xC0.Y.Z"), store.FindSite("y.z"));
}

// The names tried are the whole host and then what follows each dot. "a." ends with the empty
// name, "x..b" reaches ".b" after its first dot, but "x.b" yields only "x.b" and "b", neither of
// them stored, so the defaults answer.
TEST(RuleStore, EmptyAndDottedSiteNamesAreSelectedLikeAnyOther) {
    CAdRuleStore store;
    store.ReplaceAllForTest({
        {"", {{}, {Block("empty")}}},
        {".b", {{}, {Block("dotb")}}},
        {"(defaults)", {{}, {Block("default")}}},
    });
    // Some 200,000 tails come before ".b" is reached. A search that copied each tail would move
    // about 20,000,000,000 bytes, and one that called itself for each dot would go as many calls
    // deep.
    const std::string manyDots = std::string(200000, '.') + "b";
    const struct {
        std::string host;
        const char* expected;
    } cases[] = {
        {"", "empty"}, {"a.", "empty"}, {"x..b", "dotb"}, {".B", "dotb"},
        {"x.b", "default"}, {"b", "default"}, {manyDots, "dotb"},
    };
    for (const auto& c : cases) {
        // The path holds all three pattern texts, so any site that is chosen gives a hit and the
        // pattern tells which one it was.
        const UrlAnswer a = AskUrl(store, c.host.c_str(), "/empty/dotb/default");
        // The message shows only the first 20 characters, as one of the hosts is 200,001 long.
        EXPECT_TRUE(a.matched) << c.host.substr(0, 20);
        EXPECT_EQ(a.pattern, c.expected) << c.host.substr(0, 20);
    }
}

TEST(RuleStore, NoFallbackToAShorterSuffix) {
    CAdRuleStore store;
    store.ReplaceAllForTest({
        {"y.z", {{}, {Block("banner")}}},
        {"x.y.z", {{}, {Block("nothing-here")}}},
        {"(defaults)", {{}, {Block("other")}}},
    });
    // The host belongs to x.y.z, whose list misses. Only the defaults are asked after that, and
    // they miss too; the "banner" entry of y.z is never consulted, although the host ends in y.z
    // as well.
    EXPECT_FALSE(AskUrl(store, "w.x.y.z", "/banner.gif").matched);
    // The counter-check: with y.z as the most specific site the same path is a hit, so the miss
    // above comes from the choice of site and not from the pattern.
    EXPECT_TRUE(AskUrl(store, "w.y.z", "/banner.gif").matched);
}

TEST(RuleStore, SiteDecidesBeforeDefaultsAndStoredOrderWithinAList) {
    CAdRuleStore store;
    // In the site's list the longer "/ads/banner" stands behind "/ads/", and in the defaults
    // "pixel" stands twice with opposite flags. Both show that position decides, not length or
    // kind.
    store.ReplaceAllForTest({
        {"example.com", {{}, {Allow("/ads/"), Block("/ads/banner"), Block("tracker")}}},
        {"(defaults)", {{}, {Block("/ads/"), Allow("tracker"), Block("pixel"), Allow("pixel")}}},
    });
    // The site's allow entry decides although the defaults would block.
    UrlAnswer a = AskUrl(store, "www.example.com", "/ads/banner.gif");
    EXPECT_TRUE(a.matched);
    EXPECT_EQ(a.pattern, "/ads/");
    EXPECT_TRUE(a.bAllow);
    // The site's block decides although the defaults would allow.
    a = AskUrl(store, "www.example.com", "/tracker.js");
    EXPECT_EQ(a.pattern, "tracker");
    EXPECT_FALSE(a.bAllow);
    // Nothing of the site matches: the defaults answer, first entry in order.
    a = AskUrl(store, "www.example.com", "/pixel.gif");
    EXPECT_EQ(a.pattern, "pixel");
    EXPECT_FALSE(a.bAllow);
    // Another host sees the defaults only.
    a = AskUrl(store, "other.org", "/ads/banner.gif");
    EXPECT_EQ(a.pattern, "/ads/");
    EXPECT_FALSE(a.bAllow);
}

TEST(RuleStore, SiteWithoutPatternsAndMissingDefaults) {
    CAdRuleStore store;
    // The site exists but has only a size. An empty pattern list counts as a miss, so the question
    // goes on to the defaults.
    store.ReplaceAllForTest({{"empty.com", {{{468, 60}}, {}}}, {"(defaults)", {{}, {Block("ad")}}}});
    EXPECT_EQ(AskUrl(store, "empty.com", "/ad.gif").pattern, "ad");

    // Without a defaults entry a miss in the site's list is final, and a host without a site has
    // no list at all.
    store.ReplaceAllForTest({{"example.com", {{}, {Block("banner")}}}});
    EXPECT_TRUE(AskUrl(store, "example.com", "/banner").matched);
    EXPECT_FALSE(AskUrl(store, "example.com", "/ad.gif").matched);
    EXPECT_FALSE(AskUrl(store, "other.com", "/banner").matched);
}

// The subject is the host directly followed by the path, with nothing put between them:
// "example.co" and "m/x" read as "example.com/x", which holds "com/x". Patterns come back in the
// lower case they are stored in.
TEST(RuleStore, UrlSubjectIsHostThenPathCaseInsensitive) {
    CAdRuleStore store;
    store.ReplaceAllForTest({{"(defaults)", {{}, {Block("COM/X"), Block("doubleclick"), Block("/Banner.")}}}});
    const struct {
        const char* host;
        const char* path;
        const char* expected;  // null: no match
    } cases[] = {
        {"ads.example.com", "/x", "com/x"},         // across the join, pattern stored folded
        {"ads.example.COM", "/X?y", "com/x"},       // upper case in host and path
        {"ad.DoubleClick.net", "/any", "doubleclick"},  // part of the host, any path
        {"cdn.net", "/img/BANNER.png", "/banner."},
        {"example.co", "m/x", "com/x"},             // the join falls inside the pattern
        {"cdn.net", "/ban ner.", nullptr},
    };
    for (const auto& c : cases) {
        const UrlAnswer a = AskUrl(store, c.host, c.path);
        EXPECT_EQ(a.matched, c.expected != nullptr) << c.host << c.path;
        // Comparing a std::string with a null pointer is undefined, so the pattern is looked at
        // only where a match is expected.
        if (c.expected != nullptr) {
            EXPECT_EQ(a.pattern, c.expected) << c.host << c.path;
        }
    }
}

TEST(RuleStore, BytesFromHighHalfAreNotFolded) {
    CAdRuleStore store;
    // The literal is split because a hex escape takes in every hex digit that follows; written in
    // one piece, the d would become part of the escape. The D in the first question is folded,
    // while the byte before it must be equal as it stands.
    store.ReplaceAllForTest({{"(defaults)", {{}, {Block("/\xC4" "d")}}}});
    EXPECT_TRUE(AskUrl(store, "h", "/\xC4" "D").matched);
    // In Latin-1 these two bytes are the capital and small form of one letter, and they still
    // count as different.
    EXPECT_FALSE(AskUrl(store, "h", "/\xE4" "d").matched);
}

TEST(RuleStore, EmptyPatternMatchesEverythingAndShadowsLaterEntries) {
    CAdRuleStore store;
    // The empty text is found in any subject, even an empty one. As it comes first and allows, the
    // blocking "ads" behind it can never decide, which the allow flag on "/ads" shows.
    store.ReplaceAllForTest({{"(defaults)", {{}, {Allow(""), Block("ads")}}}});
    UrlAnswer a = AskUrl(store, "", "");
    EXPECT_TRUE(a.matched);
    EXPECT_EQ(a.pattern, "");
    EXPECT_TRUE(a.bAllow);
    a = AskUrl(store, "ads.com", "/ads");
    EXPECT_TRUE(a.bAllow);
    a = AskText(store, "", "", 0);
    EXPECT_TRUE(a.matched);
    EXPECT_TRUE(a.bAllow);
}

TEST(RuleStore, MissLeavesOutputsUntouchedAndHitZeroFillsTheBuffer) {
    CAdRuleStore store;
    store.ReplaceAllForTest({{"(defaults)", {{}, {Allow("ads")}}}});
    char buffer[260];
    // A known filler makes any byte written by a miss visible. The buffer goes through both kinds
    // of question before it is checked.
    std::memset(buffer, 'Q', sizeof buffer);
    bool bAllow = false;
    EXPECT_FALSE(store.IsAdUrl("h", "/none", buffer, sizeof buffer, &bAllow));
    EXPECT_FALSE(store.IsAdText("h", "none", 4, buffer, sizeof buffer, &bAllow));
    // ASSERT ends the test at the first changed byte instead of reporting up to 260 failures.
    for (char c : buffer) ASSERT_EQ(c, 'Q');
    EXPECT_FALSE(bAllow);

    bAllow = false;
    EXPECT_TRUE(store.IsAdUrl("h", "/ads", buffer, sizeof buffer, &bAllow));
    EXPECT_TRUE(bAllow);
    EXPECT_STREQ(buffer, "ads");
    // The three letters take bytes 0 to 2. The whole rest must be zero, not just one terminator,
    // so none of the filler stays behind.
    for (size_t i = 3; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '\0') << i;

    // bAllow is written on every hit, false for a blocking entry.
    store.ReplaceAllForTest({{"(defaults)", {{}, {Block("ads")}}}});
    // Starting at true proves the write: a hit that left the flag alone would still show true for
    // this blocking entry.
    bAllow = true;
    EXPECT_TRUE(store.IsAdText("h", "ads", 3, buffer, sizeof buffer, &bAllow));
    EXPECT_FALSE(bAllow);
}

TEST(RuleStore, CopyEndsInsideAShortBuffer) {
    CAdRuleStore store;
    store.ReplaceAllForTest({{"(defaults)", {{}, {Block("abcdefgh")}}}});
    char buffer[6];
    std::memset(buffer, 'Q', sizeof buffer);
    bool bAllow = true;
    // Six bytes hold five characters and the closing zero, so "abcdefgh" is reported as "abcde".
    // The search still uses the whole pattern, and the short buffer does not turn the hit into a
    // miss.
    EXPECT_TRUE(store.IsAdUrl("h", "/abcdefgh", buffer, sizeof buffer, &bAllow));
    EXPECT_STREQ(buffer, "abcde");
}

// The same over indexes with tables (more than a few patterns each) and a page host long enough
// that its windows are answered once a rule set: patterns within the host, across its end and
// after it, from the site's list and the defaults', before and after a reload.
TEST(RuleStore, PageQuestionsOverLargeListsAnswerAsTheHostQuestion) {
    // Builds a list whose entries all have the same flag, which makes the site's list all allow
    // and the defaults all block; the flag in an answer then shows which list decided.
    const auto list = [](std::initializer_list<const char*> texts, bool block) {
        std::vector<AdPattern> patterns;
        for (const char* t : texts) patterns.push_back(AdPattern{block, t});
        return patterns;
    };
    // The first entry lies within the host, so it decides every address as long as this site is
    // loaded. "ample.orghttp" needs the end of the host and the start of the address together.
    const std::vector<AdPattern> site = list({"daily-news.example", "ample.orghttp", "/sitebanner/", "tracker1",
                                              "tracker2", "tracker3", "tracker4", "tracker5", "tracker6", "ad"},
                                             false);
    const std::vector<AdPattern> defaults = list({"rghttps://", "ws.example.o", "/banner/", "pixel.gif", "/ads/",
                                                  "adserver", "doubleclk", "pagead2", "popunder", "sponsor"},
                                                 true);
    CAdRuleStore store;
    store.ReplaceAllForTest({{"daily-news.example.org", {{}, site}}, {"(defaults)", {{}, defaults}}});
    CAdRuleStore::CPageQuestions page;
    // The addresses mix those that can complete a pattern begun in the host, those that hold one
    // themselves, one in upper case, one that no entry names, and an empty one.
    const auto same = [&](const char* step) {
        for (const char* path : {"http://x.example/", "https://x.example/a", "/banner/1.gif", "/sitebanner/x",
                                 "/pixel.GIF", "http://cdn.example/img/photo.jpg", ""}) {
            char expected[260] = {};
            bool expectedAllow = false;
            ExpectPageAnswersAsHost(store, page, path, step, expected, &expectedAllow);
        }
    };
    page.SetHost("www.daily-news.example.org");
    same("site");
    char buffer[260] = {};
    // Found within the host, then across its end.
    ASSERT_TRUE(store.IsAdUrl(page, "/", WANT_EVERY_PATTERN, buffer, sizeof buffer, nullptr));
    EXPECT_STREQ("daily-news.example", buffer);
    // Dropping the site must also drop what the page found with its list; otherwise
    // "daily-news.example" would go on answering.
    store.ReplaceAllForTest({{"(defaults)", {{}, defaults}}});
    same("reloaded without the site");
    ASSERT_TRUE(store.IsAdUrl(page, "https://x/", WANT_EVERY_PATTERN, buffer, sizeof buffer, nullptr));
    EXPECT_STREQ("rghttps://", buffer);
    // With "/" nothing crosses the end of the host, so the same list now answers with the entry
    // found inside it.
    ASSERT_TRUE(store.IsAdUrl(page, "/", WANT_EVERY_PATTERN, buffer, sizeof buffer, nullptr));
    EXPECT_STREQ("ws.example.o", buffer);
    // The new host is the tail of the old one and still contains "ws.example.o", but anything
    // remembered by position in the longer host would no longer fit.
    page.SetHost("news.example.org");
    same("other host");
    ASSERT_TRUE(store.IsAdUrl(page, "/", WANT_EVERY_PATTERN, buffer, sizeof buffer, nullptr));
    EXPECT_STREQ("ws.example.o", buffer);
}

// The string form names a match as a 1024-byte buffer holds it: limits after the pattern, a long
// pattern cut to 1023 bytes, and only the bytes of the address given.
TEST(RuleStore, PageQuestionsInStringFormSpellPatternsAsTheBufferDoes) {
    // 1500 characters are more than a 1024-byte buffer can name, so matching by the full text and
    // reporting a cut text can be told apart.
    const std::string longPattern(1500, 'q');
    CAdRuleStore store;
    // The third member limits an entry: one bit for each request kind, made by shifting, combined
    // with a flag for third-party requests. Block leaves it out.
    store.ReplaceAllForTest({{"(defaults)",
                              {{},
                               {AdPattern{true, "/ad/", (1u << REQUEST_KIND_IMAGE) | OPTIONS_THIRD_PARTY},
                                Block(longPattern), AdPattern{false, "/ok/", 1u << REQUEST_KIND_SCRIPT}}}}});
    CAdRuleStore::CPageQuestions page;
    page.SetHost("news.example.com");
    // The same address is asked with the third-party argument true and false. The last address has
    // 1499 of the 1500 letters and so lacks one for the long pattern.
    const struct {
        std::string address;
        PatternWant want;
    } cases[] = {
        {"http://x.example/ad/1.gif", WantFor(REQUEST_KIND_IMAGE, true)},
        {"http://x.example/ad/1.gif", WantFor(REQUEST_KIND_IMAGE, false)},
        {"http://x.example/ok/a.js", WantFor(REQUEST_KIND_SCRIPT, false)},
        {"/" + longPattern, WANT_EVERY_PATTERN},
        {"/" + longPattern.substr(1), WANT_EVERY_PATTERN},
    };
    for (const auto& c : cases) {
        // Left uninitialised, since it is read only after a hit; the loop goes to its next case on
        // a miss before either pattern is compared.
        char buffer[1024];
        bool bufferAllow = false, stringAllow = false;
        const bool e = store.IsAdUrl(page, c.address.c_str(), c.want, buffer, sizeof buffer, &bufferAllow);
        std::string pattern;
        EXPECT_EQ(e, store.IsAdUrl(page, std::string_view(c.address), c.want, &pattern, &stringAllow)) << c.address;
        if (!e) continue;
        EXPECT_EQ(std::string(buffer), pattern) << c.address;
        EXPECT_EQ(bufferAllow, stringAllow) << c.address;
    }
    std::string pattern;
    bool bAllow = true;
    ASSERT_TRUE(store.IsAdUrl(page, std::string_view("http://x.example/ad/1.gif"), WantFor(REQUEST_KIND_IMAGE, true),
                              &pattern, &bAllow));
    // The limits follow the pattern after a space and a dollar sign, separated by commas, so the
    // text is longer than what is searched for.
    EXPECT_EQ("/ad/ $image,third-party", pattern);
    EXPECT_FALSE(bAllow);
    ASSERT_TRUE(store.IsAdUrl(page, std::string_view("/" + longPattern), WANT_EVERY_PATTERN, &pattern, nullptr));
    EXPECT_EQ(longPattern.substr(0, 1023), pattern);
    // A view that ends before the pattern does not match it, whatever follows in memory.
    const std::string cut = "http://x.example/ad/1.gif";
    EXPECT_FALSE(store.IsAdUrl(page, std::string_view(cut.data(), 18), WantFor(REQUEST_KIND_IMAGE, true), &pattern,
                               nullptr));
}

TEST(RuleStore, VeryLongSubjectsAreSearchedWhole) {
    CAdRuleStore store;
    store.ReplaceAllForTest({{"(defaults)", {{}, {Block("needle.gif")}}}});
    // The lengths lie on both sides of 4096 and far beyond it, so a search that worked in pieces
    // or stopped at a fixed size would lose the pattern at the end.
    for (size_t length : {100u, 4090u, 4096u, 5000u, 70000u}) {
        std::string path = "/" + std::string(length, 'a') + "NEEDLE.GIF";
        EXPECT_TRUE(AskUrl(store, "host.example", path.c_str()).matched) << length;
        // Without its last letter the path ends one byte short of the pattern, so the hit before
        // it must have used the very last byte.
        path.pop_back();
        EXPECT_FALSE(AskUrl(store, "host.example", path.c_str()).matched) << length;
    }
    // Here the host is the long part, and the pattern stands behind its first 6000 characters.
    std::string host(6000, 'h');
    host += ".needle.gif.example";
    EXPECT_TRUE(AskUrl(store, host.c_str(), "/").matched);
}

TEST(RuleStore, TextMatchesOnlyAtTheStart) {
    CAdRuleStore store;
    store.ReplaceAllForTest({
        {"site.com", {{}, {Allow("adserver.site")}}},
        {"(defaults)", {{}, {Block("adserver"), Block("pagead")}}},
    });
    const struct {
        const char* host;
        const char* text;
        int length;
        const char* expected;  // null: no match
        bool bAllow;
    } cases[] = {
        {"", "AdServer.js", 11, "adserver", false},
        {"", "xadserver", 9, nullptr, false},
        {"", "adserve", 7, nullptr, false},             // shorter than the pattern
        {"", "adserverXYZ", 5, nullptr, false},         // only `length` bytes count
        {"", "pagead\0more", 11, "pagead", false},      // bytes after a zero are text too
        {"", "", 0, nullptr, false},
        {"www.site.com", "ADSERVER.SITE/x", 15, "adserver.site", true},
        {"www.site.com", "adserver.other", 14, "adserver", false},
        {"site.com", "site.com", 8, nullptr, false},    // the host is not part of the subject
    };
    for (const auto& c : cases) {
        const UrlAnswer a = AskText(store, c.host, c.text, c.length);
        EXPECT_EQ(a.matched, c.expected != nullptr) << c.text;
        if (c.expected != nullptr) {
            EXPECT_EQ(a.pattern, c.expected) << c.text;
            EXPECT_EQ(a.bAllow, c.bAllow) << c.text;
        }
    }
}

TEST(RuleStore, TextWithBadLengthIsNoMatch) {
    CAdRuleStore store;
    // An empty pattern would match any valid text, so a miss here can only come from the refused
    // length or pointer. A null text of length 0 is a valid empty text and does match.
    store.ReplaceAllForTest({{"(defaults)", {{}, {Block("")}}}});
    EXPECT_FALSE(AskText(store, "", "abc", -1).matched);
    EXPECT_FALSE(AskText(store, "", nullptr, 3).matched);
    EXPECT_TRUE(AskText(store, "", nullptr, 0).matched);
}

TEST(RuleStore, ReplaceSiteSwapsOneSiteAndKeepsTheOthers) {
    CAdRuleStore store;
    store.ReplaceAllForTest({{"a.com", {{}, {Block("one")}}}, {"b.com", {{}, {Block("two")}}}});
    // The name is folded before the lookup, so this replaces a.com instead of adding a second site
    // next to it. The new pattern is folded as well and is reported as "three".
    store.ReplaceSite("A.COM", {}, {Block("THREE")});
    EXPECT_FALSE(AskUrl(store, "a.com", "/one").matched);
    EXPECT_EQ(AskUrl(store, "a.com", "/three").pattern, "three");
    EXPECT_EQ(AskUrl(store, "b.com", "/two").pattern, "two");
    // A whole replacement drops sites that are not in it.
    store.ReplaceAllForTest({{"(defaults)", {{}, {}}}});
    EXPECT_FALSE(AskUrl(store, "b.com", "/two").matched);
}

TEST(RuleStore, AdSizesComeFromTheDefaultsOnly) {
    CAdRuleStore store;
    // The odd entries show that sizes are compared as plain numbers: 0 and -1 stand for nothing
    // but themselves, so 1x250 misses although -1x250 is listed.
    store.ReplaceAllForTest({
        {"(defaults)", {{{468, 60}, {0, 0}, {-1, 250}}, {}}},
        {"example.com", {{{728, 90}}, {}}},
    });
    // Width and height must come from the same entry: 0x60 misses although 0 is a listed width and
    // 60 a listed height, and 60x468 misses because the order counts.
    const struct {
        const char* host;
        int width, height;
        bool expected;
    } cases[] = {
        {"", 468, 60, true},   {"example.com", 468, 60, true}, {"x", 468, 60, true},
        {"", 60, 468, false},  {"", 468, 61, false},           {"example.com", 728, 90, false},
        {"", 0, 0, true},      {"", -1, 250, true},            {"", 1, 250, false},
        {"", 0, 60, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.IsAdSize(c.host, c.width, c.height), c.expected) << c.host << " " << c.width << "x" << c.height;
        // A listed size's width is an ad width; the handlers ask it first.
        if (c.expected) {
            EXPECT_TRUE(store.IsAdWidth(c.width)) << c.width;
        }
    }
    // 728 is listed only under a site and 60 only as a height, so neither is an ad width; 1 and
    // 469 are near listed widths but not equal to them.
    for (int width : {728, 60, 1, 469}) EXPECT_FALSE(store.IsAdWidth(width)) << width;
    // The size now stands only under example.com, and even that host does not get it, because the
    // defaults entry is gone.
    store.ReplaceAllForTest({{"example.com", {{{468, 60}}, {}}}});
    EXPECT_FALSE(store.IsAdSize("example.com", 468, 60));
    EXPECT_FALSE(store.IsAdWidth(468));
    store.ReplaceAllForTest({{"(defaults)", {{}, {Block("x")}}}});
    EXPECT_FALSE(store.IsAdSize("", 468, 60));
    EXPECT_FALSE(store.IsAdWidth(468));
    // An empty store must not take width 0 for a listed one.
    EXPECT_FALSE(CAdRuleStore().IsAdWidth(0));
}

// ------------------------------------------------------------------------------------------------
// Link image cache

struct LinkAnswer {
    bool found;
    std::string pageHost;
    std::string imageUrl;
};

LinkAnswer AskLink(CAdRuleStore& store, const std::string& link) {
    char host[260], image[260];
    // The filler lets a miss be checked byte by byte in both buffers. After a hit the last byte of
    // each must be zero, which also shows that the space behind the text was overwritten.
    std::memset(host, 'Q', sizeof host);
    std::memset(image, 'Q', sizeof image);
    const bool found = store.GetLinkImage(link.c_str(), host, sizeof host, image, sizeof image);
    if (!found) {
        // One index serves both arrays because they have the same size.
        for (size_t i = 0; i < sizeof host; ++i) {
            EXPECT_EQ(host[i], 'Q');
            EXPECT_EQ(image[i], 'Q');
        }
        return {false, "", ""};
    }
    EXPECT_EQ(host[259], '\0');
    EXPECT_EQ(image[259], '\0');
    return {true, host, image};
}

std::string Link(int i) { return "http://site/link" + std::to_string(i); }

TEST(LinkImageCache, RecordsAndAnswersExactKeys) {
    CAdRuleStore store;
    EXPECT_TRUE(store.RecordLinkImage("http://a.com/x", "page.com", "http://img/a.gif"));
    LinkAnswer a = AskLink(store, "http://a.com/x");
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.pageHost, "page.com");
    EXPECT_EQ(a.imageUrl, "http://img/a.gif");
    // Links are compared byte for byte, without the case folding that hosts get in the rule
    // lookup, and a final slash makes a different key.
    EXPECT_FALSE(AskLink(store, "http://A.com/x").found);
    EXPECT_FALSE(AskLink(store, "http://a.com/x/").found);
    EXPECT_FALSE(AskLink(store, "http://a.com/").found);
    // An empty image URL records nothing.
    EXPECT_TRUE(store.RecordLinkImage("http://b.com/", "page.com", ""));
    EXPECT_FALSE(AskLink(store, "http://b.com/").found);
    // An empty page host is recorded as such.
    EXPECT_TRUE(store.RecordLinkImage("http://c.com/", "", "i"));
    EXPECT_EQ(AskLink(store, "http://c.com/").pageHost, "");
}

TEST(LinkImageCache, EvictsInOrderOfFirstInsertion) {
    CAdRuleStore store;
    // This fills the cache to its limit of 500 without pushing anything out.
    for (int i = 0; i < 500; ++i) store.RecordLinkImage(Link(i).c_str(), "host", "image");
    // Re-recording the oldest entry replaces its values but keeps its age.
    store.RecordLinkImage(Link(0).c_str(), "newer-host", "newer-image");
    EXPECT_EQ(AskLink(store, Link(0)).imageUrl, "newer-image");
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(AskLink(store, Link(i)).found) << i;

    // The 501st key pushes out the one inserted first. That is still link 0, although it was
    // recorded again after all the others.
    store.RecordLinkImage(Link(500).c_str(), "host", "image");
    EXPECT_FALSE(AskLink(store, Link(0)).found);
    EXPECT_TRUE(AskLink(store, Link(1)).found);
    EXPECT_TRUE(AskLink(store, Link(500)).found);

    store.RecordLinkImage(Link(501).c_str(), "host", "image");
    store.RecordLinkImage(Link(502).c_str(), "host", "image");
    // Link 1 was looked up just before and goes all the same, so a lookup does not renew an
    // entry's age either.
    EXPECT_FALSE(AskLink(store, Link(1)).found);
    EXPECT_FALSE(AskLink(store, Link(2)).found);
    // Still 500 entries: 3 to 502.
    for (int i = 3; i <= 502; ++i) ASSERT_TRUE(AskLink(store, Link(i)).found) << i;
    // An evicted URL recorded again is young.
    store.RecordLinkImage(Link(0).c_str(), "host", "image");
    // Recording link 0 again counts as a new insertion, so the oldest of the present 500, link 3,
    // has to make room.
    EXPECT_FALSE(AskLink(store, Link(3)).found);
    EXPECT_TRUE(AskLink(store, Link(0)).found);
}

TEST(LinkImageCache, ValuesAreCutTo259CharactersIn260Bytes) {
    CAdRuleStore store;
    // 259 characters and the closing zero fill 260 bytes exactly, while 300 characters have to be
    // cut.
    const std::string exact(259, 'h'), longer(300, 'i');
    store.RecordLinkImage("l", exact.c_str(), longer.c_str());
    const LinkAnswer a = AskLink(store, "l");
    EXPECT_EQ(a.pageHost, exact);
    EXPECT_EQ(a.imageUrl, longer.substr(0, 259));

    // Buffers of other sizes, zero-filled after the text.
    char small[4];
    char big[512];
    std::memset(big, 'Q', sizeof big);
    // The full 300 characters come back in the larger buffer, so the value is stored whole and cut
    // only when it is copied out. The 4-byte buffer gets three characters and its zero.
    EXPECT_TRUE(store.GetLinkImage("l", small, sizeof small, big, sizeof big));
    EXPECT_STREQ(small, "hhh");
    EXPECT_EQ(std::string(big), longer);
    for (size_t i = 300; i < sizeof big; ++i) ASSERT_EQ(big[i], '\0');
}

}  // namespace
}  // namespace vantrel
