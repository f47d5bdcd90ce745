// Three structures answer for a site's patterns:
// - a pattern of four bytes or more is found by an anchor: one four-byte piece of it (its rarest
//   among the site's patterns) keys a hash table. The walk over the subject tests each four-byte
//   window against a bit filter small enough to stay in cache, looks up only the windows that
//   pass, and compares the few patterns anchored there. Most windows cost one bit test, so the cost
//   per byte hardly grows with the number of patterns.
// - patterns of one to three bytes go into a small Aho-Corasick automaton, walked first.
// - FindPrefix walks a radix tree of all patterns.
// Every answer is the lowest stored position that matches, as a scan in stored order would find.
#include "rules/pattern_index.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/ascii.h"

// The start filter's first level has a vector form for x86-64 processors with AVX2, chosen when the
// scan runs. Not for Windows, whose 32-bit target lacks it and whose compilers do not align the
// stack for 32-byte vectors.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define VANTREL_HEAD_RUN_AVX2 1
#include <immintrin.h>
#endif

namespace vantrel {

namespace {

constexpr uint32_t NO_POSITION = 0xFFFFFFFFu;
constexpr uint32_t ANCHOR = 4;

// Complete rows of the automaton cost one word per byte class; shallow nodes, where a walk spends
// most of its steps, get them within this budget.
constexpr size_t DENSE_ROW_BYTES = 256 * 1024;

// A stored text as the tables keep it: an offset into the list's bytes, where DOT_LEAD marks a
// pattern whose first byte is "." rather than the byte there (the second of a "://x", ".x" pair,
// which shares the first's bytes).
constexpr uint32_t DOT_LEAD = 0x80000000u;

struct Entry {
    const char* text;  // during the build: contiguous, for a pair's second a copy
    uint32_t length;
    uint32_t position;
    // The first eight bytes, the first in the highest place, zero past the end: texts hold no zero
    // byte, so comparing keys orders texts as comparing the bytes would, up to the eighth.
    uint64_t key;
    uint32_t stored;  // where the text lies in the list's bytes, for what outlives the build
};

// Where pattern `position` of the list lies in the list's bytes (`pool`), as Entry::stored.
inline uint32_t StoredAt(const CPatternList& list, const char* pool, uint32_t position) {
    const PatternText p = list[position].pattern;
    return p.lead != 0 ? static_cast<uint32_t>(p.tail.data() - 1 - pool) | DOT_LEAD
                       : static_cast<uint32_t>(p.tail.data() - pool);
}

// The folded bytes text[0, n), n >= 1, are the stored text.
inline bool SameStored(const char* text, const char* pool, uint32_t stored, uint32_t n) {
    const char* bytes = pool + (stored & ~DOT_LEAD);
    if ((stored & DOT_LEAD) != 0 ? text[0] != '.' : text[0] != bytes[0]) return false;
    return std::memcmp(text + 1, bytes + 1, n - 1) == 0;
}

uint64_t SortKey(const char* text, uint32_t length) {
    uint64_t key = 0;
    for (uint32_t i = 0; i < 8; ++i) key = (key << 8) | (i < length ? static_cast<unsigned char>(text[i]) : 0u);
    return key;
}

bool EntryLess(const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    // Equal keys: either both texts are the same up to seven bytes, or both share their first eight.
    if (a.length > 8 && b.length > 8) {
        const int c = std::memcmp(a.text + 8, b.text + 8, std::min(a.length, b.length) - 8);
        if (c != 0) return c < 0;
    }
    if (a.length != b.length) return a.length < b.length;
    return a.position < b.position;
}

// Sorts items by key(item), a 64-bit number, keeping the order of items with equal keys: a radix
// sort a byte at a time from the lowest, which skips the bytes that every key has alike. Against
// std::sort, it spends a few passes over the items instead of a comparison's branch per step, which
// took most of an index build of 100,000 patterns.
template <class T, class KeyFn>
void StableSortByKey(std::vector<T>& items, KeyFn key) {
    const size_t n = items.size();
    // Below this, zeroing the counts would cost more than the sort (a site has a few patterns).
    if (n < 1024) {
        std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
        return;
    }
    size_t counts[8][256] = {};
    for (const T& item : items) {
        const uint64_t k = key(item);
        for (unsigned d = 0; d < 8; ++d) ++counts[d][(k >> (8 * d)) & 255];
    }
    std::vector<T> buffer(n);
    T* from = items.data();
    T* to = buffer.data();
    for (unsigned d = 0; d < 8; ++d) {
        size_t* count = counts[d];
        if (count[(key(from[0]) >> (8 * d)) & 255] == n) continue;  // one value: the order stands
        size_t sum = 0;
        for (unsigned b = 0; b < 256; ++b) {
            const size_t here = count[b];
            count[b] = sum;
            sum += here;
        }
        for (size_t i = 0; i < n; ++i) to[count[(key(from[i]) >> (8 * d)) & 255]++] = from[i];
        std::swap(from, to);
    }
    if (from != items.data()) items.swap(buffer);
}

// The entries in EntryLess's order. They come in position order, EntryLess's last criterion, so a
// stable sort by key leaves only the runs of equal keys (texts alike in their first eight bytes)
// for the full comparison.
void SortEntries(std::vector<Entry>& entries) {
    StableSortByKey(entries, [](const Entry& e) { return e.key; });
    for (size_t i = 0; i < entries.size();) {
        size_t j = i + 1;
        while (j < entries.size() && entries[j].key == entries[i].key) ++j;
        if (j - i > 1) std::sort(entries.begin() + i, entries.begin() + j, EntryLess);
        i = j;
    }
}

bool SameText(const Entry& a, const Entry& b) {
    return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
}

inline unsigned char Fold(char c) { return static_cast<unsigned char>(ToLowerAscii(c)); }

// Multiplicative hashing: the top bits of the product are the well-mixed ones, so a table of 2^b
// entries is indexed by the product shifted right by 32 - b.
inline uint32_t Home(uint32_t gram, uint32_t shift) { return (gram * 0x9E3779B1u) >> shift; }
// The filter's bit comes from another multiplier: with the table's, a window that passes the filter
// by a collision would also land inside an occupied run of the table and walk all of it.
inline uint32_t FilterBit(uint32_t gram, uint32_t shift) { return (gram * 0x85EBCA77u) >> shift; }

// The shift for a table of at least n entries (and at least two).
uint32_t ShiftFor(size_t n) {
    uint32_t shift = 31;
    while (shift > 1 && (size_t(1) << (32 - shift)) < n) --shift;
    return shift;
}

// The child among the sorted edge labels [first, last) of a node that carries `folded`, or 0 (no
// node has the root as a child). Short runs are scanned; longer ones searched by halves.
uint32_t FindLabel(const unsigned char* labels, uint32_t first, uint32_t last, unsigned char folded) {
    if (last - first <= 8) {
        for (uint32_t i = first; i < last; ++i) {
            if (labels[i] == folded) return i;
        }
        return 0;
    }
    const unsigned char* at = std::lower_bound(labels + first, labels + last, folded);
    return (at != labels + last && *at == folded) ? static_cast<uint32_t>(at - labels) : 0;
}

// An Aho-Corasick automaton over sorted, distinct entries. Its trie is numbered breadth first: the
// children of node v are the nodes [firstChild[v], firstChild[v + 1]), in byte order, and
// shallower nodes come first. The first `denseNodes` nodes also have complete transition rows over
// byte classes.
class Automaton {
public:
    void Build(const std::vector<Entry>& entries);

    uint32_t Child(uint32_t node, unsigned char folded) const {
        if (node < m_denseNodes) {
            // A row may also hold failure targets; only a target among the children is a child.
            const uint32_t next = m_rows[static_cast<size_t>(node) * m_classCount + m_class[folded]];
            return (next >= m_firstChild[node] && next < m_firstChild[node + 1]) ? next : 0;
        }
        return FindLabel(m_label.data(), m_firstChild[node], m_firstChild[node + 1], folded);
    }

    // The goto-or-fail transition. The root is always dense and its row is complete.
    uint32_t Step(uint32_t node, unsigned char folded) const {
        assert(m_denseNodes > 0);
        for (;;) {
            if (node < m_denseNodes) return m_rows[static_cast<size_t>(node) * m_classCount + m_class[folded]];
            const uint32_t next = Child(node, folded);
            if (next != 0) return next;
            node = m_fail[node];
        }
    }

    bool Empty() const { return m_minOutput.empty(); }
    uint32_t MinOutput(uint32_t node) const { return m_minOutput[node]; }

