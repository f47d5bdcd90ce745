// A quick, tolerant look over a page's tags, so that pages that would make the parser slow or huge
// can be passed through before they are parsed. It follows the parser's rules only where they
// decide the depth: void and raw-text elements, elements whose end tag is optional, and
// formatting elements that stay active after an outer end tag closed them and are rebuilt at the
// next content; and the attributes of each tag.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "html_decomposer.h"

namespace vantrel {
namespace host {

namespace {

// HTML's white space: unlike the C locale's, without the vertical tab.
bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

const char* const kVoid[] = {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
                             "img", "input", "keygen", "link", "menuitem", "meta", "param", "source", "track",
                             "wbr", "isindex", nullptr};
// End tag optional, and the parser closes them itself before they can nest without a container.
const char* const kOptionalEnd[] = {"p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "thead",
                                    "tbody", "tfoot", "colgroup", "caption", "rb", "rt", "rtc", "rp", "html",
                                    "head", "body", nullptr};
const char* const kRawText[] = {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes",
                                nullptr};
const char* const kFormatting[] = {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                                   "strong", "tt", "u", nullptr};
// Their start or end ends the run of active formatting elements.
const char* const kMarkers[] = {"td", "th", "caption", "applet", "object", "marquee", "template", "table", "tr",
                                nullptr};
// "/>" does not close these in HTML; on other names (SVG, MathML) it does.
const char* const kHtmlContainers[] = {"a", "abbr", "address", "article", "aside", "b", "bdi", "bdo", "big",
                                       "blockquote", "button", "center", "cite", "code", "dfn", "dir", "div",
                                       "dl", "em", "fieldset", "figure", "font", "footer", "form", "header", "i",
                                       "label", "main", "mark", "menu", "nav", "nobr", "ol", "q", "s", "samp",
                                       "section", "select", "small", "span", "strike", "strong", "sub", "sup",
                                       "table", "tt", "u", "ul", "var", "object", "applet", "marquee", nullptr};

// A tag name as the look keeps it: folded, at most its first 32 bytes, without allocation.
struct TagName {
    char text[32];
    size_t length = 0;
    std::string_view View() const { return std::string_view(text, length); }
    bool operator==(const TagName& o) const { return length == o.length && std::memcmp(text, o.text, length) == 0; }
    bool Is(const char* name) const { return View() == name; }
};

enum : unsigned {
    VOID_ELEMENT = 1,
    OPTIONAL_END = 2,
    RAW_TEXT = 4,
    FORMATTING = 8,
    MARKER = 16,
    HTML_CONTAINER = 32,
};

// Which of the lists above each name is in, looked up once per tag.
unsigned ClassOf(const TagName& name) {
    static const std::unordered_map<std::string_view, unsigned> classes = [] {
        std::unordered_map<std::string_view, unsigned> all;
        const struct {
            const char* const* list;
            unsigned bit;
        } lists[] = {{kVoid, VOID_ELEMENT},  {kOptionalEnd, OPTIONAL_END}, {kRawText, RAW_TEXT},
                     {kFormatting, FORMATTING}, {kMarkers, MARKER},        {kHtmlContainers, HTML_CONTAINER}};
        for (const auto& l : lists)
            for (const char* const* n = l.list; *n; ++n) all[*n] |= l.bit;
        return all;
    }();
    auto it = classes.find(name.View());
    return it == classes.end() ? 0u : it->second;
}

struct Open {
    TagName name;
    bool formatting;
};

size_t FindNoCase(const char* data, size_t size, size_t from, const std::string& needle) {
    if (needle.empty() || size < needle.size()) return size;
    for (size_t i = from; i + needle.size() <= size; ++i) {
        size_t k = 0;
        while (k < needle.size() && ToLowerAscii(data[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return size;
}

}  // namespace

MarkupEstimate EstimateMarkup(const char* data, size_t size, int depthCap) {
    MarkupEstimate est;
    std::vector<Open> open;
    std::vector<TagName> lingering;

    auto noteDepth = [&]() { est.maxDepth = std::max(est.maxDepth, static_cast<int>(open.size())); };
    auto rebuild = [&]() {
        if (lingering.empty()) return;
        est.nodes += lingering.size();
        for (const TagName& name : lingering) open.push_back({name, true});
        lingering.clear();
        noteDepth();
    };
    auto popTo = [&](size_t k) {
        for (size_t j = open.size(); j-- > k + 1;)
            if (open[j].formatting) lingering.push_back(open[j].name);
        open.resize(k);
    };
    auto findOpen = [&](const TagName& name) -> size_t {
        for (size_t j = open.size(); j-- > 0;)
            if (open[j].name == name) return j;
        return std::string::npos;
    };
    size_t i = 0;
    while (i < size && est.maxDepth <= depthCap) {
        const void* hit = std::memchr(data + i, '<', size - i);
        size_t lt = hit ? static_cast<size_t>(static_cast<const char*>(hit) - data) : size;
        if (!lingering.empty()) {
            for (size_t k = i; k < lt; ++k)
                if (!IsHtmlSpace(data[k])) {
                    rebuild();
                    break;
                }
        }
        if (lt + 1 >= size) break;
        i = lt;
        char c = data[i + 1];
        if (c == '!') {
            if (i + 4 <= size && data[i + 2] == '-' && data[i + 3] == '-') {
                size_t e = FindNoCase(data, size, i + 4, "-->");
                i = e >= size ? size : e + 3;
            } else {
                const void* gt = std::memchr(data + i, '>', size - i);
                i = gt ? static_cast<size_t>(static_cast<const char*>(gt) - data) + 1 : size;
            }
            continue;
        }
        if (c == '?') {
            const void* gt = std::memchr(data + i, '>', size - i);
            i = gt ? static_cast<size_t>(static_cast<const char*>(gt) - data) + 1 : size;
            continue;
        }
        bool isEnd = c == '/';
        size_t p = i + (isEnd ? 2 : 1);
        if (p >= size || !IsLetterAscii(data[p])) {
            ++i;
            continue;
        }
        TagName name;
        while (p < size && !IsHtmlSpace(data[p]) && data[p] != '/' && data[p] != '>') {
            if (name.length < sizeof name.text) name.text[name.length++] = ToLowerAscii(data[p]);
            ++p;
        }
        // Attributes up to the closing '>'; a quote opens a value only after '='. A name starts
        // where a word after white space is not a value.
        char quote = 0, last = 0;
        bool selfClosing = false, afterSpace = false;
        size_t attributes = 0;
        size_t q = p;
        for (; q < size; ++q) {
            char ch = data[q];
            if (quote) {
                if (ch == quote) quote = 0;
                continue;
            }
            if ((ch == '"' || ch == '\'') && last == '=') {
                quote = ch;
                last = ch;
                afterSpace = false;
                continue;
            }
            if (ch == '>') {
                selfClosing = last == '/';
                break;
            }
            if (IsHtmlSpace(ch)) {
                afterSpace = true;
                continue;
            }
            if (afterSpace && ch != '=' && ch != '/' && last != '=') ++attributes;
            afterSpace = false;
            last = ch;
        }
        est.maxAttributes = std::max(est.maxAttributes, attributes);
        i = q >= size ? size : q + 1;

        const unsigned kind = ClassOf(name);
        if (isEnd) {
            size_t k = findOpen(name);
            if (k != std::string::npos) {
                popTo(k);
            } else if (kind & FORMATTING) {
                auto it = std::find(lingering.rbegin(), lingering.rend(), name);
                if (it != lingering.rend()) lingering.erase(std::next(it).base());
            }
            if (kind & MARKER) lingering.clear();
            continue;
        }

        rebuild();
        ++est.nodes;
        if (name.Is("plaintext")) break;
        if (kind & RAW_TEXT) {
            size_t e = FindNoCase(data, size, i, "</" + std::string(name.View()));
            i = e;
            continue;
        }
        if (kind & MARKER) lingering.clear();
        if (kind & (VOID_ELEMENT | OPTIONAL_END)) continue;
        if (selfClosing && !(kind & HTML_CONTAINER)) continue;
        if (name.Is("a") || name.Is("nobr") || name.Is("button")) {
            size_t k = findOpen(name);
            if (k != std::string::npos) popTo(k);
        }
        open.push_back({name, (kind & FORMATTING) != 0});
        noteDepth();
    }
    return est;
}

}  // namespace host
}  // namespace vantrel
