#include "rules/pattern_list.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vantrel {

void PatternText::CopyTo(char* out, size_t n) const {
    if (n == 0) return;
    if (lead != 0) {
        *out++ = lead;
        --n;
    }
    std::memcpy(out, tail.data(), n);
}

bool PatternText::operator==(std::string_view text) const {
    if (lead == 0) return tail == text;
    return !text.empty() && text[0] == lead && text.substr(1) == tail;
}

CPatternList::CPatternList(const std::vector<AdPattern>& patterns) {
    Builder builder;
    builder.Reserve(patterns.size());
    for (const AdPattern& p : patterns) builder.Add(p.bBlock, p.pattern, p.options);
    *this = builder.Finish();
}

void CPatternList::Builder::Reserve(size_t patterns) {
    if (!m_store) m_store = std::make_shared<Store>();
    m_store->ends.reserve(patterns);
    m_options.reserve(patterns);
}

void CPatternList::Builder::Add(bool bBlock, std::string_view pattern, PatternOptions options) {
    if (!m_store) m_store = std::make_shared<Store>();
    Store& store = *m_store;
    if (pattern.size() >= OFFSET - store.text.size()) throw std::length_error("patterns too long");
    uint32_t flags = bBlock ? BLOCK : 0u;
    // ".x" right after "://x" shares its bytes; only a plain stored text (no zero byte, at most
    // the 259 characters a stored pattern has) long enough to be worth it.
    const size_t n = store.ends.size();
    if (pattern.size() >= 9 && pattern.size() <= 259 && pattern[0] == '.' && n > 0 && (store.ends[n - 1] & DOT_PAIR) == 0 &&
        pattern.find('\0') == std::string_view::npos) {
        const uint32_t begin = n < 2 ? 0 : (store.ends[n - 2] & OFFSET);
        const std::string_view before(store.text.data() + begin, (store.ends[n - 1] & OFFSET) - begin);
        if (before.size() == pattern.size() + 2 && before.compare(0, 3, "://") == 0 && before.substr(3) == pattern.substr(1))
            flags |= DOT_PAIR;
    }
    const size_t textBefore = store.text.size();
    if ((flags & DOT_PAIR) == 0) store.text.append(pattern.data(), pattern.size());
    try {
        store.ends.push_back(static_cast<uint32_t>(store.text.size()) | flags);
        m_options.push_back(options);
    } catch (...) {
        // Out of memory: the list stays as it was before this pattern.
        if (store.ends.size() > m_options.size()) store.ends.pop_back();
        store.text.resize(textBefore);
        throw;
    }
    m_limited |= options != OPTIONS_PLAIN;
}

void CPatternList::Builder::AddFrom(const CPatternList& list, size_t n) {
    if (n > list.size()) n = list.size();
    for (size_t i = 0; i < n; ++i) {
        const Item item = list[i];
        if (item.pattern.lead == 0) {
            Add(item.bBlock, item.pattern.tail, item.options);
        } else {
            // A pair's second has at most 259 bytes.
            char text[260];
            item.pattern.CopyTo(text, item.pattern.size());
            Add(item.bBlock, std::string_view(text, item.pattern.size()), item.options);
        }
    }
}

CPatternList CPatternList::Builder::Finish() {
    CPatternList list;
    if (m_store && !m_store->ends.empty()) {
        // Growth by doubling leaves up to half of each block unused, for as long as the site lives.
        m_store->text.shrink_to_fit();
        m_store->ends.shrink_to_fit();
        if (m_limited) {
            // The distinct limits, sorted, and whether a byte can name each.
            std::vector<PatternOptions> values(m_options);
            std::sort(values.begin(), values.end());
            values.erase(std::unique(values.begin(), values.end()), values.end());
            if (values.size() <= 256) {
                m_store->codes.reserve(m_options.size());
                for (PatternOptions o : m_options)
                    m_store->codes.push_back(
                        static_cast<uint8_t>(std::lower_bound(values.begin(), values.end(), o) - values.begin()));
                values.shrink_to_fit();
                m_store->values = std::move(values);
            } else {
                m_options.shrink_to_fit();
                m_store->values = std::move(m_options);
            }
        }
        list.m_store = std::move(m_store);
    }
    m_store.reset();
    std::vector<PatternOptions>().swap(m_options);
    m_limited = false;
    return list;
}

void CPatternList::AppendTo(std::vector<AdPattern>* out, size_t n) const {
    if (n > size()) n = size();
    out->reserve(out->size() + n);
    for (size_t i = 0; i < n; ++i) {
        const Item item = (*this)[i];
        out->push_back(AdPattern{item.bBlock, item.pattern.str(), item.options});
    }
}

}  // namespace vantrel
