// FilterRequest on one filter object with a small rule set taken from the input, then requests
// with random host, path and method. An answered request must carry the whole canned response and
// exactly one report; a passed one writes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "component/ad_blocking_filter.h"
#include "component/blocked_image.h"
#include "host_objects.h"
#include "rule_set_cache.h"

using namespace vantrel;

namespace {

// One filter serves all inputs; the reference taken at start is never given back.
CAdBlockingFilter* g_filter = nullptr;
fuzzing::RuleSetCache g_rules;

// Gives zero to six patterns, possibly empty ones, lowercased like the site key below. A draw of 0
// out of 0 to 3 leaves a pattern non-blocking, so about one in four is.
std::vector<AdPattern> Patterns(FuzzedDataProvider& in) {
    std::vector<AdPattern> patterns(in.ConsumeIntegralInRange<size_t>(0, 6));
    for (AdPattern& p : patterns) {
        p.pattern = in.ConsumeRandomLengthString(40);
        ToLowerAscii(p.pattern);
        p.bBlock = in.ConsumeIntegralInRange<int>(0, 3) != 0;
    }
    return patterns;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_filter = new CAdBlockingFilter();
    g_filter->AddRef();
    return 0;
}

// The order of the Consume calls is the input format: moving one gives every saved corpus input
// another meaning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>> sites;
    sites["(defaults)"].second = Patterns(in);
    const std::string siteName = in.ConsumeRandomLengthString(30);
    std::string folded = siteName;
    ToLowerAscii(folded);
    // The key may coincide with the defaults: a site name of "(Defaults)" folds to "(defaults)",
    // and these patterns then replace the ones drawn first. The size lists stay empty.
    sites[folded].second = Patterns(in);
    g_rules.Replace(g_filter->RuleStore(), sites);

    const int requests = in.ConsumeIntegralInRange<int>(1, 4);
    // The remaining-bytes test ends the loop early, since an exhausted provider would only yield
    // empty strings and the lowest values.
    for (int i = 0; i < requests && in.remaining_bytes() > 0; ++i) {
        // Half of the hosts begin with the site name in its original case, while the rules hold it
        // folded; an empty suffix gives the site itself.
        std::string host = in.ConsumeBool() ? siteName + in.ConsumeRandomLengthString(20)
                                            : in.ConsumeRandomLengthString(80);
        std::string path = in.ConsumeRandomLengthString(400);
        const char* methods[] = {"GET", "POST", "post", "PoSt ", "", "HEAD"};
        std::string method = in.ConsumeBool() ? methods[in.ConsumeIntegralInRange<int>(0, 5)]
                                              : in.ConsumeRandomLengthString(8);
        host::ProxyRequest request(host, path, method);
        request.Options().SetOption(REQUEST_FEATURE_ID, in.ConsumeIntegralInRange<int>(0, 3) == 0 ? 0 : 1);
        host::ProxyConnection connection;
        // The counter is global and carries over between requests and inputs, so only its change
        // across this one call can be checked.
        const int32_t before = g_blockedCount.load();
        const int32_t answer = g_filter->FilterRequest(&connection, 0, &request);
        const std::string& bytes = connection.Writer().Bytes();
        if (answer == FILTER_ANSWERED) {
            if (bytes.size() != BLOCKED_IMAGE_HEADER_SIZE + BLOCKED_IMAGE_GIF_SIZE) std::abort();
            if (request.Reports().size() != 1 || g_blockedCount.load() != before + 1) std::abort();
        } else {
            // Any answer other than the two known values fails here as well.
            if (answer != FILTER_PASS || !bytes.empty() || !request.Reports().empty()) std::abort();
            if (g_blockedCount.load() != before) std::abort();
        }
    }
    return 0;
}
