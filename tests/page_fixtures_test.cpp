// Whole pages through the built module, compared byte for byte with the fixtures in
// tests/data/e2e/<case>/: input.html, rules.reg, args.txt (the page command's options),
// expected.html and expected-report.txt. The same cases run through the vantrel command.
// VANTREL_E2E_UPDATE=1 rewrites the expected files from what the module gives now.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "host_e2e_support.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {


struct Fixture {
    std::string name;
    std::string dir;
    std::string input;
    std::string rules;
    std::vector<std::string> words;
    std::string expectedPage;
    std::string expectedReport;
};

std::vector<Fixture> LoadFixtures() {
    std::vector<Fixture> fixtures;
    std::string root = std::string(VANTREL_TEST_DATA) + "/e2e";
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (!entry.is_directory()) continue;
        Fixture f;
        f.dir = entry.path().string();
        f.name = entry.path().filename().string();
        f.input = ReadWholeFile(JoinPath(f.dir, "input.html"));
        f.rules = ReadWholeFile(JoinPath(f.dir, "rules.reg"));
        f.words = SplitWords(ReadWholeFile(JoinPath(f.dir, "args.txt")));
        f.expectedPage = ReadWholeFile(JoinPath(f.dir, "expected.html"));
        f.expectedReport = ReadWholeFile(JoinPath(f.dir, "expected-report.txt"));
        fixtures.push_back(std::move(f));
    }
    std::sort(fixtures.begin(), fixtures.end(), [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
    return fixtures;
}

bool Updating() {
    const char* v = std::getenv("VANTREL_E2E_UPDATE");
    return v && *v == '1';
}

TEST(PageFixtures, ComeOutOfTheModuleByteForByte) {
    std::vector<Fixture> fixtures = LoadFixtures();
    ASSERT_GE(fixtures.size(), 8u);
    InstalledFilter filter(RegistryHeader());
    ASSERT_TRUE(filter.Loaded()) << filter.Error();
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.input.empty());
        ASSERT_FALSE(f.rules.empty());
        filter.Reinstall(f.rules);
        FilteredPage page = FilterWithModule(filter.Module(), f.input, f.words);
        EXPECT_TRUE(page.result.filtered) << page.result.note;
        EXPECT_EQ(page.contextReferencesLeft, 0);
        if (Updating()) {
            WriteWholeFile(JoinPath(f.dir, "expected.html"), page.result.output);
            WriteWholeFile(JoinPath(f.dir, "expected-report.txt"), ReportText(page));
            continue;
        }
        EXPECT_EQ(page.result.output, f.expectedPage);
        EXPECT_EQ(ReportText(page), f.expectedReport);
    }
}

// The command prints the report, then its own summary line, on standard error.
TEST(PageFixtures, ComeOutOfTheVantrelCommandTheSame) {
    if (Updating()) GTEST_SKIP() << "updating the fixtures";
    std::vector<Fixture> fixtures = LoadFixtures();
    InstalledFilter filter(RegistryHeader());
    ASSERT_TRUE(filter.Loaded()) << filter.Error();
    TempDirectory out;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        filter.Reinstall(f.rules);
        std::vector<std::string> args = {"page", JoinPath(f.dir, "input.html"), "-o", out.File(f.name + ".html"),
                                         "--module", BuiltModulePath("vantrel_adblock")};
        args.insert(args.end(), f.words.begin(), f.words.end());
        ProcessResult r = RunProcess(BuiltProgramPath("vantrel"), args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadWholeFile(out.File(f.name + ".html")), f.expectedPage);
        ASSERT_GE(r.err.size(), f.expectedReport.size());
        EXPECT_EQ(r.err.substr(0, f.expectedReport.size()), f.expectedReport);
        EXPECT_EQ(r.err.compare(f.expectedReport.size(), 9, "vantrel: "), 0) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}


}  // namespace
