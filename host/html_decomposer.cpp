#include "html_decomposer.h"

#include <lexbor/html/html.h>
#include <lexbor/dom/interfaces/text.h>
#include <lexbor/html/tree/open_elements.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/ascii.h"

namespace vantrel {
namespace host {

namespace {

// The walk hands over no element deeper than this; the estimate refuses such pages before, this
// only bounds what misnested markup could still build.
constexpr size_t kHardTreeDepth = 4096;
constexpr int32_t kPrefixCapacity = 4096;
constexpr int32_t kSuffixCapacity = 10000;
constexpr size_t kNone = static_cast<size_t>(-1);

int32_t TagIdOf(const lxb_dom_node_t* node) {
    if (node->ns != LXB_NS_HTML) return TAG_NONE;
    switch (node->local_name) {
        case LXB_TAG_BASE: return TAG_BASE;
        case LXB_TAG_MAP: return TAG_MAP;
        case LXB_TAG_AREA: return TAG_AREA;
        case LXB_TAG_A: return TAG_A;
        case LXB_TAG_NOSCRIPT: return TAG_NOSCRIPT;
        case LXB_TAG_IFRAME: return TAG_IFRAME;
        case LXB_TAG_FORM: return TAG_FORM;
        case LXB_TAG_SCRIPT: return TAG_SCRIPT;
        case LXB_TAG_APPLET: return TAG_APPLET;
        case LXB_TAG_EMBED: return TAG_EMBED;
        case LXB_TAG_IMG: return TAG_IMG;
        case LXB_TAG_OBJECT: return TAG_OBJECT;
        case LXB_TAG_PARAM: return TAG_PARAM;
        default: return TAG_NONE;
    }
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(const lxb_char_t* a, size_t length, const char* b) {
    for (size_t i = 0; i < length; ++i, ++b)
        if (*b == '\0' || ToLowerAscii(static_cast<char>(a[i])) != ToLowerAscii(*b)) return false;
    return *b == '\0';
}

// The upper-case names of the tags the parser knows, made once.
const std::array<std::string, LXB_TAG__LAST_ENTRY>& KnownTagNames() {
    static const std::array<std::string, LXB_TAG__LAST_ENTRY> names = [] {
        std::array<std::string, LXB_TAG__LAST_ENTRY> all;
        for (lxb_tag_id_t id = LXB_TAG__BEGIN; id < LXB_TAG__LAST_ENTRY; ++id) {
            size_t length = 0;
            const lxb_char_t* name = lxb_tag_name_by_id(id, &length);
            for (size_t i = 0; name != nullptr && i < length; ++i) all[id] += Upper(static_cast<char>(name[i]));
        }
        return all;
    }();
    return names;
}

// A node's children; a template's live in its content.
lxb_dom_node_t* FirstChild(lxb_dom_node_t* node) {
    if (node->type == LXB_DOM_NODE_TYPE_ELEMENT && node->ns == LXB_NS_HTML && node->local_name == LXB_TAG_TEMPLATE) {
        lxb_dom_document_fragment_t* content = lxb_html_interface_template(node)->content;
        return content ? lxb_dom_interface_node(content)->first_child : nullptr;
    }
    return node->first_child;
}

lxb_dom_node_t* LastChild(lxb_dom_node_t* node) {
    if (node == nullptr) return nullptr;
    if (node->type == LXB_DOM_NODE_TYPE_ELEMENT && node->ns == LXB_NS_HTML && node->local_name == LXB_TAG_TEMPLATE) {
        lxb_dom_document_fragment_t* content = lxb_html_interface_template(node)->content;
        return content ? lxb_dom_interface_node(content)->last_child : nullptr;
    }
    return node->last_child;
}

size_t TextLength(const lxb_dom_node_t* node) {
    return lxb_dom_interface_text(const_cast<lxb_dom_node_t*>(node))->char_data.data.length;
}

// Offsets into the page in 32 bits keep the marks of a large page a third smaller, which the
// parse and the walk feel as fewer cache misses. Pages are bounded well below 4 GiB for it: a
// text node's decoded length is at most three times its bytes (a NUL becomes U+FFFD).
using Pos = uint32_t;
constexpr Pos kNoPos = UINT32_MAX;
constexpr size_t kMostPageBytes = size_t{1} << 30;

Pos ToPos(size_t offset) { return static_cast<Pos>(offset); }

// What the parse learned of a node's place in the page. Offsets are into the page.
struct NodeMark {
    Pos start = 0;  // a source element's start tag, a text's or comment's bytes: [start, end)
    Pos end = 0;
    Pos endTag = kNoPos;  // just past the element's own end tag
    Pos textLength = 0;   // a text node's length when its end was last set
    lxb_dom_node_t* node = nullptr;
    bool known = false;   // start and end hold
    bool source = false;  // an element whose start tag is in the page
};

// One parse of one page at a time, and the document it leaves. lexbor builds the tree but keeps no
// source positions, so they are taken as the tree is built: every token passes through Token()
// before the tree builder sees it, and every node the builder inserts is met in Inserted() (or,
// where a node is put in front of a table, which lexbor does without telling, in the sweep after
// the token). A node is marked with the token that brought it; a source element is the last element
// of its token's name made while that start tag was handled (the elements made before it are the
// parser's own: rebuilt formatting elements, implied parents). An element's own end tag is the end
// tag of its name that took it off the stack of open elements. A text node grows without telling
// when a later token's text joins it, so after each token the one text node that could have grown
// is looked at again.
// What a page's <html> and <body> start tags may bring in all, in times the bound for one tag.
constexpr size_t kMergedAttributeTimes = 4;

class PageParser {
public:
    PageParser() = default;
    ~PageParser() {
        if (m_doc) lxb_html_document_destroy(m_doc);
    }
    PageParser(const PageParser&) = delete;
    PageParser& operator=(const PageParser&) = delete;

    // Parsers are reused, page after page, one at a time each; a pool keeps those not in use.
    static std::unique_ptr<PageParser> Take() {
        Pool& pool = SharedPool();
        {
            std::lock_guard<std::mutex> hold(pool.lock);
            if (!pool.idle.empty()) {
                std::unique_ptr<PageParser> p = std::move(pool.idle.back());
                pool.idle.pop_back();
                return p;
            }
        }
        return std::make_unique<PageParser>();
    }
    static size_t ReleaseIdle() {
        std::vector<std::unique_ptr<PageParser>> gone;
        Pool& pool = SharedPool();
        {
            std::lock_guard<std::mutex> hold(pool.lock);
            gone.swap(pool.idle);
        }
        return gone.size();  // destroyed here, outside the lock
    }
    static void Give(std::unique_ptr<PageParser> parser) {
        if (!parser || parser->m_broken) return;
        parser->m_data = nullptr;
        Pool& pool = SharedPool();
        std::lock_guard<std::mutex> hold(pool.lock);
        if (pool.idle.size() < kPoolSize) pool.idle.push_back(std::move(parser));
    }

    enum class Outcome { parsed, tooDeep, tooManyElements, tooManyAttributes, tooManyMergedAttributes, failed };

    // Parses the page, or stops as soon as it passes a bound. failed: the parser failed (memory).
    Outcome Parse(const char* data, size_t size, const PageLimits& limits) {
        m_data = reinterpret_cast<const lxb_char_t*>(data);
        m_size = size;
        m_marks.clear();
        m_maxDepth = limits.maxDepth < 1 ? 1 : static_cast<size_t>(limits.maxDepth);
        m_maxElements = limits.maxNodes;
        m_maxAttributes = limits.maxAttributes;
        m_mergedAttributes = 0;
        m_elements = 0;
        m_stop = Outcome::parsed;
        m_token = nullptr;
        m_failed = false;
        m_heldFirst = m_heldNext = m_heldStart = m_heldEnd = kNone;
        try {
            // About one node for every 24 bytes of markup.
            m_marks.reserve(std::min<size_t>(size / 24 + 16, limits.maxNodes * 2 + 16));
        } catch (...) {
            return Outcome::failed;
        }
        if (m_doc == nullptr) {
            m_doc = lxb_html_document_create();
            if (m_doc == nullptr) return Broken(Outcome::failed);
        }
        if (lxb_html_document_parse_chunk_begin(m_doc) != LXB_STATUS_OK) return Broken(Outcome::failed);
        lxb_dom_document_t* dom = lxb_dom_interface_document(m_doc);
        // Cleaning a document keeps its quirks mode; each page starts without.
        dom->compat_mode = LXB_DOM_DOCUMENT_CMODE_NO_QUIRKS;
        lxb_html_parser_t* parser = static_cast<lxb_html_parser_t*>(dom->parser);
        m_tree = parser->tree;
        lxb_html_tokenizer_t* tkz = parser->tkz;
        if (tkz->callback_token_done != &PageParser::OnToken) {
            m_treeCallback = tkz->callback_token_done;
            m_treeContext = tkz->callback_token_ctx;
            tkz->callback_token_done = &PageParser::OnToken;
            tkz->callback_token_ctx = this;
        }
        if (dom->mutation != &m_mutation) {
            m_htmlMutation = dom->mutation;
            m_mutation = *dom->mutation;
            m_mutation.inserted = &PageParser::OnInserted;
            dom->mutation = &m_mutation;
        }
        dom->user = this;
        // A parse stopped by a bound or a failure is not ended (the tokenizer has no token left to
        // end it with); its document goes, and a fresh one serves the next page.
        lxb_status_t status = lxb_html_document_parse_chunk(m_doc, m_data, size);
        if (status == LXB_STATUS_OK && !m_failed && m_stop == Outcome::parsed)
            status = lxb_html_document_parse_chunk_end(m_doc);
        m_token = nullptr;
        if (m_failed) return Broken(Outcome::failed);
        if (m_stop != Outcome::parsed) return Broken(m_stop);
        if (status != LXB_STATUS_OK) return Broken(Outcome::failed);
        return Outcome::parsed;
    }

    lxb_dom_node_t* Root() { return lxb_dom_interface_node(m_doc); }
    const NodeMark* MarkOf(const lxb_dom_node_t* node) const {
        // Index 1 is the first mark; 0, no mark, wraps past the end.
        const uintptr_t index = reinterpret_cast<uintptr_t>(node->user) - 1;
        return index < m_marks.size() ? &m_marks[index] : nullptr;
    }
    // The walk meets the nodes nearly in the order they were made, and waits on each node's memory
    // otherwise: the nodes made a little after this one are fetched while it is handled.
    void FetchAhead(const lxb_dom_node_t* node) const {
        constexpr size_t kAhead = 12;
        const size_t next = reinterpret_cast<uintptr_t>(node->user) + kAhead;
        if (next >= m_marks.size()) return;
        const char* ahead = reinterpret_cast<const char*>(m_marks[next].node);
        Prefetch(ahead);
        Prefetch(ahead + 64);
    }
    static void Prefetch(const char* p) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        // g++ 12 drops __builtin_prefetch here as if it did nothing.
        asm volatile("prefetcht0 %0" : : "m"(*p));
#else
        __builtin_prefetch(p);
#endif
    }

private:
    static constexpr size_t kPoolSize = 64;
    struct Pool {
        std::mutex lock;
        std::vector<std::unique_ptr<PageParser>> idle;
    };
    static Pool& SharedPool() {
        static Pool pool;
        return pool;
    }

    Outcome Broken(Outcome outcome) {
        m_broken = true;
        m_data = nullptr;
        return outcome;
    }

    // A pointer outside the page (null included: the page does not wrap around the address
    // space) gives the page's end.
    size_t Offset(const lxb_char_t* p) const {
        const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m_data);
        return offset <= m_size ? offset : m_size;
    }
    lxb_dom_node_t* Open(size_t index) const {
        return static_cast<lxb_dom_node_t*>(m_tree->open_elements->list[index]);
    }
    size_t OpenCount() const { return m_tree->open_elements->length; }

