// An index over one site's folded patterns that answers, for a subject, the lowest stored position
// among the patterns that match it: exactly the pattern a scan in stored order would stop at.
#ifndef VANTREL_RULES_PATTERN_INDEX_H
#define VANTREL_RULES_PATTERN_INDEX_H

#include <cstddef>
#include <cstdint>
#include <memory>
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

    // Replaces the index with one over `patterns` (already folded). May throw std::bad_alloc (or
    // std::length_error past 2^32 - 1 patterns or pattern bytes); the index is then unchanged.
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
    // Defined in pattern_index.cpp. Built once and never changed afterwards, so copies share it.
    struct Impl;
    std::shared_ptr<const Impl> m_impl;
};

}  // namespace vantrel

#endif
