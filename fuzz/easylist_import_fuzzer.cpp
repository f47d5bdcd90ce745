// The EasyList importer on arbitrary list text: the conversion, its registry text and its summary
// must come out without a fault, and the registry text must read as a registry file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "easylist_import.h"
#include "platform/registry_text.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string list(reinterpret_cast<const char*>(data), size);
    host::ImportResult result = host::ConvertFilterList(list);
    const std::string text = host::RegistryText(result.patterns, host::kDefaultsSite);
    regtext::Document doc;
    if (!regtext::Parse(text, &doc)) std::abort();
    host::SummaryText(result);
    return 0;
}