    NodeMark* MarkOfMutable(const lxb_dom_node_t* node) { return const_cast<NodeMark*>(MarkOf(node)); }

    // A node the tree builder just put in the tree, under the current token.
    void Mark(lxb_dom_node_t* node) {
        if (node->user != nullptr) return;
        try {
            m_marks.emplace_back();
        } catch (...) {
            m_failed = true;
            return;
        }
        node->user = reinterpret_cast<void*>(static_cast<uintptr_t>(m_marks.size()));
        NodeMark& mark = m_marks.back();
        mark.node = node;
        if (node->type == LXB_DOM_NODE_TYPE_ELEMENT) {
            if (m_tokenIsStart && m_token != nullptr && node->local_name == m_token->tag_id) m_made = node;
            if (++m_elements > m_maxElements) m_stop = Outcome::tooManyElements;
            return;
        }
        // A token without bytes of its own (the end of the page) places no content but held text.
        if (node->type == LXB_DOM_NODE_TYPE_COMMENT) {
            mark.known = m_tokenKnown;
            mark.start = ToPos(m_tokenStart);
            mark.end = ToPos(m_tokenEnd);
        } else if (node->type == LXB_DOM_NODE_TYPE_TEXT) {
            mark.known = m_tokenKnown || m_heldEnd != kNone;
            const size_t length = TextLength(node);
            size_t start = 0, end = 0;
            PlaceText(node, length, &start, &end);
            mark.textLength = ToPos(length);
            mark.start = ToPos(start);
            mark.end = ToPos(end);
        }
    }

