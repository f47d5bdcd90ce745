// Element hiding: the cosmetic rules of Adblock-syntax lists, kept by the host beside the module's
// rules, and the style (and small script) each filtered page gets from them.
//
//   example.com,~sub.example.com##sel   hide sel on example.com and its subdomains, not on sub.
//   ##sel                               hide sel on every site (a generic rule)
//   example.com#@#sel                   do not hide sel there (no domains: nowhere)
//   @@||example.com^$generichide        no generic rule on that site ($ghide too)
//   @@||example.com^$elemhide           no element hiding at all there ($ehide, $document too)
//
// Selectors that are not standard CSS (:-abp-has, :has-text, :xpath, #?#, #$#, ##+js, ##^ ...)
// are counted by reason and dropped; :has() is standard and kept. Every kept selector has passed
// CheckSelector, so that joined with others into one style element it can neither end the element
// nor begin a rule of its own, and the style and script texts escape what remains (< and every
// non-ASCII character) so that they read the same in every page charset.
//
// A store is built once (BuildElementHiding or Load) and then only read: ForPage is safe from any
// number of threads at once.
#ifndef VANTREL_HOST_ELEMENT_HIDING_H
#define VANTREL_HOST_ELEMENT_HIDING_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {
namespace host {

constexpr size_t kMaxSelectorLength = 1024;
// The style a page gets holds at most this many bytes of selectors; the script's table at most
// kScriptTableBound. What does not fit is left out (site rules go in first, then the generic rules
// whose class or id the page has, then the generic rules that no class or id decides).
constexpr size_t kStyleBound = 64 * 1024;
constexpr size_t kScriptTableBound = 16 * 1024;

// What CheckSelector makes of one selector (no top-level commas).
struct SelectorCheck {
    std::string dropReason;  // empty: the selector is kept
    // A class ('.') or id ('#') that every element the selector matches, or one of its ancestors,
    // carries: the selector cannot match a page without it. The subject's own when it has one,
    // else that of the nearest compound before it that has one. keyKind 0: none could be found.
    char keyKind = 0;
    std::string key;
    bool simple = false;  // the selector is [type](.key|#key) with key of [A-Za-z0-9_-] only
    bool hasHas = false;  // uses :has(), which some browsers lack: it gets a rule of its own
};
SelectorCheck CheckSelector(std::string_view selector);
// A selector list split at its top-level commas (none inside strings, brackets or parentheses).
std::vector<std::string> SplitSelectorList(std::string_view list);
// The selector as it goes into a style: '<' and every non-ASCII character as a CSS escape.
std::string EscapeSelectorForStyle(std::string_view selector);

struct ElementHidingPage {
    std::string style;   // the text of the <style> element: rules for the page's selectors
    std::string script;  // the text of the <script> element; empty when there is nothing to watch for
    size_t selectors = 0;      // in the style
    size_t watched = 0;        // generic selectors the script adds when their class or id appears
    size_t overBound = 0;      // selectors left out for the bounds
    bool Empty() const { return selectors == 0 && watched == 0; }
    // <style data-vantrel-elemhide>STYLE</style> and <script>SCRIPT</script>, or nothing.
    std::string Html() const;
};

class ElementHidingStore {
public:
    ElementHidingStore();
    ~ElementHidingStore();
    ElementHidingStore(ElementHidingStore&&) noexcept;
    ElementHidingStore& operator=(ElementHidingStore&&) noexcept;

    // Reads the cosmetic rules (and the $generichide/$elemhide exceptions) of one list, counting
    // what it keeps and drops. Call Finish before ForPage.
    void AddList(const std::string& listText);
    // Builds the indexes; AddList after it needs another Finish.
    void Finish();

    // The style and script for a page of this host whose elements carry these classes and ids
    // (views valid for the call only).
    ElementHidingPage ForPage(std::string_view host, const std::vector<std::string_view>& classes,
                              const std::vector<std::string_view>& ids) const;

    // The store's file: one rule a line after a header line. Load checks every selector again and
    // skips (and counts as dropped) what no longer passes; false only when the text is not such a file.
    std::string Text() const;
    bool FromText(const std::string& text, std::string* error);

