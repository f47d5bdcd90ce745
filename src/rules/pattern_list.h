// A site's patterns in stored order, packed for as long as the site is in force: their bytes one
// after another in one block, and four bytes a pattern for where it ends and whether it blocks
// (and two more for its kind and party limits, in a site that has any limited pattern). A
// vector of AdPattern costs 40 bytes a pattern and a heap block for most texts, which for the
// shipped defaults' 100,000 patterns was 6 MB of the proxy's memory at rest.
#ifndef VANTREL_RULES_PATTERN_LIST_H
#define VANTREL_RULES_PATTERN_LIST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rules/pattern_index.h"

namespace vantrel {

class CPatternList {
public:
    struct Item {
        bool bBlock;
        std::string_view pattern;  // valid while the list lives
        PatternOptions options;
    };

    CPatternList() = default;
    // Copies the patterns. May throw std::bad_alloc, or std::length_error past 2 GiB of text.
    explicit CPatternList(const std::vector<AdPattern>& patterns);

    size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    Item operator[](size_t i) const {
        const uint32_t end = m_ends[i] & ~BLOCK;
        const uint32_t begin = i == 0 ? 0 : (m_ends[i - 1] & ~BLOCK);
        return Item{(m_ends[i] & BLOCK) != 0, std::string_view(m_text.data() + begin, end - begin),
                    m_options.empty() ? OPTIONS_PLAIN : m_options[i]};
    }
    // The first n patterns (all of them by default) as AdPattern, appended to `out`.
    void AppendTo(std::vector<AdPattern>* out, size_t n = static_cast<size_t>(-1)) const;
    size_t MemoryBytes() const {
        return m_text.capacity() + m_ends.capacity() * sizeof(uint32_t) + m_options.capacity() * sizeof(PatternOptions);
    }

private:
    static constexpr uint32_t BLOCK = 0x80000000u;
    std::string m_text;
    std::vector<uint32_t> m_ends;  // the end of each pattern's bytes in m_text, BLOCK set for a block entry
    std::vector<PatternOptions> m_options;  // each pattern's limits; empty when none is limited
};

}  // namespace vantrel

#endif
