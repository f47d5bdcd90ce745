// The one-pass script scanner against the test at every position: the same result, feature and
// text after every ScanScript call, over the EasyList patterns and generated scripts.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fake_document_context.h"
#include "linear_match_oracle.h"
#include "pattern_generator.h"
#include "per_position_scanner.h"
#include "rules/rule_store.h"
#include "script/script_scanner.h"
#include "script/script_scanner_factory.h"
#include "script_text_generator.h"

namespace vantrel {
namespace {

using StoreSites = std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>>;

struct Outcome {
    bool found = false;
    int32_t feature = 0;
    std::string text;
    bool operator==(const Outcome& o) const { return found == o.found && feature == o.feature && text == o.text; }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << (o.found ? "found " + std::to_string(o.feature) + " " + o.text : std::string("nothing"));
}

// Runs the same texts through the scanner and the per-position test and compares after each call.
::testing::AssertionResult Agree(CAdRuleStore& store, const char* host, int32_t scriptType, bool checkText,
                                 bool checkSizes, const std::vector<std::string>& texts) {
    testing::FakeDocumentContext context;
    context.hasHost = host != nullptr;
    if (host != nullptr) context.pageHost = host;
    const int32_t textFeature = scriptType == SCRIPT_TYPE_1 ? 103 : 203;
    const int32_t sizeFeature = scriptType == SCRIPT_TYPE_1 ? 102 : 202;
    if (checkText) context.features.insert(textFeature);
    if (checkSizes) context.features.insert(sizeFeature);

    IScriptScanner* scanner = NewScriptScanner(&store);
    scanner->AddRef();
    scanner->Initialize(&context, scriptType);
    oracle::PerPositionScanner expected(&store, host, checkText, checkSizes, textFeature, sizeFeature);
    ::testing::AssertionResult verdict = ::testing::AssertionSuccess();
    for (size_t call = 0; call < texts.size(); ++call) {
        const std::string& text = texts[call];
        scanner->ScanScript(text.data(), static_cast<int32_t>(text.size()));
        expected.Scan(text.data(), static_cast<int32_t>(text.size()));
        Outcome actual, wanted;
        const char* resultText = nullptr;
        actual.found = scanner->GetScanResult(&actual.feature, &resultText);
        if (actual.found) actual.text = resultText;
        wanted.found = expected.Result(&wanted.feature, &wanted.text);
        if (!(actual == wanted)) {
            verdict = ::testing::AssertionFailure() << "call " << call << " of " << texts.size() << ": scanner "
                                                    << actual << ", per position " << wanted;
            break;
        }
    }
    scanner->Release();
    return verdict;
}

TEST(ScriptScanDifferential, EasyListPatternsAndGeneratedScripts) {
    std::vector<AdPattern> easylist =
        oracle::LoadPatternList(std::string(VANTREL_TEST_DATA) + "/easylist/easylist-patterns.tsv");
    ASSERT_GT(easylist.size(), 40000u);
    std::vector<AdPattern> allows;
    for (const AdPattern& p : easylist) {
        if (!p.bBlock) allows.push_back(p);
    }
    ASSERT_FALSE(allows.empty());

    // The whole list as the defaults; a site of every 13th pattern, now and then with the flag
    // flipped, so that the site's answer differs from the defaults' at some positions.
    StoreSites sites;
    sites[DEFAULTS_SITE] = {{{468, 60}, {728, 90}, {300, 250}, {160, 600}}, easylist};
    std::vector<AdPattern>& site = sites["example-news.com"].second;
    for (size_t i = 0; i < easylist.size(); i += 13) {
        AdPattern p = easylist[i];
        if (i % 3 == 0) p.bBlock = !p.bBlock;
        site.push_back(p);
    }
    CAdRuleStore store;
    store.ReplaceAllForTest(sites);

    const char* const hosts[] = {"www.example-news.com", "EXAMPLE-NEWS.COM", "other.example", nullptr};
    // The per-position test is slow under a sanitizer; it sees fewer and shorter scripts there.
    const int cases = 160 / static_cast<int>(oracle::SAMPLE_THINNING);
    gen::Random rng(20261231);
    int found = 0, passed = 0;
    for (int i = 0; i < cases; ++i) {
        // Blocking pieces often, allow entries now and then; a few texts past the limit.
        std::vector<std::string> texts;
        const size_t calls = 1 + rng.Below(3);
        for (size_t c = 0; c < calls; ++c) {
            const size_t length = rng.OneIn(40) ? SCRIPT_TEXT_LIMIT + 1 : 1 + rng.Below(SCRIPT_TEXT_LIMIT / oracle::SAMPLE_THINNING);
            const bool withAllows = rng.OneIn(5);
            texts.push_back(gen::MakeScript(static_cast<uint32_t>(rng.Next()), length, withAllows ? &allows : &easylist,
                                            withAllows ? 30 : 12 + static_cast<unsigned>(rng.Below(200))));
        }
        const char* host = hosts[rng.Below(4)];
        const int32_t type = rng.OneIn(2) ? SCRIPT_TYPE_1 : SCRIPT_TYPE_2;
        const bool checkText = !rng.OneIn(6);
        const bool checkSizes = !rng.OneIn(6);
        SCOPED_TRACE("case " + std::to_string(i) + " host " + (host != nullptr ? host : "(none)"));
        ASSERT_TRUE(Agree(store, host, type, checkText, checkSizes, texts));

        oracle::PerPositionScanner probe(&store, host, checkText, checkSizes, 103, 102);
        for (const std::string& text : texts) probe.Scan(text.data(), static_cast<int32_t>(text.size()));
        int32_t feature = 0;
        std::string result;
        if (probe.Result(&feature, &result)) {
            ++found;
        } else {
            ++passed;
        }
    }
    // The cases must exercise both outcomes.
    EXPECT_GT(found, cases / 10);
    EXPECT_GT(passed, cases / 20);
}

// Few distinct bytes, so that patterns overlap and nest, with the empty pattern, allow entries in
// the site and the defaults, sizes that only some assignments hit, and zero bytes in the text.
TEST(ScriptScanDifferential, TrickyPatternsAndTexts) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        gen::Random rng(seed);
        StoreSites sites;
        sites[DEFAULTS_SITE] = {{{1, 2}, {12, 0}}, gen::TrickyPatterns(rng, 1 + rng.Below(40), seed % 3 == 0)};
        if (!rng.OneIn(3)) sites["b.a"].second = gen::TrickyPatterns(rng, 1 + rng.Below(20), false);
        CAdRuleStore store;
        store.ReplaceAllForTest(sites);
        std::vector<AdPattern> all = sites[DEFAULTS_SITE].second;
        const std::string alphabet = gen::TrickyAlphabet() + "AB";
        for (int i = 0; i < 200; ++i) {
            std::vector<std::string> texts;
            for (size_t c = 0, calls = 1 + rng.Below(3); c < calls; ++c) {
                std::string text;
                const size_t pieces = rng.Below(12);
                for (size_t k = 0; k < pieces; ++k) {
                    switch (rng.Below(5)) {
                        case 0: text += gen::RandomText(rng, alphabet, 6); break;
                        case 1: text += all[rng.Below(all.size())].pattern; break;
                        case 2: text += rng.OneIn(2) ? "width=1" : "HEIGHT= '2"; break;
                        case 3: text += rng.OneIn(2) ? "height=0" : "width=12"; break;
                        default: text += std::string(1, '\0') + "=\"" + std::to_string(rng.Below(20)); break;
                    }
                }
                texts.push_back(text);
            }
            const char* host = rng.OneIn(2) ? "x.B.A" : "a";
            SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(i));
            ASSERT_TRUE(Agree(store, host, SCRIPT_TYPE_1, !rng.OneIn(5), !rng.OneIn(5), texts));
        }
    }
}

// Long and short patterns that share their first four bytes, in the orders the index sorts them.
TEST(ScriptScanDifferential, LongAndShortPatternsSharingAStart) {
    const std::vector<std::vector<AdPattern>> sets = {
        {{true, "abcdefgh"}, {true, "abcdz"}},
        {{true, "abcdz"}, {false, "abcdefghij"}, {true, "abcd"}},
        {{true, "abcdefgh1"}, {true, "abcdefgh2"}, {true, "abcdx"}, {true, "abcdy"}},
    };
    for (size_t i = 0; i < sets.size(); ++i) {
        CAdRuleStore store;
        store.ReplaceAllForTest({{DEFAULTS_SITE, {{}, sets[i]}}});
        SCOPED_TRACE("set " + std::to_string(i));
        for (const char* text : {"--abcdz--", "abcdefgh", "ABCDEFGHIJ abcdy", "abcd", "abc", "xabcdefgh2"}) {
            EXPECT_TRUE(Agree(store, "a", SCRIPT_TYPE_1, true, false, {text})) << text;
        }
    }
}

}  // namespace
}  // namespace vantrel
