// Every #data input of the html5lib tree-construction tests through the decomposer and the module:
// with no rules and no feature on, each page comes out byte-identical; with the default rules and
// every feature on, each page comes out as its own bytes with only whole elements cut and only the
// module's texts added.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "host_e2e_support.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

std::vector<std::string> CorpusInputs() {
    std::vector<std::string> inputs;
    std::vector<std::string> files;
    const std::string root = std::string(VANTREL_TEST_DATA) + "/html5lib";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error))
        if (entry.path().extension() == ".dat") files.push_back(entry.path().string());
    if (files.empty()) ADD_FAILURE() << "test input missing: no .dat files in " << root;
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        std::string text = ReadWholeFile(file);
        size_t pos = 0;
        while ((pos = text.find("#data\n", pos)) != std::string::npos) {
            if (pos != 0 && text[pos - 1] != '\n') {
                ++pos;
                continue;
            }
            size_t start = pos + 6;
            size_t end = text.find("\n#errors\n", start - 1);
            if (end == std::string::npos) break;
            // The data ends before the newline that precedes #errors.
            inputs.push_back(end >= start ? text.substr(start, end - start) : std::string());
            pos = end;
        }
    }
    return inputs;
}

// Walks the output against the input: the prefix, then input bytes where nothing is cut, each
// inserted text at its offset (also inside a cut: inserted text outlives removal), then the
// suffix. Cuts and insertions must sit on tags of the input.
::testing::AssertionResult OnlyEditsDiffer(const std::string& in, const host::PageResult& r) {
    const std::string& out = r.output;
    if (out.compare(0, r.prefix.size(), r.prefix) != 0) return ::testing::AssertionFailure() << "no prefix";
    size_t q = r.prefix.size(), p = 0, ci = 0, ii = 0, cutEnd = 0;
    for (const auto& c : r.cuts)
        if (c.first >= c.second || c.second > in.size() || in[c.first] != '<')
            return ::testing::AssertionFailure() << "cut [" << c.first << "," << c.second << ") is not an element";
    for (const auto& i : r.insertions)
        if (i.first >= in.size() || in[i.first] != '<')
            return ::testing::AssertionFailure() << "insertion at " << i.first << " is not at a tag";
    while (p <= in.size()) {
        while (ii < r.insertions.size() && r.insertions[ii].first == p) {
            const std::string& t = r.insertions[ii++].second;
            if (out.compare(q, t.size(), t) != 0)
                return ::testing::AssertionFailure() << "inserted text missing at input offset " << p;
            q += t.size();
        }
        if (p == in.size()) break;
        if (ci < r.cuts.size() && r.cuts[ci].first == p) cutEnd = r.cuts[ci++].second;
        // Inside a cut only inserted texts come out.
        if (p >= cutEnd && (q >= out.size() || out[q++] != in[p]))
            return ::testing::AssertionFailure() << "byte at input offset " << p << " changed";
        ++p;
    }
    if (ii != r.insertions.size() || ci != r.cuts.size()) return ::testing::AssertionFailure() << "edits left over";
    if (out.size() - q != r.suffix.size() || out.compare(q, r.suffix.size(), r.suffix) != 0)
        return ::testing::AssertionFailure() << "no suffix, or bytes after it";
    return ::testing::AssertionSuccess();
}

TEST(Html5libCorpus, PassesUnchangedWithoutRulesOrFeatures) {
    std::vector<std::string> inputs = CorpusInputs();
    ASSERT_EQ(inputs.size(), 1796u);
    InstalledFilter filter(RegistryHeader());
    ASSERT_TRUE(filter.Loaded()) << filter.Error();
    size_t changed = 0;
    for (const std::string& page : inputs) {
        FilteredPage f = FilterWithModule(filter.Module(), page, {"--feature", "0"});
        EXPECT_TRUE(f.result.filtered) << f.result.note << "\n" << page;
        if (f.result.output != page || !f.reports.empty()) {
            ADD_FAILURE() << "changed: " << page;
            if (++changed > 5) break;
        }
    }
}

TEST(Html5libCorpus, ChangesOnlyWholeElementsWithTheDefaultRulesAndEveryFeature) {
    std::vector<std::string> inputs = CorpusInputs();
    std::string rules = ReadWholeFile(std::string(VANTREL_TEST_DATA) + "/../../data/default-rules.reg");
    ASSERT_FALSE(rules.empty()) << "test input missing: data/default-rules.reg";
    InstalledFilter filter(rules);
    ASSERT_TRUE(filter.Loaded()) << filter.Error();
    std::vector<std::string> words = {"--url", "http://news.example.com/index.html", "--option", "HTMLDebugComments"};
    for (int id : {100, 101, 102, 103, 200, 201, 202, 203, 300, 301, 302, 303, 304, 305, 306, 307, 308, 400}) {
        words.push_back("--feature");
        words.push_back(std::to_string(id));
    }
    size_t edited = 0, failures = 0;
    for (const std::string& page : inputs) {
        FilteredPage f = FilterWithModule(filter.Module(), page, words);
        if (!f.result.filtered) {
            ADD_FAILURE() << f.result.note << "\n" << page;
            continue;
        }
        EXPECT_EQ(f.contextReferencesLeft, 0);
        ::testing::AssertionResult ok = OnlyEditsDiffer(page, f.result);
        if (!ok) {
            ADD_FAILURE() << ok.message() << "\n" << page;
            if (++failures > 5) break;
        }
        if (!f.result.cuts.empty() || !f.result.insertions.empty()) ++edited;
    }
    // The corpus has scripts and links enough that the run exercises the edits, not just the copy.
    EXPECT_GT(edited, 100u);
}

}  // namespace
