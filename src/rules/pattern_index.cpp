#include "rules/pattern_index.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "rules/rule_store.h"

namespace vantrel {

namespace {

// Complete rows cost m_classCount words each; this keeps them within a cache-friendly size while
// covering the first two or three levels of a large list.
constexpr size_t DENSE_ROW_BYTES = 512 * 1024;

// Patterns are cut at a zero byte, as a zero-terminated search would see them.
size_t EffectiveLength(const std::string& pattern) {
    const void* zero = std::memchr(pattern.data(), 0, pattern.size());
    return zero == nullptr ? pattern.size() : static_cast<size_t>(static_cast<const char*>(zero) - pattern.data());
}

struct Entry {
    const char* text;
    uint32_t length;
    uint32_t position;
};

bool EntryLess(const Entry& a, const Entry& b) {
    const uint32_t n = std::min(a.length, b.length);
    const int c = std::memcmp(a.text, b.text, n);
    if (c != 0) return c < 0;
    if (a.length != b.length) return a.length < b.length;
    return a.position < b.position;
}

}  // namespace

uint32_t CPatternIndex::Child(uint32_t node, unsigned char folded) const {
    const unsigned char* labels = m_label.data();
    uint32_t lo = m_firstChild[node];
    uint32_t hi = m_firstChild[node + 1];
    if (hi - lo <= 8) {
        for (; lo < hi; ++lo) {
            if (labels[lo] == folded) return lo;
        }
        return 0;
    }
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (labels[mid] < folded) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return (lo < m_firstChild[node + 1] && labels[lo] == folded) ? lo : 0;
}

// The goto-or-fail transition. The root (node 0) is always dense, so the loop ends there at the
// latest.
uint32_t CPatternIndex::Step(uint32_t node, unsigned char folded) const {
    for (;;) {
        if (node < m_denseNodes) return m_rows[static_cast<size_t>(node) * m_classCount + m_class[folded]];
        const uint32_t next = Child(node, folded);
        if (next != 0) return next;
        node = m_fail[node];
    }
}

void CPatternIndex::Build(const std::vector<AdPattern>& patterns) {
    if (patterns.size() >= NO_POSITION) throw std::length_error("too many patterns");
    CPatternIndex built;

    std::vector<Entry> entries;
    entries.reserve(patterns.size());
    bool present[256] = {};
    for (size_t i = 0; i < patterns.size(); ++i) {
        const std::string& p = patterns[i].pattern;
        const size_t length = EffectiveLength(p);
        entries.push_back(Entry{p.data(), static_cast<uint32_t>(length), static_cast<uint32_t>(i)});
        for (size_t k = 0; k < length; ++k) present[static_cast<unsigned char>(p[k])] = true;
        built.m_lowestPosition = std::min(built.m_lowestPosition, static_cast<uint32_t>(i));
    }
    std::sort(entries.begin(), entries.end(), EntryLess);
    // Of equal texts only the lowest position can ever be the answer.
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const Entry& a, const Entry& b) {
                                  return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
                              }),
                  entries.end());

    // Class 0 is every byte that no pattern holds. The class of a subject byte is that of its fold.
    unsigned char classOfFolded[256] = {};
    uint32_t classes = 1;
    for (int b = 1; b < 256; ++b) {
        if (present[b]) classOfFolded[b] = static_cast<unsigned char>(classes++);
    }
    built.m_classCount = classes;
    for (int b = 0; b < 256; ++b) {
        built.m_class[b] = classOfFolded[static_cast<unsigned char>(ToLowerAscii(static_cast<char>(b)))];
    }
    const uint32_t denseLimit =
        static_cast<uint32_t>(std::max<size_t>(1, DENSE_ROW_BYTES / (sizeof(uint32_t) * classes)));

    // Breadth first over ranges of the sorted entries: a node is the range of entries that share its
    // prefix, and its children split that range by the next byte.
    struct Range {
        uint32_t lo, hi, depth;
    };
    std::vector<Range> ranges;
    ranges.reserve(entries.size() + 1);
    const uint32_t count = static_cast<uint32_t>(entries.size());
    uint32_t rootOwn = NO_POSITION;
    uint32_t rootLo = 0;
    if (count > 0 && entries[0].length == 0) {
        rootOwn = entries[0].position;
        rootLo = 1;
    }
    ranges.push_back(Range{rootLo, count, 0});
    built.m_label.push_back(0);
    built.m_fail.push_back(0);
    built.m_ownOutput.push_back(rootOwn);
    built.m_minOutput.push_back(rootOwn);

    for (uint32_t v = 0; v < ranges.size(); ++v) {
        const Range r = ranges[v];
        built.m_firstChild.push_back(static_cast<uint32_t>(ranges.size()));
        uint32_t i = r.lo;
        while (i < r.hi) {
            const unsigned char c = static_cast<unsigned char>(entries[i].text[r.depth]);
            uint32_t j = i + 1;
            while (j < r.hi && static_cast<unsigned char>(entries[j].text[r.depth]) == c) ++j;
            // Entries of a range are longer than its depth; the one that ends at the child sorts first.
            uint32_t own = NO_POSITION;
            uint32_t childLo = i;
            if (entries[i].length == r.depth + 1) {
                own = entries[i].position;
                ++childLo;
            }
            const uint32_t fail = (v == 0) ? 0 : built.Step(built.m_fail[v], c);
            ranges.push_back(Range{childLo, j, r.depth + 1});
            built.m_label.push_back(c);
            built.m_fail.push_back(fail);
            built.m_ownOutput.push_back(own);
            built.m_minOutput.push_back(std::min(own, built.m_minOutput[fail]));
            i = j;
        }
        if (v < denseLimit) {
            // Complete row: the child where there is one, else what the failure target does. The
            // root's row points back to the root for a byte with no child.
            const size_t base = built.m_rows.size();
            if (v == 0) {
                built.m_rows.resize(base + classes, 0);
            } else {
                const size_t failBase = static_cast<size_t>(built.m_fail[v]) * classes;
                built.m_rows.resize(base + classes);
                std::copy(built.m_rows.begin() + failBase, built.m_rows.begin() + failBase + classes,
                          built.m_rows.begin() + base);
            }
            for (uint32_t child = built.m_firstChild[v]; child < ranges.size(); ++child) {
                built.m_rows[base + classOfFolded[built.m_label[child]]] = child;
            }
            built.m_denseNodes = v + 1;
        }
    }
    built.m_firstChild.push_back(static_cast<uint32_t>(ranges.size()));

    built.m_firstChild.shrink_to_fit();
    built.m_fail.shrink_to_fit();
    built.m_minOutput.shrink_to_fit();
    built.m_ownOutput.shrink_to_fit();
    built.m_label.shrink_to_fit();
    built.m_rows.shrink_to_fit();
    *this = std::move(built);
}

