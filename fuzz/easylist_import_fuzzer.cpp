// The EasyList importer on arbitrary list text: the conversion, its registry text, its summary and
// explanation must come out without a fault; the registry text must read as a registry file and
// hold every kept pattern, of printable ASCII only, as it was written.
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
    const std::string text = host::RegistryText(result);
    regtext::Document doc;
    if (!regtext::Parse(text, &doc)) std::abort();
    const std::string sites = "HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\";
    for (const host::ImportedSite& site : result.sites) {
        const regtext::Node* node = doc.Find(sites + site.name + "\\Ads\\Patterns");
        if (node == nullptr || node->values.size() != site.patterns.size()) std::abort();
        for (size_t i = 0; i < site.patterns.size(); ++i) {
            const host::ImportedPattern& p = site.patterns[i];
            const std::string name = p.Name();
            if (!host::StorableText(name) || name.size() > host::kMaxPatternLength || node->values[i].name != name)
                std::abort();
            // The module reads the same pattern and limits back from the name.
            size_t length = name.size();
            PatternOptions options = OPTIONS_PLAIN;
            const bool limited = SplitOptions(name.c_str(), name.size(), &length, &options);
            if (limited != (p.options != OPTIONS_PLAIN) || options != p.options || name.compare(0, length, p.pattern) != 0 ||
                length != p.pattern.size())
                std::abort();
        }
    }
    host::SummaryText(result);
    host::ExplainText(result);
    result.NotAListReason();
    return 0;
}
