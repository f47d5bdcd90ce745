/*
 * Turns filter lists of other blockers into a store of hiding selectors, and turns that store into
 * the style and script for one page. AddList parses lines, CheckSelector and ParseDomains decide
 * what is kept, and Keep appends the text to one string that rules refer to by offset. Finish must
 * follow the last addition: it builds the index, without which ForPage returns an empty page.
 * ForPage then picks rules by the host, its parent domains, and the page's classes and ids. Text
 * and FromText carry the store through a line-based file, whose lines are checked again on
 * loading.
 */
#include "element_hiding.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "atomic_file.h"

namespace vantrel {
namespace host {

namespace {

// First line of a stored file. FromText compares the whole line, so a change here makes files
// written earlier fail to load.
constexpr const char* kFileHeader = "! vantrel element hiding 1";
// Goes into the style element and also into a double-quoted string of the page script, so it must
// hold no double quote, backslash or '<'.
constexpr const char* kHideDeclaration = "{display:none!important}";
// Selectors joined into one rule: a selector that one browser does not know voids its whole rule,
// so rules stay short.
constexpr size_t kSelectorsPerRule = 64;
// The script looks at no more descendants of one added node than this.
constexpr int kScriptSubtreeBound = 4096;

// Pseudo-classes and pseudo-elements of standard CSS a hiding selector may use.
const char* const kStandardPseudo[] = {
    "not", "is", "where", "has", "nth-child", "nth-last-child", "nth-of-type", "nth-last-of-type", "first-child",
    "last-child", "only-child", "first-of-type", "last-of-type", "only-of-type", "empty", "root", "link", "visited",
    "any-link", "hover", "active", "focus", "focus-within", "focus-visible", "target", "checked", "disabled",
    "enabled", "lang", "dir", "scope", "required", "optional", "read-only", "read-write", "placeholder-shown",
    "default", "indeterminate", "valid", "invalid", "in-range", "out-of-range", "defined", "before", "after"};
// The extended selectors of other blockers, each counted under its own name.
const char* const kExtendedPseudo[] = {
    "has-text", "xpath", "contains", "matches-css", "matches-css-before", "matches-css-after", "upward", "remove",
    "style", "watch-attr", "min-text-length", "matches-path", "others", "nth-ancestor", "matches-attr",
    "matches-prop", "if", "if-not", "remove-attr", "remove-class", "matches-media", "properties"};

// Linear search with an exact, case-sensitive comparison; CheckSelector lowers the name first.
bool In(const std::string& s, const char* const* list, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s == list[i]) return true;
    return false;
}

// Changes A to Z alone and does not depend on the locale, so the bytes of a UTF-8 sequence pass
// through unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool AsciiAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Bytes from 0x80 up count as name characters, as CSS allows non-ASCII names. CheckSelector has
// already verified the UTF-8 by the time it uses this.
bool NameChar(unsigned char c) { return AsciiAlnum(c) || c == '-' || c == '_' || c >= 0x80; }

// The code point of the UTF-8 sequence at s[i] and its length; length 0 for a malformed one.
uint32_t DecodeUtf8(std::string_view s, size_t i, size_t* length) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
    // A continuation byte in first place gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    *length = 0;
    // Tested before the loop reads on, so a sequence cut off by the end of the text is malformed
    // and nothing past the end is read. Callers must look at the length, not at the returned 0,
    // which is also the code point of a NUL byte.
    if (n == 0 || i + n > s.size()) return 0;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. For C3 A9:
    // 0xC3 & 0x1F is 3, shifted to 0xC0, and with 0x29 that makes 0xE9.
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 0x2) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest code point for each length, indexed by the length. A smaller value is an overlong
    // form, such as C0 80 for zero, and is refused along with surrogates and values above
    // 0x10FFFF.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *length = n;
    return cp;
}