size_t CPatternIndex::FindInSubject(const char* subject, size_t length) const {
    if (m_fail.empty()) return NONE;
    const uint32_t* minOutput = m_minOutput.data();
    uint32_t best = minOutput[0];
    uint32_t node = 0;
    for (size_t i = 0; i < length && best > m_lowestPosition; ++i) {
        node = Step(node, static_cast<unsigned char>(ToLowerAscii(subject[i])));
        if (minOutput[node] < best) best = minOutput[node];
    }
    return best == NO_POSITION ? NONE : best;
}

size_t CPatternIndex::FindPrefix(const char* text, size_t length) const {
    if (m_fail.empty()) return NONE;
    uint32_t best = m_ownOutput[0];
    uint32_t node = 0;
    for (size_t i = 0; i < length && best > m_lowestPosition; ++i) {
        const unsigned char folded = static_cast<unsigned char>(ToLowerAscii(text[i]));
        if (node < m_denseNodes) {
            // A complete row also holds failure targets; only a target among the children is a child.
            const uint32_t next = m_rows[static_cast<size_t>(node) * m_classCount + m_class[folded]];
            node = (next >= m_firstChild[node] && next < m_firstChild[node + 1]) ? next : 0;
        } else {
            node = Child(node, folded);
        }
        if (node == 0) break;
        if (m_ownOutput[node] < best) best = m_ownOutput[node];
    }
    return best == NO_POSITION ? NONE : best;
}

size_t CPatternIndex::MemoryBytes() const {
    return sizeof(*this) + m_firstChild.capacity() * sizeof(uint32_t) + m_fail.capacity() * sizeof(uint32_t) +
           m_minOutput.capacity() * sizeof(uint32_t) + m_ownOutput.capacity() * sizeof(uint32_t) +
           m_label.capacity() + m_rows.capacity() * sizeof(uint32_t);
}

}  // namespace vantrel
