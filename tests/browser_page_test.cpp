// The sample news page, filtered with the default rules, in a real browser: headless Chromium loads
// the original and the filtered page from files and dumps the DOM after the page's scripts ran.
// Built for the native target only; skipped, saying so, where Chromium is not installed.
#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include "host_e2e_support.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

std::string DumpDom(const std::string& chromium, const std::string& file, const std::string& profile) {
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--no-first-run", "--disable-extensions",
                                     "--user-data-dir=" + profile, "--dump-dom", "--virtual-time-budget=5000"};
    // Chromium refuses to start its sandbox as root; only then is it switched off.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("file://" + file);
    ProcessResult r = RunProcess(chromium, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

bool Has(const std::string& dom, const std::string& part) { return dom.find(part) != std::string::npos; }

TEST(BrowserPage, AdsAreGoneContentStaysAndPopupsWaitForTheLoad) {
    std::string chromium = FindChromium();
    if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed (apt-get install chromium); browser test not run";
    std::string rules = ReadWholeFile(std::string(VANTREL_TEST_DATA) + "/../../data/default-rules.reg");
    std::string page = ReadWholeFile(std::string(VANTREL_TEST_DATA) + "/../../examples/news.html");
    ASSERT_FALSE(rules.empty());
    ASSERT_FALSE(page.empty());
    InstalledFilter filter(rules);
    ASSERT_TRUE(filter.Loaded()) << filter.Error();
    FilteredPage filtered = FilterWithModule(filter.Module(), page, {"--url", "http://news.example.com/today/index.html"});
    ASSERT_TRUE(filtered.result.filtered);

    TempDirectory dir;
    WriteWholeFile(dir.File("original.html"), page);
    WriteWholeFile(dir.File("filtered.html"), filtered.result.output);
    std::string before = DumpDom(chromium, dir.File("original.html"), dir.File("profile-original"));
    std::string after = DumpDom(chromium, dir.File("filtered.html"), dir.File("profile-filtered"));

    const char* const ads[] = {"id=\"ad-script\"", "id=\"ad-top-banner\"", "id=\"ad-size-banner\"",
                               "id=\"ad-sponsored\"", "id=\"ad-frame\""};
    const char* const content[] = {"id=\"masthead\"", "id=\"story\"", "id=\"story-photo\"", "id=\"story-link\"",
                                   "id=\"lookalike-link\"", "id=\"lookalike-size\"", "id=\"lookalike-frame\"",
                                   "Council approves the new harbour bridge", "Work is to start in the spring."};
    for (const char* ad : ads) {
        EXPECT_TRUE(Has(before, ad)) << ad;
        EXPECT_FALSE(Has(after, ad)) << ad;
    }
    for (const char* part : content) {
        EXPECT_TRUE(Has(before, part)) << part;
        EXPECT_TRUE(Has(after, part)) << part;
    }
    // While the page loads its window.open is the filter's, which opens nothing; once it has
    // loaded, the page has its own back.
    EXPECT_FALSE(Has(before, "<p id=\"popup-result\">window.open gave no window</p>")) << before;
    EXPECT_TRUE(Has(after, "<p id=\"popup-result\">window.open gave no window</p>")) << after;
    EXPECT_TRUE(Has(after, "<p id=\"after-load\">window.open is the page's own again</p>")) << after;
}

}  // namespace
