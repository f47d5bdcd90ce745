// A site's patterns in stored order, packed for as long as the site is in force: their bytes one
// after another in one block, and four bytes a pattern for where it ends and whether it blocks
// (and two more for its kind and party limits, in a site that has any limited pattern). A
// vector of AdPattern costs 40 bytes a pattern and a heap block for most texts, which for the
// shipped defaults' 100,000 patterns was 6 MB of the proxy's memory at rest. Copies share the
// block, and so does an index built over the list, which compares its candidates with these bytes
// instead of keeping a copy of its own.
#ifndef VANTREL_RULES_PATTERN_LIST_H
#define VANTREL_RULES_PATTERN_LIST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rules/pattern_options.h"

namespace vantrel {

struct AdPattern {
    bool bBlock;          // false: an allow entry
    std::string pattern;  // folded with ToLowerAscii; at most 259 characters; may be empty
    PatternOptions options = OPTIONS_PLAIN;  // the kinds and party it is limited to
};

class CPatternList {
    struct Store;

public:
    struct Item {
        bool bBlock;
        std::string_view pattern;  // valid while the list lives
        PatternOptions options;
    };

    CPatternList() = default;
    // Copies the patterns. May throw std::bad_alloc, or std::length_error past 2 GiB of text.
    explicit CPatternList(const std::vector<AdPattern>& patterns);

    size_t size() const { return m_store ? m_store->ends.size() : 0; }
    bool empty() const { return size() == 0; }
    Item operator[](size_t i) const {
        const Store& s = *m_store;
        const uint32_t end = s.ends[i] & ~BLOCK;
        const uint32_t begin = i == 0 ? 0 : (s.ends[i - 1] & ~BLOCK);
        return Item{(s.ends[i] & BLOCK) != 0, std::string_view(s.text.data() + begin, end - begin),
                    s.options.empty() ? OPTIONS_PLAIN : s.options[i]};
    }
    // Packs patterns as they come, without a heap block for each (a reload reads 200,000).
    class Builder {
    public:
        void Reserve(size_t patterns);
        // May throw std::bad_alloc, or std::length_error past 2 GiB of text.
        void Add(bool bBlock, std::string_view pattern, PatternOptions options);
        // The first n patterns of `list`.
        void AddFrom(const CPatternList& list, size_t n);
        size_t size() const { return m_store ? m_store->ends.size() : 0; }
        // The list of what was added; the builder is then empty.
        CPatternList Finish();

    private:
        std::shared_ptr<Store> m_store;
        bool m_limited = false;
    };

    // The first n patterns (all of them by default) as AdPattern, appended to `out`.
    void AppendTo(std::vector<AdPattern>* out, size_t n = static_cast<size_t>(-1)) const;
    // The bytes of every pattern, in stored order, one after another; pattern i begins at
    // Begin(i). Null for an empty list.
    const char* Text() const { return m_store ? m_store->text.data() : nullptr; }
    uint32_t Begin(size_t i) const { return i == 0 ? 0 : (m_store->ends[i - 1] & ~BLOCK); }
    // Each pattern's limits, by position; null when none is limited.
    const PatternOptions* Options() const {
        return m_store && !m_store->options.empty() ? m_store->options.data() : nullptr;
    }
    // Keeps the bytes (and limits) alive for as long as the answer is held, whatever becomes of the
    // list.
    std::shared_ptr<const void> Share() const { return m_store; }
    // Bytes held by the list (once, however many copies and indexes share them).
    size_t MemoryBytes() const {
        if (!m_store) return 0;
        return sizeof(Store) + m_store->text.capacity() + m_store->ends.capacity() * sizeof(uint32_t) +
               m_store->options.capacity() * sizeof(PatternOptions);
    }

private:
    static constexpr uint32_t BLOCK = 0x80000000u;
    struct Store {
        std::string text;
        std::vector<uint32_t> ends;  // the end of each pattern's bytes in text, BLOCK set for a block entry
        std::vector<PatternOptions> options;  // each pattern's limits; empty when none is limited
    };
    std::shared_ptr<const Store> m_store;  // null for an empty list
};

}  // namespace vantrel

#endif
