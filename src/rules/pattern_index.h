// An index over one site's folded patterns that answers, for a subject, the lowest stored position
// among the patterns that match it: exactly the pattern a scan in stored order would stop at. Each
// search may be limited to the patterns that answer a question (a kind and a party, `want`); the
// patterns limited otherwise are passed over as if they were not stored.
#ifndef VANTREL_RULES_PATTERN_INDEX_H
#define VANTREL_RULES_PATTERN_INDEX_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rules/pattern_list.h"
#include "rules/pattern_options.h"

namespace vantrel {

class CPatternIndex {
public:
    // Defined in pattern_index.cpp (and only usable there). Built once and never changed
    // afterwards, so copies share it.
    struct Impl;

    static constexpr size_t NONE = static_cast<size_t>(-1);
    // Up to this many patterns are tried one by one instead of through tables: most sites have one
    // to a few, and an index's tables cost them a kilobyte or two each, which over thousands of
    // sites was more than the patterns themselves.
    static constexpr size_t FEW_PATTERNS = 8;

    // Replaces the index with one over `patterns` (already folded). May throw std::bad_alloc (or
    // std::length_error past 2^32 - 1 patterns or pattern bytes); the index is then unchanged.
    void Build(const std::vector<AdPattern>& patterns);
    // The same over a packed list, whose bytes the index then shares (and keeps alive) instead of
    // copying them. A list of at most `fewPatterns` patterns gets no tables: its patterns are tried
    // one by one (0: always the tables, as the tests build them to check the tables on small lists).
    void Build(const CPatternList& patterns, size_t fewPatterns = FEW_PATTERNS);
    // Lowest position of a pattern that occurs anywhere in subject[0, length), ignoring the case of
    // A to Z in the subject; NONE when none does. The empty pattern occurs in every subject.
    // Allocates (and may throw std::bad_alloc) only for a subject of more than 1 KiB.
    size_t FindInSubject(const char* subject, size_t length, PatternWant want = WANT_EVERY_PATTERN) const;
    // FindInSubject for a subject already folded with ToLowerAscii and followed by at least
    // SUBJECT_PADDING readable bytes, as FoldSubject writes it. Never allocates.
    static constexpr size_t SUBJECT_PADDING = 8;
    size_t FindInFolded(const char* folded, size_t length, PatternWant want = WANT_EVERY_PATTERN) const;
    // The window filters' answers for the first bytes that a series of subjects share (a page's
    // host before each of its addresses), so that each search of the series tests only the windows
    // that reach past them. Filled by PrepareLead; of use only to the index that filled it.
    struct Lead {
        const Impl* impl = nullptr;  // the index it was prepared for; null: none
        uint32_t bytes = 0;          // the shared bytes
        uint32_t steps = 0;          // the pairs of windows answered, all within those bytes
        uint64_t anchors = 0;
        uint64_t keys = 0;
    };
    // Prepares `lead` for subjects that begin with folded[0, length), folded as FoldSubject does.
    void PrepareLead(const char* folded, size_t length, Lead* lead) const;
    // FindInFolded, with the same answer, for a subject that begins with the bytes `lead` was
    // prepared for by this index (a lead prepared by another index, or none, is passed over).
    size_t FindInFolded(const char* folded, size_t length, PatternWant want, const Lead* lead) const;
    // Writes subject[0, length) folded with ToLowerAscii to `folded`, then SUBJECT_PADDING zero bytes.
    static void FoldSubject(const char* subject, size_t length, char* folded);
    // Lowest position of a pattern that text[0, length) begins with, ignoring the case of A to Z in
    // the text; NONE when none does. The text may hold any bytes, zero included.
    size_t FindPrefix(const char* text, size_t length, PatternWant want = WANT_EVERY_PATTERN) const;
    // For a scan of every position of one text: `folded` holds the text folded with ToLowerAscii,
    // followed by at least SCAN_PADDING readable bytes. The first position p in [from, length) at
    // which FindPrefix(folded + p, length - p) finds a pattern, with that answer in *match; length
    // when there is none. Most positions are turned down by a bit filter without a tree walk.
    static constexpr size_t SCAN_PADDING = 16;
    size_t NextPrefix(const char* folded, size_t length, size_t from, size_t* match) const;
    // What a NextPrefix call leaves for the next one over the same text and index: the filter's
    // answers for the rest of the run of positions it stopped in, so that a call from just past a
    // match does not test them again. A fresh state holds nothing.
    struct ScanState {
        size_t stopped = 0;   // the position last answered
        size_t end = 0;       // the end of its run; stopped < end when the rest is held
        uint64_t rest = 0;    // bit i: position stopped + 1 + i passed the filter
    };
    // NextPrefix, with the answer the same, using and updating `state`, which must have been used
    // only with this text and this index.
    size_t NextPrefix(const char* folded, size_t length, size_t from, size_t* match, ScanState* state,
                      PatternWant want = WANT_EVERY_PATTERN) const;
    // Bytes held by the index, for the benchmarks; the pattern bytes it shares with its list are
    // the list's.
    size_t MemoryBytes() const;

private:
    std::shared_ptr<const Impl> m_impl;  // null when there are few patterns (or none)
    CPatternList m_few;                  // the patterns, when m_impl is null

};

}  // namespace vantrel

#endif
