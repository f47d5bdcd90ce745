#include "rules/pattern_list.h"

#include <stdexcept>

namespace vantrel {

CPatternList::CPatternList(const std::vector<AdPattern>& patterns) {
    Builder builder;
    builder.Reserve(patterns.size());
    for (const AdPattern& p : patterns) builder.Add(p.bBlock, p.pattern, p.options);
    *this = builder.Finish();
}

void CPatternList::Builder::Reserve(size_t patterns) {
    if (!m_store) m_store = std::make_shared<Store>();
    m_store->ends.reserve(patterns);
    m_store->options.reserve(patterns);
}

void CPatternList::Builder::Add(bool bBlock, std::string_view pattern, PatternOptions options) {
    if (!m_store) m_store = std::make_shared<Store>();
    Store& store = *m_store;
    if (pattern.size() >= BLOCK - store.text.size()) throw std::length_error("patterns too long");
    const size_t textBefore = store.text.size();
    store.text.append(pattern.data(), pattern.size());
    try {
        store.ends.push_back(static_cast<uint32_t>(store.text.size()) | (bBlock ? BLOCK : 0u));
        store.options.push_back(options);
    } catch (...) {
        // Out of memory: the list stays as it was before this pattern.
        if (store.ends.size() > store.options.size()) store.ends.pop_back();
        store.text.resize(textBefore);
        throw;
    }
    m_limited |= options != OPTIONS_PLAIN;
}

void CPatternList::Builder::AddFrom(const CPatternList& list, size_t n) {
    if (n > list.size()) n = list.size();
    for (size_t i = 0; i < n; ++i) {
        const Item item = list[i];
        Add(item.bBlock, item.pattern, item.options);
    }
}

CPatternList CPatternList::Builder::Finish() {
    CPatternList list;
    if (m_store && !m_store->ends.empty()) {
        // Growth by doubling leaves up to half of each block unused, for as long as the site lives.
        m_store->text.shrink_to_fit();
        m_store->ends.shrink_to_fit();
        if (m_limited)
            m_store->options.shrink_to_fit();
        else
            std::vector<PatternOptions>().swap(m_store->options);
        list.m_store = std::move(m_store);
    }
    m_store.reset();
    m_limited = false;
    return list;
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