    // Where the last `added` bytes of a text node came from: the table text held back and now
    // placed, else the current token's text, or the part of it that went to this node when the
    // tree builder split it (white space first, the rest elsewhere), which is found when the text
    // has no character reference, CR or NUL that would make it differ from its bytes.
    void PlaceText(const lxb_dom_node_t* node, size_t added, size_t* start, size_t* end) const {
        if (m_heldEnd != kNone) {
            *start = m_heldStart;
            *end = m_heldEnd;
            return;
        }
        *start = m_tokenStart;
        *end = m_tokenEnd;
        const size_t raw = m_textEnd - m_tokenStart;
        const lexbor_str_t& data = lxb_dom_interface_text(const_cast<lxb_dom_node_t*>(node))->char_data.data;
        if (m_token == nullptr || m_token->tag_id != LXB_TAG__TEXT || added >= raw || added > data.length) return;
        const lxb_char_t* bytes = m_data + m_tokenStart;
        for (size_t i = 0; i < raw; ++i)
            if (bytes[i] == '&' || bytes[i] == '\r' || bytes[i] == '\0') return;
        const lxb_char_t* piece = data.data + (data.length - added);
        if (std::memcmp(bytes + raw - added, piece, added) == 0)
            *start = m_textEnd - added;
        else if (std::memcmp(bytes, piece, added) == 0)
            *end = m_tokenStart + added;
    }

    // Nodes put in front of the table, which lexbor does without an insertion event: they are the
    // unmarked ones just before it, the earliest furthest from it.
    void SweepFostered(lxb_dom_node_t* table) {
        if (table == nullptr || table->parent == nullptr) return;
        lxb_dom_node_t* first = table;
        while (first->prev != nullptr && first->prev->user == nullptr) first = first->prev;
        for (lxb_dom_node_t* n = first; n != table; n = n->next) Mark(n);
    }

