// The registry export text parser, which reads whatever file QUORVANE_REGISTRY names: any text must
// parse without a fault, what the parser writes must read back to the same text, and reading the
// text key by key must find what reading it whole finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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

        // The key-by-key reading the Linux registry does must see the same keys and values.
        KeyedText keyed;
        if (keyed.Load(text) != Parse(text, &doc) || keyed.KeyCount() != doc.nodes().size()) std::abort();
        for (size_t i = 1; i < doc.nodes().size(); ++i) {
            const Node& node = doc.nodes()[i];
            const int at = keyed.Find(node.fullPath);
            if (at != static_cast<int>(i)) std::abort();
            KeySnapshot whole, alone;
            doc.Snapshot(node, &whole);
            keyed.Snapshot(at, &alone);
            if (whole.fullPath != alone.fullPath || whole.subkeys != alone.subkeys ||
                whole.values.Count() != alone.values.Count())
                std::abort();
            for (size_t v = 0; v < whole.values.Count(); ++v) {
                if (whole.values.Name(v) != alone.values.Name(v) || whole.values.Type(v) != alone.values.Type(v) ||
                    whole.values.DataLength(v) != alone.values.DataLength(v) ||
                    std::memcmp(whole.values.Data(v), alone.values.Data(v), whole.values.DataLength(v)) != 0)
                    std::abort();
                const std::string_view name = whole.values.Name(v);
                if (alone.values.Find(name.data(), name.size()) != v) std::abort();
            }
        }
    }
    return 0;
}
