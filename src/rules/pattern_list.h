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

#include <atomic>
#include <cstddef>
#include <cstdint>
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
    struct Block;

public:
    struct Item {
        bool bBlock;
        PatternText pattern;
        PatternOptions options;
    };

    CPatternList() = default;
    // Copies the patterns. May throw std::bad_alloc, or std::length_error past 1 GiB of text.
    explicit CPatternList(const std::vector<AdPattern>& patterns);
    // Copies share the block; any thread may copy or drop a list.
    CPatternList(const CPatternList& other) noexcept : m_block(other.m_block) { Retain(); }
    CPatternList(CPatternList&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    CPatternList& operator=(CPatternList other) noexcept {
        Block* const mine = m_block;
        m_block = other.m_block;
        other.m_block = mine;
        return *this;
    }
    ~CPatternList() { Drop(); }

    size_t size() const { return m_block != nullptr ? m_block->count : 0; }
    bool empty() const { return size() == 0; }
    Item operator[](size_t i) const {
        const uint32_t* ends = m_block->Ends();
        const char* text = m_block->Text();
        const uint32_t end = ends[i] & OFFSET;
        const uint32_t begin = i == 0 ? 0 : (ends[i - 1] & OFFSET);
        PatternText bytes{0, std::string_view(text + begin, end - begin)};
        if ((ends[i] & DOT_PAIR) != 0) {
            // The pattern before ends where this one does; its bytes begin with "://".
            const uint32_t pairBegin = i < 2 ? 0 : (ends[i - 2] & OFFSET);
            bytes = PatternText{'.', std::string_view(text + pairBegin + 3, end - pairBegin - 3)};
        }
        return Item{(ends[i] & BLOCK) != 0, bytes, m_block->valueCount == 0 ? OPTIONS_PLAIN : Options()[i]};
    }
    // Packs patterns as they come, without a heap block for each (a reload reads 200,000).
    class Builder {
    public:
        void Reserve(size_t patterns);
        // May throw std::bad_alloc, or std::length_error past 1 GiB of text.
        void Add(bool bBlock, std::string_view pattern, PatternOptions options);
        // The first n patterns of `list`.
        void AddFrom(const CPatternList& list, size_t n);
        size_t size() const { return m_ends.size(); }
        // The list of what was added, in one block; the builder is then empty. May throw
        // std::bad_alloc, and then keeps what was added.
        CPatternList Finish();

    private:
        std::string m_text;
        std::vector<uint32_t> m_ends;
        std::vector<PatternOptions> m_options;  // by position
        bool m_limited = false;
    };

    // The first n patterns (all of them by default) as AdPattern, appended to `out`.
    void AppendTo(std::vector<AdPattern>* out, size_t n = static_cast<size_t>(-1)) const;
    // The bytes every pattern's text lies in (operator[]'s texts point into them); null for an
    // empty list.
    const char* Text() const { return m_block != nullptr ? m_block->Text() : nullptr; }
    // Each pattern's limits; empty when none is limited.
    PatternOptionsView Options() const {
        if (m_block == nullptr || m_block->valueCount == 0) return PatternOptionsView{};
        return PatternOptionsView{m_block->coded ? m_block->Codes() : nullptr, m_block->Values()};
    }
    // Bytes held by the list (once, however many copies and indexes share them).
    size_t MemoryBytes() const { return m_block != nullptr ? m_block->bytes : 0; }

private:
    static constexpr uint32_t BLOCK = 0x80000000u;
    static constexpr uint32_t DOT_PAIR = 0x40000000u;  // "." and the bytes of the one before after "://"
    static constexpr uint32_t OFFSET = DOT_PAIR - 1;
    // One allocation, so that a site of a few patterns costs one heap block rather than four or
    // five, which over the thousands of small sites left their pages half empty. The header is
    // followed by the end of each pattern's bytes in the text (for a DOT_PAIR one, the end of the
    // one before) with the flags; the limits, when some pattern is limited: the distinct values
    // then a byte for each pattern naming its value (`coded`), or past 256 distinct values one
    // value for each pattern; then the text.
    struct Block {
        std::atomic<uint32_t> references;
        uint32_t count;
        uint32_t valueCount;  // 0: no pattern is limited
        bool coded;
        size_t bytes;  // the whole allocation

        const uint32_t* Ends() const { return reinterpret_cast<const uint32_t*>(this + 1); }
        const PatternOptions* Values() const { return reinterpret_cast<const PatternOptions*>(Ends() + count); }
        const uint8_t* Codes() const { return reinterpret_cast<const uint8_t*>(Values() + valueCount); }
        const char* Text() const { return reinterpret_cast<const char*>(Codes() + (coded ? count : 0)); }
    };
    static_assert(sizeof(Block) % alignof(uint32_t) == 0, "the ends follow the header");
    void Retain() const {
        if (m_block != nullptr) m_block->references.fetch_add(1, std::memory_order_relaxed);
    }
    void Drop();

    Block* m_block = nullptr;  // null for an empty list
};

}  // namespace vantrel

#endif
