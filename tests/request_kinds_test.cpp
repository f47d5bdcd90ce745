// Patterns limited to kinds of request and to a party: how their limits are written in a value name,
// that the index passes over the patterns a question rules out exactly as a scan in stored order
// would, and the filter object's request question (IRequestJudge) with the site of the page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/site_of_host.h"
#include "component/ad_blocking_filter.h"
#include "component/blocked_image.h"
#include "html_fakes.h"
#include "linear_match_oracle.h"
#include "pattern_generator.h"
#include "rules/pattern_options.h"
#include "rules/rule_store.h"

namespace vantrel {
namespace {

AdPattern Block(const std::string& p, PatternOptions o = OPTIONS_PLAIN) { return AdPattern{true, p, o}; }
AdPattern Allow(const std::string& p, PatternOptions o = OPTIONS_PLAIN) { return AdPattern{false, p, o}; }
constexpr PatternOptions Kinds(std::initializer_list<int32_t> kinds) {
    PatternOptions o = 0;
    for (int32_t k : kinds) o = static_cast<PatternOptions>(o | (1u << k));
    return o;
}
const PatternOptions SCRIPT = Kinds({REQUEST_KIND_SCRIPT});
const PatternOptions IMAGE = Kinds({REQUEST_KIND_IMAGE});
const PatternOptions NOT_IMAGE = OPTIONS_NEGATION_BASE & ~IMAGE;
const PatternOptions THIRD = OPTIONS_EVERY_KIND | OPTIONS_THIRD_PARTY;
const PatternOptions FIRST = OPTIONS_EVERY_KIND | OPTIONS_FIRST_PARTY;

TEST(PatternOptionsText, NamesSplitIntoPatternAndLimitsAndBack) {
    const struct {
        const char* name;
        bool limited;
        size_t patternLength;
        PatternOptions options;
        const char* canonical;  // FormatOptions' suffix for them
    } cases[] = {
        {"/ads/banner. $script", true, 12, SCRIPT, " $script"},
        {"/ads/ $image,script,third-party", true, 5, static_cast<PatternOptions>(SCRIPT | IMAGE | OPTIONS_THIRD_PARTY),
         " $image,script,third-party"},
        {"/ads/ $~image", true, 5, NOT_IMAGE, " $~image"},
        {"/ads/ $Script,~Script,image", true, 5, IMAGE, " $image"},  // folded; a negation takes a kind away
        {".tracker.example/ $third-party", true, 17, THIRD, " $third-party"},
        {"/px $first-party,xmlhttprequest,ping", true, 3,
         static_cast<PatternOptions>(Kinds({REQUEST_KIND_XMLHTTPREQUEST, REQUEST_KIND_PING}) | OPTIONS_FIRST_PARTY),
         " $xmlhttprequest,ping,first-party"},
        {" $script", true, 0, SCRIPT, " $script"},  // the empty pattern, limited
        {"/ads/ $~document", true, 5, OPTIONS_NEGATION_BASE, " $~document"},
        // Stay plain patterns, name and all: no list, an unknown word, an empty word, both parties,
        // every kind negated away, no space before the dollar.
        {"/ads/ $", false, 0, 0, ""},
        {"/ads/ $popup", false, 0, 0, ""},
        {"/ads/ $script,", false, 0, 0, ""},
        {"/ads/ $third-party,first-party", false, 0, 0, ""},
        {"/ads/ $image,~image", false, 0, 0, ""},
        {"/ads/$script", false, 0, 0, ""},
        {"/price $5", false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        size_t length = 99;
        PatternOptions options = 0;
        ASSERT_EQ(SplitOptions(c.name, std::strlen(c.name), &length, &options), c.limited) << c.name;
        if (!c.limited) {
            EXPECT_EQ(length, 99u);
            continue;
        }
        EXPECT_EQ(length, c.patternLength) << c.name;
        EXPECT_EQ(options, c.options) << c.name;
        EXPECT_EQ(OptionsText(options), c.canonical) << c.name;
        // What is written reads back the same.
        const std::string again = std::string(c.name, length) + OptionsText(options);
        size_t l2 = 0;
        PatternOptions o2 = 0;
        ASSERT_TRUE(SplitOptions(again.c_str(), again.size(), &l2, &o2)) << again;
        EXPECT_EQ(o2, options);
    }
    EXPECT_EQ(OptionsText(OPTIONS_PLAIN), "");
    // Every set of request kinds under every party reads back as it was written.
    for (uint32_t kinds = 1; kinds < (1u << REQUEST_KIND_COUNT); ++kinds) {
        for (PatternOptions party : {PatternOptions(0), OPTIONS_THIRD_PARTY, OPTIONS_FIRST_PARTY}) {
            const PatternOptions options = static_cast<PatternOptions>(kinds | party);
            const std::string name = "/x" + OptionsText(options);
            size_t l = 0;
            PatternOptions back = 0;
            ASSERT_TRUE(SplitOptions(name.c_str(), name.size(), &l, &back)) << name;
            ASSERT_EQ(back, options) << name;
            ASSERT_EQ(l, 2u);
        }
    }
    // The longest list fits its bound.
    EXPECT_LT(OptionsText(static_cast<PatternOptions>(((1u << REQUEST_KIND_COUNT) - 1) | OPTIONS_FIRST_PARTY)).size(),
              MAX_OPTIONS_TEXT);
}

TEST(PatternOptionsText, QuestionsTakeThePatternsThatAnswerThem) {
    const PatternWant thirdScript = WantFor(REQUEST_KIND_SCRIPT, true);
    const PatternWant firstImage = WantFor(REQUEST_KIND_IMAGE, false);
    const PatternWant link = WantFor(KIND_UNKNOWN, true);
    EXPECT_TRUE(Answers(OPTIONS_PLAIN, thirdScript) && Answers(OPTIONS_PLAIN, firstImage) && Answers(OPTIONS_PLAIN, link));
    EXPECT_TRUE(Answers(SCRIPT, thirdScript));
    EXPECT_FALSE(Answers(SCRIPT, firstImage));
    EXPECT_FALSE(Answers(SCRIPT, link));  // a kind limit never answers a question of no request kind
    EXPECT_FALSE(Answers(NOT_IMAGE, firstImage));
    EXPECT_TRUE(Answers(NOT_IMAGE, thirdScript));
    EXPECT_TRUE(Answers(THIRD, thirdScript) && Answers(THIRD, link));
    EXPECT_FALSE(Answers(THIRD, firstImage));
    EXPECT_TRUE(Answers(FIRST, firstImage));
    EXPECT_FALSE(Answers(FIRST, thirdScript));
    EXPECT_TRUE(Answers(static_cast<PatternOptions>(IMAGE | OPTIONS_FIRST_PARTY), firstImage));
    // A kind out of range is asked as "other".
    EXPECT_EQ(WantFor(99, true), WantFor(REQUEST_KIND_OTHER, true));
}

TEST(PatternOptionsText, SitesOfHosts) {
    const struct {
        const char* a;
        const char* b;
        bool third;
    } cases[] = {
        {"www.example.com", "example.com", false},      {".cdn.Example.COM", "news.example.com", false},
        {"ads.other.net", "news.example.com", true},    {"news.bbc.co.uk", "static.bbc.co.uk", false},
        {"evil.co.uk", "bbc.co.uk", true},              {"example.com", "example.org", true},
        {"10.0.0.1", "10.0.0.2", true},                 {"localhost", "localhost", false},
        {"a.b.example.de", "example.de", false},        {"", "example.com", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ThirdPartyHosts(c.a, c.b), c.third) << c.a << " / " << c.b;
}

size_t oracleThinning() { return oracle::SAMPLE_THINNING; }

// The first entry in stored order that occurs in the subject and answers the question.
size_t LinearFirst(const std::vector<AdPattern>& patterns, const std::string& subject, PatternWant want) {
    std::string folded = subject;
    ToLowerAscii(folded);
    for (size_t i = 0; i < patterns.size(); ++i)
        if (Answers(patterns[i].options, want) && folded.find(patterns[i].pattern) != std::string::npos) return i;
    return CPatternIndex::NONE;
}

size_t LinearPrefix(const std::vector<AdPattern>& patterns, const std::string& text, PatternWant want) {
    std::string folded = text;
    ToLowerAscii(folded);
    for (size_t i = 0; i < patterns.size(); ++i)
        if (Answers(patterns[i].options, want) && folded.compare(0, patterns[i].pattern.size(), patterns[i].pattern) == 0)
            return i;
    return CPatternIndex::NONE;
}

// Overlapping texts, the same text under several limits, short and long ones, the empty one: every
// search agrees with the scan for every question. Seeds past 6 make sets of a few patterns, which
// are tried one by one.
TEST(LimitedPatternIndex, AnswersAsTheScanForEveryQuestion) {
    const PatternOptions choices[] = {OPTIONS_PLAIN, SCRIPT, IMAGE, NOT_IMAGE, THIRD, FIRST,
                                      static_cast<PatternOptions>(SCRIPT | OPTIONS_THIRD_PARTY),
                                      static_cast<PatternOptions>(IMAGE | OPTIONS_FIRST_PARTY)};
    std::vector<PatternWant> wants;
    for (uint32_t kind = 0; kind <= KIND_UNKNOWN; ++kind)
        for (bool third : {false, true}) wants.push_back(WantFor(kind, third));
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        gen::Random rng(seed);
        const bool few = seed > 6;
        std::vector<AdPattern> patterns =
            gen::TrickyPatterns(rng, few ? 2 + rng.Below(4) : seed <= 3 ? 60 : 3000, seed % 2 == 0);
        // Long ones too, past the long table's eight bytes.
        for (int i = 0; i < (few ? 1 : 40); ++i)
            patterns.push_back(Block(gen::RandomText(rng, "ab/.", 8 + rng.Below(20))));
        for (AdPattern& p : patterns) {
            if (!p.pattern.empty()) ToLowerAscii(p.pattern);
            if (!rng.OneIn(3)) p.options = choices[rng.Below(sizeof choices / sizeof *choices)];
        }
        // The same texts again under other limits, later in the order.
        for (int i = 0; i < (few ? 2 : 30); ++i) {
            AdPattern copy = patterns[rng.Below(patterns.size())];
            copy.options = choices[rng.Below(sizeof choices / sizeof *choices)];
            patterns.push_back(copy);
        }
        if (few) {
            ASSERT_LE(patterns.size(), CPatternIndex::FEW_PATTERNS);
        }
        CPatternIndex index;
        index.Build(patterns);
        for (int i = 0; i < (few ? 60 : 300); ++i) {
            const std::string subject = gen::TrickySubject(rng, patterns, 40);
            for (PatternWant want : wants) {
                ASSERT_EQ(index.FindInSubject(subject.data(), subject.size(), want), LinearFirst(patterns, subject, want))
                    << "seed " << seed << " subject " << subject << " want " << want;
                ASSERT_EQ(index.FindPrefix(subject.data(), subject.size(), want), LinearPrefix(patterns, subject, want))
                    << "seed " << seed << " text " << subject << " want " << want;
            }
            // Every pattern answers the question of no limit.
            std::vector<AdPattern> unlimited = patterns;
            for (AdPattern& p : unlimited) p.options = OPTIONS_PLAIN;
            ASSERT_EQ(index.FindInSubject(subject.data(), subject.size()),
                      LinearFirst(unlimited, subject, WANT_EVERY_PATTERN));
        }
        // The one-pass scan finds the same positions as prefix tests at each.
        const std::string text = gen::TrickySubject(rng, patterns, 300);
        std::vector<char> folded(text.size() + CPatternIndex::SCAN_PADDING, '\0');
        ToLowerAscii(text.data(), text.size(), folded.data());
        for (PatternWant want : {WantFor(KIND_UNKNOWN, true), WantFor(REQUEST_KIND_SCRIPT, false)}) {
            CPatternIndex::ScanState state;
            size_t from = 0;
            for (;;) {
                size_t match = 0;
                const size_t at = index.NextPrefix(folded.data(), text.size(), from, &match, &state, want);
                size_t expected = from;
                while (expected < text.size() && LinearPrefix(patterns, text.substr(expected), want) == CPatternIndex::NONE)
                    ++expected;
                ASSERT_EQ(at, expected) << "seed " << seed;
                if (at >= text.size()) break;
                EXPECT_EQ(match, LinearPrefix(patterns, text.substr(at), want));
                from = at + 1;
            }
        }
    }
}

// URL-like patterns where most subjects match none, or one deep in the order, with a third of
// them limited, and each limited text stored again under other limits.
TEST(LimitedPatternIndex, UrlLikeSetsAnswerAsTheScan) {
    const PatternOptions choices[] = {SCRIPT, IMAGE, NOT_IMAGE, THIRD, FIRST,
                                      static_cast<PatternOptions>(SCRIPT | OPTIONS_THIRD_PARTY)};
    for (uint64_t seed = 11; seed <= 12; ++seed) {
        gen::Random rng(seed);
        std::vector<AdPattern> patterns = gen::UrlLikePatterns(seed, 4000);
        const size_t n = patterns.size();
        for (size_t i = 0; i < n; ++i) {
            if (!rng.OneIn(3)) continue;
            patterns[i].options = choices[rng.Below(6)];
            if (rng.OneIn(2)) patterns.push_back(AdPattern{rng.OneIn(2), patterns[i].pattern, choices[rng.Below(6)]});
        }
        CPatternIndex index;
        index.Build(patterns);
        size_t matched = 0;
        for (const gen::Url& u : gen::UrlLikeRequests(seed, 400 / oracleThinning(), patterns)) {
            const std::string subject = "." + u.host + u.path;
            for (uint32_t kind : {uint32_t(REQUEST_KIND_SCRIPT), uint32_t(REQUEST_KIND_IMAGE), KIND_UNKNOWN}) {
                for (bool third : {false, true}) {
                    const PatternWant want = WantFor(kind, third);
                    const size_t expected = LinearFirst(patterns, subject, want);
                    matched += expected != CPatternIndex::NONE;
                    ASSERT_EQ(index.FindInSubject(subject.data(), subject.size(), want), expected) << subject;
                }
            }
        }
        EXPECT_GT(matched, 100u);  // the set does test matches, not only misses
    }
}

class RequestJudge : public ::testing::Test {
protected:
    void SetUp() override {
        filter = new CAdBlockingFilter();
        filter->AddRef();
        filter->RuleStore()->ReplaceAllForTest({
            {"(defaults)",
             {{},
              {Allow("/ads/ok.js", SCRIPT), Block("/ads/"), Block("/lib/ad.", SCRIPT), Block("/pixel/", NOT_IMAGE),
               Block(".tracker.example/", THIRD), Block("/own-ad/", FIRST)}}},
            // The page's own rules: everything allowed on one site, an extra block on another.
            {"trusted.example", {{}, {Allow("")}}},
            {"news.example", {{}, {Block("/promo/", IMAGE)}}},
        });
        ASSERT_EQ(filter->QueryInterface(&IID_IRequestJudge, reinterpret_cast<void**>(&judge)), RESULT_OK);
    }
    void TearDown() override {
        judge->Release();
        filter->Release();
    }
    struct Verdict {
        int32_t answer;
        std::string rule;
    };
    Verdict Ask(const char* host, const char* path, int32_t kind, const char* page, int32_t third) {
        char rule[260];
        std::memset(rule, 'x', sizeof rule);
        int32_t length = sizeof rule;
        const int32_t answer = judge->JudgeRequest(host, path, kind, page, third, rule, &length);
        if (answer == JUDGE_NO_MATCH) {
            EXPECT_EQ(length, static_cast<int32_t>(sizeof rule)) << "nothing written without a match";
            return {answer, ""};
        }
        EXPECT_EQ(static_cast<size_t>(length), std::strlen(rule));
        return {answer, rule};
    }

    CAdBlockingFilter* filter = nullptr;
    IRequestJudge* judge = nullptr;
};

TEST_F(RequestJudge, KindsPartiesAndThePagesSiteDecide) {
    const struct {
        const char* host;
        const char* path;
        int32_t kind;
        const char* page;
        int32_t third;
        int32_t answer;
        const char* rule;
    } cases[] = {
        {".cdn.example", "/ads/ok.js", REQUEST_KIND_SCRIPT, "news.example", 1, JUDGE_ALLOWED, "/ads/ok.js $script"},
        {".cdn.example", "/ads/ok.js", REQUEST_KIND_XMLHTTPREQUEST, "news.example", 1, JUDGE_BLOCKED, "/ads/"},
        {".cdn.example", "/lib/ad.js", REQUEST_KIND_SCRIPT, "blog.example", 1, JUDGE_BLOCKED, "/lib/ad. $script"},
        {".cdn.example", "/lib/ad.png", REQUEST_KIND_IMAGE, "blog.example", 1, JUDGE_NO_MATCH, ""},
        {".cdn.example", "/pixel/a", REQUEST_KIND_IMAGE, "blog.example", 1, JUDGE_NO_MATCH, ""},
        {".cdn.example", "/pixel/a", REQUEST_KIND_PING, "blog.example", 1, JUDGE_BLOCKED, "/pixel/ $~image"},
        {".a.tracker.example", "/t.js", REQUEST_KIND_SCRIPT, "blog.example", 1, JUDGE_BLOCKED,
         ".tracker.example/ $third-party"},
        {".a.tracker.example", "/t.js", REQUEST_KIND_SCRIPT, "tracker.example", 0, JUDGE_NO_MATCH, ""},
        {".a.tracker.example", "/t.js", REQUEST_KIND_SCRIPT, nullptr, 0, JUDGE_BLOCKED,
         ".tracker.example/ $third-party"},  // an unknown page counts as another site
        {".blog.example", "/own-ad/x", REQUEST_KIND_IMAGE, "blog.example", 0, JUDGE_BLOCKED, "/own-ad/ $first-party"},
        {".blog.example", "/own-ad/x", REQUEST_KIND_IMAGE, "blog.example", 1, JUDGE_NO_MATCH, ""},
        // The page's site: its own rules first, then the defaults; a request host's site is not asked.
        {".cdn.example", "/ads/x.gif", REQUEST_KIND_IMAGE, "www.trusted.example", 1, JUDGE_ALLOWED, ""},
        {".trusted.example", "/ads/x.gif", REQUEST_KIND_IMAGE, "blog.example", 1, JUDGE_BLOCKED, "/ads/"},
        {".cdn.example", "/promo/x.gif", REQUEST_KIND_IMAGE, "news.example", 1, JUDGE_BLOCKED, "/promo/ $image"},
        {".cdn.example", "/promo/x.gif", REQUEST_KIND_IMAGE, "blog.example", 1, JUDGE_NO_MATCH, ""},
        {".cdn.example", "/promo/x.js", REQUEST_KIND_SCRIPT, "news.example", 1, JUDGE_NO_MATCH, ""},
        {".cdn.example", "/promo/x.gif", REQUEST_KIND_IMAGE, "", 1, JUDGE_NO_MATCH, ""},  // empty: no page
        // A kind out of range is asked as "other"; null texts are empty ones.
        {".cdn.example", "/pixel/a", 77, "blog.example", 1, JUDGE_BLOCKED, "/pixel/ $~image"},
        {nullptr, nullptr, REQUEST_KIND_IMAGE, nullptr, 1, JUDGE_NO_MATCH, ""},
    };
    for (const auto& c : cases) {
        const int32_t before = g_blockedCount.load();
        const Verdict v = Ask(c.host, c.path, c.kind, c.page, c.third);
        EXPECT_EQ(v.answer, c.answer) << (c.host ? c.host : "") << (c.path ? c.path : "") << " kind " << c.kind;
        EXPECT_EQ(v.rule, c.rule) << (c.host ? c.host : "") << (c.path ? c.path : "");
        EXPECT_EQ(g_blockedCount.load(), before + (c.answer == JUDGE_BLOCKED ? 1 : 0));
    }
}

TEST_F(RequestJudge, RuleBufferIsBoundedAndOptional) {
    char small[6];
    std::memset(small, 'x', sizeof small);
    int32_t length = sizeof small;
    EXPECT_EQ(judge->JudgeRequest(".cdn.example", "/lib/ad.js", REQUEST_KIND_SCRIPT, "blog.example", 1, small, &length),
              JUDGE_BLOCKED);
    EXPECT_STREQ(small, "/lib/");
    EXPECT_EQ(length, 16);  // "/lib/ad. $script": the size a second call needs, less its zero
    length = 0;
    small[0] = 'x';
    EXPECT_EQ(judge->JudgeRequest(".cdn.example", "/ads/a", REQUEST_KIND_IMAGE, nullptr, 1, small, &length), JUDGE_BLOCKED);
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(length, 5);
    EXPECT_EQ(judge->JudgeRequest(".cdn.example", "/ads/a", REQUEST_KIND_IMAGE, nullptr, 1, nullptr, nullptr), JUDGE_BLOCKED);
    EXPECT_EQ(judge->JudgeRequest(".cdn.example", "/ads/a", REQUEST_KIND_IMAGE, nullptr, 1, small, nullptr), JUDGE_BLOCKED);
    EXPECT_EQ(small[0], 'x');
}

TEST_F(RequestJudge, SharesTheFiltersCountAndHandsOutItsImage) {
    // One count for every interface; the filter's others still answer in their order.
    void* same = nullptr;
    ASSERT_EQ(judge->QueryInterface(&IID_IObjectBase, &same), RESULT_OK);
    EXPECT_EQ(same, static_cast<IAdFilterControl*>(filter));
    EXPECT_EQ(judge->AddRef(), 4);
    EXPECT_EQ(filter->Release(), 3);
    static_cast<IAdFilterControl*>(same)->Release();
    const uint8_t* gif = nullptr;
    int32_t size = 0;
    ASSERT_EQ(judge->GetBlockedImage(&gif, &size), RESULT_OK);
    EXPECT_EQ(gif, BLOCKED_IMAGE_GIF.data());
    EXPECT_EQ(size, 881);
    EXPECT_EQ(judge->GetBlockedImage(nullptr, &size), RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(judge->GetBlockedImage(&gif, nullptr), RESULT_INVALID_ARGUMENT);
}

// The older questions: FilterRequest asks about images, a page's elements by their tag's kind and
// party, links, forms and script strings as of no request kind.
TEST_F(RequestJudge, OlderQuestionsAskWithTheKindTheyKnow) {
    CAdRuleStore* store = filter->RuleStore();
    char buffer[260];
    bool allow = false;
    EXPECT_FALSE(store->IsAdUrl(".cdn.example", "/lib/ad.js", buffer, sizeof buffer, &allow));
    EXPECT_TRUE(store->IsAdUrl(".cdn.example", "/lib/ad.js", WantFor(REQUEST_KIND_SCRIPT, true), buffer, sizeof buffer, &allow));
    EXPECT_STREQ(buffer, "/lib/ad. $script");
    EXPECT_TRUE(store->IsAdUrl(".x.tracker.example", "/a", buffer, sizeof buffer, &allow));  // third-party: as before
    EXPECT_FALSE(store->IsAdText("", "/lib/ad.js", 10, buffer, sizeof buffer, &allow));
    EXPECT_TRUE(store->IsAdText("", ".tracker.example/x", 18, buffer, sizeof buffer, &allow));
    {
        CAdRuleStore::CTextScan scan(store, "", "var a='/lib/ad.js', b='/own-ad/x', c='/ads/';", 45);
        allow = true;
        EXPECT_EQ(scan.NextMatch(0, buffer, sizeof buffer, &allow), 38);
        EXPECT_STREQ(buffer, "/ads/");
    }
}

// Elements ask as requests of their tag's kind, third-party when their host is another site's than
// the page's (example.com); links and forms as of no request kind. Plain patterns answer as before.
TEST(ElementKinds, EachTagAsksWithItsKind) {
    testing::RuleSet none;
    none.sizes.clear();
    const struct {
        const char* name;
        int32_t tagId;
        const char* attribute;
        const char* url;
        PatternOptions options;
        bool reported;
    } cases[] = {
        {"img", TAG_IMG, "src", "http://cdn.other.net/k/a.gif", IMAGE, true},
        {"img", TAG_IMG, "src", "http://cdn.other.net/k/a.gif", SCRIPT, false},
        {"script", TAG_SCRIPT, "src", "http://cdn.other.net/k/a.js", SCRIPT, true},
        {"script", TAG_SCRIPT, "src", "http://cdn.other.net/k/a.js", NOT_IMAGE, true},
        {"iframe", TAG_IFRAME, "src", "http://cdn.other.net/k/", Kinds({REQUEST_KIND_SUBDOCUMENT}), true},
        {"iframe", TAG_IFRAME, "src", "http://cdn.other.net/k/", IMAGE, false},
        {"embed", TAG_EMBED, "src", "http://cdn.other.net/k.swf", Kinds({REQUEST_KIND_OBJECT}), true},
        {"object", TAG_OBJECT, "data", "http://cdn.other.net/k.swf", Kinds({REQUEST_KIND_OBJECT}), true},
        {"a", TAG_A, "href", "http://cdn.other.net/k/", IMAGE, false},
        {"a", TAG_A, "href", "http://cdn.other.net/k/", THIRD, true},
        {"a", TAG_A, "href", "http://cdn.other.net/k/", OPTIONS_PLAIN, true},
        {"form", TAG_FORM, "action", "http://cdn.other.net/k/", NOT_IMAGE, false},
        {"img", TAG_IMG, "src", "http://static.example.com/k/a.gif", THIRD, false},  // the page's own site
        {"img", TAG_IMG, "src", "http://static.example.com/k/a.gif", FIRST, true},
        {"img", TAG_IMG, "src", "/k/a.gif", FIRST, true},  // resolved against the page
        {"img", TAG_IMG, "src", "http://cdn.other.net/k/a.gif", FIRST, false},
        // The host ends at a port, query or fragment, and user information is not part of it.
        {"img", TAG_IMG, "src", "http://static.example.com:8080/k/a.gif", THIRD, false},
        {"img", TAG_IMG, "src", "http://static.example.com?/k/a.gif", THIRD, false},
        {"img", TAG_IMG, "src", "http://static.example.com#/k/a.gif", THIRD, false},
        {"img", TAG_IMG, "src", "http://static.example.com@cdn.other.net/k/a.gif", THIRD, true},
    };
    for (const auto& c : cases) {
        testing::Page page(none, {FEATURE_URL_CHECK});
        page.store.ReplaceAllForTest({{"(defaults)", {{}, {Block("/k", c.options)}}}});
        testing::FakeElement element(c.name, c.tagId, nullptr, {{c.attribute, c.url}});
        page.Visit(element);
        EXPECT_EQ(page.context.reports.size(), c.reported ? 1u : 0u)
            << c.name << " " << c.url << OptionsText(c.options);
    }
}

}  // namespace
}  // namespace vantrel
