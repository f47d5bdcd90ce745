// The script scanner fed one script in several ScanScript calls cut at random places, with each
// script type, a small rule set that matches often and the string dump on (the debug log listens
// through a capture). The scanner must answer 0 to every call, name a result when it gives one, and
// let go of the document context.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag/debug_log.h"
#include "fake_document_context.h"
#include "rules/rule_store.h"
#include "script/script_scanner_factory.h"

using namespace vantrel;

namespace {

CAdRuleStore* g_store = nullptr;

// Turns the log on without keeping its lines.
class DiscardingCapture : public CLogCapture {
public:
    void OnLogLine(const char*, size_t length) override { bytes += length; }
    size_t bytes = 0;
};

void FillStore(CAdRuleStore* store) {
    std::vector<AdPattern> patterns;
    for (const char* p : {"/ok/", "ad", "x.", "banner", "doubleclick.net/"}) {
        AdPattern pattern;
        pattern.pattern = p;
        pattern.bBlock = std::string(p) != "/ok/";
        patterns.push_back(pattern);
    }
    std::vector<AdSize> sizes = {{468, 60}, {1, 1}, {728, 90}};
    store->ReplaceAllForTest({{"(defaults)", {sizes, patterns}}, {"news.example.com", {{}, {patterns[0]}}}});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_store = new CAdRuleStore();
    FillStore(g_store);
    SetLogCaptureForTest(new DiscardingCapture());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    testing::FakeDocumentContext context;
    context.pageHost = in.ConsumeBool() ? "news.example.com" : "other.example.org";
    for (int32_t feature : {100, 101, 102, 103, 200, 201, 202, 203, 400}) {
        if (in.ConsumeBool()) context.features.insert(feature);
    }
    if (in.ConsumeBool()) context.options["DumpScriptStrings"] = "";
    const int32_t scriptType = in.ConsumeIntegralInRange<int32_t>(-1, 3);
    std::vector<uint8_t> cuts = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 8));
    const std::string script = in.ConsumeRemainingBytesAsString();

    IScriptScanner* scanner = NewScriptScanner(g_store);
    scanner->AddRef();
    scanner->Initialize(&context, scriptType);
    size_t at = 0;
    for (uint8_t cut : cuts) {
        const size_t n = std::min<size_t>(script.size() - at, cut);
        // Each piece in a buffer of its own size, so that ASan sees a read past its end.
        std::vector<char> piece(script.begin() + at, script.begin() + at + n);
        if (scanner->ScanScript(piece.data(), static_cast<int32_t>(n)) != 0) std::abort();
        at += n;
    }
    std::vector<char> rest(script.begin() + at, script.end());
    if (scanner->ScanScript(rest.data(), static_cast<int32_t>(rest.size())) != 0) std::abort();
    int32_t feature = 0;
    const char* text = nullptr;
    if (scanner->GetScanResult(&feature, &text) && (text == nullptr || text[0] == '\0')) std::abort();
    if (scanner->Release() != 0) std::abort();
    if (context.refCount != 0) std::abort();
    return 0;
}