// Narrower than CSS: a name that needs an escape, starts with a digit, or starts with "--" or "-"
// and a digit is refused. What passes can be written into the script's table without escaping.
bool SimpleName(std::string_view name) {
    if (name.empty() || !(AsciiAlnum(static_cast<unsigned char>(name[0])) || name[0] == '_' || name[0] == '-'))
        return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    if (name[0] == '-' && (name.size() == 1 || (name[1] >= '0' && name[1] <= '9') || name[1] == '-')) return false;
    for (char c : name)
        if (!(AsciiAlnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    return true;
}

// [type](.name|#name) with plain ASCII names.
bool IsSimpleSelector(std::string_view s, char* kind, std::string_view* name) {
    // The optional element type is letters and digits starting with a letter. "div.ad" gives kind
    // '.' and name "ad"; ".ad.big" fails, because "ad.big" is no simple name. Both outputs may be
    // written even when the result is false.
    size_t i = 0;
    while (i < s.size() && AsciiAlnum(static_cast<unsigned char>(s[i]))) ++i;
    if (i > 0 && !(s[0] >= 'a' && s[0] <= 'z') && !(s[0] >= 'A' && s[0] <= 'Z')) return false;
    if (i >= s.size() || (s[i] != '.' && s[i] != '#')) return false;
    *kind = s[i];
    *name = s.substr(i + 1);
    return SimpleName(*name);
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

// A carriage return is cut at the end alone, where a line with a CRLF ending leaves it.
std::string TrimSpace(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

// Knows lower case alone, so callers pass the text through Lower first.
bool DomainChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'; }

// "a.com,~b.a.com" into its two lists; a reason when a domain cannot be honoured.
std::string ParseDomains(std::string_view text, std::vector<std::string>* include, std::vector<std::string>* exclude,
                         size_t* wildcards) {
    size_t start = 0;
    // The bound is inclusive so that the last piece is read as well; start then passes the size
    // and ends the loop. Empty pieces are skipped, so "a.com,,~B.a.com." yields a.com to include
    // and b.a.com to exclude.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string d = Lower(TrimSpace(text.substr(start, comma - start)));
        start = comma + 1;
        if (d.empty()) continue;
        bool negated = d[0] == '~';
        if (negated) d.erase(0, 1);
        // An entity ("example.*": the name under any public suffix) needs the suffix list. Left out
        // as a place to hide in; as an exception it would hide more than asked, so the rule goes.
        if (d.size() >= 2 && d.compare(d.size() - 2, 2, ".*") == 0) {
            if (negated) return "domain wildcard (~example.*)";
            ++*wildcards;
            continue;
        }
        while (!d.empty() && d.back() == '.') d.pop_back();
        // The limit of 253 matters beyond DNS: ListOf stores the length of a domain in a single
        // byte ahead of its text.
        if (d.empty() || d.size() > 253 || d[0] == '.') return "malformed domain";
        for (char c : d) {
            if (static_cast<unsigned char>(c) >= 0x80) return "non-ASCII domain";
            if (!DomainChar(c)) return "malformed domain";
        }
        (negated ? exclude : include)->push_back(d);
    }
    return std::string();
}

// The space after the digits ends the CSS escape. Without it a following hex digit would be read
// as part of the number: '<' before "a" becomes "\3c a", not "\3ca".
void AppendHex(std::string* out, uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\%x ", static_cast<unsigned>(cp));
    *out += buf;
}

// The host and each of its parent domains: "a.b.com", "b.com", "com".
std::vector<std::string_view> Suffixes(std::string_view host) {
    std::vector<std::string_view> out;
    while (!host.empty()) {
        out.push_back(host);
        size_t dot = host.find('.');
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Selectors

std::vector<std::string> SplitSelectorList(std::string_view list) {
    // Splits at commas outside strings, brackets and parentheses: ":is(a,b),[x=\"1,2\"]" gives two
    // parts. There is at least one part, and an empty one is kept so that CheckSelector refuses
    // the rule. Unbalanced input is tolerated here and refused there.
    std::vector<std::string> out;
    char quote = 0;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        // The character after a backslash is skipped, inside a string as well, so an escaped comma
        // or quote neither splits nor closes anything.
        if (c == '\\') {
            ++i;
            continue;
        }
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        else if (c == '(' || c == '[') ++depth;
        else if ((c == ')' || c == ']') && depth > 0) --depth;
        else if (c == ',' && depth == 0) {
            out.push_back(TrimSpace(list.substr(start, i - start)));
            start = i + 1;
        }
    }
    out.push_back(TrimSpace(list.substr(start)));
    return out;
}

// Accepts one selector, not a list, and finds its key: a class or id that some element must carry
// for the selector to match. ForPage can then skip rules whose key is not in the page. An empty
// dropReason means accepted; on refusal the key fields are cleared.
SelectorCheck CheckSelector(std::string_view s) {
    SelectorCheck r;
    auto fail = [&r](const char* why) {
        r.dropReason = why;
        r.keyKind = 0;
        r.key.clear();
        r.simple = false;
        return r;
    };
    if (s.empty()) return fail("empty selector");
    if (s.size() > kMaxSelectorLength) return fail("selector too long");
    // A first pass over the raw bytes, so that the main loop can treat bytes from 0x80 up as parts
    // of names. Refusing control characters also keeps newlines out, on which the
    // one-line-per-selector file format depends.
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return fail("control character in selector");
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n = 0;
        DecodeUtf8(s, i, &n);
        if (n == 0) return fail("selector is not UTF-8");
        i += n;
    }
    if (s.front() == ' ' || s.back() == ' ') return fail("selector with space around it");

    // Main pass: the state says whether the position is in a string, in parentheses or in
    // brackets. Outside strings, characters that could close the rule or begin a comment are
    // refused.
    char quote = 0;
    int parens = 0, brackets = 0;
    // The compound being read at the top level and the key of the last compound before it that had one.
    char compoundKind = 0, earlierKind = 0;
    std::string compoundKey, earlierKey;
    // Called at each combinator. A compound without a key leaves the earlier key in place, so in
    // "#main .ad > span" the key goes from #main to .ad and stays there, since span offers none.
    auto endCompound = [&]() {
        if (compoundKind != 0) {
            earlierKind = compoundKind;
            earlierKey = compoundKey;
        }
        compoundKind = 0;
        compoundKey.clear();
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // An escaped character is taken as plain text whatever it is. One at the very end would
        // escape whatever is written after the selector, such as the comma or the brace of the
        // rule.
        if (c == '\\') {
            if (i + 1 >= s.size()) return fail("backslash at the end of the selector");
            ++i;
            continue;
        }
        // Inside a string nothing is refused, braces and '<' included. EscapeSelectorForStyle
        // rewrites the '<' before the text reaches a style element.
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        const bool top = parens == 0 && brackets == 0;
        switch (c) {
            case '"':
            case '\'':
                if (brackets == 0 && parens == 0) return fail("string outside an attribute selector");
                quote = c;
                break;
            case '{':
            case '}':
            case ';':
                return fail("brace or semicolon outside a string");
            case '<':
                return fail("'<' outside a string");
            case '/':
                return fail("'/' outside a string");
            case '[':
                ++brackets;
                break;
            case ']':
                if (brackets == 0) return fail("unbalanced brackets");
                --brackets;
                break;
            case '(':
                if (brackets > 0) return fail("parenthesis in an attribute selector");
                ++parens;
                break;
            case ')':
                if (parens == 0 || brackets > 0) return fail("unbalanced brackets");
                --parens;
                break;
            case ',':
                // SplitSelectorList has removed the top-level commas of a list line; one that
                // arrives here comes from a stored line. Commas inside parentheses, as in
                // ":is(a,b)", belong to the selector.
                if (top) return fail("selector list");
                break;
            case ':': {
                if (brackets > 0) return fail("':' outside a string in an attribute selector");
                size_t j = i + 1;
                // Takes "::before" and ":before" alike.
                if (j < s.size() && s[j] == ':') ++j;
                size_t nameStart = j;
                while (j < s.size() && NameChar(static_cast<unsigned char>(s[j]))) ++j;
                std::string name = Lower(s.substr(nameStart, j - nameStart));
                if (name.empty()) return fail("empty pseudo-class");
                // Tested before the standard names so that the reason carries the name itself, and
                // Summary can count each foreign extension separately. The reason is built at run
                // time, which the fail helper with its fixed text does not take.
                if (name.compare(0, 5, "-abp-") == 0 || In(name, kExtendedPseudo, std::size(kExtendedPseudo))) {
                    r.dropReason = "non-standard :" + name;
                    r.keyKind = 0;
                    r.key.clear();
                    return r;
                }
                if (!In(name, kStandardPseudo, std::size(kStandardPseudo))) return fail("unknown pseudo-class");
                // Remembered because ForPage gives such a selector a rule of its own: a browser
                // that does not know :has() would otherwise discard the other selectors grouped
                // with it.
                if (name == "has") r.hasHas = true;
                // Steps to the last character of the name, as the loop adds one. An opening
                // parenthesis after the name is then counted as usual.
                i = j - 1;
                break;
            }
            case '.':
            case '#': {
                // A class inside parentheses gives no key: in "div:not(.ad)" the match needs an
                // element without that class, and in ":is(.a,.b)" neither one is certain.
                if (!top) break;
                size_t j = i + 1;
                bool escaped = false;
                while (j < s.size()) {
                    if (s[j] == '\\' && j + 1 < s.size()) {
                        escaped = true;
                        j += 2;
                    } else if (NameChar(static_cast<unsigned char>(s[j]))) {
                        ++j;
                    } else {
                        break;
                    }
                }
                if (j == i + 1) return fail(c == '.' ? "'.' without a class name" : "'#' without an id");
                std::string_view name = s.substr(i + 1, j - i - 1);
                // An escaped or numeric name is matched as the page writes it only after
                // unescaping; such a selector simply gets no key.
                if (!escaped && compoundKind == 0 && !(name[0] >= '0' && name[0] <= '9')) {
                    compoundKind = c;
                    compoundKey.assign(name);
                }
                i = j - 1;
                break;
            }
            case ' ':
            case '>':
            case '+':
            case '~':
                // A '~' inside brackets, as in [class~="x"], is an attribute operator and does not
                // end the compound.
                if (top) endCompound();
                break;
            default:
                if (!(NameChar(static_cast<unsigned char>(c)) || c == '*' || c == '|' || c == '=' || c == '^' ||
                      c == '$'))
                    return fail("character that no selector uses");
        }
    }
    if (quote != 0) return fail("unterminated string");
    if (parens != 0 || brackets != 0) return fail("unbalanced brackets");
    const char first = s.front(), last = s.back();
    if (first == '>' || first == '+' || first == '~' || last == '>' || last == '+' || last == '~')
        return fail("selector begins or ends with a combinator");
    // The last compound that has a key is preferred over earlier ones. If none has one, keyKind
    // stays 0 and the rule is filed as unkeyed, to be considered on each page where generic hiding
    // is on.
    if (compoundKind != 0) {
        r.keyKind = compoundKind;
        r.key = compoundKey;
    } else {
        r.keyKind = earlierKind;
        r.key = earlierKey;
    }
    char kind = 0;
    std::string_view name;
    r.simple = IsSimpleSelector(s, &kind, &name);
    return r;
}

// Rewrites a selector as plain ASCII with no '<', so that it cannot end the style element it is
// put in and reads the same whatever ASCII-based encoding the page uses. Keep stores the result
// beside the original when the two differ.
std::string EscapeSelectorForStyle(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t at = i;
        if (c == '\\' && i + 1 < s.size()) {
            const unsigned char next = static_cast<unsigned char>(s[i + 1]);
            // A backslash and its ASCII character are copied as a pair. This way the second half
            // of "\\\\" is not mistaken for the start of another escape.
            if (next < 0x80 && next != '<') {
                out += s[i];
                out += s[i + 1];
                ++i;
                continue;
            }
            // "\X" means X itself: written as X's escape, with no backslash of its own.
            at = ++i;
        }
        const unsigned char d = static_cast<unsigned char>(s[at]);
        if (d == '<' || d < 0x20 || d == 0x7F) {
            AppendHex(&out, d);
        } else if (d >= 0x80) {
            size_t n = 0;
            uint32_t cp = DecodeUtf8(s, at, &n);
            // Malformed bytes become the replacement character one at a time. CheckSelector has
            // refused such text already, so this covers callers that did not check.
            AppendHex(&out, n == 0 ? 0xFFFD : cp);
            // Moves to the last byte of the sequence; the loop adds the final step. For a two-byte
            // character at position 5, i becomes 6 and the next round starts at 7.
            i = at + (n == 0 ? 1 : n) - 1;
        } else {
            out += static_cast<char>(d);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The store

namespace {

// Far below where the 32-bit offsets into the store's text would wrap.
constexpr size_t kTextLimit = 0xC0000000u;

// A simple rule's entry in the script's table: "selector" when the selector is its key alone,
// else "key=selector".
void AppendWatched(std::string* table, std::string_view selector, char keyKind, std::string_view key, bool alone) {
    if (alone) {
        *table += selector;
        return;
    }
    *table += keyKind;
    *table += key;
    *table += '=';
    *table += selector;
}

}  // namespace

// While lists are added: the domain names and lists already kept, so that the rules of one line,
// and the many lines naming the same sites, share them.
struct ElementHidingStore::Builder {
    // Domain name to the offset of its length byte in m_text.
    std::unordered_map<std::string, uint32_t> domainAt;
    // The joined form of both lists to the list's id, counted from 1. Finish discards this struct,
    // so sharing works among lists added before it.
    std::unordered_map<std::string, uint32_t> listOf;
};

// Lookup tables made by Finish; rules are referred to by their position in m_rules or
// m_exceptions. The two sets hold views into the strings of m_genericHide and m_elemHide, so those
// vectors must not grow while the index exists. AddList drops the index first for that reason.
struct ElementHidingStore::Index {
    // Rules by a name (a class, an id, a domain): (hash, rule) pairs ordered by hash bucket, and
    // each bucket's start. The name itself is read from the rule when the hash matches.
    class ByName {
    public:
        void Add(std::string_view name, uint32_t rule) { m_entries.push_back({Hash(name), rule}); }
        // A counting sort by the low bits of the hash, to be run once after the last Add and
        // before ForEach. Five entries give 4 buckets and mask 3, so hashes 2 and 6 both land in
        // bucket 2.
        void Seal() {
            // Two entries a bucket on average: a lookup compares their hashes alone.
            size_t buckets = 1;
            while (buckets * 2 < m_entries.size()) buckets <<= 1;
            m_mask = static_cast<uint32_t>(buckets - 1);
            std::vector<uint32_t> starts(buckets + 1, 0);
            // Counts go one place to the right, so that the running sum below turns starts[b] into
            // the first position of bucket b and starts[b + 1] into its end.
            for (const Entry& e : m_entries) ++starts[(e.hash & m_mask) + 1];
            for (size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
            std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
            std::vector<Entry> placed(m_entries.size());
            for (const Entry& e : m_entries) placed[next[e.hash & m_mask]++] = e;  // keeps the rules' order
            m_entries = std::move(placed);
            m_starts = std::move(starts);
        }
        // Each rule filed under this name's hash for which named(rule) holds.
        template <typename Named, typename Each>
        void ForEach(std::string_view name, Named named, Each each) const {
            // Returns before m_starts is read, which is still empty if Seal has not run.
            if (m_entries.empty()) return;
            const uint32_t hash = Hash(name);
            const uint32_t b = hash & m_mask;
            for (uint32_t i = m_starts[b]; i < m_starts[b + 1]; ++i)
                if (m_entries[i].hash == hash && named(m_entries[i].rule)) each(m_entries[i].rule);
        }

    private:
        struct Entry {
            uint32_t hash;
            uint32_t rule;
        };
        // Cut to 32 bits, so different names can share a value. The named check in ForEach settles
        // it by comparing the real text. The hash is never written to the file, where another
        // library's std::hash would disagree.
        static uint32_t Hash(std::string_view name) {
            return static_cast<uint32_t>(std::hash<std::string_view>()(name));
        }
        std::vector<Entry> m_entries;
        std::vector<uint32_t> m_starts;
        uint32_t m_mask = 0;
    };
    ByName byClass, byId;           // generic rules by their key
    std::vector<uint32_t> unkeyed;  // generic rules without a key
    ByName bySite;                  // site rules by each domain they name
    ByName exceptionsBySite;
    std::vector<uint32_t> exceptionsEverywhere;
    std::unordered_set<std::string_view> genericHide, elemHide;
    std::vector<uint32_t> scriptCandidates;  // simple keyed generic rules, shortest entry first
};

ElementHidingStore::ElementHidingStore() = default;
ElementHidingStore::~ElementHidingStore() = default;
ElementHidingStore::ElementHidingStore(ElementHidingStore&&) noexcept = default;
ElementHidingStore& ElementHidingStore::operator=(ElementHidingStore&&) noexcept = default;

// Stores the two domain lists of a line and returns an id counted from 1, with 0 meaning no
// domains at all. Readers therefore use m_lists[id - 1] after testing for 0.
uint32_t ElementHidingStore::ListOf(const std::vector<std::string>& include, const std::vector<std::string>& exclude) {
    // A full store adds no more text (offsets are 32-bit); Keep then drops the line's rules.
    if ((include.empty() && exclude.empty()) || m_text.size() > kTextLimit) return 0;
    if (!m_builder) m_builder = std::make_unique<Builder>();
    // For a.com without b.a.com the form is "a.com,~b.a.com,". The '~' is present even when one
    // side is empty, so an included and an excluded a.com differ: "a.com,~" and "~a.com,". Order
    // counts, so the same names in another order make another list.
    std::string joined;  // no domain holds ',' or '~'
    for (const std::string& d : include) joined += d + ",";
    joined += '~';
    for (const std::string& d : exclude) joined += d + ",";
    auto known = m_builder->listOf.find(joined);
    if (known != m_builder->listOf.end()) return known->second;
    DomainList list;
    list.at = static_cast<uint32_t>(m_domains.size());
    list.include = static_cast<uint32_t>(include.size());
    list.exclude = static_cast<uint32_t>(exclude.size());
    // Included domains go first and excluded ones right behind them in m_domains. The loops over a
    // list rely on this: 0 up to include, then include up to include + exclude.
    for (const std::vector<std::string>* names : {&include, &exclude}) {
        for (const std::string& d : *names) {
            auto it = m_builder->domainAt.find(d);
            if (it == m_builder->domainAt.end()) {
                it = m_builder->domainAt.emplace(d, static_cast<uint32_t>(m_text.size())).first;
                m_text += static_cast<char>(d.size());  // at most 253
                m_text += d;
            }
            m_domains.push_back(it->second);
        }
    }
    m_lists.push_back(list);
    const uint32_t id = static_cast<uint32_t>(m_lists.size());
    m_builder->listOf.emplace(std::move(joined), id);
    return id;
}

// Appends one checked selector to the text and records it as an exception or a rule. The selector
// must have passed CheckSelector, because lengths and key positions are narrowed to 16 bits and
// kMaxSelectorLength has to stay within that range.
bool ElementHidingStore::Keep(bool exception, std::string_view selector, const SelectorCheck& check, uint32_t domains) {
    if (m_text.size() > kTextLimit) {
        Drop("element-hiding store full");
        return false;
    }
    Rule r;
    r.at = static_cast<uint32_t>(m_text.size());
    r.length = static_cast<uint16_t>(selector.size());
    r.domains = domains;
    m_text += selector;
    // An exception needs neither key nor escaped form: ForPage compares its text with the text of
    // the rules.
    if (exception) {
        m_exceptions.push_back(r);
        return true;
    }
    // The key is a piece of the selector as written (escaped names get none).
    const size_t keyAt = check.key.empty() ? std::string_view::npos : selector.find(check.key);
    if (keyAt != std::string_view::npos) {
        // The first occurrence serves, even if it is not the class itself. In "advert.ad" the key
        // "ad" is found at position 0, and the two characters read back are the same.
        r.keyKind = check.keyKind;
        r.keyAt = static_cast<uint16_t>(keyAt);
        r.keyLength = static_cast<uint16_t>(check.key.size());
        if (check.simple) r.flags |= Rule::kSimple;
        // True for ".ad", where the selector is the key and nothing else, and false for "div.ad".
        // It decides which of the two forms AppendWatched writes.
        if (check.simple && selector.size() == 1 + check.key.size() && selector[0] == check.keyKind &&
            selector.substr(1) == check.key)
            r.flags |= Rule::kAlone;
    }
    if (check.hasHas) r.flags |= Rule::kHasHas;
    const std::string escaped = EscapeSelectorForStyle(selector);
    if (escaped != selector) {
        r.flags |= Rule::kEscaped;
        // Records the number the rule is about to get, so it must come before the push to m_rules.
        // Numbers grow with each call, which keeps m_escaped sorted for the binary search in
        // StyleText.
        m_escaped.push_back({static_cast<uint32_t>(m_rules.size()), static_cast<uint32_t>(m_text.size()),
                             static_cast<uint32_t>(escaped.size())});
        m_text += escaped;
    }
    m_rules.push_back(r);
    return true;
}

std::string_view ElementHidingStore::StyleText(uint32_t rule) const {
    const Rule& r = m_rules[rule];
    if ((r.flags & Rule::kEscaped) == 0) return Selector(r);
    // An entry exists for each rule with this flag, since Keep sets both together; the result
    // needs no test for the end.
    auto it = std::lower_bound(m_escaped.begin(), m_escaped.end(), rule,
                               [](const EscapedText& e, uint32_t i) { return e.rule < i; });
    return std::string_view(m_text).substr(it->at, it->length);
}

// Writes the domains as ParseDomains reads them, such as "a.com,~b.a.com", or "-" for none. The
// dash keeps the field from being empty in the stored line.
std::string ElementHidingStore::JoinDomains(const Rule& r) const {
    if (r.domains == 0) return "-";
    const DomainList& list = m_lists[r.domains - 1];
    std::string out;
    for (uint32_t k = 0; k < list.include + list.exclude; ++k) {
        if (k > 0) out += ',';
        if (k >= list.include) out += '~';
        out += Domain(m_domains[list.at + k]);
    }
    return out;
}

// Handles one hiding line, as rule or exception. All its selectors are checked before the first is
// stored, so one that is refused drops the whole line instead of leaving half of it active.
void ElementHidingStore::AddCosmetic(const std::string& domains, const std::string& body, bool exception) {
    std::vector<std::string> include, exclude;
    size_t wildcards = 0;
    std::string why = ParseDomains(domains, &include, &exclude, &wildcards);
    if (!why.empty()) return Drop(why);
    // With its wildcard left out, such a rule would name no site and so become generic, hiding on
    // all sites instead of a few.
    if (wildcards > 0 && include.empty()) return Drop("domain wildcard (example.*) alone");
    // The same danger for a domain field that holds nothing usable, such as a lone comma.
    if (!domains.empty() && include.empty() && exclude.empty()) return Drop("malformed domain");
    if (wildcards > 0) m_kept["domain wildcards left out of a rule's sites"] += wildcards;
    if (body.compare(0, 4, "+js(") == 0) return Drop("scriptlet ##+js");
    if (body.compare(0, 1, "^") == 0) return Drop("HTML filter ##^");
    const std::vector<std::string> parts = SplitSelectorList(body);
    std::vector<SelectorCheck> checks;
    checks.reserve(parts.size());
    for (const std::string& part : parts) {
        checks.push_back(CheckSelector(part));
        if (!checks.back().dropReason.empty()) return Drop(checks.back().dropReason);
    }
    const uint32_t list = ListOf(include, exclude);
    for (size_t i = 0; i < parts.size(); ++i)
        if (!Keep(exception, parts[i], checks[i], list)) return;
    // Counts lines, while m_rules counts selectors: "a.com##.x,.y" adds one here and two there. A
    // rule with exclusions alone counts as generic, in agreement with Finish.
    ++m_kept[exception ? "exception" : include.empty() ? "generic" : "site"];
}

// Reads lines such as "@@||example.com^$generichide". The caller guarantees the leading "@@", so
// the '$' lies at position 2 or later and the pattern length cannot wrap.
void ElementHidingStore::AddSiteException(const std::string& rule) {
    size_t dollar = rule.rfind('$');
    if (dollar == std::string::npos) return;
    bool generic = false, all = false, domainOption = false;
    std::string options = Lower(std::string_view(rule).substr(dollar + 1));
    size_t start = 0;
    while (start <= options.size()) {
        size_t comma = options.find(',', start);
        if (comma == std::string::npos) comma = options.size();
        std::string o = options.substr(start, comma - start);
        start = comma + 1;
        if (o == "generichide" || o == "ghide") generic = true;
        else if (o == "elemhide" || o == "ehide" || o == "document" || o == "doc") all = true;
        else if (o.compare(0, 7, "domain=") == 0) domainOption = true;
    }
    // An ordinary exception for network requests; it is passed over without being counted as
    // dropped.
    if (!generic && !all) return;
    std::string pattern = rule.substr(2, dollar - 2);
    if (domainOption) return Drop("site exception limited by $domain");
    if (pattern.compare(0, 2, "||") != 0) return Drop("site exception that is not ||site^");
    pattern.erase(0, 2);
    // "||example.com^" is reduced to "example.com". A pattern with a path keeps an inner '/',
    // which DomainChar refuses below.
    while (!pattern.empty() && (pattern.back() == '^' || pattern.back() == '|' || pattern.back() == '/'))
        pattern.pop_back();
    std::string host = Lower(pattern);
    bool ok = !host.empty() && host.size() <= 253 && host[0] != '.';
    for (char c : host) ok = ok && DomainChar(c);
    if (!ok) return Drop("site exception that is not ||site^");
    (all ? m_elemHide : m_genericHide).push_back(host);
    ++m_kept[all ? "site without element hiding" : "site without generic hiding"];
}

void ElementHidingStore::AddList(const std::string& listText) {
    // The index holds views and rule numbers of the old state. Until Finish runs again, ForPage
    // returns empty pages.
    m_index.reset();
    std::istringstream in(listText);
    std::string line;
    bool firstLine = true;
    while (std::getline(in, line)) {
        // A byte order mark would hide the first character of the first line from the tests below.
        if (firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        firstLine = false;
        line = TrimSpace(line);
        if (line.empty() || line[0] == '!' || line[0] == '[') continue;
        if (line.compare(0, 2, "@@") == 0) {
            AddSiteException(line);
            continue;
        }
        // The first '#' separates the domains from the marker. "a.com##.ad" gives "a.com" and
        // "##.ad"; "###top" gives no domain and, after two characters are cut, the selector
        // "#top".
        size_t hash = line.find('#');
        if (hash == std::string::npos) continue;
        std::string domains = line.substr(0, hash);
        // A network rule whose address holds a '#'.
        if (domains.find_first_of("/|^$@") != std::string::npos) continue;
        std::string rest = line.substr(hash);
        // The markers are compared at the start of the rest. A line that matches none of them,
        // such as a remark after a single '#', is ignored and not counted.
        if (rest.compare(0, 3, "#@#") == 0) {
            AddCosmetic(domains, rest.substr(3), true);
        } else if (rest.compare(0, 2, "##") == 0) {
            AddCosmetic(domains, rest.substr(2), false);
        } else if (rest.compare(0, 3, "#?#") == 0 || rest.compare(0, 4, "#@?#") == 0) {
            Drop("extended selector #?#");
        } else if (rest.compare(0, 3, "#$#") == 0 || rest.compare(0, 4, "#@$#") == 0) {
            Drop("snippet or style #$#");
        } else if (rest.compare(0, 3, "#%#") == 0 || rest.compare(0, 4, "#@%#") == 0) {
            Drop("script #%#");
        }
    }
}

// Ends the adding phase. Rules that name sites go to bySite alone; the others, including those
// with mere exclusions, are generic and filed by class, by id or as unkeyed.
void ElementHidingStore::Finish() {
    m_builder.reset();
    // Views of the text are taken from here on; the lists' growth would otherwise stay.
    m_text.shrink_to_fit();
    m_rules.shrink_to_fit();
    m_exceptions.shrink_to_fit();
    m_lists.shrink_to_fit();
    m_domains.shrink_to_fit();
    m_escaped.shrink_to_fit();
    auto index = std::make_unique<Index>();
    for (uint32_t i = 0; i < m_rules.size(); ++i) {
        const Rule& r = m_rules[i];
        if (r.domains != 0 && m_lists[r.domains - 1].include > 0) {
            const DomainList& list = m_lists[r.domains - 1];
            // One entry for each named domain, so a rule for three sites is filed three times.
            // ForPage removes the repeats.
            for (uint32_t k = 0; k < list.include; ++k) index->bySite.Add(Domain(m_domains[list.at + k]), i);
            continue;
        }
        if (r.keyKind == 0) {
            index->unkeyed.push_back(i);
            continue;
        }
        (r.keyKind == '.' ? index->byClass : index->byId).Add(Key(r), i);
        if (r.flags & Rule::kSimple) index->scriptCandidates.push_back(i);
    }
    // Shortest first lets ForPage stop at the first entry that does not fit. The stable sort keeps
    // list order among equal lengths, so the same lists give the same script.
    std::stable_sort(index->scriptCandidates.begin(), index->scriptCandidates.end(), [this](uint32_t a, uint32_t b) {
        return WatchedLength(m_rules[a]) < WatchedLength(m_rules[b]);
    });
    for (uint32_t i = 0; i < m_exceptions.size(); ++i) {
        const Rule& e = m_exceptions[i];
        // An exception that has only "~domain" entries holds everywhere else, so it is filed here
        // and its exclusions are tested per page.
        if (e.domains == 0 || m_lists[e.domains - 1].include == 0) {
            index->exceptionsEverywhere.push_back(i);
            continue;
        }
        const DomainList& list = m_lists[e.domains - 1];
        for (uint32_t k = 0; k < list.include; ++k) index->exceptionsBySite.Add(Domain(m_domains[list.at + k]), i);
    }
    for (const std::string& d : m_genericHide) index->genericHide.insert(d);
    for (const std::string& d : m_elemHide) index->elemHide.insert(d);
    // The lookups read the bucket starts that Seal makes, so this comes after the last Add.
    index->byClass.Seal();
    index->byId.Seal();
    index->bySite.Seal();
    index->exceptionsBySite.Seal();
    index->unkeyed.shrink_to_fit();
    index->scriptCandidates.shrink_to_fit();
    index->exceptionsEverywhere.shrink_to_fit();
    m_index = std::move(index);
}

// Gathers the exceptions that hold for the host, collects candidate rules by domain and key,
// filters them, and writes the style. Selectors not yet needed by the page go to the script. The
// views in classes and ids must stay valid during the call.
ElementHidingPage ElementHidingStore::ForPage(std::string_view hostIn, const std::vector<std::string_view>& classes,
                                              const std::vector<std::string_view>& ids) const {
    ElementHidingPage page;
    if (!m_index) return page;
    const Index& ix = *m_index;
    std::string host = Lower(hostIn);
    while (!host.empty() && host.back() == '.') host.pop_back();
    while (!host.empty() && host.front() == '.') host.erase(0, 1);
    const std::vector<std::string_view> suffixes = Suffixes(host);
    bool genericOff = false;
    // The loop goes on after a genericHide match, because a parent domain further along may switch
    // off hiding altogether.
    for (std::string_view s : suffixes) {
        if (ix.elemHide.count(s) != 0) return page;
        if (ix.genericHide.count(s) != 0) genericOff = true;
    }
    // Whether the rule's "~domain" ones cover the host, and whether it names this domain.
    auto coversHost = [this, &suffixes](const Rule& r) {
        if (r.domains == 0) return false;
        const DomainList& list = m_lists[r.domains - 1];
        for (uint32_t k = list.include; k < list.include + list.exclude; ++k) {
            const std::string_view d = Domain(m_domains[list.at + k]);
            for (std::string_view s : suffixes)
                if (s == d) return true;
        }
        return false;
    };
    // The rule must have a domain list. That holds for what bySite and exceptionsBySite contain,
    // the tables it is used with.
    auto names = [this](const Rule& r, std::string_view domain) {
        const DomainList& list = m_lists[r.domains - 1];
        for (uint32_t k = 0; k < list.include; ++k)
            if (Domain(m_domains[list.at + k]) == domain) return true;
        return false;
    };

    // Exceptions cancel by exact selector text: one for ".ad" does not touch "div.ad". They apply
    // to site rules as well as generic ones.
    std::unordered_set<std::string_view> excepted;
    auto except = [&](uint32_t e) {
        if (!coversHost(m_exceptions[e])) excepted.insert(Selector(m_exceptions[e]));
    };
    for (uint32_t e : ix.exceptionsEverywhere) except(e);
    for (std::string_view s : suffixes)
        ix.exceptionsBySite.ForEach(s, [&](uint32_t e) { return names(m_exceptions[e], s); }, except);

    // In order of precedence when the bound is reached: the site's own, the generic ones whose key
    // is in the page, the generic ones without a key.
    std::vector<uint32_t> site, keyed;
    for (std::string_view s : suffixes)
        ix.bySite.ForEach(s, [&](uint32_t i) { return names(m_rules[i], s); }, [&site](uint32_t i) { site.push_back(i); });
    // A rule naming both a.com and b.a.com is found twice for the latter host. Sorting by number
    // also restores list order.
    std::sort(site.begin(), site.end());
    site.erase(std::unique(site.begin(), site.end()), site.end());
    if (!genericOff) {
        // Each name once: a page repeats its classes on thousands of elements.
        auto lookUp = [this, &keyed](std::vector<std::string_view> pageNames, const Index::ByName& byName) {
            std::sort(pageNames.begin(), pageNames.end());
            pageNames.erase(std::unique(pageNames.begin(), pageNames.end()), pageNames.end());
            for (std::string_view n : pageNames)
                byName.ForEach(n, [&](uint32_t i) { return Key(m_rules[i]) == n; },
                               [&keyed](uint32_t i) { keyed.push_back(i); });
        };
        lookUp(classes, ix.byClass);
        lookUp(ids, ix.byId);
        // The order is needed twice: for unique here and for the binary search when the script's
        // table is filled.
        std::sort(keyed.begin(), keyed.end());
        keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
    }

    auto applies = [&](uint32_t i) {
        return !coversHost(m_rules[i]) && (excepted.empty() || excepted.count(Selector(m_rules[i])) == 0);
    };
    std::string group, alone;
    size_t inGroup = 0, used = 0;
    auto add = [&](uint32_t i) {
        if (!applies(i)) return;
        const std::string_view escaped = StyleText(i);
        // The bound counts each selector and one separator, not the declarations. A selector too
        // long for the space left is counted and passed over, and shorter ones after it may still
        // get in.
        if (used + escaped.size() + 1 > kStyleBound) {
            ++page.overBound;
            return;
        }
        used += escaped.size() + 1;
        ++page.selectors;
        // These rules are collected separately and appended after the groups, so an open group is
        // not interrupted.
        if (m_rules[i].flags & Rule::kHasHas) {
            alone += escaped;
            alone += kHideDeclaration;
            alone += '\n';
            return;
        }
        // The comma goes before each selector but the first of a group. A full group is written
        // out at once, and the remainder after the loops.
        if (inGroup > 0) group += ',';
        group += escaped;
        if (++inGroup == kSelectorsPerRule) {
            page.style += group;
            page.style += kHideDeclaration;
            page.style += '\n';
            group.clear();
            inGroup = 0;
        }
    };
    for (uint32_t i : site) add(i);
    for (uint32_t i : keyed) add(i);
    if (!genericOff)
        for (uint32_t i : ix.unkeyed) add(i);
    if (inGroup > 0) {
        page.style += group;
        page.style += kHideDeclaration;
        page.style += '\n';
    }
    page.style += alone;

    // With generic hiding off there is nothing for a script to watch: site rules are in the style
    // whether or not the page has their elements yet.
    if (genericOff) return page;
    // The generic class and id selectors the style left out, for elements that scripts add later.
    // Their characters are [A-Za-z0-9_.#-] alone, so the table needs no escaping.
    std::string table;
    table.reserve(kScriptTableBound);
    const std::vector<uint32_t>& candidates = ix.scriptCandidates;
    for (size_t c = 0; c < candidates.size(); ++c) {
        const uint32_t i = candidates[c];
        // Keyed rules were already offered to the style, so they are not watched a second time.
        if (std::binary_search(keyed.begin(), keyed.end(), i) || !applies(i)) continue;
        const Rule& r = m_rules[i];
        const size_t watchedLength = WatchedLength(r);
        // The extra one is the space between entries. Candidates are sorted by this same length,
        // which is what makes stopping here correct.
        if (table.size() + 1 + watchedLength > kScriptTableBound) {
            // Shortest first: none of the rest fits either.
            page.overBound += candidates.size() - c;
            break;
        }
        if (!table.empty()) table += ' ';
        AppendWatched(&table, Selector(r), r.keyKind, Key(r), (r.flags & Rule::kAlone) != 0);
        ++page.watched;
    }
    // The script reads the sheet of the element just before it and maps each key to its selectors,
    // in an object without a prototype so that a class named "constructor" finds nothing
    // inherited. When an added or changed element carries a key, its selectors are inserted as
    // separate rules, each in its own try, and the key is deleted so that this happens once.
    if (table.empty()) return page;
    // No '<' anywhere in the script, so that nothing in it can end or comment out the element.
    page.script =
        "(function(){var d=document,s=d.currentScript,t=s&&s.previousElementSibling,h=t&&t.sheet,"
        "m=Object.create(null),k=\"" + table + "\".split(\" \"),i,j,e,o;"
        "if(!h||!window.MutationObserver)return;"
        "for(i=0;k.length>i;i++){e=k[i];j=e.indexOf(\"=\");o=j==-1?e:e.slice(0,j);"
        "(m[o]||(m[o]=[])).push(j==-1?e:e.slice(j+1))}"
        "function a(x){var r=m[x],n;if(!r)return;delete m[x];"
        "for(n=0;r.length>n;n++)try{h.insertRule(r[n]+\"" + std::string(kHideDeclaration) + "\",h.cssRules.length)}catch(_){}}"
        "function v(n){var c=n.classList,q;if(n.id)a(\"#\"+n.id);if(c)for(q=0;c.length>q;q++)a(\".\"+c[q])}"
        "new MutationObserver(function(l){var p,q,y,r,z,n,w;for(p=0;l.length>p;p++){r=l[p];"
        "if(r.type===\"attributes\"){v(r.target);continue}z=r.addedNodes;"
        "for(q=0;z.length>q;q++){n=z[q];if(n.nodeType!==1)continue;v(n);"
        "if(n.firstElementChild){w=n.getElementsByTagName(\"*\");for(y=0;w.length>y&&" +
        std::to_string(kScriptSubtreeBound) + ">y;y++)v(w[y])}}}})"
        ".observe(d.documentElement,{childList:true,subtree:true,attributes:true,attributeFilter:[\"class\",\"id\"]})})();";
    return page;
}

std::string ElementHidingPage::Html() const {
    if (Empty()) return std::string();
    // The style element is written even with no text in it, and directly ahead of the script: the
    // script takes its sheet from the previous sibling, and would stop if something stood between
    // them.
    std::string out = "<style data-vantrel-elemhide>" + style + "</style>";
    if (!script.empty()) out += "<script>" + script + "</script>";
    return out;
}

// One line per entry: "X host" for no hiding, "G host" for no generic hiding, then E for
// exceptions and R for rules, as in "R a.com,~b.a.com div > .ad". Keys and flags are not written;
// FromText derives them again.
std::string ElementHidingStore::Text() const {
    std::string out = std::string(kFileHeader) + "\n";
    for (const std::string& d : m_elemHide) out += "X " + d + "\n";
    for (const std::string& d : m_genericHide) out += "G " + d + "\n";
    for (const char kind : {'E', 'R'}) {
        for (const Rule& r : kind == 'E' ? m_exceptions : m_rules) {
            out += kind;
            out += ' ';
            out += JoinDomains(r);
            out += ' ';
            out += Selector(r);
            out += '\n';
        }
    }
    return out;
}

// Replaces the store's contents. A wrong first line leaves it empty and without an index; a bad
// line further on is dropped and counted, and loading continues.
bool ElementHidingStore::FromText(const std::string& text, std::string* error) {
    *this = ElementHidingStore();
    // Line by line as views of the text: a copy of it would be the largest block of the load.
    std::string_view rest(text);
    auto nextLine = [&rest](std::string_view* line) {
        if (rest.empty()) return false;
        const size_t end = rest.find('\n');
        *line = rest.substr(0, end);
        // Without a final newline the rest is the last line. Nothing is trimmed, so the header has
        // to match byte for byte.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        return true;
    };
    std::string_view line;
    if (!nextLine(&line) || line != kFileHeader) {
        *error = "not an element-hiding file (its first line is not \"" + std::string(kFileHeader) + "\")";
        return false;
    }
    m_text.reserve(text.size());
    std::vector<std::string> include, exclude;
    while (nextLine(&line)) {
        // The shortest valid line has a kind, a space and one more character. Empty lines pass
        // without being counted.
        if (line.size() < 3 || line[1] != ' ') {
            if (!line.empty()) Drop("malformed line in the store");
            continue;
        }
        const char kind = line[0];
        const std::string_view lineRest = line.substr(2);
        if (kind == 'X' || kind == 'G') {
            std::string host = Lower(lineRest);
            bool ok = !host.empty() && host.size() <= 253;
            for (char c : host) ok = ok && DomainChar(c);
            if (!ok) {
                Drop("malformed line in the store");
                continue;
            }
            (kind == 'X' ? m_elemHide : m_genericHide).push_back(host);
            ++m_kept[kind == 'X' ? "site without element hiding" : "site without generic hiding"];
            continue;
        }
        // Domains contain no space, so the first one ends that field and later spaces belong to
        // the selector, as in "div > .ad".
        const size_t space = lineRest.find(' ');
        if ((kind != 'R' && kind != 'E') || space == std::string_view::npos) {
            Drop("malformed line in the store");
            continue;
        }
        include.clear();
        exclude.clear();
        const std::string_view domains = lineRest.substr(0, space);
        if (domains != "-") {
            size_t wildcards = 0;
            std::string why = ParseDomains(domains, &include, &exclude, &wildcards);
            // Text never writes a wildcard, since AddCosmetic leaves them out, so one here marks a
            // line as malformed.
            if (!why.empty() || wildcards > 0) {
                if (why.empty()) why = "malformed domain";
                Drop(why);
                continue;
            }
        }
        const std::string_view selector = lineRest.substr(space + 1);
        // The full check runs again on stored text, both to refuse an edited line and to find the
        // key and flags that Keep needs.
        const SelectorCheck check = CheckSelector(selector);
        if (!check.dropReason.empty()) {
            Drop(check.dropReason);
            continue;
        }
        // Each stored line holds one selector, so after a load the rule count equals the number of
        // selectors and can exceed the count shown when the lists were first read.
        if (Keep(kind == 'E', selector, check, ListOf(include, exclude)))
            ++m_kept[kind == 'E' ? "exception" : include.empty() ? "generic" : "site"];
    }
    Finish();
    return true;
}

size_t ElementHidingStore::DroppedCount() const {
    size_t n = 0;
    for (const auto& d : m_dropped) n += d.second;
    return n;
}

std::string ElementHidingStore::Summary() const {
    auto kept = [this](const char* what) {
        auto it = m_kept.find(what);
        return it == m_kept.end() ? size_t(0) : it->second;
    };
    size_t generic = 0, site = 0;
    // The same split as in Finish: only included domains make a site rule.
    for (const Rule& r : m_rules) (r.domains != 0 && m_lists[r.domains - 1].include > 0 ? site : generic) += 1;
    std::string out = "element hiding: " + std::to_string(m_rules.size()) + " selectors (" + std::to_string(generic) +
                      " generic, " + std::to_string(site) + " for sites) from " +
                      std::to_string(kept("generic") + kept("site")) + " rules, " +
                      std::to_string(m_exceptions.size()) + " exceptions, " + std::to_string(m_genericHide.size()) +
                      " sites without generic hiding, " + std::to_string(m_elemHide.size()) +
                      " without any; " + std::to_string(DroppedCount()) + " dropped";
    if (!m_dropped.empty()) {
        out += ":";
        bool firstReason = true;
        for (const auto& d : m_dropped) {
            out += (firstReason ? " " : "; ") + std::to_string(d.second) + " " + d.first;
            firstReason = false;
        }
    }
    return out + "\n";
}

// Finish runs once, after the last list, so that domain names are shared across all of them.
ElementHidingStore BuildElementHiding(const std::vector<std::string>& listTexts) {
    ElementHidingStore store;
    for (const std::string& text : listTexts) store.AddList(text);
    store.Finish();
    return store;
}

// Puts the store beside the registry file by replacing its extension: "reg.json" gives
// "reg.elemhide". A dot in a directory name is not an extension, so "conf.d/reg" gives
// "conf.d/reg.elemhide".
std::string ElementHidingPath(const std::string& registryFile) {
    size_t slash = registryFile.find_last_of("/\\");
    size_t dot = registryFile.rfind('.');
    // A leading dot belongs to the name, so ".reg" gives ".reg.elemhide". Without a slash, slash +
    // 1 wraps to 0, which makes the last test cover this case too.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return registryFile + ".elemhide";
    return registryFile.substr(0, dot) + ".elemhide";
}

bool SaveElementHiding(const std::string& path, const ElementHidingStore& store, std::string* error) {
    return WriteFileAtomically(path, store.Text(), error);
}

bool LoadElementHiding(const std::string& path, ElementHidingStore* store, std::string* error) {
    // Binary mode, so the bytes arrive as Text wrote them, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened counts as no rules yet, not as an error. Finish gives the empty
    // store an index like a loaded one.
    if (!in) {
        *store = ElementHidingStore();
        store->Finish();
        return true;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // A read error leaves the caller's store untouched, whereas a failure in FromText below leaves
    // it empty. A file of zero length is such a failure, as it lacks the header.
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    std::string why;
    if (!store->FromText(text.str(), &why)) {
        *error = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace host
}  // namespace vantrel