    size_t MemoryBytes() const {
        return (m_firstChild.capacity() + m_fail.capacity() + m_minOutput.capacity() +
                m_rows.capacity()) * sizeof(uint32_t) + m_label.capacity();
    }

private:
    std::vector<uint32_t> m_firstChild;  // node count + 1 entries
    std::vector<uint32_t> m_fail;
    std::vector<uint32_t> m_minOutput;   // lowest position ending here or along the failure chain
    std::vector<unsigned char> m_label;  // the byte leading into each node
    std::vector<uint32_t> m_rows;
    uint32_t m_denseNodes = 0;
    uint32_t m_classCount = 1;
    unsigned char m_class[256] = {};  // folded byte to its class; 0 for bytes in no pattern
};

void Automaton::Build(const std::vector<Entry>& entries) {
    uint32_t classes = 1;
    bool present[256] = {};
    for (const Entry& e : entries) {
        for (uint32_t k = 0; k < e.length; ++k) present[static_cast<unsigned char>(e.text[k])] = true;
    }
    for (int b = 1; b < 256; ++b) {
        if (present[b]) m_class[b] = static_cast<unsigned char>(classes++);
    }
    m_classCount = classes;
    const uint32_t denseLimit =
        static_cast<uint32_t>(std::max<size_t>(1, DENSE_ROW_BYTES / (sizeof(uint32_t) * classes)));

    // Breadth first over ranges of the sorted entries: a node is the range of entries that share its
    // prefix, and its children split that range by the next byte.
    struct Range {
        uint32_t lo, hi, depth;
    };
    std::vector<Range> ranges;
    const uint32_t count = static_cast<uint32_t>(entries.size());
    uint32_t rootOwn = NO_POSITION;
    uint32_t rootLo = 0;
    if (count > 0 && entries[0].length == 0) {
        rootOwn = entries[0].position;
        rootLo = 1;
    }
    ranges.push_back(Range{rootLo, count, 0});
    m_label.push_back(0);
    m_fail.push_back(0);
    m_minOutput.push_back(rootOwn);

    for (uint32_t v = 0; v < ranges.size(); ++v) {
        const Range r = ranges[v];
        // Breadth first: the failure target is shallower, so it was numbered, and its row built, before.
        assert(v == 0 || m_fail[v] < v);
        m_firstChild.push_back(static_cast<uint32_t>(ranges.size()));
        uint32_t i = r.lo;
        while (i < r.hi) {
            assert(entries[i].length > r.depth);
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
            ranges.push_back(Range{childLo, j, r.depth + 1});
            m_label.push_back(c);
            // Every node on the failure chain is shallower, so its children and rows exist.
            const uint32_t fail = (v == 0) ? 0 : Step(m_fail[v], c);
            m_fail.push_back(fail);
            m_minOutput.push_back(std::min(own, m_minOutput[fail]));
            i = j;
        }
        if (v < denseLimit) {
            // The child where there is one, else what the failure target does; the root's row
            // leads back to the root.
            const size_t base = m_rows.size();
            m_rows.resize(base + classes, 0);
            if (v != 0) {
                const size_t failBase = static_cast<size_t>(m_fail[v]) * classes;
                std::copy(m_rows.begin() + failBase, m_rows.begin() + failBase + classes, m_rows.begin() + base);
            }
            for (uint32_t child = m_firstChild[v]; child < ranges.size(); ++child) {
                m_rows[base + m_class[m_label[child]]] = child;
            }
            m_denseNodes = v + 1;
        }
    }
    m_firstChild.push_back(static_cast<uint32_t>(ranges.size()));

    m_firstChild.shrink_to_fit();
    m_fail.shrink_to_fit();
    m_minOutput.shrink_to_fit();
    m_label.shrink_to_fit();
    m_rows.shrink_to_fit();
}

// The limits of the patterns limited to some kinds or a party: by position, and for each text
// stored more than once the next position of the same text, so that a match of a text whose lowest
// entry does not answer the question goes on to the next entry that may.
struct Limits {
    PatternOptionsView options;                           // the list's
    std::vector<std::pair<uint32_t, uint32_t>> sameText;  // (position, next of its text), sorted
};

// One search's question over them. Searches of an index without limits, or that take every
// pattern, carry none (a null pointer) and cost nothing more.
struct Eligibility {
    const Limits* limits;
    PatternWant want;

    // The lowest entry from `position` on among those of its text that answer; NO_POSITION when none.
    uint32_t Resolve(uint32_t position) const {
        while (position != NO_POSITION) {
            if (Answers(limits->options[position], want)) return position;
            const auto& same = limits->sameText;
            auto it = std::lower_bound(same.begin(), same.end(), std::make_pair(position, uint32_t(0)));
            if (it == same.end() || it->first != position) return NO_POSITION;
            position = it->second;
        }
        return NO_POSITION;
    }
};

inline uint32_t Admit(const Eligibility* eligibility, uint32_t position) {
    return eligibility == nullptr ? position : eligibility->Resolve(position);
}

// A trie of all patterns with its single-child chains drawn together (a radix tree): each node is
// entered by an edge of one or more bytes, read from the text pool, and every pattern ends at a
// node. Nodes are numbered breadth first, so the children of node v are [firstChild[v],
// firstChild[v + 1]), sorted by the first byte of their edges.
class PrefixTree {
public:
    // Above this many children the root's are found through a table instead of a search.
    static constexpr uint32_t ROOT_TABLE_CHILDREN = 8;

    // entries: sorted and distinct; their stored texts lie in the pool the searches are given.
    void Build(const std::vector<Entry>& entries);

    // The lowest position of a pattern that text begins with; NO_POSITION when none does. Stops
    // as soon as `lowest` is reached.
    // FOLDED: the text is already folded with ToLowerAscii, so its bytes are compared as they are.
    template <bool FOLDED = false>
    uint32_t Find(const char* text, size_t length, uint32_t lowest, const char* pool,
                  const Eligibility* eligibility) const {
        if (m_own.empty()) return NO_POSITION;
        uint32_t best = Admit(eligibility, m_own[0]);
        uint32_t node = 0;
        size_t depth = 0;
        while (depth < length && best > lowest) {
            const uint32_t child =
                Child(node, FOLDED ? static_cast<unsigned char>(text[depth]) : Fold(text[depth]));
            if (child == 0) break;
            // A pattern ends only at a node, so a text that ends or differs inside the edge stops here.
            const uint32_t edge = m_edgeLength[child];
            if (edge > length - depth) break;
            const char* label = pool + m_edgeStart[child];
            if (FOLDED ? std::memcmp(text + depth + 1, label + 1, edge - 1) != 0
                       : !SameFolded(text + depth + 1, label + 1, edge - 1)) {
                break;
            }
            depth += edge;
            node = child;
            best = std::min(best, Admit(eligibility, m_own[node]));
        }
        return best;
    }

    size_t MemoryBytes() const {
        return (m_firstChild.capacity() + m_own.capacity() + m_edgeStart.capacity() + m_edgeLength.capacity() +
                m_rootChild.capacity()) *
                   sizeof(uint32_t) +
               m_label.capacity();
    }

private:
    // text[0, n), folded, equals label[0, n).
    static bool SameFolded(const char* text, const char* label, uint32_t n) {
        uint32_t k = 0;
        while (k < n && Fold(text[k]) == static_cast<unsigned char>(label[k])) ++k;
        return k == n;
    }
    uint32_t Child(uint32_t node, unsigned char folded) const {
        if (node == 0 && !m_rootChild.empty()) return m_rootChild[folded];
        return FindLabel(m_label.data(), m_firstChild[node], m_firstChild[node + 1], folded);
    }

    std::vector<uint32_t> m_firstChild;  // node count + 1 entries
    std::vector<uint32_t> m_own;         // lowest position of the pattern that ends at the node
    std::vector<uint32_t> m_edgeStart;   // the edge into the node, as an offset into the pool
    std::vector<uint32_t> m_edgeLength;
    std::vector<unsigned char> m_label;  // the edge's first byte
    // The root's child for each folded byte, 0 for none, when it has more than a few; empty
    // otherwise (a small site's tree, where the table would be most of the index).
    std::vector<uint32_t> m_rootChild;
};

void PrefixTree::Build(const std::vector<Entry>& entries) {
    struct Range {
        uint32_t lo, hi, depth;  // entries [lo, hi) go on below this node, which is at `depth`
    };
    std::vector<Range> ranges;
    const uint32_t count = static_cast<uint32_t>(entries.size());
    uint32_t rootLo = 0;
    m_own.push_back(NO_POSITION);
    if (count > 0 && entries[0].length == 0) {
        m_own[0] = entries[0].position;
        rootLo = 1;
    }
    ranges.push_back(Range{rootLo, count, 0});
    m_edgeStart.push_back(0);
    m_edgeLength.push_back(0);
    m_label.push_back(0);

    for (uint32_t v = 0; v < ranges.size(); ++v) {
        const Range r = ranges[v];
        m_firstChild.push_back(static_cast<uint32_t>(ranges.size()));
        uint32_t i = r.lo;
        while (i < r.hi) {
            const unsigned char c = static_cast<unsigned char>(entries[i].text[r.depth]);
            uint32_t j = i + 1;
            while (j < r.hi && static_cast<unsigned char>(entries[j].text[r.depth]) == c) ++j;
            // In sorted order the group's common prefix is that of its first and last entries; the
            // first is the shortest, and if it ends there it is the child's own pattern.
            const Entry& first = entries[i];
            const Entry& last = entries[j - 1];
            uint32_t end = r.depth + 1;
            const uint32_t limit = std::min(first.length, last.length);
            while (end < limit && first.text[end] == last.text[end]) ++end;
            assert(end > r.depth && end <= first.length && end <= last.length);
            uint32_t own = NO_POSITION;
            uint32_t childLo = i;
            if (first.length == end) {
                own = first.position;
                ++childLo;
            }
            ranges.push_back(Range{childLo, j, end});
            m_own.push_back(own);
            // A pair's second is never here (it is at least nine bytes long), so the text is in the pool.
            assert((first.stored & DOT_LEAD) == 0);
            m_edgeStart.push_back(first.stored + r.depth);
            m_edgeLength.push_back(end - r.depth);
            m_label.push_back(c);
            i = j;
        }
    }
    m_firstChild.push_back(static_cast<uint32_t>(ranges.size()));
    if (m_firstChild[1] - m_firstChild[0] > ROOT_TABLE_CHILDREN) {
        m_rootChild.assign(256, 0);
        for (uint32_t k = m_firstChild[0]; k < m_firstChild[1]; ++k) m_rootChild[m_label[k]] = k;
    }
    m_firstChild.shrink_to_fit();
    m_own.shrink_to_fit();
    m_edgeStart.shrink_to_fit();
    m_edgeLength.shrink_to_fit();
    m_label.shrink_to_fit();
}

inline uint32_t Load32(const char* text) {
    uint32_t v;
    std::memcpy(&v, text, sizeof v);
    return v;
}
inline uint64_t Load64(const char* text) {
    uint64_t v;
    std::memcpy(&v, text, sizeof v);
    return v;
}
// Eight bytes loaded as they lie, folded with ToLowerAscii.
inline uint64_t FoldedLoad64(const char* text) { return ToLowerAsciiWord(Load64(text)); }

// The patterns of LONG_KEY bytes or more, keyed by their first LONG_KEY bytes: few patterns share
// them, and FindPrefix finds its candidates by the same key. A bit filter of two bits per key in one
// word turns down nearly every window of a subject without touching the table. It also holds each
// longer pattern's bytes from its second on, so that a subject's walk tests every other window
// only: a pattern that starts at an odd window shows its second key at the even one after. The
// table is dense: the records of a bucket follow one another, in order of position, and a bucket's
// first record is found in m_first; eight bytes a pattern and a word for every two. A record that
// passes its checks finds its text through the list, by position.
constexpr uint32_t LONG_KEY = 8;
constexpr uint32_t LONG_LENGTH_BITS = 10;
constexpr uint32_t LONG_TAG_BITS = 11;
constexpr uint32_t LONG_PROBE_BITS = 32 - LONG_LENGTH_BITS - LONG_TAG_BITS;
// Longer patterns (the store never holds one) go to the radix tree and are searched for one by one.
constexpr uint32_t MAX_LONG_LENGTH = (1u << LONG_LENGTH_BITS) - 1;

// The key's bytes folded into its low bits before the multiply, so that the product's bits from the
// 24th up depend on all of them.
inline uint64_t MixKey(uint64_t key) { return key ^ (key >> 29); }

// The filter's two bits within a word for each of 256 hash values, each bit as often as any other:
// one table read instead of two variable shifts.
struct FilterMasks {
    uint64_t mask[256];
};
constexpr FilterMasks MakeFilterMasks() {
    FilterMasks m{};
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t first = i >> 2;
        const uint32_t second = (first + 13 + 16 * (i & 3)) & 63;  // never the first
        m.mask[i] = (uint64_t(1) << first) | (uint64_t(1) << second);
    }
    return m;
}
constexpr FilterMasks FILTER_MASKS = MakeFilterMasks();

class LongTable {
public:
    // byPosition: the table's patterns in order of position; their stored texts lie in the pool the searches are given.
    // `list` is the patterns', and must stay where it is while the table lives.
    void Build(const std::vector<const Entry*>& byPosition, const CPatternList* list);

