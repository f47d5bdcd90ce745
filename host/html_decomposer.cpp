#include "html_decomposer.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/ascii.h"

namespace vantrel {
namespace host {

namespace {

// The tree the parser builds can be deeper than the estimate foresaw; past this the walk is not
// attempted.
constexpr size_t kHardTreeDepth = 4096;
constexpr int32_t kPrefixCapacity = 4096;
constexpr int32_t kSuffixCapacity = 10000;

int32_t TagIdOf(const GumboElement& e) {
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML) return TAG_NONE;
    switch (e.tag) {
        case GUMBO_TAG_BASE: return TAG_BASE;
        case GUMBO_TAG_MAP: return TAG_MAP;
        case GUMBO_TAG_AREA: return TAG_AREA;
        case GUMBO_TAG_A: return TAG_A;
        case GUMBO_TAG_NOSCRIPT: return TAG_NOSCRIPT;
        case GUMBO_TAG_IFRAME: return TAG_IFRAME;
        case GUMBO_TAG_FORM: return TAG_FORM;
        case GUMBO_TAG_SCRIPT: return TAG_SCRIPT;
        case GUMBO_TAG_APPLET: return TAG_APPLET;
        case GUMBO_TAG_EMBED: return TAG_EMBED;
        case GUMBO_TAG_IMG: return TAG_IMG;
        case GUMBO_TAG_OBJECT: return TAG_OBJECT;
        case GUMBO_TAG_PARAM: return TAG_PARAM;
        default: return TAG_NONE;
    }
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EndsTagName(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>'; }

// The name as written in a start or end tag ("<Div class=x>" and "</DIV >" give "Div" and "DIV"),
// as it lies in the page.
std::pair<const char*, size_t> WrittenTagName(const GumboStringPiece& tag) {
    size_t i = 1;
    if (i < tag.length && tag.data[i] == '/') ++i;
    const size_t first = i;
    while (i < tag.length && !EndsTagName(tag.data[i])) ++i;
    return {tag.data + first, i - first};
}

bool SameTagName(const GumboStringPiece& a, const GumboStringPiece& b) {
    const auto x = WrittenTagName(a);
    const auto y = WrittenTagName(b);
    if (x.second != y.second) return false;
    for (size_t i = 0; i < x.second; ++i)
        if (ToLowerAscii(x.first[i]) != ToLowerAscii(y.first[i])) return false;
    return true;
}

struct Edits {
    struct Insertion {
        size_t offset;
        size_t order;
        std::string text;
    };
    std::vector<std::pair<size_t, size_t>> removals;
    std::vector<Insertion> insertions;
};

// One per depth of the walk, reused by each element that comes to that depth: the element objects
// live only while their element is open, so no allocation is made per element.
class HostElement final : public IHtmlElement {
public:
    explicit HostElement(Edits* edits) : m_edits(edits) {}

    // name stays valid while the element is open.
    void Open(const GumboElement* element, const char* name, int32_t tagId, HostElement* parent, size_t start,
              size_t end) {
        m_element = element;
        m_name = name;
        m_tagId = tagId;
        m_parent = parent;
        m_start = start;
        m_end = end;
        m_flags = 0;
        m_bRemoved = false;
    }
    // The name of an element the parser does not know, kept here while it is open.
    std::string& OwnName() { return m_ownName; }

    bool Removed() const { return m_bRemoved; }

    const char* VANTREL_CALL GetName() override { return m_name; }
    int32_t VANTREL_CALL GetTagId() override { return m_tagId; }
    IHtmlElement* VANTREL_CALL GetParent() override { return m_parent; }
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    bool VANTREL_CALL GetAttribute(const char* name, const char** value) override {
        if (name == nullptr || value == nullptr) return false;
        const GumboVector& attrs = m_element->attributes;
        const char first = ToLowerAscii(name[0]);
        for (unsigned i = 0; i < attrs.length; ++i) {
            const GumboAttribute* a = static_cast<const GumboAttribute*>(attrs.data[i]);
            if (ToLowerAscii(a->name[0]) == first && EqualsNoCase(a->name, name)) {
                *value = a->value;
                return true;
            }
        }
        return false;
    }
    void VANTREL_CALL Reserved6() override {}
    void VANTREL_CALL Reserved7() override {}
    void VANTREL_CALL Reserved8() override {}
    void VANTREL_CALL Reserved9() override {}
    void VANTREL_CALL Reserved10() override {}
    // Answers 1 when the text was taken, 0 for a null text.
    int32_t VANTREL_CALL InsertBefore(const char* text, int32_t) override {
        if (text == nullptr) return 0;
        m_edits->insertions.push_back({m_start, m_edits->insertions.size(), text});
        return 1;
    }
    // Answers 1 when the element was dropped by this call, 0 when it was gone already.
    int32_t VANTREL_CALL Remove() override {
        if (m_bRemoved) return 0;
        m_bRemoved = true;
        m_edits->removals.emplace_back(m_start, m_end);
        return 1;
    }
    void VANTREL_CALL Reserved13() override {}
    uint32_t VANTREL_CALL GetFlags() override { return m_flags; }
    int32_t VANTREL_CALL SetFlags(uint32_t bits) override {
        m_flags |= bits;
        return static_cast<int32_t>(m_flags);
    }
    void VANTREL_CALL Reserved16() override {}
    // The host keeps nothing per insertion; the text is placed already.
    int32_t VANTREL_CALL NotifyOuterInsert(int32_t) override { return 0; }

private:
    Edits* m_edits;
    const GumboElement* m_element = nullptr;
    const char* m_name = "";
    std::string m_ownName;
    int32_t m_tagId = TAG_NONE;
    HostElement* m_parent = nullptr;
    size_t m_start = 0;
    size_t m_end = 0;
    uint32_t m_flags = 0;
    bool m_bRemoved = false;
};

const GumboVector* ChildrenOf(const GumboNode* node) {
    switch (node->type) {
        case GUMBO_NODE_DOCUMENT: return &node->v.document.children;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: return &node->v.element.children;
        default: return nullptr;
    }
}

// Where a node's bytes lie in the page. Only elements whose start tag is in the page are handed to
// the handler (source); the parser's own elements (implied ones, clones of misnested formatting
// elements) only pass their content's extent up to their ancestors.
struct Span {
    size_t start = 0;
    size_t end = 0;
    bool source = false;
    bool known = false;
    bool ownEndTag = false;
    size_t nodes = 1;  // in the node's subtree, itself included: what a walk skips with it
};

// The parser's memory for one page. Gumbo allocates node by node and string by string, and frees
// it all piece by piece at the end: with malloc that was a tenth of a page's time, and the tree
// walk to free it more. Here allocations are cut from blocks, freeing one is nothing, and the
// blocks go back at the end to a small pool for the next page (fresh blocks also cost page faults).
// The pool is one for the process, not one per thread: thread_local objects with destructors are
// destroyed after their storage on mingw-w64, and a lock per 256 KiB block costs nothing.
class ParseArena {
public:
    ParseArena() = default;
    ~ParseArena() {
        Pool& pool = SharedPool();
        {
            std::lock_guard<std::mutex> hold(pool.lock);
            while (!m_blocks.empty() && pool.blocks.size() < kPoolBlocks) {
                pool.blocks.push_back(m_blocks.back());  // never allocates: reserved
                m_blocks.pop_back();
            }
        }
        for (char* b : m_blocks) std::free(b);
        for (char* b : m_large) std::free(b);
    }
    ParseArena(const ParseArena&) = delete;
    ParseArena& operator=(const ParseArena&) = delete;

    static void* Allocate(void* arena, size_t size) { return static_cast<ParseArena*>(arena)->Take(size); }
    static void Deallocate(void*, void*) {}

private:
    static constexpr size_t kBlockSize = 256 * 1024;
    static constexpr size_t kPoolBlocks = 32;  // 8 MiB kept at most, for all threads together
    static constexpr size_t kAlign = alignof(std::max_align_t);

    struct Pool {
        std::mutex lock;
        std::vector<char*> blocks;
        Pool() { blocks.reserve(kPoolBlocks); }
        ~Pool() {
            for (char* b : blocks) std::free(b);
        }
    };
    static Pool& SharedPool() {
        static Pool pool;
        return pool;
    }

    // No exception may cross gumbo's C frames: a block that cannot be listed is freed and the
    // allocation fails as malloc's would.
    static bool Keep(std::vector<char*>* list, char* block) {
        try {
            list->push_back(block);
            return true;
        } catch (...) {
            std::free(block);
            return false;
        }
    }

    void* Take(size_t size) {
        size = size == 0 ? kAlign : (size + kAlign - 1) & ~(kAlign - 1);
        if (size > kBlockSize / 4) {
            // Large pieces (long texts, big vectors) get blocks of their own; the current one goes on.
            char* b = static_cast<char*>(std::malloc(size));
            return b != nullptr && Keep(&m_large, b) ? b : nullptr;
        }
        if (static_cast<size_t>(m_end - m_next) < size) {
            Pool& pool = SharedPool();
            char* b = nullptr;
            {
                std::lock_guard<std::mutex> hold(pool.lock);
                if (!pool.blocks.empty()) {
                    b = pool.blocks.back();
                    pool.blocks.pop_back();
                }
            }
            if (b == nullptr) b = static_cast<char*>(std::malloc(kBlockSize));
            if (b == nullptr || !Keep(&m_blocks, b)) return nullptr;
            m_next = b;
            m_end = b + kBlockSize;
        }
        void* p = m_next;
        m_next += size;
        return p;
    }

    std::vector<char*> m_blocks;
    std::vector<char*> m_large;
    char* m_next = nullptr;
    char* m_end = nullptr;
};

class PageParse {
public:
    PageParse(const char* data, size_t size) : m_data(data), m_size(size) {
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 0;  // the error list is not used; keep it from growing
        options.allocator = &ParseArena::Allocate;
        options.deallocator = &ParseArena::Deallocate;
        options.userdata = &m_arena;
        m_options = options;
        m_output = gumbo_parse_with_options(&m_options, data, size);
    }
    // The output lives in the arena: nothing to walk and free.
    ~PageParse() = default;
    PageParse(const PageParse&) = delete;
    PageParse& operator=(const PageParse&) = delete;

    bool Ok() const { return m_output != nullptr; }
    const GumboNode* Root() const { return m_output->document; }
    size_t Depth() const { return m_depth; }
    // The spans of all nodes, the document's first, in the order of a depth-first walk that visits
    // a node before its children and the children in order.
    const std::vector<Span>& Spans() const { return m_spans; }

    // Every node's extent from its own tags and its children's, in one walk. Gives up (false) on a
    // tree deeper than kHardTreeDepth.
    bool MeasureSpans(size_t expectedNodes) {
        m_spans.reserve(expectedNodes);
        struct Frame {
            const GumboNode* node;
            unsigned next;
            size_t index;  // in m_spans
            Span children;  // the extent of the children measured so far
        };
        std::vector<Frame> stack;
        m_spans.emplace_back();
        stack.push_back({m_output->document, 0, 0, Span()});
        while (!stack.empty()) {
            m_depth = std::max(m_depth, stack.size());
            if (stack.size() > kHardTreeDepth) return false;
            Frame& f = stack.back();
            const GumboVector* children = ChildrenOf(f.node);
            if (children && f.next < children->length) {
                const GumboNode* child = static_cast<const GumboNode*>(children->data[f.next++]);
                const size_t index = m_spans.size();
                m_spans.emplace_back();
                stack.push_back({child, 0, index, Span()});
                continue;
            }
            Span span = OwnSpan(f.node);
            if (f.children.known) {
                if (!span.known) {
                    span.start = f.children.start;
                    span.end = f.children.end;
                    span.known = true;
                } else {
                    span.end = std::max(span.end, f.children.end);
                }
            }
            if (span.source && !span.ownEndTag) TakeFollowingEndTag(f.node->v.element, &span);
            span.nodes = m_spans.size() - f.index;
            m_spans[f.index] = span;
            stack.pop_back();
            if (!stack.empty() && span.known) {
                Span& around = stack.back().children;
                if (!around.known) {
                    around.start = span.start;
                    around.end = span.end;
                    around.known = true;
                } else {
                    around.end = std::max(around.end, span.end);
                }
            }
        }
        return true;
    }

private:
    bool InPage(const GumboStringPiece& s) const {
        return s.data != nullptr && s.data >= m_data && s.length <= m_size &&
               static_cast<size_t>(s.data - m_data) <= m_size - s.length;
    }

    // Some end tags (</form>, for one) close their element without being recorded on it. An end
    // tag of the element's own name right after its last content is taken as its end.
    void TakeFollowingEndTag(const GumboElement& e, Span* span) const {
        if (span->end + 2 >= m_size || m_data[span->end] != '<' || m_data[span->end + 1] != '/') return;
        const auto name = WrittenTagName(e.original_tag);
        size_t p = span->end + 2;
        for (size_t i = 0; i < name.second; ++i) {
            if (p >= m_size || ToLowerAscii(m_data[p]) != ToLowerAscii(name.first[i])) return;
            ++p;
        }
        if (p >= m_size) return;
        char c = m_data[p];
        if (c != '>' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '/') return;
        const void* gt = std::memchr(m_data + p, '>', m_size - p);
        if (gt) span->end = static_cast<size_t>(static_cast<const char*>(gt) - m_data) + 1;
    }

    Span OwnSpan(const GumboNode* node) const {
        Span span;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            const GumboElement& e = node->v.element;
            const unsigned notFromSource = GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                                           GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;
            if ((node->parse_flags & notFromSource) == 0 && InPage(e.original_tag) && e.original_tag.length >= 2 &&
                e.original_tag.data[0] == '<' && e.original_tag.data[1] != '/') {
                span.source = true;
                span.known = true;
                span.start = static_cast<size_t>(e.original_tag.data - m_data);
                span.end = span.start + e.original_tag.length;
                // The parser records the token that closed the element, which may be another
                // element's end tag; only an end tag of the element's own name is its end.
                if (InPage(e.original_end_tag) && e.original_end_tag.length >= 3 &&
                    e.original_end_tag.data[1] == '/') {
                    size_t endStart = static_cast<size_t>(e.original_end_tag.data - m_data);
                    if (endStart >= span.end && SameTagName(e.original_end_tag, e.original_tag)) {
                        span.end = endStart + e.original_end_tag.length;
                        span.ownEndTag = true;
                    }
                }
            }
        } else if (node->type != GUMBO_NODE_DOCUMENT) {
            const GumboText& t = node->v.text;
            if (InPage(t.original_text) && t.original_text.length > 0) {
                span.known = true;
                span.start = static_cast<size_t>(t.original_text.data - m_data);
                span.end = span.start + t.original_text.length;
            }
        }
        return span;
    }

    ParseArena m_arena;  // before the output, which lives in it
    const char* m_data;
    size_t m_size;
    GumboOptions m_options;
    GumboOutput* m_output = nullptr;
    std::vector<Span> m_spans;
    size_t m_depth = 0;
};

// The upper-case names of the tags the parser knows, made once.
const std::vector<std::string>& KnownTagNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all(GUMBO_TAG_LAST);
        for (int tag = 0; tag < GUMBO_TAG_LAST; ++tag) {
            if (tag == GUMBO_TAG_UNKNOWN) continue;
            const char* name = gumbo_normalized_tagname(static_cast<GumboTag>(tag));
            if (name == nullptr) continue;
            for (const char* c = name; *c; ++c) all[static_cast<size_t>(tag)] += Upper(*c);
        }
        return all;
    }();
    return names;
}

// The element's upper-case name: the parser's for a tag it knows, else the name as written, kept
// in `own`.
const char* ElementName(const GumboElement& e, std::string* own) {
    const std::vector<std::string>& known = KnownTagNames();
    if (e.tag != GUMBO_TAG_UNKNOWN && e.tag >= 0 && e.tag < GUMBO_TAG_LAST && !known[e.tag].empty())
        return known[e.tag].c_str();
    const auto written = WrittenTagName(e.original_tag);
    own->clear();
    for (size_t i = 0; i < written.second; ++i) *own += Upper(written.first[i]);
    return own->c_str();
}

void Unfiltered(PageResult* result, const char* data, size_t size, const std::string& note) {
    result->filtered = false;
    result->note = note;
    if (data != nullptr && size > 0) result->output.assign(data, size);
}

void Assemble(PageResult* result, const char* data, size_t size, Edits& edits, const std::string& prefix,
              const std::string& suffix) {
    std::sort(edits.removals.begin(), edits.removals.end());
    std::stable_sort(edits.insertions.begin(), edits.insertions.end(),
                     [](const Edits::Insertion& a, const Edits::Insertion& b) { return a.offset < b.offset; });
    // Merged, disjoint removed ranges.
    std::vector<std::pair<size_t, size_t>> cuts;
    for (const auto& r : edits.removals) {
        if (!cuts.empty() && r.first <= cuts.back().second)
            cuts.back().second = std::max(cuts.back().second, r.second);
        else
            cuts.push_back(r);
    }
    std::string& out = result->output;
    out.clear();
    out.reserve(size + prefix.size() + suffix.size());
    out += prefix;
    const size_t n = edits.insertions.size();
    size_t pos = 0, ci = 0, ii = 0;
    auto flushInsertions = [&](size_t upTo) {
        while (ii < n && edits.insertions[ii].offset <= upTo) out += edits.insertions[ii++].text;
    };
    while (pos < size) {
        flushInsertions(pos);
        while (ci < cuts.size() && cuts[ci].second <= pos) ++ci;
        size_t next = size;
        if (ii < n) next = std::min(next, edits.insertions[ii].offset);
        if (ci < cuts.size() && cuts[ci].first <= pos) {
            pos = std::min(next, cuts[ci].second);
            continue;
        }
        if (ci < cuts.size()) next = std::min(next, cuts[ci].first);
        out.append(data + pos, next - pos);
        pos = next;
    }
    flushInsertions(static_cast<size_t>(-1));
    out += suffix;
    result->cuts = std::move(cuts);
    for (Edits::Insertion& i : edits.insertions) result->insertions.emplace_back(i.offset, std::move(i.text));
    result->prefix = prefix;
    result->suffix = suffix;
}

// The class names and the id of an element, as the parser decoded them.
void CollectClassesAndIds(const GumboElement& e, std::vector<std::string_view>* classes,
                          std::vector<std::string_view>* ids) {
    for (unsigned i = 0; i < e.attributes.length; ++i) {
        const GumboAttribute* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        if (std::strcmp(a->name, "id") == 0) {
            if (a->value[0] != '\0') ids->emplace_back(a->value);
        } else if (std::strcmp(a->name, "class") == 0) {
            std::string_view v(a->value);
            size_t at = 0;
            while (at < v.size()) {
                size_t b = v.find_first_not_of(" \t\n\f\r", at);
                if (b == std::string_view::npos) break;
                size_t end = v.find_first_of(" \t\n\f\r", b);
                if (end == std::string_view::npos) end = v.size();
                classes->push_back(v.substr(b, end - b));
                at = end;
            }
        }
    }
}

bool StartsBody(const GumboNode* node) {
    if (node->v.element.tag == GUMBO_TAG_BODY) return true;
    const GumboNode* parent = node->parent;
    return parent != nullptr && parent->type == GUMBO_NODE_ELEMENT && parent->v.element.tag == GUMBO_TAG_BODY;
}

}  // namespace