    size_t RuleCount() const { return m_rules.size(); }
    size_t ExceptionCount() const { return m_exceptions.size(); }
    const std::vector<std::string>& GenericHideSites() const { return m_genericHide; }
    const std::vector<std::string>& ElemHideSites() const { return m_elemHide; }
    const std::map<std::string, size_t>& Kept() const { return m_kept; }
    const std::map<std::string, size_t>& Dropped() const { return m_dropped; }
    size_t DroppedCount() const;
    // "element hiding: N rules (G generic, S for sites), E exceptions, ...; D dropped: ...".
    std::string Summary() const;

private:
    // A rule in 16 bytes tens of thousands of times over: its selector is m_text[at, at + length),
    // and its key, a class or id every match needs, a piece of the selector.
    struct Rule {
        // kAlone: a simple selector that is its key alone (".ad"), its own entry in the script's table.
        static constexpr uint8_t kSimple = 1, kHasHas = 2, kEscaped = 4, kAlone = 8;
        uint32_t at = 0;
        uint32_t domains = 0;  // m_lists[domains - 1]; 0: every site
        uint16_t length = 0;   // selectors are at most kMaxSelectorLength
        uint16_t keyAt = 0;
        uint16_t keyLength = 0;
        char keyKind = 0;
        uint8_t flags = 0;
    };
    // The domains a rule is limited to, then its "~domain" ones: m_domains[at, at + include + exclude),
    // each the offset in m_text of a domain's length byte and name. Rules of one line share a list.
    struct DomainList {
        uint32_t at = 0;
        uint32_t include = 0;
        uint32_t exclude = 0;
    };
    // The style's text of a rule whose selector escaping changes: m_text[at, at + length).
    struct EscapedText {
        uint32_t rule = 0;
        uint32_t at = 0;
        uint32_t length = 0;
    };
    struct Builder;
    struct Index;
    void AddCosmetic(const std::string& domains, const std::string& body, bool exception);
    void AddSiteException(const std::string& rule);
    void Drop(const std::string& reason) { ++m_dropped[reason]; }
    // Keeps a checked selector with the domains of ListOf; false (and dropped) when the store is full.
    bool Keep(bool exception, std::string_view selector, const SelectorCheck& check, uint32_t domains);
    uint32_t ListOf(const std::vector<std::string>& include, const std::vector<std::string>& exclude);
    std::string_view Selector(const Rule& r) const { return std::string_view(m_text.data() + r.at, r.length); }
    std::string_view Key(const Rule& r) const { return std::string_view(m_text.data() + r.at + r.keyAt, r.keyLength); }
    // The length of a simple rule's entry in the script's table: "selector" or "key=selector".
    static size_t WatchedLength(const Rule& r) {
        return (r.flags & Rule::kAlone) != 0 ? r.length : 1u + r.keyLength + 1u + r.length;
    }
    std::string_view StyleText(uint32_t rule) const;
    std::string_view Domain(uint32_t ref) const {
        return std::string_view(m_text.data() + ref + 1, static_cast<unsigned char>(m_text[ref]));
    }
    std::string JoinDomains(const Rule& r) const;

    std::string m_text;  // every selector, domain name and escaped style text, end to end
    std::vector<Rule> m_rules;
    std::vector<Rule> m_exceptions;
    std::vector<DomainList> m_lists;
    std::vector<uint32_t> m_domains;
    std::vector<EscapedText> m_escaped;  // by rule
    std::vector<std::string> m_genericHide;
    std::vector<std::string> m_elemHide;
    std::map<std::string, size_t> m_kept;
    std::map<std::string, size_t> m_dropped;
    std::unique_ptr<Builder> m_builder;  // while lists are added: what shares the domains
    std::unique_ptr<Index> m_index;
};

// The store of these lists, finished.
ElementHidingStore BuildElementHiding(const std::vector<std::string>& listTexts);

// The store's file for a registry file: the same name with ".elemhide" for its extension.
std::string ElementHidingPath(const std::string& registryFile);
// Written whole or not at all (temporary file and rename).
bool SaveElementHiding(const std::string& path, const ElementHidingStore& store, std::string* error);
// A missing file is an empty store (true). The store is finished.
bool LoadElementHiding(const std::string& path, ElementHidingStore* store, std::string* error);

}  // namespace host
}  // namespace vantrel

#endif