    bool Empty() const { return m_records.empty(); }

    // For the eight folded bytes `key`: 0 when no pattern begins with them or has them from its
    // second byte on, 1 for most that one does.
    uint64_t Passes(uint64_t key) const {
        const uint64_t h = MixKey(key) * 0xC2B2AE3D27D4EB4Full;
        const uint64_t word = m_filter[WordOf(h)];
        const uint64_t bits = FilterBits(h);
        return (word & bits) == bits ? 1 : 0;
    }
    // The first record of the key's bucket, for prefetching.
    const uint32_t* BucketOf(uint64_t key) const { return &m_first[Bucket(MixKey(key) * 0x9E3779B97F4A7C15ull)]; }

    // The lowest position, if lower than best, among the patterns that the folded subject holds at
    // `at`; at + LONG_KEY bytes are readable.
    uint32_t MatchAt(const char* folded, size_t length, size_t at, uint32_t best, const char* pool,
                     const Eligibility* eligibility) const {
        const uint64_t h = MixKey(Load64(folded + at)) * 0x9E3779B97F4A7C15ull;
        const uint32_t bucket = Bucket(h);
        const uint32_t tag = Tag(h);
        const size_t room = length - at;
        for (uint32_t i = m_first[bucket], end = m_first[bucket + 1]; i < end; ++i) {
            const Record& r = m_records[i];
            if (r.position >= best) break;
            if (TagOf(r.meta) != tag) continue;
            const uint32_t patternLength = LengthOf(r.meta);
            if (patternLength > room) continue;
            const char* start = folded + at;
            if (ProbeHash(Load32(start + patternLength - 4)) != ProbeOf(r.meta)) continue;
            if (SameStored(start, pool, StoredAt(*m_list, pool, r.position), patternLength)) {
                const uint32_t admitted = Admit(eligibility, r.position);
                if (admitted == r.position) return admitted;
                best = std::min(best, admitted);
            }
        }
        return best;
    }

    // Whether a pattern may lie at `at` of a folded subject that begins with lead[0, leadLength),
    // for some bytes after; at + LONG_KEY <= leadLength.
    bool MayMatchAt(const char* lead, size_t leadLength, size_t at, const char* pool) const {
        const uint64_t h = MixKey(Load64(lead + at)) * 0x9E3779B97F4A7C15ull;
        const uint32_t bucket = Bucket(h);
        const uint32_t tag = Tag(h);
        const size_t known = leadLength - at;
        for (uint32_t i = m_first[bucket], end = m_first[bucket + 1]; i < end; ++i) {
            const Record& r = m_records[i];
            if (TagOf(r.meta) != tag) continue;
            const size_t n = std::min<size_t>(LengthOf(r.meta), known);
            if (SameStored(lead + at, pool, StoredAt(*m_list, pool, r.position), static_cast<uint32_t>(n))) return true;
        }
        return false;
    }

    // The lowest position, if lower than best, of a pattern that `text` (not folded) begins with.
    uint32_t FindPrefix(const char* text, size_t length, uint32_t best, const char* pool,
                        const Eligibility* eligibility) const {
        if (m_records.empty() || length < LONG_KEY) return best;
        const uint64_t h = MixKey(FoldedLoad64(text)) * 0x9E3779B97F4A7C15ull;
        const uint32_t bucket = Bucket(h);
        const uint32_t tag = Tag(h);
        for (uint32_t i = m_first[bucket], end = m_first[bucket + 1]; i < end; ++i) {
            const Record& r = m_records[i];
            if (r.position >= best) break;
            if (TagOf(r.meta) != tag) continue;
            const uint32_t patternLength = LengthOf(r.meta);
            if (patternLength > length) continue;
            const uint32_t stored = StoredAt(*m_list, pool, r.position);
            const char* pattern = pool + (stored & ~DOT_LEAD);
            const char lead = (stored & DOT_LEAD) != 0 ? '.' : pattern[0];
            if (Fold(text[0]) != static_cast<unsigned char>(lead)) continue;
            uint32_t m = 1;
            while (m < patternLength && Fold(text[m]) == static_cast<unsigned char>(pattern[m])) ++m;
            if (m == patternLength) {
                const uint32_t admitted = Admit(eligibility, r.position);
                if (admitted == r.position) return admitted;
                best = std::min(best, admitted);
            }
        }
        return best;
    }

    size_t MemoryBytes() const {
        return m_first.capacity() * sizeof(uint32_t) + m_records.capacity() * sizeof(Record) +
               m_filter.capacity() * sizeof(uint64_t);
    }

private:
    struct Record {
        uint32_t position;
        // The pattern's length, a tag of its key (from the hash bits below the bucket's) and a hash
        // of its last four bytes: most records that do not match are turned down without the pool.
        uint32_t meta;
    };
    static uint32_t LengthOf(uint32_t meta) { return meta & MAX_LONG_LENGTH; }
    static uint32_t TagOf(uint32_t meta) { return (meta >> LONG_LENGTH_BITS) & ((1u << LONG_TAG_BITS) - 1); }
    static uint32_t ProbeOf(uint32_t meta) { return meta >> (LONG_LENGTH_BITS + LONG_TAG_BITS); }
    static uint32_t ProbeHash(uint32_t bytes) { return (bytes * 0x85EBCA77u) >> (32 - LONG_PROBE_BITS); }
    uint32_t Bucket(uint64_t h) const { return static_cast<uint32_t>(h >> m_bucketShift); }
    uint32_t Tag(uint64_t h) const {
        return static_cast<uint32_t>(h >> (m_bucketShift - LONG_TAG_BITS)) & ((1u << LONG_TAG_BITS) - 1);
    }
    static uint64_t FilterBits(uint64_t h) { return FILTER_MASKS.mask[(h >> 24) & 255]; }
    // The filter's word: the top half of the hash scaled to the word count, which need not be a
    // power of two (rounding up to one cost the largest lists up to twice the bits they need).
    size_t WordOf(uint64_t h) const { return static_cast<size_t>(((h >> 32) * m_words) >> 32); }

    std::vector<uint32_t> m_first;  // bucket count + 1 entries
    std::vector<Record> m_records;
    const CPatternList* m_list = nullptr;
    std::vector<uint64_t> m_filter;
    uint32_t m_bucketShift = 63;
    uint64_t m_words = 1;  // the filter's word count
};

void LongTable::Build(const std::vector<const Entry*>& byPosition, const CPatternList* list) {
    m_list = list;
    const size_t count = byPosition.size();
    if (count == 0) return;
    // About one and a half records a bucket, and nineteen filter bits a key (two keys a pattern):
    // a window that passes by chance, about one in a hundred, costs a bucket's cache line. (Twice
    // as many records a bucket would save a word for every four patterns, but made a request on
    // EasyList a tenth slower.)
    uint32_t bucketBits = 1;
    while (bucketBits < 30 && (size_t(1) << bucketBits) < count / 2) ++bucketBits;
    m_bucketShift = 64 - bucketBits;
    m_words = (static_cast<uint64_t>(count) * 3 + 4) / 5;
    m_filter.assign(static_cast<size_t>(m_words), 0);
    m_first.assign((size_t(1) << bucketBits) + 1, 0);
    std::vector<uint32_t> buckets(count);
    auto setFilter = [this](uint64_t key) {
        const uint64_t f = MixKey(key) * 0xC2B2AE3D27D4EB4Full;
        m_filter[WordOf(f)] |= FilterBits(f);
    };
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = *byPosition[i];
        const uint64_t key = Load64(e.text);
        setFilter(key);
        if (e.length > LONG_KEY) setFilter(Load64(e.text + 1));
        buckets[i] = Bucket(MixKey(key) * 0x9E3779B97F4A7C15ull);
        ++m_first[buckets[i] + 1];
    }
    for (size_t b = 1; b < m_first.size(); ++b) m_first[b] += m_first[b - 1];
    // Placed in order of position, so that each bucket's records keep it.
    std::vector<uint32_t> next(m_first.begin(), m_first.end() - 1);
    m_records.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = *byPosition[i];
        const uint64_t h = MixKey(Load64(e.text)) * 0x9E3779B97F4A7C15ull;
        m_records[next[buckets[i]]++] =
            Record{e.position,
                   e.length | (Tag(h) << LONG_LENGTH_BITS) |
                       (ProbeHash(Load32(e.text + e.length - 4)) << (LONG_LENGTH_BITS + LONG_TAG_BITS))};
    }
}

// FindPrefix's answer from both structures that hold patterns; the radix tree holds those the long
// table does not.
struct PrefixFinder {
    PrefixTree tree;
    LongTable longs;  // FindInSubject's table for the same patterns

