// An index over one site's folded patterns that answers, for a subject, the lowest stored position
// among the patterns that match it: exactly the pattern a scan in stored order would stop at.
#ifndef VANTREL_RULES_PATTERN_INDEX_H
#define VANTREL_RULES_PATTERN_INDEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

struct AdPattern {
    bool bBlock;          // false: an allow entry
    std::string pattern;  // folded with ToLowerAscii; at most 259 characters; may be empty
};

class CPatternIndex {
public:
    static constexpr size_t NONE = static_cast<size_t>(-1);

    // Replaces the index with one over `patterns` (already folded). May throw std::bad_alloc.
    void Build(const std::vector<AdPattern>& patterns);
    // Lowest position of a pattern that occurs anywhere in subject[0, length), ignoring the case of
    // A to Z in the subject; NONE when none does. The empty pattern occurs in every subject.
    size_t FindInSubject(const char* subject, size_t length) const;
    // Lowest position of a pattern that text[0, length) begins with, ignoring the case of A to Z in
    // the text; NONE when none does. The text may hold any bytes, zero included.
    size_t FindPrefix(const char* text, size_t length) const;
    // Bytes held by the index, for the benchmarks.
    size_t MemoryBytes() const;

private:
    // An Aho-Corasick automaton over the patterns' trie. Nodes are numbered breadth first, so the
    // children of node v are the nodes [m_firstChild[v], m_firstChild[v + 1]), sorted by m_label, and
    // every node's failure target comes before it. The first m_denseNodes nodes (the shallow ones,
    // where most of a walk is spent) also have a complete transition row over the byte classes.
    static constexpr uint32_t NO_POSITION = 0xFFFFFFFFu;

    uint32_t Step(uint32_t node, unsigned char folded) const;
    uint32_t Child(uint32_t node, unsigned char folded) const;

    std::vector<uint32_t> m_firstChild;  // node count + 1 entries
    std::vector<uint32_t> m_fail;
    std::vector<uint32_t> m_minOutput;  // lowest position ending here or along the failure chain
    std::vector<uint32_t> m_ownOutput;  // lowest position of a pattern that is exactly this node
    std::vector<unsigned char> m_label;  // the byte leading into each node
    std::vector<uint32_t> m_rows;        // m_denseNodes rows of m_classCount targets
    uint32_t m_denseNodes = 0;
    uint32_t m_classCount = 1;
    uint32_t m_lowestPosition = NO_POSITION;  // no answer can be lower: a walk may stop here
    unsigned char m_class[256] = {};          // raw subject byte to the class of its folded form
};

}  // namespace vantrel

#endif
