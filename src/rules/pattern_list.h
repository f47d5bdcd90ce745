// A site's patterns in stored order, packed for as long as the site is in force: their bytes one
// after another in one block, and four bytes a pattern for where it ends and whether it blocks
// (and two more for its kind and party limits, in a site that has any limited pattern). A
// vector of AdPattern costs 40 bytes a pattern and a heap block for most texts, which for the
// shipped defaults' 100,000 patterns was 6 MB of the proxy's memory at rest. Copies share the
// block, and so does an index built over the list, which compares its candidates with these bytes
// instead of keeping a copy of its own.
//
// A list converted from host rules holds most hosts twice, one right after the other: "://host/x"
// and ".host/x". The second keeps no bytes of its own: it is "." and then the first's bytes after
// "://" (2 MB of the shipped defaults' 4.6 MB), so that a pattern's text is one byte and a piece
// of the block.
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

// Each pattern's limits, by position. A list has few distinct limits, so each pattern mostly keeps
// a byte that names one of them. Valid while its list lives.
struct PatternOptionsView {
    const uint8_t* codes = nullptr;          // by position, into values; null: values is by position
    const PatternOptions* values = nullptr;  // null: no pattern is limited
    explicit operator bool() const { return values != nullptr; }
    PatternOptions operator[](size_t i) const { return codes != nullptr ? values[codes[i]] : values[i]; }
};

// A stored pattern's bytes: `lead`, when it is not zero, then `tail`. Valid while its list lives.
struct PatternText {
    char lead = 0;
    std::string_view tail;

    size_t size() const { return (lead != 0 ? 1 : 0) + tail.size(); }
    std::string str() const { return lead != 0 ? std::string(1, lead).append(tail) : std::string(tail); }
    // The first n bytes (at most size()) to `out`.
    void CopyTo(char* out, size_t n) const;
    bool operator==(std::string_view text) const;
    bool operator!=(std::string_view text) const { return !(*this == text); }
};

class CPatternList {
    struct Store;

public:
    struct Item {
        bool bBlock;
        PatternText pattern;
        PatternOptions options;
    };

    CPatternList() = default;
    // Copies the patterns. May throw std::bad_alloc, or std::length_error past 1 GiB of text.
    explicit CPatternList(const std::vector<AdPattern>& patterns);

    size_t size() const { return m_store ? m_store->ends.size() : 0; }
    bool empty() const { return size() == 0; }
    Item operator[](size_t i) const {
        const Store& s = *m_store;
        const uint32_t end = s.ends[i] & OFFSET;
        const uint32_t begin = i == 0 ? 0 : (s.ends[i - 1] & OFFSET);
        PatternText text{0, std::string_view(s.text.data() + begin, end - begin)};
        if ((s.ends[i] & DOT_PAIR) != 0) {
            // The pattern before ends where this one does; its bytes begin with "://".
            const uint32_t pairBegin = i < 2 ? 0 : (s.ends[i - 2] & OFFSET);
            text = PatternText{'.', std::string_view(s.text.data() + pairBegin + 3, end - pairBegin - 3)};
        }
        return Item{(s.ends[i] & BLOCK) != 0, text, s.values.empty() ? OPTIONS_PLAIN : Options()[i]};
    }
    // Packs patterns as they come, without a heap block for each (a reload reads 200,000).
    class Builder {
    public:
        void Reserve(size_t patterns);
        // May throw std::bad_alloc, or std::length_error past 1 GiB of text.
        void Add(bool bBlock, std::string_view pattern, PatternOptions options);
        // The first n patterns of `list`.
        void AddFrom(const CPatternList& list, size_t n);
        size_t size() const { return m_store ? m_store->ends.size() : 0; }
        // The list of what was added; the builder is then empty.
        CPatternList Finish();

    private:
        std::shared_ptr<Store> m_store;
        std::vector<PatternOptions> m_options;  // by position, until Finish
        bool m_limited = false;
    };

    // The first n patterns (all of them by default) as AdPattern, appended to `out`.
    void AppendTo(std::vector<AdPattern>* out, size_t n = static_cast<size_t>(-1)) const;
    // The block every pattern's bytes lie in (operator[]'s texts point into it); null for an empty
    // list.
    const char* Text() const { return m_store ? m_store->text.data() : nullptr; }
    // Each pattern's limits; empty when none is limited.
    PatternOptionsView Options() const {
        if (!m_store || m_store->values.empty()) return PatternOptionsView{};
        return PatternOptionsView{m_store->codes.empty() ? nullptr : m_store->codes.data(), m_store->values.data()};
    }
    // Bytes held by the list (once, however many copies and indexes share them).
    size_t MemoryBytes() const {
        if (!m_store) return 0;
        return sizeof(Store) + m_store->text.capacity() + m_store->ends.capacity() * sizeof(uint32_t) +
               m_store->codes.capacity() + m_store->values.capacity() * sizeof(PatternOptions);
    }

private:
    static constexpr uint32_t BLOCK = 0x80000000u;
    static constexpr uint32_t DOT_PAIR = 0x40000000u;  // "." and the bytes of the one before after "://"
    static constexpr uint32_t OFFSET = DOT_PAIR - 1;
    struct Store {
        std::string text;
        // The end of each pattern's bytes in text (for a DOT_PAIR one, the end of the one before),
        // with the flags.
        std::vector<uint32_t> ends;
        // Empty when no pattern is limited; else each pattern's code into values, or, past 256
        // distinct limits, no codes and values by position.
        std::vector<uint8_t> codes;
        std::vector<PatternOptions> values;
    };
    std::shared_ptr<const Store> m_store;  // null for an empty list
};

}  // namespace vantrel

#endif