    uint32_t Find(const char* text, size_t length, uint32_t lowest, const char* pool,
                  const Eligibility* eligibility) const {
        const uint32_t best = tree.Find(text, length, lowest, pool, eligibility);
        return best > lowest ? longs.FindPrefix(text, length, best, pool, eligibility) : best;
    }
    // Find for a text already folded with ToLowerAscii and followed by LONG_KEY readable bytes,
    // without folding it again byte by byte.
    uint32_t FindFolded(const char* folded, size_t length, uint32_t lowest, const char* pool,
                        const Eligibility* eligibility) const {
        const uint32_t best = tree.Find<true>(folded, length, lowest, pool, eligibility);
        return best > lowest && !longs.Empty() ? longs.MatchAt(folded, length, 0, best, pool, eligibility) : best;
    }
    size_t MemoryBytes() const { return tree.MemoryBytes() + longs.MemoryBytes(); }
};

// A long pattern in the anchor table, which is open-addressed by anchor with linear probing. The
// candidates of one anchor lie along its probe sequence in the order of their positions. Sixteen
// bytes, four to a cache line, so that a window that hits an anchor mostly costs one line.
struct Candidate {
    uint32_t gram;  // the anchor; 0 marks a free entry (a pattern never holds a zero byte)
    uint32_t position;
    uint32_t text;  // offset of the pattern in the text pool
    // Where the anchor sits in the pattern, the pattern's length, and a hash of four more bytes of
    // it (its first or, when it begins with the anchor, its last), so that most candidates are
    // turned down without reading the pool.
    uint32_t meta;
};

// An anchor's probe sequence starts at the beginning of a cache line, so that a short one reads one
// line.
constexpr uint32_t LINE_SHIFT = 2;
static_assert(sizeof(Candidate) << LINE_SHIFT == 64, "four slots to a line");
inline uint32_t SlotHome(uint32_t gram, uint32_t tableShift) { return Home(gram, tableShift + LINE_SHIFT) << LINE_SHIFT; }

constexpr uint32_t OFFSET_BITS = 8;
constexpr uint32_t LENGTH_BITS = 10;
constexpr uint32_t PROBE_BITS = 32 - OFFSET_BITS - LENGTH_BITS;
constexpr uint32_t MAX_ANCHOR_OFFSET = (1u << OFFSET_BITS) - 1;
// Longer patterns (the store never holds one) are searched for one by one.
constexpr uint32_t MAX_TABLE_LENGTH = (1u << LENGTH_BITS) - 1;

inline uint32_t AnchorOffset(uint32_t meta) { return meta & MAX_ANCHOR_OFFSET; }
inline uint32_t PatternLength(uint32_t meta) { return (meta >> OFFSET_BITS) & MAX_TABLE_LENGTH; }
inline uint32_t ProbeHash(uint32_t meta) { return meta >> (OFFSET_BITS + LENGTH_BITS); }
inline uint32_t ProbeOffset(uint32_t offset, uint32_t length) { return offset == 0 ? length - ANCHOR : 0; }
inline uint32_t HashProbe(uint32_t bytes) { return (bytes * 0xC2B2AE35u) >> (32 - PROBE_BITS); }

inline void Prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// The start filter, in three levels, each read only for the positions that pass the one before:
// - two bits, in one 32-bit word, for each first four bytes (hashed) of the patterns of four bytes
//   or more, or each first five when none has exactly four, small enough for the first-level
//   cache except with the largest lists (MAX_HEAD_BITS); most positions of a text stop there;
// - one bit for each first eight bytes of the patterns of eight bytes or more, and one for each
//   first four of those of four to seven bytes, in two tables;
// - words of 64 bits, the word chosen by a pattern's first eight bytes (hashed apart from the
//   second level), or its first four when it is shorter, in which it sets two bits chosen by its
//   first eight bytes when it has fewer than LONG_START, by its first LONG_START when it has more,
//   and by all of its bytes when it has fewer than eight; a position tests each kind and each
//   length of the short ones that the patterns have, all in its one word. Four or eight bytes
//   (".example", "://cdn.") often only seem to begin a pattern, and a tree walk is a run of cache
//   misses.
// A table read for every position, larger than the first-level cache, stalled the scan. The grams
// are loaded as they lie in memory; the build and the scan load them the same way, so the byte
// order does not matter.
// Slots of the tables of bits: the top bits of a product, the shift being the product's width less
// the table's bits. For the first level, `fifth` multiplies the fifth byte into the slot, or is 0
// and the byte is not read.
constexpr uint32_t HEAD_MULTIPLIER = 0x9E3779B1u;
constexpr uint32_t FIFTH_MULTIPLIER = 0x85EBCA77u;
inline uint32_t HeadMix(const char* text, uint32_t fifth) {
    const uint32_t next = fifth != 0 ? static_cast<unsigned char>(text[4]) : 0u;
    return Load32(text) * HEAD_MULTIPLIER + next * fifth;
}
// The first level's two bits: the slot's, and the one that the five bits of the product below the
// slot name in the slot's word. The shift is at least 14.
inline uint32_t HeadSecond(uint32_t mixed, uint32_t shift) { return (mixed >> (shift - 5)) & 31; }
inline uint32_t FourSlot(const char* text, uint32_t shift) { return (Load32(text) * 0x85EBCA77u) >> shift; }
inline uint32_t EightSlot(const char* text, uint32_t shift) {
    return static_cast<uint32_t>((Load64(text) * 0x9E3779B97F4A7C15ull) >> shift);
}

inline uint64_t BitsOfMix(uint64_t mixed) {
    return (uint64_t(1) << (mixed >> 58)) | (uint64_t(1) << ((mixed >> 52) & 63));
}
constexpr uint32_t LONG_START = 16;
static_assert(LONG_START > 8 && LONG_START <= 16 && LONG_START <= CPatternIndex::SCAN_PADDING, "two eight-byte loads");
// The third level's word, before the mask, for a pattern of eight bytes or more and for a shorter one.
inline uint64_t FinishWord8(const char* text) { return (Load64(text) * 0xD6E8FEB86659FD93ull) >> 32; }
inline uint64_t FinishWord4(const char* text) { return (static_cast<uint64_t>(Load32(text)) * 0xC2B2AE3D27D4EB4Full) >> 32; }
// The bits within the word.
inline uint64_t MidBits(const char* text) { return BitsOfMix(Load64(text) * 0xD6E8FEB86659FD93ull); }
inline uint64_t LongBits(const char* text) {
    return BitsOfMix(Load64(text) * 0x9E3779B97F4A7C15ull + Load64(text + LONG_START - 8) * 0xD6E8FEB86659FD93ull);
}
// The first `length` bytes, four to seven, as they lie in memory (and so never past them).
inline uint64_t ShortBits(const char* text, uint32_t length) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, text, length);
    uint64_t gram;
    std::memcpy(&gram, bytes, sizeof gram);
    return BitsOfMix((gram + length) * 0x9E3779B97F4A7C15ull);
}

inline uint64_t TestBit(const uint64_t* bits, uint64_t bit) { return (bits[bit >> 6] >> (bit & 63)) & 1; }

inline unsigned LowestBit(uint64_t bits) {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctzll(bits));
#else
    unsigned n = 0;
    while ((bits & 1) == 0) {
        bits >>= 1;
        ++n;
    }
    return n;
#endif
}

}  // namespace

struct CPatternIndex::Impl {
    uint32_t lowest = NO_POSITION;  // no answer can be lower, so a walk may stop there
    uint32_t emptyPattern = NO_POSITION;

    PrefixFinder prefixes;  // all patterns, for FindPrefix; its long table also for FindInSubject
    Automaton shortOnes;    // patterns of one to ANCHOR - 1 bytes, but those below
    // Set when some pattern is limited to kinds or a party; then `limitedShort` holds the texts of
    // one to ANCHOR - 1 bytes whose lowest entry is limited, in order of position, searched one by one.
    bool limited = false;
    Limits limits;
    std::vector<Entry> limitedShort;

    // The patterns, shared with the list the index was built over: every stored text lies in its
    // bytes, `pool`.
    CPatternList list;
    const char* pool = nullptr;
    std::vector<Candidate> table;    // patterns of ANCHOR to LONG_KEY bytes; empty when none
    bool everyWindow = false;        // some pattern has ANCHOR bytes: the table holds all from ANCHOR up
    const Candidate* slots = nullptr;  // the table's first slot, on a cache line boundary
    uint32_t tableShift = 31;
    std::vector<Entry> oversized;    // too long for the long table, in order of position
    std::vector<uint64_t> filter;  // one bit per hashed anchor
    uint32_t filterShift = 31;

    // For NextPrefix: where a pattern may begin (the start filter, above, for the patterns of four
    // bytes or more); shorter ones mark their first byte; with the empty pattern every position is
    // a start.
    bool everyStart = false;
    bool anyShortStart = false;
    bool shortStart[256] = {};
    // The first level; empty when no pattern has four bytes or more, and then so are the others.
    std::vector<uint32_t> headBits;
    uint32_t headShift = 31;
    uint32_t headFifth = 0;  // FIFTH_MULTIPLIER when no pattern has exactly four bytes
    std::vector<uint64_t> fourBits;   // all zero when no pattern has four to seven bytes
    uint32_t fourShift = 31;
    std::vector<uint64_t> eightBits;  // all zero when none has eight or more
    uint32_t eightShift = 63;
    bool anyFourStart = false;  // some pattern has four to seven bytes
    uint32_t fourLengths = 0;  // bit n set: some pattern has n bytes, four to seven
    std::vector<uint64_t> finishWords;  // the third level
    uint64_t finishMask = 0;    // the word count - 1
    bool anyMidStart = false;   // some pattern has eight to LONG_START - 1 bytes
    bool anyLongStart = false;  // some pattern has LONG_START bytes or more
};

