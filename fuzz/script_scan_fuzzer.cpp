// The one-pass script scanner against the test at every position, on random scripts and random
// small rule sets: any difference in a result after any call aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fake_document_context.h"
#include "per_position_scanner.h"
#include "rule_set_cache.h"
#include "rules/rule_store.h"
#include "script/script_scanner.h"
#include "script/script_scanner_factory.h"

using namespace vantrel;

namespace {

// Made once in LLVMFuzzerInitialize and kept for the whole run, so one input's rules stay in the
// store until g_rules is given rules that differ.
CAdRuleStore* g_store = nullptr;
fuzzing::RuleSetCache* g_rules = nullptr;

// When the input runs out, FuzzedDataProvider returns the low end of a range, false and empty
// strings: a spent input gives no patterns, and one that ends midway leaves the remaining entries
// with bBlock false and an empty pattern.
std::vector<AdPattern> Patterns(FuzzedDataProvider& in) {
    std::vector<AdPattern> patterns(in.ConsumeIntegralInRange<size_t>(0, 8));
    for (AdPattern& p : patterns) {
        p.bBlock = in.ConsumeBool();
        // Up to 24 bytes: past each of the start filter's key lengths.
        p.pattern = in.ConsumeRandomLengthString(24);
    }
    return patterns;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_store = new CAdRuleStore();
    g_rules = new fuzzing::RuleSetCache();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>> sites;
    if (in.ConsumeBool()) {
        auto& defaults = sites[DEFAULTS_SITE];
        defaults.second = Patterns(in);
        for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 3); n > 0; --n)
            defaults.first.push_back({in.ConsumeIntegralInRange<int32_t>(-2, 500), in.ConsumeIntegralInRange<int32_t>(-2, 500)});
    }
    if (in.ConsumeBool()) sites["b.a"].second = Patterns(in);
    g_rules->Replace(g_store, sites);
    CAdRuleStore& store = *g_store;

    // Set against the site b.a: a name below it, the same name in capitals, its last label alone,
    // and no host.
    const char* const hosts[] = {"x.b.a", "B.A", "a", ""};
    const char* host = hosts[in.ConsumeIntegralInRange<int>(0, 3)];
    const bool checkText = in.ConsumeBool();
    const bool checkSizes = in.ConsumeBool();
    testing::FakeDocumentContext context;
    context.pageHost = host;
    // The scanner learns the two choices from the context's features, the oracle from its
    // arguments; 103 goes with checkText and 102 with checkSizes on both sides and must stay
    // paired that way.
    if (checkText) context.features.insert(103);
    if (checkSizes) context.features.insert(102);
    IScriptScanner* scanner = NewScriptScanner(&store);
    scanner->AddRef();
    scanner->Initialize(&context, SCRIPT_TYPE_1);
    oracle::PerPositionScanner expected(&store, host, checkText, checkSizes, 103, 102);

    // One scanner and one oracle take up to three texts in a row, so what they carry from one call
    // to the next is compared as well.
    for (int call = 0; call < 3 && in.remaining_bytes() > 0; ++call) {
        // Exactly the text's bytes on the heap, so that a read past its end is caught.
        const std::string bytes = in.ConsumeRandomLengthString(4096);
        std::vector<char> text(bytes.begin(), bytes.end());
        scanner->ScanScript(text.data(), static_cast<int32_t>(text.size()));
        expected.Scan(text.data(), static_cast<int32_t>(text.size()));
        int32_t feature = 0, wantedFeature = 0;
        const char* result = nullptr;
        std::string wantedText;
        const bool found = scanner->GetScanResult(&feature, &result);
        if (found != expected.Result(&wantedFeature, &wantedText)) std::abort();
        // Compared only after a hit: without one, result may still be null, which a std::string
        // must not be compared with.
        if (found && (feature != wantedFeature || wantedText != result)) std::abort();
    }
    scanner->Release();
    return 0;
}
