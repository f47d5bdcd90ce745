// Element-hiding rules of a list through the store into a page's style and script: nothing from the
// list may end the style or script element or read differently in another charset, the texts stay
// within their bounds, and the store's file reads back as the same store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "element_hiding.h"

using namespace vantrel;

namespace {

void CheckInert(const std::string& text, size_t bound) {
    if (text.size() > bound) std::abort();
    for (unsigned char c : text)
        if (c == '<' || c >= 0x80 || (c < 0x20 && c != '\n')) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string list(reinterpret_cast<const char*>(data), size);
    host::ElementHidingStore store = host::BuildElementHiding({list});
    // The page's classes and ids and its host: the words of the list itself, so that its keys occur.
    std::vector<std::string> words;
    std::string word;
    for (char c : list) {
        if (c == ' ' || c == '\n' || c == '.' || c == '#' || c == ',') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else if (word.size() < 64) {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    std::vector<std::string_view> names(words.begin(), words.end());
    const std::string host = words.empty() ? std::string("example.com") : words.front();
    for (const char* h : {host.c_str(), "example.com", "www.example.com"}) {
        host::ElementHidingPage page = store.ForPage(h, names, names);
        // Selectors plus one declaration for every rule at most.
        CheckInert(page.style, host::kStyleBound + (page.selectors + 1) * 32);
        CheckInert(page.script, host::kScriptTableBound + 4096);
        page.Html();
    }
    host::ElementHidingStore again;
    std::string error;
    if (!again.FromText(store.Text(), &error) || again.Text() != store.Text() || again.DroppedCount() != 0) std::abort();
    store.Summary();
    return 0;
}