namespace {

// A table of bits for `count` keys: about `perKey` bits a key, at least 512 (a small site's few
// keys in a cache line), at most 2^maxBits. The answer is its size as a power of two.
uint32_t BitsFor(size_t count, size_t perKey, uint32_t maxBits) {
    uint32_t bits = 9;
    while (bits < maxBits && (size_t(1) << bits) < count * perKey) ++bits;
    return bits;
}

inline void SetBit(std::vector<uint64_t>& bits, uint32_t slot) { bits[slot >> 6] |= uint64_t(1) << (slot & 63); }

// At the 48k-pattern list the first level (64 KiB) lets about one position in nine through, most of
// them positions that do begin with some pattern's first four bytes, the second (64 KiB) about one
// in five of those, and the third (64 KiB) about two in five of those. Capped at half the size, the
// first level fits the first-level cache but lets half as many positions again through, and the
// second level's misses for them cost more than its own misses save.
constexpr uint32_t MAX_HEAD_BITS = 19;
constexpr uint32_t MAX_EIGHT_BITS = 19;
constexpr uint32_t MAX_FOUR_BITS = 16;
constexpr size_t MAX_FINISH_WORDS = size_t(1) << 13;

void BuildStartFilter(CPatternIndex::Impl& impl, const std::vector<Entry>& entries) {
    // The entries are sorted, so equal starts are neighbours and are counted once: each kind of
    // start is compared with the last entry that had one, since the entries between them share
    // its first four bytes or sort after it.
    size_t heads = 0;
    size_t heads5 = 0;  // distinct first five bytes, for when no pattern has exactly four
    bool anyOfFour = false;
    size_t fours = 0;
    size_t eights = 0;
    size_t finishes = 0;
    const Entry* previousHead = nullptr;
    const Entry* previousHead5 = nullptr;
    const Entry* previousFour = nullptr;
    const Entry* previousEight = nullptr;
    const Entry* previousMid = nullptr;
    const Entry* previousLong = nullptr;
    auto count = [](const Entry*& previous, const Entry& e, uint32_t bytes) -> size_t {
        const bool fresh = previous == nullptr || std::memcmp(previous->text, e.text, bytes) != 0;
        previous = &e;
        return fresh ? 1 : 0;
    };
    for (const Entry& e : entries) {
        if (e.length == 0) {
            impl.everyStart = true;
        } else if (e.length < 4) {
            impl.anyShortStart = true;
            impl.shortStart[static_cast<unsigned char>(e.text[0])] = true;
        } else {
            heads += count(previousHead, e, 4);
            if (e.length == 4) {
                anyOfFour = true;
            } else {
                heads5 += count(previousHead5, e, 5);
            }
            if (e.length < 8) {
                fours += count(previousFour, e, 4);
                ++finishes;  // distinct too, as the entries are
            } else {
                eights += count(previousEight, e, 8);
                finishes += e.length < LONG_START ? count(previousMid, e, 8) : count(previousLong, e, LONG_START);
            }
        }
    }
    if (impl.everyStart || heads == 0) return;
    auto table = [](std::vector<uint64_t>& bits, uint32_t& shift, uint32_t width, size_t keys, uint32_t maxBits) {
        const uint32_t size = BitsFor(keys, 32, maxBits);
        shift = width - size;
        bits.assign((size_t(1) << size) / 64, 0);
    };
    impl.headFifth = anyOfFour ? 0 : FIFTH_MULTIPLIER;
    {
        const uint32_t size = BitsFor((anyOfFour ? heads : heads5) * 16 / 32, 32, MAX_HEAD_BITS);
        impl.headShift = 32 - size;
        impl.headBits.assign((size_t(1) << size) / 32, 0);
    }
    table(impl.fourBits, impl.fourShift, 32, fours, MAX_FOUR_BITS);
    table(impl.eightBits, impl.eightShift, 64, eights, MAX_EIGHT_BITS);
    {
        size_t words = 16;
        while (words < finishes / 4 && words < MAX_FINISH_WORDS) words *= 2;
        impl.finishWords.assign(words, 0);
        impl.finishMask = words - 1;
    }
    for (const Entry& e : entries) {
        if (e.length < 4) continue;
        const uint32_t mixed = HeadMix(e.text, impl.headFifth);
        const uint32_t slot = mixed >> impl.headShift;
        impl.headBits[slot >> 5] |= (1u << (slot & 31)) | (1u << HeadSecond(mixed, impl.headShift));
        if (e.length < 8) {
            SetBit(impl.fourBits, FourSlot(e.text, impl.fourShift));
            impl.finishWords[FinishWord4(e.text) & impl.finishMask] |= ShortBits(e.text, e.length);
            impl.fourLengths |= 1u << e.length;
            impl.anyFourStart = true;
            continue;
        }
        SetBit(impl.eightBits, EightSlot(e.text, impl.eightShift));
        const bool isLong = e.length >= LONG_START;
        impl.finishWords[FinishWord8(e.text) & impl.finishMask] |= isLong ? LongBits(e.text) : MidBits(e.text);
        (isLong ? impl.anyLongStart : impl.anyMidStart) = true;
    }
}

inline uint64_t Holds(uint64_t word, uint64_t bits) { return (word & bits) == bits ? 1 : 0; }

inline uint64_t HeadPasses(const uint32_t* heads, uint32_t shift, uint32_t fifth, const char* at) {
    const uint32_t mixed = HeadMix(at, fifth);
    const uint32_t slot = mixed >> shift;
    const uint32_t word = heads[slot >> 5];
    return (word >> (slot & 31)) & (word >> HeadSecond(mixed, shift)) & 1;
}

// The first level for up to 64 positions from `at`, one bit each, without a branch on its answers,
// four positions a step so that the loop's own count and test are shared.
uint64_t HeadRun(const uint32_t* heads, uint32_t shift, uint32_t fifth, const char* at, size_t n) {
    uint64_t passed = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint64_t four = HeadPasses(heads, shift, fifth, at + i) | (HeadPasses(heads, shift, fifth, at + i + 1) << 1) |
                              (HeadPasses(heads, shift, fifth, at + i + 2) << 2) |
                              (HeadPasses(heads, shift, fifth, at + i + 3) << 3);
        passed |= four << i;
    }
    for (; i < n; ++i) passed |= HeadPasses(heads, shift, fifth, at + i) << i;
    return passed;
}

#if defined(VANTREL_HEAD_RUN_AVX2)
// HeadRun for 64 positions, eight at a time: the grams of eight positions from one 16-byte load,
// mixed as HeadMix does, the words gathered, and each of the two bits moved to its word's sign for
// the mask. Reads 16 bytes from at + 56, within the scan's padding.
__attribute__((target("avx2"))) uint64_t HeadRun64Avx2(const uint32_t* heads, uint32_t shift, uint32_t fifth,
                                                       const char* at) {
    const __m256i grams = _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6,
                                           4, 5, 6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10);
    // Each position's fifth byte alone in its lane (an index with its top bit set gives zero).
    const __m256i fifths = _mm256_setr_epi8(4, -1, -1, -1, 5, -1, -1, -1, 6, -1, -1, -1, 7, -1, -1, -1,
                                            8, -1, -1, -1, 9, -1, -1, -1, 10, -1, -1, -1, 11, -1, -1, -1);
    const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(HEAD_MULTIPLIER));
    const __m256i fifthMultiplier = _mm256_set1_epi32(static_cast<int>(fifth));
    const __m256i low5 = _mm256_set1_epi32(31);
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m128i secondCount = _mm_cvtsi32_si128(static_cast<int>(shift - 5));
    const int* words = reinterpret_cast<const int*>(heads);
    uint64_t passed = 0;
    for (size_t i = 0; i < 64; i += 8) {
        const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i)));
        const __m256i mixed = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_shuffle_epi8(bytes, grams), multiplier),
                                               _mm256_mullo_epi32(_mm256_shuffle_epi8(bytes, fifths), fifthMultiplier));
        const __m256i slot = _mm256_srl_epi32(mixed, count);
        const __m256i word = _mm256_i32gather_epi32(words, _mm256_srli_epi32(slot, 5), 4);
        // Bit b of a word to the sign: a shift left by 31 - b, which is ~b & 31.
        const __m256i second = _mm256_srl_epi32(mixed, secondCount);
        const __m256i top = _mm256_and_si256(_mm256_sllv_epi32(word, _mm256_andnot_si256(slot, low5)),
                                             _mm256_sllv_epi32(word, _mm256_andnot_si256(second, low5)));
        passed |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(top)))) << i;
    }
    return passed;
}

bool HasAvx2() {
    // The processor model is read here rather than trusted to a constructor that may not have run
    // yet when the module is loaded into a host.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

// HeadRun, in its vector form where the processor has one.
uint64_t HeadRunFast(const uint32_t* heads, uint32_t shift, uint32_t fifth, const char* at, size_t n) {
#if defined(VANTREL_HEAD_RUN_AVX2)
    if (n == 64 && HasAvx2()) return HeadRun64Avx2(heads, shift, fifth, at);
#endif
    return HeadRun(heads, shift, fifth, at, n);
}

template <bool FOUR>
uint64_t PassedRun(const CPatternIndex::Impl& impl, const char* at, size_t n) {
    const uint64_t* eightBits = impl.eightBits.data();
    const uint64_t* fourBits = impl.fourBits.data();
    uint64_t eights = 0;
    uint64_t fours = 0;
    for (uint64_t headed = HeadRunFast(impl.headBits.data(), impl.headShift, impl.headFifth, at, n); headed != 0;
         headed &= headed - 1) {
        const unsigned i = LowestBit(headed);
        eights |= TestBit(eightBits, EightSlot(at + i, impl.eightShift)) << i;
        if (FOUR) fours |= TestBit(fourBits, FourSlot(at + i, impl.fourShift)) << i;
    }
    // The flags are the same for every position, so their branches are predicted.
    const uint64_t* finishWords = impl.finishWords.data();
    uint64_t finished = 0;
    for (; eights != 0; eights &= eights - 1) {
        const unsigned i = LowestBit(eights);
        const uint64_t word = finishWords[FinishWord8(at + i) & impl.finishMask];
        uint64_t hit = 0;
        if (impl.anyMidStart) hit |= Holds(word, MidBits(at + i));
        if (impl.anyLongStart) hit |= Holds(word, LongBits(at + i));
        finished |= hit << i;
    }
    if (FOUR) {
        for (; fours != 0; fours &= fours - 1) {
            const unsigned i = LowestBit(fours);
            const uint64_t word = finishWords[FinishWord4(at + i) & impl.finishMask];
            uint64_t hit = 0;
            for (uint32_t length = 4; length < 8; ++length) {
                if ((impl.fourLengths >> length) & 1) hit |= Holds(word, ShortBits(at + i, length));
            }
            finished |= hit << i;
        }
    }
    return finished;
}

// The start filter's answers for up to 64 positions from `at`, one bit each.
uint64_t PassedStarts(const CPatternIndex::Impl& impl, const char* at, size_t n) {
    return impl.anyFourStart ? PassedRun<true>(impl, at, n) : PassedRun<false>(impl, at, n);
}

}  // namespace

