#include "rules/pattern_list.h"

#include <stdexcept>

namespace vantrel {

CPatternList::CPatternList(const std::vector<AdPattern>& patterns) {
    if (patterns.empty()) return;
    auto store = std::make_shared<Store>();
    size_t bytes = 0;
    for (const AdPattern& p : patterns) {
        bytes += p.pattern.size();
        if (bytes >= BLOCK) throw std::length_error("patterns too long");
    }
    store->text.reserve(bytes);
    store->ends.reserve(patterns.size());
    bool limited = false;
    for (const AdPattern& p : patterns) {
        store->text += p.pattern;
        store->ends.push_back(static_cast<uint32_t>(store->text.size()) | (p.bBlock ? BLOCK : 0u));
        limited |= p.options != OPTIONS_PLAIN;
    }
    if (limited) {
        store->options.reserve(patterns.size());
        for (const AdPattern& p : patterns) store->options.push_back(p.options);
    }
    m_store = std::move(store);
}

void CPatternList::AppendTo(std::vector<AdPattern>* out, size_t n) const {
    if (n > size()) n = size();
    out->reserve(out->size() + n);
    for (size_t i = 0; i < n; ++i) {
        const Item item = (*this)[i];
        out->push_back(AdPattern{item.bBlock, std::string(item.pattern), item.options});
    }
}

}  // namespace vantrel
