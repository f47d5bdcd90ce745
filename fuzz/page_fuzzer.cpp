// Random pages through the host's decomposer and the built filter module, every feature on, against
// a small rule set that matches often. Besides the sanitizers' own checks, every output must be the
// input with whole elements cut and the module's texts added, and the module must let go of the
// document context.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "filter_module.h"
#include "host_objects.h"
#include "html_decomposer.h"
#include "installation_fixture.h"
#include "suite_modules_pin.h"
#include "platform/os.h"
#include "test_support.h"

using namespace vantrel;

namespace {

// The pattern set mixes one value of 0, for "/ok/", with two of 1, and the patterns are two to
// four characters long, so that short random input has a fair chance of containing one.
const char* const kRules =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Patterns]\r\n"
    "\"/ok/\"=dword:00000000\r\n"
    "\"ad\"=dword:00000001\r\n"
    "\"x.\"=dword:00000001\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Sizes]\r\n"
    "\"1X1\"=dword:00000001\r\n"
    "\"468X60\"=dword:00000001\r\n\r\n";

// Lives for the whole process and is shared by every input. The registry is made in the
// constructor body because its text includes a section taken from the installation, and it is in
// place before the module loads and reloads.
struct Harness {
    testing::TestInstallation installation;
    std::unique_ptr<testing::TestRegistry> registry;
    host::FilterModule module;

    Harness() {
        registry.reset(new testing::TestRegistry(std::string(kRules) + installation.InstalledAppsSection()));
        fuzzing::PinSuiteModules(installation, "page_fuzzer");
        std::string error;
        if (!module.Load(testing::BuiltModulePath("vantrel_adblock"), &error)) {
            std::fprintf(stderr, "page_fuzzer: %s\n", error.c_str());
            std::abort();
        }
        module.Control()->Reload();
    }
};

Harness* g_harness = nullptr;

// Replays the recorded edits over the input and compares as it goes: p walks the input, q the
// output, ii and ci the next insertion and cut. With input "a<b>c", a cut {1, 4} and "X" inserted
// at 1, the output must be "aXc" between prefix and suffix.
bool OnlyEditsDiffer(const std::string& in, const host::PageResult& r) {
    const std::string& out = r.output;
    if (out.compare(0, r.prefix.size(), r.prefix) != 0) return false;
    size_t q = r.prefix.size(), p = 0, ci = 0, ii = 0, cutEnd = 0;
    // Runs one step past the last byte so that insertions at the very end of the input are matched
    // too.
    while (p <= in.size()) {
        while (ii < r.insertions.size() && r.insertions[ii].first == p) {
            const std::string& t = r.insertions[ii++].second;
            if (out.compare(q, t.size(), t) != 0) return false;
            q += t.size();
        }
        if (p == in.size()) break;
        if (ci < r.cuts.size() && r.cuts[ci].first == p) {
            // A cut has to begin at a '<', and its second value is an end offset, exclusive, that
            // may equal the input's size.
            if (in[p] != '<' || r.cuts[ci].second <= p || r.cuts[ci].second > in.size()) return false;
            cutEnd = r.cuts[ci++].second;
        }
        // Inside a cut only inserted texts come out.
        if (p >= cutEnd && (q >= out.size() || out[q++] != in[p])) return false;
        ++p;
    }
    // Both lists must be used up, which also rejects entries out of order or beyond the input,
    // since their position is never met again. The subtraction cannot wrap: q only advances over
    // output that has matched.
    return ii == r.insertions.size() && ci == r.cuts.size() && out.size() - q == r.suffix.size() &&
           out.compare(q, r.suffix.size(), r.suffix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_harness = new Harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string page(reinterpret_cast<const char*>(data), size);
    host::DocumentContext context;
    context.SetPageUrl("http://news.example.com/today/index.html");
    context.SetOption("HTMLDebugComments", "");
    for (int32_t f : {100, 101, 102, 103, 200, 201, 202, 203, 300, 301, 302, 303, 304, 305, 306, 307, 308, 400})
        context.EnableFeature(f);
    IElementHandler* handler = nullptr;
    if (g_harness->module.Html()->CreateHtmlFilter(&handler) != static_cast<int32_t>(RESULT_OK)) std::abort();
    // The fuzzer's own reference to a context on the stack. The handler is released before it, so
    // a count other than zero at the last Release means that a reference was kept.
    context.AddRef();
    host::PageResult result = host::FilterPage(handler, &context, page.data(), page.size());
    handler->Release();
    if (context.Release() != 0) std::abort();
    // A page reported as not filtered must come back byte for byte; the recorded edits are
    // consulted only for a filtered one.
    if (result.filtered ? !OnlyEditsDiffer(page, result) : result.output != page) std::abort();
    return 0;
}