void CPatternIndex::Build(const std::vector<AdPattern>& patterns) {
    if (patterns.size() >= NO_POSITION) throw std::length_error("too many patterns");
    Build(CPatternList(patterns));
}

void CPatternIndex::Build(const CPatternList& patterns, size_t fewPatterns) {
    if (patterns.size() >= NO_POSITION) throw std::length_error("too many patterns");
    if (patterns.size() <= fewPatterns) {
        m_few = patterns;
        m_impl.reset();
        return;
    }
    auto impl = std::make_shared<Impl>();
    impl->list = patterns;
    impl->pool = patterns.Text();

    // The seconds of pairs are copied whole for the build, whose sorts and filters read texts as
    // one piece; what stays refers to the list's bytes.
    size_t pairBytes = 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
        const PatternText p = patterns[i].pattern;
        if (p.lead != 0) pairBytes += p.size();
    }
    std::string pairTexts;
    pairTexts.reserve(pairBytes);
    std::vector<Entry> entries;
    entries.reserve(patterns.size());
    const char* pool = impl->pool;
    for (size_t i = 0; i < patterns.size(); ++i) {
        const PatternText p = patterns[i].pattern;
        const char* text = p.tail.data();
        uint32_t stored = static_cast<uint32_t>(text - pool);
        if (p.lead != 0) {
            // The list makes pairs of plain texts only: no zero byte, at least nine bytes.
            stored = static_cast<uint32_t>(text - 1 - pool) | DOT_LEAD;
            text = pairTexts.data() + pairTexts.size();
            pairTexts += p.lead;
            pairTexts.append(p.tail);
        }
        // A pattern ends at a zero byte, as a zero-terminated search sees it.
        const size_t size = p.size();
        const void* zero = std::memchr(text, 0, size);
        const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
        entries.push_back(Entry{text, static_cast<uint32_t>(length), static_cast<uint32_t>(i),
                                SortKey(text, static_cast<uint32_t>(length)), stored});
    }
    if (!entries.empty()) impl->lowest = 0;
    impl->limits.options = patterns.Options();
    impl->limited = static_cast<bool>(impl->limits.options);
    SortEntries(entries);
    if (impl->limited) {
        // Equal texts are neighbours in order of position.
        for (size_t i = 1; i < entries.size(); ++i)
            if (SameText(entries[i - 1], entries[i]))
                impl->limits.sameText.emplace_back(entries[i - 1].position, entries[i].position);
        std::sort(impl->limits.sameText.begin(), impl->limits.sameText.end());
        impl->limits.sameText.shrink_to_fit();
    }
    // Of equal texts only the lowest position can ever be the answer.
    entries.erase(std::unique(entries.begin(), entries.end(), SameText), entries.end());
    BuildStartFilter(*impl, entries);

    std::vector<Entry> shortOnes;
    std::vector<Entry> longOnes;  // for the four-byte anchor table
    std::vector<Entry> treeOnes;  // all that the long table does not hold, still sorted
    std::vector<const Entry*> byPosition(patterns.size(), nullptr);
    // A pattern of ANCHOR bytes has one piece only, so the walk must test every window: then the
    // anchors' filter alone costs less than two filters, and every pattern gets an anchor (the
    // long table then serves FindPrefix only).
    for (const Entry& e : entries) impl->everyWindow |= e.length == ANCHOR;
    for (const Entry& e : entries) {
        if (e.length >= LONG_KEY && e.length <= MAX_LONG_LENGTH) {
            byPosition[e.position] = &e;
            // Without a second key for the long table's filter, the walk finds it by an anchor.
            if (e.length == LONG_KEY || impl->everyWindow) longOnes.push_back(e);
            continue;
        }
        treeOnes.push_back(e);
        if (e.length == 0) {
            impl->emptyPattern = e.position;
        } else if (e.length < ANCHOR) {
            // The automaton answers one lowest position per text, which must then answer every question.
            if (impl->limited && impl->limits.options[e.position] != OPTIONS_PLAIN)
                impl->limitedShort.push_back(e);
            else
                shortOnes.push_back(e);
        } else if (e.length > MAX_LONG_LENGTH) {
            impl->oversized.push_back(e);
        } else {
            longOnes.push_back(e);
        }
    }
    if (!treeOnes.empty()) impl->prefixes.tree.Build(treeOnes);
    byPosition.erase(std::remove(byPosition.begin(), byPosition.end(), nullptr), byPosition.end());
    impl->prefixes.longs.Build(byPosition, &impl->list);
    if (!shortOnes.empty()) impl->shortOnes.Build(shortOnes);
    std::sort(impl->oversized.begin(), impl->oversized.end(),
              [](const Entry& a, const Entry& b) { return a.position < b.position; });
    std::sort(impl->limitedShort.begin(), impl->limitedShort.end(),
              [](const Entry& a, const Entry& b) { return a.position < b.position; });

    if (!longOnes.empty()) {
        // Each long pattern is anchored at its rarest four-byte piece, which is seldom met in
        // subjects. Every anchor that a subject meets costs a table line, whether one pattern or a
        // few share it, so no extra weight goes against pieces that other patterns chose already:
        // that would spread the patterns over more of the common pieces. The counts are estimates
        // in a hashed table of saturating counters, which stays small and in cache.
        size_t pieces = 0;
        for (const Entry& e : longOnes) pieces += e.length - ANCHOR + 1;
        const uint32_t sketchShift = std::max<uint32_t>(ShiftFor(pieces * 2), 32 - 20);
        std::vector<uint8_t> occurrences(size_t(1) << (32 - sketchShift), 0);
        // A pattern's counters are fetched together, so that their cache misses overlap.
        uint32_t homes[MAX_TABLE_LENGTH];
        auto fetchHomes = [&](const Entry& e, uint32_t pieceCount) {
            for (uint32_t k = 0; k < pieceCount; ++k) {
                homes[k] = Home(Load32(e.text + k), sketchShift);
                Prefetch(&occurrences[homes[k]]);
            }
        };
        for (const Entry& e : longOnes) {
            const uint32_t pieceCount = e.length - ANCHOR + 1;
            fetchHomes(e, pieceCount);
            for (uint32_t k = 0; k < pieceCount; ++k) {
                uint8_t& n = occurrences[homes[k]];
                if (n < 255) ++n;
            }
        }

        struct Anchored {
            uint32_t gram;
            Candidate candidate;
        };
        std::vector<Anchored> anchored;
        anchored.reserve(longOnes.size() * 2);
        auto anchorAt = [&](const Entry& e, uint32_t offset) {
            const uint32_t probe = HashProbe(Load32(e.text + ProbeOffset(offset, e.length)));
            const Candidate c{0, e.position, e.stored,
                              offset | (e.length << OFFSET_BITS) | (probe << (OFFSET_BITS + LENGTH_BITS))};
            anchored.push_back(Anchored{Load32(e.text + offset), c});
        };
        // A pattern is anchored at two neighbouring pieces, the rarest pair, so that the walk
        // tests every other window only. A pattern of ANCHOR bytes has one piece: then the walk
        // tests every window, and every pattern is anchored at its rarest piece alone.
        const uint32_t span = impl->everyWindow ? 1 : 2;
        for (const Entry& e : longOnes) {
            const uint32_t pieceCount = std::min(e.length - ANCHOR + 1, MAX_ANCHOR_OFFSET + 1);
            uint32_t best = 0;
            uint32_t bestCost = NO_POSITION;
            fetchHomes(e, pieceCount);
            for (uint32_t k = 0; k + span <= pieceCount; ++k) {
                const uint32_t cost = uint32_t(occurrences[homes[k]]) + (span == 2 ? occurrences[homes[k + 1]] : 0);
                if (cost < bestCost) {
                    bestCost = cost;
                    best = k;
                }
            }
            anchorAt(e, best);
            if (span == 2) anchorAt(e, best + 1);
        }

        // By anchor, then position.
        StableSortByKey(anchored, [](const Anchored& a) { return (uint64_t(a.gram) << 32) | a.candidate.position; });
        size_t groups = 0;
        for (size_t i = 0; i < anchored.size(); ++i) groups += (i == 0 || anchored[i].gram != anchored[i - 1].gram);
        // At most half full, so that probe sequences stay short; at least two lines.
        impl->tableShift = std::min<uint32_t>(ShiftFor(anchored.size() * 2), 32 - 3);
        const size_t slotCount = size_t(1) << (32 - impl->tableShift);
        // Room to start the slots on a cache line.
        constexpr size_t LINE_SLOTS = size_t(1) << LINE_SHIFT;
        impl->table.assign(slotCount + LINE_SLOTS - 1, Candidate{0, 0, 0, 0});
        const size_t misalign = (reinterpret_cast<uintptr_t>(impl->table.data()) / sizeof(Candidate)) % LINE_SLOTS;
        Candidate* slots = impl->table.data() + (misalign == 0 ? 0 : LINE_SLOTS - misalign);
        impl->slots = slots;
        const uint32_t tableMask = static_cast<uint32_t>(slotCount - 1);
        // About sixteen bits per anchor keeps false hits near one window in sixteen, in at most
        // 256 KiB, which stays in the second-level cache. Every window of every subject is tested,
        // so a few anchors get up to 8 KiB, which keeps false hits rare at little cost.
        impl->filterShift = std::max<uint32_t>(
            ShiftFor(std::max<size_t>(groups * 16, std::min<size_t>(groups * 128, size_t(1) << 16))), 32 - 21);
        impl->filter.assign((size_t(1) << (32 - impl->filterShift)) / 64, 0);
        // In order of position within each anchor: without deletions, a later entry always lands
        // further along the probe sequence than the earlier ones of its anchor.
        for (const Anchored& a : anchored) {
            uint32_t s = SlotHome(a.gram, impl->tableShift);
            while (slots[s].gram != 0) s = (s + 1) & tableMask;
            slots[s] = a.candidate;
            slots[s].gram = a.gram;
            const uint32_t bit = FilterBit(a.gram, impl->filterShift);
            impl->filter[bit / 64] |= uint64_t(1) << (bit % 64);
        }
    }
    m_impl = std::move(impl);
    m_few = CPatternList();
}

