// ScanScript on a 10,240-byte script of JavaScript-like text, against EasyList patterns taken
// evenly from the list, beside the test at every position that the one pass replaced.
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/ascii.h"
#include "rules/rule_store.h"
#include "script/script_scanner.h"
#include "script/script_scanner_factory.h"
#include "fake_document_context.h"
#include "per_position_scanner.h"
#include "script_text_generator.h"
#include "vantrel/abi.h"

namespace vantrel {
namespace {

// A news page's host with every feature on.
class BenchContext : public testing::FakeDocumentContext {
public:
    BenchContext() {
        pageHost = "www.example-news.com";
        hasUrl = false;
    }
    // Not recorded: the loop asks again on every pass.
    bool VANTREL_CALL IsFeatureEnabled(int32_t) override { return true; }
};

std::vector<AdPattern> LoadAllPatterns() {
    std::vector<AdPattern> patterns;
    std::ifstream in(VANTREL_TEST_DATA "/easylist/easylist-patterns.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        patterns.push_back({line.compare(0, tab, "block") == 0, line.substr(tab + 1)});
    }
    return patterns;
}

// count patterns spread evenly over the list, in list order; allow entries are dropped so that the
// scan runs over the whole text instead of stopping at a pass.
std::vector<AdPattern> PickPatterns(const std::vector<AdPattern>& all, size_t count) {
    std::vector<AdPattern> blocking;
    for (const AdPattern& p : all)
        if (p.bBlock) blocking.push_back(p);
    std::vector<AdPattern> picked;
    if (blocking.empty()) return picked;
    for (size_t i = 0; i < count && i < blocking.size(); ++i) picked.push_back(blocking[i * blocking.size() / count]);
    return picked;
}

// The same patterns with the top bit set in every byte: the same lengths, shared prefixes and
// spread over the index's tables, but no ASCII script ever begins one.
std::vector<AdPattern> Shadows(std::vector<AdPattern> patterns) {
    for (AdPattern& p : patterns) {
        for (char& c : p.pattern) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    }
    return patterns;
}

// The text's positions that begin with the first four bytes of a pattern of four bytes or more:
// the positions that the scan cannot turn down on a pattern's start alone.
size_t CountStarts(const std::string& script, const std::vector<AdPattern>& patterns) {
    std::unordered_set<std::string> heads;
    for (const AdPattern& p : patterns)
        if (p.pattern.size() >= 4) heads.insert(p.pattern.substr(0, 4));
    std::string folded = script;
    for (char& c : folded) c = ToLowerAscii(c);
    size_t starts = 0;
    for (size_t i = 0; i + 4 <= folded.size(); ++i) starts += heads.count(folded.substr(i, 4));
    return starts;
}

// One scanner per iteration, as the host makes one per script; perPosition runs the test at every
// position instead. `shadowCount` shadow patterns follow the real ones.
void RunScans(benchmark::State& state, size_t patternCount, size_t scriptLength, bool perPosition = false,
              size_t shadowCount = 0) {
    static const std::vector<AdPattern> all = LoadAllPatterns();
    if (all.empty()) {
        state.SkipWithError("easylist-patterns.tsv not found");
        return;
    }
    struct {
        CAdRuleStore store;
        std::string script;
    } f;
    f.script = gen::MakeScript(4711, scriptLength);
    std::vector<AdPattern> patterns = PickPatterns(all, patternCount);
    const size_t starts = CountStarts(f.script, patterns);
    const std::vector<AdPattern> shadows = Shadows(PickPatterns(all, shadowCount));
    patterns.insert(patterns.end(), shadows.begin(), shadows.end());
    std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>> sites;
    sites[DEFAULTS_SITE] = {{{468, 60}, {728, 90}, {300, 250}, {160, 600}, {120, 600}, {336, 280}}, patterns};
    f.store.ReplaceAllForTest(sites);
    BenchContext context;

    int64_t found = 0;
    for (auto _ : state) {
        int32_t feature = 0;
        if (perPosition) {
            oracle::PerPositionScanner scanner(&f.store, context.pageHost.c_str(), true, true, 103, 102);
            scanner.Scan(f.script.data(), static_cast<int32_t>(f.script.size()));
            std::string text;
            found += scanner.Result(&feature, &text) ? 1 : 0;
            continue;
        }
        CScriptScanner* scanner = new CScriptScanner(&f.store);
        scanner->AddRef();
        scanner->Initialize(&context, SCRIPT_TYPE_1);
        benchmark::DoNotOptimize(scanner->ScanScript(f.script.data(), static_cast<int32_t>(f.script.size())));
        const char* text = nullptr;
        found += scanner->GetScanResult(&feature, &text) ? 1 : 0;
        scanner->Release();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.script.size()));
    state.counters["patterns"] = static_cast<double>(patterns.size());
    state.counters["starts"] = static_cast<double>(starts);
    state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void BM_ScanScript(benchmark::State& state) {
    RunScans(state, static_cast<size_t>(state.range(0)), SCRIPT_TEXT_LIMIT);
}
BENCHMARK(BM_ScanScript)->Arg(100)->Arg(1000)->Arg(10000)->Arg(48436)->Unit(benchmark::kMicrosecond);

void BM_ScanScriptPerPosition(benchmark::State& state) {
    RunScans(state, static_cast<size_t>(state.range(0)), SCRIPT_TEXT_LIMIT, true);
}
BENCHMARK(BM_ScanScriptPerPosition)->Arg(100)->Arg(1000)->Arg(10000)->Arg(48436)->Unit(benchmark::kMicrosecond);

// 1,000 patterns that the script begins as often as above, beside shadows that it never begins: the
// index grows to the size of the largest list's, and the text's starts stay those of 1,000 patterns.
// Against BM_ScanScript/48436, this parts what the number of patterns costs from what the text's
// starts of them cost.
void BM_ScanScriptShadowed(benchmark::State& state) {
    RunScans(state, 1000, SCRIPT_TEXT_LIMIT, false, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_ScanScriptShadowed)->Arg(0)->Arg(9000)->Arg(47436)->Unit(benchmark::kMicrosecond);

// Time per byte should stay flat as the text grows: the test at each position must not cost in
// proportion to the rest of the text.
void BM_ScanScriptLength(benchmark::State& state) {
    RunScans(state, 10000, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_ScanScriptLength)->Arg(640)->Arg(2560)->Arg(10240)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
