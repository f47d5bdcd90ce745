// URL resolution and the markup helpers on arbitrary page host, BASE, attribute texts and sizes.
// Besides the sanitizers' checks: a resolved URL never shrinks, an absolute URL comes back
// unchanged, and the helpers agree with their own definitions.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "html/markup_helpers.h"

using namespace vantrel;

namespace {

// A zero-terminated text or null, chosen by the input.
const char* MaybeNull(FuzzedDataProvider& in, const std::string& text) {
    return in.ConsumeIntegralInRange<int>(0, 7) == 0 ? nullptr : text.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string host = in.ConsumeRandomLengthString(300);
    const std::string base = in.ConsumeRandomLengthString(600);
    const std::string attribute = in.ConsumeRandomLengthString(1200);
    const int width = in.ConsumeIntegral<int>();
    const int height = in.ConsumeIntegral<int>();
    const std::string needle = in.ConsumeRemainingBytesAsString();

    std::string url = attribute;
    const char* hostArg = MaybeNull(in, host);
    const char* baseArg = MaybeNull(in, base);
    ResolveUrl(hostArg, baseArg, url);
    if (url.size() < attribute.size()) std::abort();
    if (attribute.compare(0, 7, "http://") == 0 && url != attribute) std::abort();

    std::string quoted = attribute;
    StripQuotes(quoted);
    if (quoted.size() > attribute.size()) std::abort();
    std::string spaced = attribute;
    StripSpace(spaced);
    if (spaced.size() > attribute.size()) std::abort();

    const std::string q = QuoteText(MaybeNull(in, attribute));
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') std::abort();
    if (SizeText(width, height).compare(0, 6, "width=") != 0) std::abort();

    ParseDimension(static_cast<int>(std::strlen(attribute.c_str())), attribute.c_str());
    ParseDimension(0, nullptr);

    const bool equal = EqualsNoCase(attribute.c_str(), needle.c_str());
    if (equal != EqualsNoCase(needle.c_str(), attribute.c_str())) std::abort();
    // Equal texts contain each other.
    if (equal && !ContainsNoCase(needle.c_str(), attribute.c_str())) std::abort();
    ContainsNoCase(MaybeNull(in, needle), MaybeNull(in, attribute));
    FeatureBit(width);
    return 0;
}