    // A text node that had text joined to it since its end was set gets the current token's end.
    void Regrown(lxb_dom_node_t* node) {
        if (node == nullptr || node->type != LXB_DOM_NODE_TYPE_TEXT) return;
        NodeMark* mark = MarkOfMutable(node);
        if (mark == nullptr) return;
        const size_t length = TextLength(node);
        if (length > mark->textLength) {
            size_t start = 0, end = 0;
            PlaceText(node, length - mark->textLength, &start, &end);
            mark->textLength = ToPos(length);
            if (m_tokenKnown || m_heldEnd != kNone) mark->end = ToPos(std::max<size_t>(mark->end, end));
        }
    }

    // The modes in which a token may put nodes in front of a table, there or after the mode it
    // passes the token on to.
    bool FosterMode() const {
        const lxb_html_tree_insertion_mode_f mode = m_tree->mode;
        // Most tokens come in these two.
        if (mode == lxb_html_tree_insertion_mode_in_body || mode == lxb_html_tree_insertion_mode_in_cell) return false;
        return mode == lxb_html_tree_insertion_mode_in_table || mode == lxb_html_tree_insertion_mode_in_table_text ||
               mode == lxb_html_tree_insertion_mode_in_table_body || mode == lxb_html_tree_insertion_mode_in_row ||
               mode == lxb_html_tree_insertion_mode_in_column_group;
    }

    lxb_dom_node_t* LastTable() {
        size_t index = 0;
        return lxb_html_tree_open_elements_find_reverse(m_tree, LXB_TAG_TABLE, LXB_NS_HTML, &index);
    }

    // Just past the '>' that closes the tag whose name ends at `from`, read as the tokenizer reads
    // attributes (a quote opens a value only after '=').
    size_t TagEnd(size_t from) const {
        const lxb_char_t* d = m_data;
        size_t i = from;
        auto space = [&](size_t k) { return d[k] == ' ' || d[k] == '\t' || d[k] == '\n' || d[k] == '\r' || d[k] == '\f'; };
        while (i < m_size) {
            while (i < m_size && (space(i) || d[i] == '/')) ++i;
            if (i >= m_size) break;
            if (d[i] == '>') return i + 1;
            ++i;  // an attribute's first character may be '='
            while (i < m_size && !space(i) && d[i] != '/' && d[i] != '>' && d[i] != '=') ++i;
            while (i < m_size && space(i)) ++i;
            if (i >= m_size || d[i] != '=') continue;
            ++i;
            while (i < m_size && space(i)) ++i;
            if (i < m_size && (d[i] == '"' || d[i] == '\'')) {
                const void* q = std::memchr(d + i + 1, d[i], m_size - i - 1);
                i = q ? static_cast<size_t>(static_cast<const lxb_char_t*>(q) - d) + 1 : m_size;
            } else {
                while (i < m_size && !space(i) && d[i] != '>') ++i;
            }
        }
        return m_size;
    }
    // Where the tokenizer finished reading the tag's last attribute (past a quoted value's closing
    // quote), so that TagEnd need not read the attributes again; `from` when that is not known.
    size_t AfterLastAttribute(const lxb_html_token_t* token, size_t from) const {
        const lxb_html_token_attr_t* last = token->attr_last;
        if (last == nullptr) return from;
        auto inPage = [&](const lxb_char_t* p) { return p != nullptr && p >= m_data + from && p <= m_data + m_size; };
        if (last->value_begin == nullptr) return inPage(last->name_end) ? Offset(last->name_end) : from;
        if (!inPage(last->value_begin) || !inPage(last->value_end) || last->value_end < last->value_begin) return from;
        const size_t begin = Offset(last->value_begin), end = Offset(last->value_end);
        const lxb_char_t open = m_data[begin - 1];  // begin > from: the name and '=' come first
        const bool quoted = (open == '"' || open == '\'') && end < m_size && m_data[end] == open;
        return quoted ? end + 1 : end;
    }
    size_t PastNext(size_t from, lxb_char_t c) const {
        if (from >= m_size) return m_size;
        const void* hit = std::memchr(m_data + from, c, m_size - from);
        return hit ? static_cast<size_t>(static_cast<const lxb_char_t*>(hit) - m_data) + 1 : m_size;
    }

    // The tree builder checks each attribute of a start tag against those before it; the
    // tokenizer keeps them all, so they are counted here, before the builder sees them. A later
    // <html> or <body> tag's attributes are checked against those its element has already, and
    // join them, so what all those tags of the page bring is bounded as well: at a few times the
    // bound for one tag, since pages glued together repeat these tags with a class or two each.
    Outcome CheckAttributes(const lxb_html_token_t* token) {
        size_t count = 0;
        for (const lxb_html_token_attr_t* a = token->attr_first; a != nullptr; a = a->next)
            if (++count > m_maxAttributes) return Outcome::tooManyAttributes;
        if (token->tag_id == LXB_TAG_HTML || token->tag_id == LXB_TAG_BODY) {
            m_mergedAttributes += count;
            if (m_mergedAttributes > kMergedAttributeTimes * m_maxAttributes) return Outcome::tooManyMergedAttributes;
        }
        return Outcome::parsed;
    }

