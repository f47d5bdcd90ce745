// The host's HTML decomposer: parses a page with lexbor (an HTML5 parser; the source positions of
// tags and texts are taken as it builds the tree), hands every element that has a start tag in the
// source to an IElementHandler at its start and at its end, in document order and with the chain of
// enclosing elements in place, and writes the page out from its original bytes with the handler's
// edits applied:
//   - Remove drops the element's bytes: from its start tag to its end tag, or, when the end tag is
//     implied, to the end of its last content.
//   - InsertBefore puts text in front of the element's start tag; the text stays when the element,
//     or anything around it, is removed.
//   - GetDocumentPrefix goes at the very start, GetDocumentSuffix at the very end.
// Every byte that no edit touches is written unchanged.
//
// Tag ids are those of include/vantrel/abi.h, plus the three this host chooses (host/README.md):
// MAP 5, AREA 9, NOSCRIPT 60. Elements outside the HTML namespace and elements without an id
// get 0. The element objects live only during the call that passes them.
#ifndef VANTREL_HOST_HTML_DECOMPOSER_H
#define VANTREL_HOST_HTML_DECOMPOSER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/abi.h"

namespace vantrel {
namespace host {

constexpr int32_t TAG_MAP = 5;
constexpr int32_t TAG_AREA = 9;
constexpr int32_t TAG_NOSCRIPT = 60;
constexpr int32_t TAG_NONE = 0;

// The parser takes time and memory that grow faster than the page on very deep nesting, on runs
// of unclosed formatting elements and on tags with very many attributes, so a page past these
// bounds passes through unfiltered: the attributes of each start tag, the nesting (the open
// elements, and the formatting elements the parser would open again) and the elements are counted
// while the page is parsed, which stops at the bound. Filtering may run on many threads at once; each
// page is parsed in a document of its own, reused for later pages.
struct PageLimits {
    // At most 1 GiB whatever is set here.
    size_t maxBytes = 4u << 20;
    // Open elements at once; browsers cut their trees at about this depth as well.
    int maxDepth = 512;
    // Element nodes the parser builds, clones of misnested formatting elements included.
    size_t maxNodes = 1u << 20;
    // Attributes of one tag: the parser checks each against all before it.
    size_t maxAttributes = 256;
};

struct PageResult {
    std::string output;
    bool filtered = false;  // false: the page went out unchanged, and note says why
    std::string note;
    size_t elements = 0;  // elements handed to the handler
    size_t removed = 0;   // successful Remove calls
    size_t inserted = 0;  // successful InsertBefore calls
    // The edits as applied, for checking: removed byte ranges [first, second) of the input, merged
    // and in order; inserted texts at their input offsets, in output order; the two texts around.
    std::vector<std::pair<size_t, size_t>> cuts;
    std::vector<std::pair<size_t, std::string>> insertions;
    std::string prefix;
    std::string suffix;
};

// Filters one page. Within the limits: calls handler->Initialize(context), walks the elements,
// asks for the prefix and suffix and builds the output. Past them: the handler is not called and
// the output is the input. The handler and context are borrowed; the caller releases them.
// onScript, when given, sees the content of every inline SCRIPT element (its bytes as in the page,
// after the handler saw the element's end); answering true removes the element.
using InlineScriptHook = std::function<bool(const char* text, size_t size)>;
// bodyText, when given, is called once after the walk with the class names and the ids of every
// element whose start tag is in the page (views valid for the call, repeats included); the text it
// answers goes in front of the first element of the body (the BODY start tag when the page has
// one), else at the end; but in front of the head's first <meta http-equiv=Content-Security-Policy>
// when there is one and no charset is declared after it, since that policy holds only for what
// follows it. Otherwise the head stays as it was, so a charset declaration keeps its place.
using BodyTextHook = std::function<std::string(const std::vector<std::string_view>& classes,
                                               const std::vector<std::string_view>& ids)>;
PageResult FilterPage(IElementHandler* handler, IDocumentContext* context, const char* data, size_t size,
                      const PageLimits& limits = PageLimits(), const InlineScriptHook& onScript = nullptr,
                      const BodyTextHook& bodyText = nullptr);

// Frees the parsers kept for the next pages, each of which holds the memory of the largest page it
// parsed (a pool of them stays after a burst of pages, one for each page filtered at once); the
// next pages make new ones. Answers how many were freed. For quiet times: any thread, any time.
size_t ReleaseIdlePageParsers();

}  // namespace host
}  // namespace vantrel

#endif