namespace {

// The lowest position among the candidates anchored at `gram`, the window that starts at `at` of the
// folded subject, if lower than best.
inline uint32_t MatchAnchored(const Candidate* table, uint32_t mask, uint32_t home, uint32_t gram,
                              const char* pool, const char* folded, size_t length, size_t at, uint32_t best,
                              const Eligibility* eligibility) {
    for (uint32_t s = home; table[s].gram != 0; s = (s + 1) & mask) {
        const Candidate* c = &table[s];
        if (c->gram != gram) continue;
        if (c->position >= best) break;  // the rest of this anchor's candidates come later still
        const uint32_t offset = AnchorOffset(c->meta);
        const uint32_t patternLength = PatternLength(c->meta);
        if (at < offset || patternLength > length || at - offset > length - patternLength) continue;
        const char* start = folded + (at - offset);
        if (HashProbe(Load32(start + ProbeOffset(offset, patternLength))) != ProbeHash(c->meta)) continue;
        if (SameStored(start, pool, c->text, patternLength)) {
            const uint32_t admitted = Admit(eligibility, c->position);
            if (admitted == c->position) return admitted;
            best = std::min(best, admitted);
        }
    }
    return best;
}

// The filters' answers for a pair of windows, shifted into one bit each of two words: `anchors`
// for the four-byte anchors' filter (with EVERY the odd window after too), `keys` for the long
// table's, of patterns that start at the even window or one byte before.
template <bool FOUR, bool EVERY, bool LONG>
struct WindowFilters {
    const LongTable& longs;
    const uint64_t* filter;
    uint32_t filterShift;

    explicit WindowFilters(const CPatternIndex::Impl& impl)
        : longs(impl.prefixes.longs), filter(impl.filter.data()), filterShift(impl.filterShift) {}

    uint64_t FourPasses(const char* window) const {
        const uint32_t bit = FilterBit(Load32(window), filterShift);
        return (filter[bit >> 6] >> (bit & 63)) & 1;
    }
    // The pair of windows at `window` reads up to LONG_KEY bytes from it.
    void Step(const char* window, uint64_t& anchors, uint64_t& keys) const {
        if (LONG) keys = (keys << 2) | longs.Passes(Load64(window));
        if (FOUR) {
            // With EVERY, the odd window after: at most the one just past the last, which the
            // table's bounds test turns down.
            anchors = (anchors << 2) | (FourPasses(window) << 1);
            if (EVERY) anchors |= FourPasses(window + 1);
        }
    }
};

// The windows of the folded subject tested against the long table's filter (and, with FOUR, the
// four-byte anchors' filter) for a run of windows first; the table entries of the windows that pass
// are fetched together, so that their cache misses overlap rather than follow one another; then
// the windows are matched. Without a branch on the filters' answers, which are too irregular to
// predict: every window is written, and only one that passes is kept. A lead holds the answers for
// the first run's first pairs of windows.
template <bool FOUR, bool EVERY, bool LONG>
uint32_t MatchWindows(const CPatternIndex::Impl& impl, const char* folded, size_t length, uint32_t best,
                      const Eligibility* eligibility, const CPatternIndex::Lead* lead) {
    const WindowFilters<FOUR, EVERY, LONG> filters(impl);
    const LongTable& longs = impl.prefixes.longs;
    const char* pool = impl.pool;
    const Candidate* table = impl.slots;
    const uint32_t tableShift = impl.tableShift;
    const uint32_t mask = (uint32_t(0xFFFFFFFFu) >> tableShift);
    const uint32_t lowest = impl.lowest;
    // With FOUR the windows run on to the last four bytes; the long table turns down those too
    // short for its patterns, and the padding keeps their loads inside the subject's buffer.
    const size_t windows = length - (FOUR ? ANCHOR : LONG_KEY) + 1;
    for (size_t base = 0; base < windows; base += 64) {
        // One bit a window in a word, without a branch on the filters' answers, which are too
        // irregular to predict. Even windows only, but with EVERY for the anchors. The words
        // shift by a constant as the windows advance, so window i ends at bit last - i (last + 1
        // - i for the anchors, whose odd windows take the bits between).
        const size_t n = std::min<size_t>(64, windows - base);
        const size_t last = (n - 1) & ~size_t(1);  // the last even window of the run
        const char* run = folded + base;
        uint64_t passed = 0;  // anchors
        uint64_t keys = 0;    // long keys, of patterns that start there or one byte before
        size_t i = 0;
        if (base == 0 && lead != nullptr) {
            passed = lead->anchors;
            keys = lead->keys;
            i = 2 * size_t(lead->steps);
        }
        for (; i <= last; i += 2) filters.Step(run + i, passed, keys);
        if ((passed | keys) == 0) continue;
        // The lines are fetched together first, so that their cache misses overlap.
        const char* lastWindow = run + last;
        for (uint64_t left = passed; FOUR && left != 0; left &= left - 1) {
            Prefetch(table + SlotHome(Load32(lastWindow + 1 - LowestBit(left)), tableShift));
        }
        for (uint64_t left = keys; LONG && left != 0; left &= left - 1) {
            const char* window = lastWindow - LowestBit(left);
            Prefetch(longs.BucketOf(Load64(window)));
            if (window != folded) Prefetch(longs.BucketOf(Load64(window - 1)));
        }
        const size_t lastAt = base + last;
        for (; FOUR && passed != 0; passed &= passed - 1) {
            const size_t at = lastAt + 1 - LowestBit(passed);
            const uint32_t gram = Load32(folded + at);
            best = MatchAnchored(table, mask, SlotHome(gram, tableShift), gram, pool, folded, length, at, best,
                                 eligibility);
            if (best <= lowest) return best;
        }
        for (; LONG && keys != 0; keys &= keys - 1) {
            const size_t at = lastAt - LowestBit(keys);
            // The first window has no byte before it.
            if (at > 0) best = longs.MatchAt(folded, length, at - 1, best, pool, eligibility);
            best = longs.MatchAt(folded, length, at, best, pool, eligibility);
            if (best <= lowest) return best;
        }
    }
    return best;
}

// The filters' answers for the pairs of windows that lie wholly in text[0, length), up to the
// first run's worth.
template <bool FOUR, bool EVERY, bool LONG>
void LeadWindows(const CPatternIndex::Impl& impl, const char* text, size_t length, CPatternIndex::Lead* lead) {
    const WindowFilters<FOUR, EVERY, LONG> filters(impl);
    // The pair at window 2k reads LONG_KEY bytes from it; the first run has 32 pairs.
    const size_t steps = length < LONG_KEY ? 0 : std::min<size_t>(32, (length - LONG_KEY) / 2 + 1);
    for (size_t k = 0; k < steps; ++k) filters.Step(text + 2 * k, lead->anchors, lead->keys);
    lead->steps = static_cast<uint32_t>(steps);
    // A key that passes the filter within the lead, but whose buckets hold no pattern that these
    // bytes may begin (a filter's false hit on a page's host costs two bucket walks for every
    // address), is dropped: those walks could only leave the answer as it was.
    for (size_t k = 0; LONG && k < steps; ++k) {
        const uint64_t bit = uint64_t(1) << (2 * (steps - 1 - k));
        if ((lead->keys & bit) == 0) continue;
        const size_t at = 2 * k;
        const bool may = impl.prefixes.longs.MayMatchAt(text, length, at, impl.pool) ||
                         (at > 0 && impl.prefixes.longs.MayMatchAt(text, length, at - 1, impl.pool));
        if (!may) lead->keys &= ~bit;
    }
}

// Which MatchWindows serves an index, or none (0) for a subject of `length` bytes.
enum class WindowWalk { NONE, FOUR, FOUR_EVERY, FOUR_LONG, LONG };
WindowWalk WalkFor(const CPatternIndex::Impl& impl, size_t length) {
    const bool anyLong = !impl.prefixes.longs.Empty();
    if (!impl.table.empty()) {
        if (length < ANCHOR) return WindowWalk::NONE;
        if (impl.everyWindow) return WindowWalk::FOUR_EVERY;
        return anyLong ? WindowWalk::FOUR_LONG : WindowWalk::FOUR;
    }
    return anyLong && length >= LONG_KEY ? WindowWalk::LONG : WindowWalk::NONE;
}

}  // namespace

