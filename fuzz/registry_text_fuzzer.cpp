// The registry export text parser, which reads whatever file QUORVANE_REGISTRY names: any text must
// parse without a fault, and what the parser writes must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry_text.h"

using namespace vantrel::regtext;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (const std::string& text : {body, "Windows Registry Editor Version 5.00\r\n" + body}) {
        Document doc;
        Parse(text, &doc);
        const std::string written = Serialize(doc);
        Document again;
        if (!Parse(written, &again) || Serialize(again) != written) std::abort();
        KeySnapshot snapshot;
        SnapshotKey(text, "HKEY_LOCAL_MACHINE\\Software\\Quorvane", &snapshot);
    }
    return 0;
}