    lxb_html_token_t* Token(lxb_html_tokenizer_t* tkz, lxb_html_token_t* token) {
        const lxb_tag_id_t tag = token->tag_id;
        const bool isTag = tag >= LXB_TAG__BEGIN;
        const bool isEnd = isTag && (token->type & LXB_HTML_TOKEN_TYPE_CLOSE) != 0;
        if (isTag && !isEnd && token->attr_first != nullptr) {
            m_stop = CheckAttributes(token);
            if (m_stop != Outcome::parsed) return nullptr;
        }
        m_token = token;
        // The tokenizer gives a tag's name, a comment's or doctype's inside, a text's own bytes.
        m_tokenKnown = token->begin != nullptr;
        m_tokenStart = Offset(token->begin);
        const size_t ownEnd = Offset(token->end);
        m_tokenEnd = ownEnd;
        if (tag == LXB_TAG__END_OF_FILE) m_tokenStart = m_tokenEnd = m_size;
        if (isTag) {
            const size_t back = isEnd ? 2 : 1;
            m_tokenStart = m_tokenStart >= back ? m_tokenStart - back : 0;
            m_tokenEnd = TagEnd(AfterLastAttribute(token, m_tokenEnd));
        } else if (tag == LXB_TAG__EM_COMMENT || tag == LXB_TAG__EM_DOCTYPE) {
            m_tokenEnd = PastNext(m_tokenEnd, '>');
        } else if (tag == LXB_TAG__TEXT) {
            // Text ends at a '<' or the page's end; that of a CDATA section ends before the last
            // of its ']' and the "]]>".
            size_t p = m_tokenEnd;
            while (p < m_size && m_data[p] == ']') ++p;
            if (p - m_tokenEnd >= 2 && p < m_size && m_data[p] == '>') m_tokenEnd = p + 1;
        }
        if (m_tokenStart > m_tokenEnd) m_tokenStart = m_tokenEnd;
        m_textEnd = std::max(m_tokenStart, std::min(m_tokenEnd, ownEnd));
        m_tokenIsStart = isTag && !isEnd;
        m_made = nullptr;

        const size_t depth = OpenCount();
        lxb_dom_node_t* current = depth > 0 ? Open(depth - 1) : nullptr;
        // Text held back in a table is placed by the next token, which may be a tag; otherwise
        // only a text token adds text.
        const bool placesHeld = m_heldNext != kNone;
        const bool addsText = placesHeld || tag == LXB_TAG__TEXT;
        // Text joins the last child of the current node, or, fostered, the node before the table.
        // Fostered nodes get no insertion event: they are found by a sweep after the token.
        lxb_dom_node_t* lastText = addsText ? LastChild(current) : nullptr;
        lxb_dom_node_t* table = FosterMode() ? LastTable() : nullptr;
        lxb_dom_node_t* beforeTable = table && addsText ? table->prev : nullptr;
        lxb_dom_node_t* closing = nullptr;
        size_t closingIndex = 0;
        if (isEnd) {
            // No end tag pops an element under an open table, template or html element except a
            // template's own (every scope the tree builder checks ends at those three), so the
            // search for the element it may close stops there instead of at the stack's bottom.
            const bool throughTables = tag == LXB_TAG_TEMPLATE;
            for (size_t i = depth; i-- > 0;) {
                const lxb_dom_node_t* open = Open(i);
                if (open->local_name == tag) {
                    closing = Open(i);
                    closingIndex = i;
                    break;
                }
                if (open->ns == LXB_NS_HTML && !throughTables &&
                    (open->local_name == LXB_TAG_TABLE || open->local_name == LXB_TAG_TEMPLATE))
                    break;
            }
        }

        // Text met in a table is held back until the next token places it.
        if (placesHeld) {
            m_heldStart = m_heldFirst;
            m_heldEnd = m_heldNext;
        }

        token = m_treeCallback(tkz, token, m_treeContext);

        if (table) {
            SweepFostered(table);
            lxb_dom_node_t* now = LastTable();
            if (now != table) SweepFostered(now);
        }
        if (lastText) Regrown(lastText);
        if (beforeTable) Regrown(beforeTable);
        if (closing) {
            NodeMark* mark = MarkOfMutable(closing);
            // Taken off the stack, with everything above it; an element taken out from the middle
            // (a misnested formatting element, a form) has no end tag of its own.
            const bool popped = OpenCount() <= closingIndex;
            // </body> and </html> leave their elements open; the end tag is still theirs.
            const bool bodyOrHtml = (tag == LXB_TAG_BODY || tag == LXB_TAG_HTML) &&
                                    (m_tree->mode == lxb_html_tree_insertion_mode_after_body ||
                                     m_tree->mode == lxb_html_tree_insertion_mode_after_after_body);
            if (mark && (popped || bodyOrHtml)) mark->endTag = ToPos(m_tokenEnd);
        }
        if (m_made) {
            NodeMark* mark = MarkOfMutable(m_made);
            if (mark) {
                mark->source = true;
                mark->known = true;
                mark->start = ToPos(m_tokenStart);
                mark->end = ToPos(m_tokenEnd);
            }
        }
        if (placesHeld) m_heldFirst = m_heldNext = m_heldStart = m_heldEnd = kNone;
        if (tag == LXB_TAG__TEXT && m_tree->mode == lxb_html_tree_insertion_mode_in_table_text) {
            if (m_heldNext == kNone) m_heldFirst = m_tokenStart;
            m_heldNext = m_tokenEnd;
        }
        // Formatting elements closed by another's end tag are opened again at the next text, so
        // they count as open.
        if (OpenCount() > m_maxDepth || m_tree->active_formatting->length > m_maxDepth) m_stop = Outcome::tooDeep;
        m_token = nullptr;
        m_made = nullptr;
        if (m_failed || m_stop != Outcome::parsed) return nullptr;
        return token;
    }

