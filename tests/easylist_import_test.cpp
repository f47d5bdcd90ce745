// Converting Adblock Plus filter lists into registry text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "easylist_import.h"

using namespace vantrel::host;

namespace {

TEST(EasyListImport, KeepsPlainSubstringRulesAndCountsTheRestByReason) {
    struct Case {
        const char* rule;
        const char* pattern;  // null: skipped
        bool block;
        size_t ImportSummary::*reason;
    } cases[] = {
        {"||ads.example.com^", "ads.example.com", true, nullptr},
        {"||Ads.Example.COM/Banner/", "ads.example.com/banner/", true, nullptr},
        {"|http://track.test/px", "http://track.test/px", true, nullptr},
        {"/adframe.", "/adframe.", true, nullptr},
        {"*/promo/*", "/promo/", true, nullptr},
        {"-ad-banner|", "-ad-banner", true, nullptr},
        {"@@||ok.example.com^", "ok.example.com", false, nullptr},
        {"  spaced.test^  \r", "spaced.test", true, nullptr},
        {"example.com##.ad-box", nullptr, true, &ImportSummary::cosmetic},
        {"example.com#@#.ad-box", nullptr, true, &ImportSummary::cosmetic},
        {"example.com#?#div:-abp-has(.ad)", nullptr, true, &ImportSummary::cosmetic},
        {"||ads.test^$third-party", nullptr, true, &ImportSummary::options},
        {"@@||ok.test^$document", nullptr, true, &ImportSummary::options},
        {"/banner\\d+\\.gif/", nullptr, true, &ImportSummary::regex},
        {"/ad*.gif", nullptr, true, &ImportSummary::wildcard},
        {"||ads.test^*.js", nullptr, true, &ImportSummary::wildcard},
        {"ad|server", nullptr, true, &ImportSummary::wildcard},
        {"||^", nullptr, true, &ImportSummary::empty},
        {"***", nullptr, true, &ImportSummary::empty},
        {"! comment", nullptr, true, &ImportSummary::comments},
        {"[Adblock Plus 2.0]", nullptr, true, &ImportSummary::comments},
    };
    for (const Case& c : cases) {
        ImportResult r = ConvertFilterList(std::string(c.rule) + "\n");
        if (c.pattern) {
            ASSERT_EQ(r.patterns.size(), 1u) << c.rule;
            EXPECT_EQ(r.patterns[0].pattern, c.pattern) << c.rule;
            EXPECT_EQ(r.patterns[0].block, c.block) << c.rule;
        } else {
            EXPECT_TRUE(r.patterns.empty()) << c.rule;
            EXPECT_EQ(r.skipped.*(c.reason), 1u) << c.rule;
        }
    }
}

TEST(EasyListImport, KeepsListOrderDropsLaterDuplicatesAndOverlongPatterns) {
    std::string longRule(kMaxPatternLength + 1, 'a');
    std::string fits(kMaxPatternLength, 'b');
    ImportResult r = ConvertFilterList("second.test\n||first.test^\nSECOND.test\n" + longRule + "\n" + fits);
    ASSERT_EQ(r.patterns.size(), 3u);
    EXPECT_EQ(r.patterns[0].pattern, "second.test");
    EXPECT_EQ(r.patterns[1].pattern, "first.test");
    EXPECT_EQ(r.patterns[2].pattern, fits);
    EXPECT_EQ(r.skipped.duplicate, 1u);
    EXPECT_EQ(r.skipped.tooLong, 1u);
    EXPECT_NE(SummaryText(r).find("imported 3 patterns (3 block, 0 allow)"), std::string::npos);
}

TEST(EasyListImport, WritesRegistryTextWithEscapedNames) {
    std::string text = RegistryText({{"a\\b\"c", true}, {"ok.test", false}}, "news.test");
    EXPECT_EQ(text,
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\news.test"
              "\\Ads\\Patterns]\r\n"
              "\"a\\\\b\\\"c\"=dword:00000001\r\n"
              "\"ok.test\"=dword:00000000\r\n\r\n");
    std::string defaults = RegistryText({{"x", true}}, kDefaultsSite);
    EXPECT_NE(defaults.find("\\(Defaults)\\Ads\\Sizes]\r\n\"468X60\"=dword:00000001\r\n"), std::string::npos);
}


std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The EasyList-derived registry file holds EasyList's plain patterns; written back as a filter list
// (allow entries as "@@" rules, "/path/" as "*/path/*" as the list has them, since "/.../" alone
// is a regular expression) and imported, they give that file again, byte for byte.
TEST(EasyListImport, ReproducesTheEasyListDefaultsFromTheirPatterns) {
    const char* tsvFile = VANTREL_TEST_DATA "/easylist/easylist-patterns.tsv";
    const char* regFile = VANTREL_TEST_DATA "/easylist/easylist-defaults.reg";
    std::string tsv = ReadFile(tsvFile);
    ASSERT_FALSE(tsv.empty()) << "test input missing or empty: " << tsvFile;
    std::string list;
    size_t pos = 0, lines = 0;
    while (pos < tsv.size()) {
        size_t eol = tsv.find('\n', pos);
        if (eol == std::string::npos) eol = tsv.size();
        std::string line = tsv.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        std::string pattern = line.substr(tab + 1);
        if (pattern.size() >= 2 && pattern.front() == '/' && pattern.back() == '/') pattern = "*" + pattern + "*";
        list += (line.compare(0, tab, "allow") == 0 ? "@@" : "") + pattern + "\n";
        ++lines;
    }
    ImportResult r = ConvertFilterList(list);
    EXPECT_EQ(r.patterns.size(), lines);
    std::string expected = ReadFile(regFile);
    ASSERT_FALSE(expected.empty()) << "test input missing or empty: " << regFile;
    EXPECT_TRUE(RegistryText(r.patterns, kDefaultsSite) == expected) << SummaryText(r);
}

}  // namespace