namespace {

// Pattern i of a list as the index sees it: up to its first zero byte (a pair's second has none).
PatternText FewText(const CPatternList& list, size_t i) {
    PatternText p = list[i].pattern;
    const size_t zero = p.tail.find('\0');
    if (zero != std::string_view::npos) p.tail = p.tail.substr(0, zero);
    return p;
}

// The first position from `from` on where the subject holds the pattern; npos when none.
size_t FewFind(std::string_view subject, const PatternText& p, size_t from) {
    if (p.lead == 0) return subject.find(p.tail, from);
    for (size_t at = subject.find(p.tail, from + 1); at != std::string_view::npos; at = subject.find(p.tail, at + 1)) {
        if (subject[at - 1] == p.lead) return at - 1;
    }
    return std::string_view::npos;
}

bool FewAnswers(const PatternOptionsView& options, size_t i, PatternWant want) {
    return !options || want == WANT_EVERY_PATTERN || Answers(options[i], want);
}

size_t FewInFolded(const CPatternList& list, const char* folded, size_t length, PatternWant want) {
    const std::string_view subject(folded, length);
    const PatternOptionsView options = list.Options();
    for (size_t i = 0; i < list.size(); ++i) {
        if (FewAnswers(options, i, want) && FewFind(subject, FewText(list, i), 0) != std::string_view::npos) return i;
    }
    return CPatternIndex::NONE;
}

size_t FewPrefix(const CPatternList& list, const char* text, size_t length, PatternWant want) {
    const PatternOptionsView options = list.Options();
    for (size_t i = 0; i < list.size(); ++i) {
        const PatternText p = FewText(list, i);
        if (p.size() > length || !FewAnswers(options, i, want)) continue;
        const size_t lead = p.lead != 0 ? 1 : 0;
        if (lead != 0 && Fold(text[0]) != static_cast<unsigned char>(p.lead)) continue;
        size_t k = 0;
        while (k < p.tail.size() && Fold(text[lead + k]) == static_cast<unsigned char>(p.tail[k])) ++k;
        if (k == p.tail.size()) return i;
    }
    return CPatternIndex::NONE;
}

// The first position from `from` where some pattern begins, and the lowest such pattern there.
size_t FewNext(const CPatternList& list, const char* folded, size_t length, size_t from, size_t* match,
               PatternWant want) {
    if (from >= length) return length;
    const std::string_view subject(folded, length);
    const PatternOptionsView options = list.Options();
    size_t first = length;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!FewAnswers(options, i, want)) continue;
        const size_t at = FewFind(subject, FewText(list, i), from);
        // Only a strictly earlier start replaces the answer: at a tie the lower position stands.
        if (at < first) {
            first = at;
            *match = i;
        }
    }
    return first;
}

}  // namespace

void CPatternIndex::FoldSubject(const char* subject, size_t length, char* folded) {
    ToLowerAscii(subject, length, folded);
    std::memset(folded + length, 0, SUBJECT_PADDING);
}

size_t CPatternIndex::FindInSubject(const char* subject, size_t length, PatternWant want) const {
    if (m_impl == nullptr && m_few.empty()) return NONE;
    constexpr size_t STACK_SUBJECT = 1024;
    char stack[STACK_SUBJECT + SUBJECT_PADDING];
    std::unique_ptr<char[]> heap;
    char* folded = stack;
    if (length > STACK_SUBJECT) {
        heap.reset(new char[length + SUBJECT_PADDING]);
        folded = heap.get();
    }
    FoldSubject(subject, length, folded);
    return FindInFolded(folded, length, want);
}

size_t CPatternIndex::FindInFolded(const char* folded, size_t length, PatternWant want) const {
    return FindInFolded(folded, length, want, nullptr);
}

void CPatternIndex::PrepareLead(const char* folded, size_t length, Lead* lead) const {
    *lead = Lead{};
    const Impl* impl = m_impl.get();
    if (impl == nullptr) return;
    lead->impl = impl;
    lead->bytes = static_cast<uint32_t>(std::min<size_t>(length, 0xFFFFFFFFu));
    // The walk that a subject of these bytes and more takes (a shorter one takes none).
    switch (WalkFor(*impl, length)) {
        case WindowWalk::NONE: break;
        case WindowWalk::FOUR: LeadWindows<true, false, false>(*impl, folded, length, lead); break;
        case WindowWalk::FOUR_EVERY: LeadWindows<true, true, false>(*impl, folded, length, lead); break;
        case WindowWalk::FOUR_LONG: LeadWindows<true, false, true>(*impl, folded, length, lead); break;
        case WindowWalk::LONG: LeadWindows<false, false, true>(*impl, folded, length, lead); break;
    }
}

size_t CPatternIndex::FindInFolded(const char* folded, size_t length, PatternWant want, const Lead* lead) const {
    const Impl* impl = m_impl.get();
    if (impl == nullptr) return FewInFolded(m_few, folded, length, want);
    const Eligibility question{&impl->limits, want};
    const Eligibility* eligibility = impl->limited && want != WANT_EVERY_PATTERN ? &question : nullptr;
    uint32_t best = Admit(eligibility, impl->emptyPattern);
    const uint32_t lowest = impl->lowest;
    if (best == NO_POSITION && lowest == NO_POSITION) return NONE;
    if (best <= lowest) return best;

    if (!impl->shortOnes.Empty()) {
        const Automaton& automaton = impl->shortOnes;
        uint32_t node = 0;
        for (size_t i = 0; i < length; ++i) {
            node = automaton.Step(node, static_cast<unsigned char>(folded[i]));
            if (automaton.MinOutput(node) < best) {
                best = automaton.MinOutput(node);
                if (best <= lowest) return best;
            }
        }
    }
    for (const Entry& e : impl->limitedShort) {
        if (e.position >= best) break;
        for (size_t p = 0; p + e.length <= length; ++p) {
            if (std::memcmp(folded + p, e.text, e.length) == 0) {
                best = std::min(best, Admit(eligibility, e.position));
                break;
            }
        }
    }

    // A lead serves only the index it was prepared for and subjects that hold its bytes.
    if (lead != nullptr && (lead->impl != impl || length < lead->bytes)) lead = nullptr;
    switch (WalkFor(*impl, length)) {
        case WindowWalk::NONE: break;
        case WindowWalk::FOUR: best = MatchWindows<true, false, false>(*impl, folded, length, best, eligibility, lead); break;
        case WindowWalk::FOUR_EVERY:
            best = MatchWindows<true, true, false>(*impl, folded, length, best, eligibility, lead);
            break;
        case WindowWalk::FOUR_LONG:
            best = MatchWindows<true, false, true>(*impl, folded, length, best, eligibility, lead);
            break;
        case WindowWalk::LONG: best = MatchWindows<false, false, true>(*impl, folded, length, best, eligibility, lead); break;
    }
    if (best <= lowest) return best;
    for (const Entry& e : impl->oversized) {
        if (e.position >= best) break;
        if (e.length > length) continue;
        for (size_t p = 0; p + e.length <= length; ++p) {
            if (std::memcmp(folded + p, e.text, e.length) == 0) {
                best = std::min(best, Admit(eligibility, e.position));
                break;
            }
        }
        if (best == e.position) break;
    }
    return best == NO_POSITION ? NONE : best;
}

size_t CPatternIndex::FindPrefix(const char* text, size_t length, PatternWant want) const {
    const Impl* impl = m_impl.get();
    if (impl == nullptr) return FewPrefix(m_few, text, length, want);
    const Eligibility question{&impl->limits, want};
    const Eligibility* eligibility = impl->limited && want != WANT_EVERY_PATTERN ? &question : nullptr;
    const uint32_t best = impl->prefixes.Find(text, length, impl->lowest, impl->pool, eligibility);
    return best == NO_POSITION ? NONE : best;
}

size_t CPatternIndex::NextPrefix(const char* folded, size_t length, size_t from, size_t* match) const {
    return NextPrefix(folded, length, from, match, nullptr);
}

size_t CPatternIndex::NextPrefix(const char* folded, size_t length, size_t from, size_t* match, ScanState* state,
                                PatternWant want) const {
    const Impl* impl = m_impl.get();
    // The held run, when this call starts inside what is left of it; held again only when this
    // call stops inside a run.
    size_t heldEnd = 0;
    if (state != nullptr) {
        if (from > state->stopped && from < state->end) heldEnd = state->end;
        state->end = 0;
    }
    if (impl == nullptr) return FewNext(m_few, folded, length, from, match, want);
    if (impl->lowest == NO_POSITION) return length;
    const char* pool = impl->pool;
    const Eligibility question{&impl->limits, want};
    const Eligibility* eligibility = impl->limited && want != WANT_EVERY_PATTERN ? &question : nullptr;
    auto answerAt = [&](size_t p) {
        const uint32_t best = impl->prefixes.FindFolded(folded + p, length - p, impl->lowest, pool, eligibility);
        if (best == NO_POSITION) return false;
        *match = best;
        return true;
    };
    if (impl->everyStart) {
        // Every position matches at least the empty pattern (unless the question passes it over).
        for (size_t p = from; p < length; ++p)
            if (answerAt(p)) return p;
        return length;
    }
    const bool anyLong = !impl->headBits.empty();
    const bool anyShort = impl->anyShortStart;
    const bool* shortStart = impl->shortStart;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(folded);
    // The filter is tested for a run of 64 positions, then only the positions that pass are
    // walked, in order. The padding makes the loads past a position safe; a gram that runs past the end
    // is at worst a false hit, which the walk turns down. A call that goes on from a held run walks
    // what is left of it first.
    size_t base = from;
    size_t n = 0;
    uint64_t passed = 0;
    if (heldEnd != 0) {
        n = heldEnd - from;
        passed = state->rest >> (from - state->stopped - 1);
    }
    for (;;) {
        while (passed != 0) {
            const size_t offset = static_cast<size_t>(LowestBit(passed));
            passed &= passed - 1;
            if (answerAt(base + offset)) {
                if (state != nullptr) {
                    state->stopped = base + offset;
                    state->end = base + n;
                    state->rest = (passed >> offset) >> 1;
                }
                return base + offset;
            }
        }
        base += n;
        if (base >= length) break;
        n = std::min<size_t>(64, length - base);
        passed = anyLong ? PassedStarts(*impl, folded + base, n) : 0;
        if (anyShort) {
            for (size_t i = 0; i < n; ++i) passed |= static_cast<uint64_t>(shortStart[bytes[base + i]]) << i;
        }
    }
    return length;
}

size_t CPatternIndex::MemoryBytes() const {
    const Impl* impl = m_impl.get();
    if (impl == nullptr) return sizeof(*this);  // a few patterns are the list's
    return sizeof(*this) + sizeof(Impl) + impl->prefixes.MemoryBytes() + impl->shortOnes.MemoryBytes() +
           impl->table.capacity() * sizeof(Candidate) + impl->filter.capacity() * sizeof(uint64_t) +
           (impl->headBits.capacity() / 2 + impl->fourBits.capacity() + impl->eightBits.capacity() +
            impl->finishWords.capacity()) * sizeof(uint64_t) +
           impl->limits.sameText.capacity() * sizeof(std::pair<uint32_t, uint32_t>) +
           impl->limitedShort.capacity() * sizeof(Entry);
}

}  // namespace vantrel