PageResult FilterPage(IElementHandler* handler, IDocumentContext* context, const char* data, size_t size,
                      const PageLimits& limits, const InlineScriptHook& onScript, const BodyTextHook& bodyText) {
    PageResult result;
    if (data == nullptr) size = 0;
    char note[160];
    if (size > limits.maxBytes) {
        std::snprintf(note, sizeof note, "page of %zu bytes is larger than the %zu-byte bound; passed unfiltered",
                      size, limits.maxBytes);
        Unfiltered(&result, data, size, note);
        return result;
    }
    MarkupEstimate est = EstimateMarkup(data, size, limits.maxDepth);
    if (est.maxDepth > limits.maxDepth) {
        std::snprintf(note, sizeof note, "page nests elements deeper than %d; passed unfiltered", limits.maxDepth);
        Unfiltered(&result, data, size, note);
        return result;
    }
    if (est.nodes > limits.maxNodes) {
        std::snprintf(note, sizeof note, "page has more than %zu elements; passed unfiltered", limits.maxNodes);
        Unfiltered(&result, data, size, note);
        return result;
    }
    if (est.maxAttributes > limits.maxAttributes) {
        std::snprintf(note, sizeof note, "page has a tag with more than %zu attributes; passed unfiltered",
                      limits.maxAttributes);
        Unfiltered(&result, data, size, note);
        return result;
    }
    if (est.doctypeInNoscript) {
        Unfiltered(&result, data, size, "page has a DOCTYPE inside NOSCRIPT, which the parser mishandles; passed unfiltered");
        return result;
    }
    const char* text = data ? data : "";
    PageParse parse(text, size);
    if (!parse.Ok()) {
        Unfiltered(&result, data, size, "page could not be parsed; passed unfiltered");
        return result;
    }
    // Elements and about as many text nodes between them.
    if (!parse.MeasureSpans(2 * est.nodes + 16)) {
        std::snprintf(note, sizeof note, "page nests elements deeper than %zu; passed unfiltered", kHardTreeDepth);
        Unfiltered(&result, data, size, note);
        return result;
    }

    result.filtered = true;
    if (handler) handler->Initialize(context);

    Edits edits;
    const std::vector<Span>& spans = parse.Spans();
    // One element object per depth, made as the walk first reaches it (a deque keeps them in place).
    std::deque<HostElement> elements;
    struct Frame {
        const GumboNode* node;
        unsigned next;
        HostElement* element;  // null for nodes not handed to the handler
        HostElement* nearest;  // this element or the nearest one around it
        bool skipChildren;
        size_t spanIndex;  // of the node's own span
    };
    std::vector<Frame> stack;
    std::vector<std::string_view> classes, ids;
    size_t bodyAt = std::string::npos;
    size_t visited = 1;  // nodes walked, in the order of the spans; the document is the first
    stack.push_back({parse.Root(), 0, nullptr, nullptr, false, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const GumboVector* children = f.skipChildren ? nullptr : ChildrenOf(f.node);
        if (children && f.next < children->length) {
            const GumboNode* child = static_cast<const GumboNode*>(children->data[f.next++]);
            const size_t spanIndex = visited++;
            const Span& span = spans[spanIndex];
            Frame nf{child, 0, nullptr, f.nearest, false, spanIndex};
            if (span.source) {
                const GumboElement& e = child->v.element;
                const size_t depth = stack.size() - 1;
                while (elements.size() <= depth) elements.emplace_back(&edits);
                HostElement* element = &elements[depth];
                element->Open(&e, ElementName(e, &element->OwnName()), TagIdOf(e), f.nearest, span.start, span.end);
                nf.element = element;
                nf.nearest = element;
                if (bodyText) {
                    CollectClassesAndIds(e, &classes, &ids);
                    if (bodyAt == std::string::npos && StartsBody(child)) bodyAt = span.start;
                }
                ++result.elements;
                if (handler) handler->OnElementStart(element);
                // Content of an element removed at its start goes with it, unseen.
                nf.skipChildren = element->Removed();
                if (nf.skipChildren) visited += span.nodes - 1;
            }
            stack.push_back(nf);
            continue;
        }
        if (f.element && handler) handler->OnElementEnd(f.element);
        if (f.element && onScript && f.element->GetTagId() == TAG_SCRIPT && !f.element->Removed()) {
            // The children's spans follow the element's own, each one's subtree after it.
            size_t first = 0, last = 0;
            bool any = false;
            const GumboVector& kids = f.node->v.element.children;
            size_t at = f.spanIndex + 1;
            for (unsigned i = 0; i < kids.length && at < spans.size(); ++i) {
                const Span& s = spans[at];
                at += s.nodes;
                if (!s.known) continue;
                if (!any) first = s.start;
                last = std::max(last, s.end);
                any = true;
            }
            if (any && last > first && onScript(text + first, last - first)) f.element->Remove();
        }
        stack.pop_back();
    }

    std::string prefix, suffix;
    if (handler) {
        std::vector<char> buffer(kSuffixCapacity + 1, '\0');
        int32_t length = kPrefixCapacity;
        handler->GetDocumentPrefix(buffer.data(), &length);
        prefix.assign(buffer.data(), strnlen(buffer.data(), kPrefixCapacity));
        std::fill(buffer.begin(), buffer.end(), '\0');
        length = kSuffixCapacity;
        handler->GetDocumentSuffix(buffer.data(), &length);
        suffix.assign(buffer.data(), strnlen(buffer.data(), kSuffixCapacity));
    }
    result.removed = edits.removals.size();
    result.inserted = edits.insertions.size();
    if (bodyText) {
        std::string inserted = bodyText(classes, ids);
        if (!inserted.empty())
            edits.insertions.push_back({bodyAt == std::string::npos ? size : bodyAt, edits.insertions.size(),
                                        std::move(inserted)});
    }
    Assemble(&result, text, size, edits, prefix, suffix);
    return result;
}

}  // namespace host
}  // namespace vantrel
