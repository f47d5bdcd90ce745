// ScanScript on a 10,240-byte script of JavaScript-like text, against EasyList patterns taken
// evenly from the list, beside the test at every position that the one pass replaced.
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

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

// One scanner per iteration, as the host makes one per script; perPosition runs the test at every
// position instead.
void RunScans(benchmark::State& state, size_t patternCount, size_t scriptLength, bool perPosition = false) {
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
    std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>> sites;
    sites[DEFAULTS_SITE] = {{{468, 60}, {728, 90}, {300, 250}, {160, 600}, {120, 600}, {336, 280}},
                            PickPatterns(all, patternCount)};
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
    state.counters["patterns"] = static_cast<double>(patternCount);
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

// Time per byte should stay flat as the text grows: the test at each position must not cost in
// proportion to the rest of the text.
void BM_ScanScriptLength(benchmark::State& state) {
    RunScans(state, 10000, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_ScanScriptLength)->Arg(640)->Arg(2560)->Arg(10240)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
