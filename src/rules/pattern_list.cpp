/*
 * Packs a site's patterns into one reference-counted block and unpacks them again. A Builder
 * gathers the text, the flagged ends and the limits in three growing arrays; Finish measures them,
 * makes one allocation and copies them in behind its header. From then on the block is only read,
 * copies of the list share it, and the last Drop frees it. A pattern stored as the second of a
 * pair has no text of its own, so its bytes must be put together again wherever they are needed in
 * one piece.
 */
#include "rules/pattern_list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vantrel {

void PatternText::CopyTo(char* out, size_t n) const {
    // Needed before the lead is written: with n at 0 that byte would be one too many and --n would
    // wrap around.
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

void CPatternList::Drop() {
    if (m_block == nullptr) return;
    // fetch_sub returns the count before, so 1 means this was the last holder. The acquire-release
    // order makes the other threads' use of the block end before it is destroyed.
    if (m_block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        m_block->~Block();
        ::operator delete(m_block);
    }
    m_block = nullptr;
}

void CPatternList::Builder::Reserve(size_t patterns) {
    m_ends.reserve(patterns);
    m_options.reserve(patterns);
}

void CPatternList::Builder::Add(bool bBlock, std::string_view pattern, PatternOptions options) {
    // Written as a subtraction so that nothing overflows; the text stays shorter than OFFSET, so
    // every end fits below the two flag bits.
    if (pattern.size() >= OFFSET - m_text.size()) throw std::length_error("patterns too long");
    uint32_t flags = bBlock ? BLOCK : 0u;
    // ".x" right after "://x" shares its bytes; only a plain stored text (no zero byte, at most
    // the 259 characters a stored pattern has) long enough to be worth it.
    const size_t n = m_ends.size();
    if (pattern.size() >= 9 && pattern.size() <= 259 && pattern[0] == '.' && n > 0 && (m_ends[n - 1] & DOT_PAIR) == 0 &&
        pattern.find('\0') == std::string_view::npos) {
        const uint32_t begin = n < 2 ? 0 : (m_ends[n - 2] & OFFSET);
        const std::string_view before(m_text.data() + begin, (m_ends[n - 1] & OFFSET) - begin);
        // "://ads.example/x" has 16 bytes and ".ads.example/x" 14, and both go on with the same
        // 13, so the second becomes a pair.
        if (before.size() == pattern.size() + 2 && before.compare(0, 3, "://") == 0 && before.substr(3) == pattern.substr(1))
            flags |= DOT_PAIR;
    }
    const size_t textBefore = m_text.size();
    if ((flags & DOT_PAIR) == 0) m_text.append(pattern.data(), pattern.size());
    try {
        // For a pair this repeats the end of the pattern before, which operator[] relies on to
        // find the shared bytes.
        m_ends.push_back(static_cast<uint32_t>(m_text.size()) | flags);
        m_options.push_back(options);
    } catch (...) {
        // Out of memory: the list stays as it was before this pattern.
        if (m_ends.size() > m_options.size()) m_ends.pop_back();
        m_text.resize(textBefore);
        throw;
    }
    m_limited |= options != OPTIONS_PLAIN;
}

void CPatternList::Builder::AddFrom(const CPatternList& list, size_t n) {
    if (n > list.size()) n = list.size();
    for (size_t i = 0; i < n; ++i) {
        const Item item = list[i];
        // Add finds a pair anew, since its first was added just before it.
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
    const size_t count = m_ends.size();
    if (count == 0) return list;
    // The distinct limits, sorted; a byte names each when there are at most 256.
    std::vector<PatternOptions> values;
    if (m_limited) {
        values = m_options;
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
    }
    const bool coded = m_limited && values.size() <= 256;
    // With 1,000 patterns and 3 distinct limits, this stores 3 values and 1,000 one-byte codes:
    // 1,006 bytes instead of 2,000.
    const size_t valueCount = !m_limited ? 0 : coded ? values.size() : count;
    const size_t bytes = sizeof(Block) + count * sizeof(uint32_t) + valueCount * sizeof(PatternOptions) +
                         (coded ? count : 0) + m_text.size();
    // The last step that can throw, with the builder still untouched. The header must be filled in
    // first, as the positions of the arrays behind it are worked out from its counts.
    Block* block = new (::operator new(bytes)) Block{{1}, static_cast<uint32_t>(count), static_cast<uint32_t>(valueCount), coded, bytes};
    uint32_t* ends = const_cast<uint32_t*>(block->Ends());
    std::memcpy(ends, m_ends.data(), count * sizeof(uint32_t));
    PatternOptions* stored = const_cast<PatternOptions*>(block->Values());
    if (coded) {
        std::memcpy(stored, values.data(), valueCount * sizeof(PatternOptions));
        uint8_t* codes = const_cast<uint8_t*>(block->Codes());
        for (size_t i = 0; i < count; ++i)
            codes[i] = static_cast<uint8_t>(std::lower_bound(values.begin(), values.end(), m_options[i]) - values.begin());
    } else if (m_limited) {
        std::memcpy(stored, m_options.data(), count * sizeof(PatternOptions));
    }
    if (!m_text.empty()) std::memcpy(const_cast<char*>(block->Text()), m_text.data(), m_text.size());
    list.m_block = block;
    // Swapping with empty ones gives the memory back, which clear() need not do.
    std::string().swap(m_text);
    std::vector<uint32_t>().swap(m_ends);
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