    void Inserted(lxb_dom_node_t* node) {
        // A fostered node made earlier in this token comes before this one.
        if (m_token != nullptr && m_tree->foster_parenting) SweepFostered(LastTable());
        Mark(node);
    }

    static lxb_html_token_t* OnToken(lxb_html_tokenizer_t* tkz, lxb_html_token_t* token, void* context) {
        return static_cast<PageParser*>(context)->Token(tkz, token);
    }
    static lxb_status_t OnInserted(lxb_dom_node_t* node) {
        auto* self = static_cast<PageParser*>(node->owner_document->user);
        self->Inserted(node);
        if (self->m_htmlMutation->inserted == nullptr) return LXB_STATUS_OK;
        return self->m_htmlMutation->inserted(node);
    }

    lxb_html_document_t* m_doc = nullptr;
    lxb_html_tree_t* m_tree = nullptr;
    lxb_html_tokenizer_token_f m_treeCallback = nullptr;
    void* m_treeContext = nullptr;
    const lxb_dom_document_mutation_cb_t* m_htmlMutation = nullptr;
    lxb_dom_document_mutation_cb_t m_mutation{};
    const lxb_char_t* m_data = nullptr;
    size_t m_size = 0;
    std::vector<NodeMark> m_marks;
    size_t m_maxDepth = 0;
    size_t m_maxElements = 0;
    size_t m_maxAttributes = 0;
    size_t m_mergedAttributes = 0;  // brought by the page's <html> and <body> start tags so far
    size_t m_elements = 0;
    Outcome m_stop = Outcome::parsed;  // a bound passed: the parse stops at this token
    bool m_failed = false;
    bool m_broken = false;
    // The token being handled.
    lxb_html_token_t* m_token = nullptr;
    size_t m_tokenStart = 0;
    size_t m_tokenEnd = 0;
    size_t m_textEnd = 0;  // a text token's own bytes end here, before a CDATA section's "]]>"
    bool m_tokenKnown = false;  // the token has bytes in the page
    bool m_tokenIsStart = false;
    lxb_dom_node_t* m_made = nullptr;
    // Table text held back by the tree builder: what the tokens so far brought, and, while the
    // token that places it is handled, where it came from.
    size_t m_heldFirst = kNone;
    size_t m_heldNext = kNone;
    size_t m_heldStart = kNone;
    size_t m_heldEnd = kNone;
};

bool EndsTagName(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>'; }

// The name as written in the start tag at `start` ("<Div class=x>" gives "Div").
std::pair<const char*, size_t> WrittenTagName(const char* data, size_t size, size_t start) {
    size_t i = start + 1;
    const size_t first = i;
    while (i < size && !EndsTagName(data[i])) ++i;
    return {data + first, i - first};
}

// Some end tags (</form>, for one) close their element without taking it off the stack. An end
// tag of the element's own name right after its last content is taken as its end.
size_t TakeFollowingEndTag(const char* data, size_t size, size_t start, size_t end) {
    if (end + 2 >= size || data[end] != '<' || data[end + 1] != '/') return end;
    const auto name = WrittenTagName(data, size, start);
    size_t p = end + 2;
    for (size_t i = 0; i < name.second; ++i) {
        if (p >= size || ToLowerAscii(data[p]) != ToLowerAscii(name.first[i])) return end;
        ++p;
    }
    if (p >= size || !EndsTagName(data[p])) return end;
    const void* gt = std::memchr(data + p, '>', size - p);
    return gt ? static_cast<size_t>(static_cast<const char*>(gt) - data) + 1 : end;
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

    // name stays valid while the element is open. The end is known when the element's content has
    // been walked; a removal asked for before then is completed by SetEnd.
    void Open(lxb_dom_element_t* element, const char* name, int32_t tagId, HostElement* parent, size_t start) {
        m_element = element;
        m_name = name;
        m_tagId = tagId;
        m_parent = parent;
        m_start = start;
        m_end = kNone;
        m_removal = kNone;
        m_flags = 0;
        m_bRemoved = false;
    }
    void SetEnd(size_t end) {
        m_end = end;
        if (m_removal != kNone) m_edits->removals[m_removal].second = end;
    }
    // The name of an element the parser does not know, kept here while it is open.
    std::string& OwnName() { return m_ownName; }

    bool Removed() const { return m_bRemoved; }

    const char* VANTREL_CALL GetName() override { return m_name; }
    int32_t VANTREL_CALL GetTagId() override { return m_tagId; }
    IHtmlElement* VANTREL_CALL GetParent() override { return m_parent; }
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    // The first attribute of the name wins: the tokenizer drops later ones.
    bool VANTREL_CALL GetAttribute(const char* name, const char** value) override {
        if (name == nullptr || value == nullptr) return false;
        for (lxb_dom_attr_t* a = m_element->first_attr; a != nullptr; a = a->next) {
            size_t length = 0;
            const lxb_char_t* own = lxb_dom_attr_qualified_name(a, &length);
            if (own != nullptr && EqualsNoCase(own, length, name)) {
                *value = a->value != nullptr && a->value->data != nullptr ? reinterpret_cast<const char*>(a->value->data) : "";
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
        if (m_end == kNone) m_removal = m_edits->removals.size();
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
    lxb_dom_element_t* m_element = nullptr;
    const char* m_name = "";
    std::string m_ownName;
    int32_t m_tagId = TAG_NONE;
    HostElement* m_parent = nullptr;
    size_t m_start = 0;
    size_t m_end = kNone;
    size_t m_removal = kNone;  // index of this element's removal while its end is not known yet
    uint32_t m_flags = 0;
    bool m_bRemoved = false;
};

// The element's upper-case name: the parser's for a tag it knows, else its own, kept in `own`.
const char* ElementName(const lxb_dom_node_t* node, std::string* own) {
    if (node->local_name < LXB_TAG__LAST_ENTRY) {
        const std::string& known = KnownTagNames()[node->local_name];
        if (!known.empty()) return known.c_str();
    }
    size_t length = 0;
    const lxb_char_t* name = lxb_tag_name_by_id(node->local_name, &length);
    own->clear();
    for (size_t i = 0; name != nullptr && i < length; ++i) *own += Upper(static_cast<char>(name[i]));
    return own->c_str();
}

// The extent of the bytes of a node's content seen so far.
struct Extent {
    size_t start = kNone;  // none seen yet
    size_t end = 0;
    bool Known() const { return start != kNone; }
    void Add(size_t s, size_t e) {
        start = std::min(start, s);
        end = std::max(end, e);
    }
};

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
void CollectClassesAndIds(lxb_dom_element_t* e, std::vector<std::string_view>* classes,
                          std::vector<std::string_view>* ids) {
    size_t length = 0;
    const lxb_char_t* id = lxb_dom_element_get_attribute(e, reinterpret_cast<const lxb_char_t*>("id"), 2, &length);
    if (id != nullptr && length > 0) ids->emplace_back(reinterpret_cast<const char*>(id), length);
    const lxb_char_t* cls = lxb_dom_element_get_attribute(e, reinterpret_cast<const lxb_char_t*>("class"), 5, &length);
    if (cls == nullptr) return;
    std::string_view v(reinterpret_cast<const char*>(cls), length);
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

bool IsBody(const lxb_dom_node_t* node) {
    return node != nullptr && node->type == LXB_DOM_NODE_TYPE_ELEMENT && node->ns == LXB_NS_HTML &&
           node->local_name == LXB_TAG_BODY;
}

bool StartsBody(const lxb_dom_node_t* node) { return IsBody(node) || IsBody(node->parent); }

bool AttributeIs(lxb_dom_element_t* e, const char* name, std::string_view wanted) {
    size_t length = 0;
    const lxb_char_t* v = lxb_dom_element_get_attribute(e, reinterpret_cast<const lxb_char_t*>(name), std::strlen(name), &length);
    if (v == nullptr || length != wanted.size()) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(v[i]);
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != wanted[i]) return false;
    }
    return true;
}

// A policy in a <meta http-equiv> of the head holds only for what follows it, so the text given to
// the page goes in front of the first one rather than where the body begins, where that policy
// would block it; unless the page's charset is declared after the policy, which must stay within
// the first bytes of the page.
struct HeadPolicy {
    size_t at = kNone;
    bool charsetAfter = false;

    void See(lxb_dom_node_t* node, size_t start) {
        if (node->ns != LXB_NS_HTML || node->local_name != LXB_TAG_META || node->parent == nullptr ||
            node->parent->local_name != LXB_TAG_HEAD)
            return;
        lxb_dom_element_t* e = lxb_dom_interface_element(node);
        if (AttributeIs(e, "http-equiv", "content-security-policy")) {
            if (at == kNone) at = start;
        } else if (at != kNone) {
            size_t length = 0;
            const bool charset =
                lxb_dom_element_get_attribute(e, reinterpret_cast<const lxb_char_t*>("charset"), 7, &length) != nullptr;
            if (charset || AttributeIs(e, "http-equiv", "content-type")) charsetAfter = true;
        }
    }
    size_t Where(size_t bodyAt, size_t size) const {
        if (at != kNone && !charsetAfter) return at;
        return bodyAt == kNone ? size : bodyAt;
    }
};

}  // namespace

PageResult FilterPage(IElementHandler* handler, IDocumentContext* context, const char* data, size_t size,
                      const PageLimits& limits, const InlineScriptHook& onScript, const BodyTextHook& bodyText) {
    PageResult result;
    if (data == nullptr) size = 0;
    char note[160];
    if (size > limits.maxBytes || size > kMostPageBytes) {
        std::snprintf(note, sizeof note, "page of %zu bytes is larger than the %zu-byte bound; passed unfiltered",
                      size, std::min(limits.maxBytes, kMostPageBytes));
        Unfiltered(&result, data, size, note);
        return result;
    }
    const char* text = data ? data : "";
    std::unique_ptr<PageParser> parser = PageParser::Take();
    const PageParser::Outcome outcome = parser->Parse(text, size, limits);
    if (outcome != PageParser::Outcome::parsed) {
        PageParser::Give(std::move(parser));
        if (outcome == PageParser::Outcome::tooDeep)
            std::snprintf(note, sizeof note, "page nests elements deeper than %d; passed unfiltered", limits.maxDepth);
        else if (outcome == PageParser::Outcome::tooManyElements)
            std::snprintf(note, sizeof note, "page has more than %zu elements; passed unfiltered", limits.maxNodes);
        else if (outcome == PageParser::Outcome::tooManyAttributes)
            std::snprintf(note, sizeof note, "page has a tag with more than %zu attributes; passed unfiltered",
                          limits.maxAttributes);
        else if (outcome == PageParser::Outcome::tooManyMergedAttributes)
            std::snprintf(note, sizeof note,
                          "page's <html> and <body> tags have more than %zu attributes in all; passed unfiltered",
                          kMergedAttributeTimes * limits.maxAttributes);
        else
            std::snprintf(note, sizeof note, "page could not be parsed; passed unfiltered");
        Unfiltered(&result, data, size, note);
        return result;
    }

    result.filtered = true;
    if (handler) handler->Initialize(context);

    Edits edits;
    // One element object per depth, made as the walk first reaches it; each stays in place, since
    // the elements inside it point to it.
    std::vector<std::unique_ptr<HostElement>> elements;
    struct Frame {
        lxb_dom_node_t* node;
        lxb_dom_node_t* next;  // the next child to walk
        HostElement* element;  // null for nodes not handed to the handler
        HostElement* nearest;  // this element or the nearest one around it
        bool silent;           // inside an element removed at its start: measured, not handed over
        Extent content;        // the children's bytes
    };
    std::vector<Frame> stack;
    std::vector<std::string_view> classes, ids;
    size_t bodyAt = kNone;
    HeadPolicy headPolicy;
    lxb_dom_node_t* root = parser->Root();
    stack.push_back({root, FirstChild(root), nullptr, nullptr, false, Extent()});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (lxb_dom_node_t* child = f.next) {
            f.next = child->next;
            const NodeMark* mark = parser->MarkOf(child);
            parser->FetchAhead(child);
            if (child->type != LXB_DOM_NODE_TYPE_ELEMENT) {
                if (mark && mark->known) f.content.Add(mark->start, mark->end);
                continue;
            }
            Frame nf{child, FirstChild(child), nullptr, f.nearest, f.silent, Extent()};
            if (mark && mark->source && !f.silent && stack.size() <= kHardTreeDepth) {
                const size_t depth = stack.size() - 1;
                while (elements.size() <= depth) elements.push_back(std::make_unique<HostElement>(&edits));
                HostElement* element = elements[depth].get();
                element->Open(lxb_dom_interface_element(child), ElementName(child, &element->OwnName()),
                              TagIdOf(child), f.nearest, mark->start);
                nf.element = element;
                nf.nearest = element;
                if (bodyText) {
                    CollectClassesAndIds(lxb_dom_interface_element(child), &classes, &ids);
                    if (bodyAt == kNone && StartsBody(child)) bodyAt = mark->start;
                    if (bodyAt == kNone) headPolicy.See(child, mark->start);
                }
                ++result.elements;
                if (handler) handler->OnElementStart(element);
                // Content of an element removed at its start goes with it, unseen.
                nf.silent = element->Removed();
            }
            stack.push_back(nf);
            continue;
        }
        // Where the node's bytes lie: its own tags and its content. Only elements whose start tag
        // is in the page have tags of their own; the parser's own elements (implied ones, rebuilt
        // formatting elements) only pass their content's extent on.
        Extent span;
        const NodeMark* mark = parser->MarkOf(f.node);
        if (mark && mark->source) {
            span.Add(mark->start, mark->end);
            if (mark->endTag != kNoPos && mark->endTag >= mark->end) span.Add(mark->start, mark->endTag);
        }
        if (f.content.Known()) span.Add(f.content.start, f.content.end);
        if (mark && mark->source && mark->endTag == kNoPos) span.end = TakeFollowingEndTag(text, size, span.start, span.end);
        if (f.element) {
            f.element->SetEnd(span.end);
            if (handler) handler->OnElementEnd(f.element);
            if (onScript && f.element->GetTagId() == TAG_SCRIPT && !f.element->Removed() && f.content.Known() &&
                f.content.end > f.content.start && onScript(text + f.content.start, f.content.end - f.content.start))
                f.element->Remove();
        }
        stack.pop_back();
        if (!stack.empty() && span.Known()) stack.back().content.Add(span.start, span.end);
    }
    // The views point into the document's attributes: used before it goes back to the pool.
    std::string bodyInsert = bodyText ? bodyText(classes, ids) : std::string();
    PageParser::Give(std::move(parser));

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
    if (!bodyInsert.empty())
        edits.insertions.push_back({headPolicy.Where(bodyAt, size), edits.insertions.size(), std::move(bodyInsert)});
    Assemble(&result, text, size, edits, prefix, suffix);
    return result;
}

size_t ReleaseIdlePageParsers() { return PageParser::ReleaseIdle(); }

}  // namespace host
}  // namespace vantrel
