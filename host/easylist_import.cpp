/*
 * Converts the text of an ad-blocking filter list into ordered substring patterns per site, then
 * writes them as registry import text and as reports. ConvertFilterList walks the lines:
 * ParseOptions reads what follows the last "$", TranslatePattern reduces the rest to plain
 * substrings, and Drafts files them under the sites they concern. A stage refuses a rule by
 * filling in a drop reason, which is counted and stored with the line. Drafts::Build runs once,
 * after the last line, because a site's final list also draws on its parent sites and the
 * defaults. RegistryText, SummaryText and ExplainText only read the finished ImportResult.
 */
#include "easylist_import.h"

#include <cstdio>
#include <set>
#include <utility>

namespace vantrel {
namespace host {

namespace {

// Only RegistryText uses these, as value names for the site called kDefaultsSite.
const char* const kBannerSizes[] = {"468X60",  "728X90",  "300X250", "160X600", "120X600", "336X280", "250X250",
                                    "234X60",  "125X125", "120X240", "300X600", "970X90",  "970X250", "320X50",
                                    "300X50",  "320X100", "88X31",   "180X150", "240X400", "200X200"};

// The list's type options and the request kinds they name. Web sockets and WebRTC are no kind
// the host asks about: a rule limited to them alone is dropped, and they leave a list of kinds.
struct TypeName {
    const char* name;
    int32_t kind;  // -1: no kind of ours
};
// Several spellings may share one kind, so "css" and "stylesheet" set the same bit. Names must be
// in lower case here, because ParseOptions folds the option before it looks it up.
const TypeName kTypes[] = {{"image", REQUEST_KIND_IMAGE},
                           {"script", REQUEST_KIND_SCRIPT},
                           {"subdocument", REQUEST_KIND_SUBDOCUMENT},
                           {"frame", REQUEST_KIND_SUBDOCUMENT},
                           {"object", REQUEST_KIND_OBJECT},
                           {"object-subrequest", REQUEST_KIND_OBJECT},
                           {"stylesheet", REQUEST_KIND_STYLESHEET},
                           {"css", REQUEST_KIND_STYLESHEET},
                           {"xmlhttprequest", REQUEST_KIND_XMLHTTPREQUEST},
                           {"xhr", REQUEST_KIND_XMLHTTPREQUEST},
                           {"ping", REQUEST_KIND_PING},
                           {"beacon", REQUEST_KIND_PING},
                           {"media", REQUEST_KIND_MEDIA},
                           {"font", REQUEST_KIND_FONT},
                           {"other", REQUEST_KIND_OTHER},
                           {"websocket", -1},
                           {"webrtc", -1}};

// The pointer leads into the static table, so it stays valid. Null tells ParseOptions to try
// "document" and then to drop the rule.
const TypeName* FindType(const std::string& name) {
    for (const TypeName& t : kTypes)
        if (name == t.name) return &t;
    return nullptr;
}

// A text shorter than the prefix compares unequal, so callers need no length check first.
bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool EndsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

std::string Lower(std::string s) { return FoldAscii(std::move(s)); }

// The carriage return is stripped at the end only, which lets lists with CR LF line ends split at
// "\n" alone. A line of blanks becomes empty.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// The mark may stand anywhere, because a list of host names of any length can come before it.
bool IsCosmetic(const std::string& rule) {
    static const char* const kMarks[] = {"##", "#@#", "#?#", "#$#", "#%#", "#@$#", "#@?#", "#@%#"};
    for (const char* m : kMarks)
        if (rule.find(m) != std::string::npos) return true;
    return false;
}

bool HostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// The name becomes part of a registry key path, so a backslash or bracket must not get in;
// HostChar admits neither. A dot is not required here: document exceptions test for it themselves.
bool ValidSiteName(const std::string& name) {
    if (name.empty() || name.size() > kMaxSiteNameLength || name.front() == '.') return false;
    for (char c : name)
        if (!HostChar(c)) return false;
    return true;
}


// One rule's translation: where its pattern goes, or why it cannot.
struct Translation {
    // Holds two entries when the rule is tied to the start of a host name, otherwise one. Together
    // they stand for a single rule.
    std::vector<std::string> patterns;
    std::vector<std::string> kinds;  // how it was kept
    // When this is set the patterns must not be used; the caller tests it first.
    std::string dropReason;
};

// The pattern part of a network rule (no "@@", no options) as a plain substring; `room` is what
// the value name has left for it besides its limits.
Translation TranslatePattern(std::string p, size_t room) {
    // Traced for "||ads.example.com^": the anchor goes and hostStart is set, the host run ends at
    // index 15, the "^" there becomes "/", and the result is "://ads.example.com/" and
    // ".ads.example.com/".
    Translation t;
    bool hostStart = false;   // the text begins at the start of a host name
    bool needsHost = false;   // rewritten from a scheme: only a whole host name keeps its meaning
    size_t skip = 0;          // the length of the scheme part removed
    if (StartsWith(p, "||")) {
        p.erase(0, 2);
        hostStart = true;
        t.kinds.push_back("host anchor ||");
    } else if (StartsWith(p, "|")) {
        p.erase(0, 1);
        std::string lower = Lower(p.substr(0, 8));
        if (StartsWith(lower, "http://") || StartsWith(lower, "https://")) {
            p.erase(0, p.find("://") + 3);
            hostStart = true;
            t.kinds.push_back("scheme removed");
        } else if (StartsWith(lower, "ws://") || StartsWith(lower, "wss://")) {
            t.dropReason = "web socket address (never seen by the module)";
            return t;
        } else {
            t.dropReason = "start anchor | before something other than http(s)://";
            return t;
        }
    } else {
        std::string lower = Lower(p.substr(0, 8));
        // The length is kept because it later tells a bare "://" (3), which can still be used
        // without a whole host name, from a written-out http or https, which cannot.
        skip = StartsWith(lower, "://") ? 3
                      : StartsWith(lower, "http://") ? 7
                      : StartsWith(lower, "https://") ? 8
                                                      : 0;
        if (StartsWith(lower, "ws://") || StartsWith(lower, "wss://")) {
            t.dropReason = "web socket address (never seen by the module)";
            return t;
        }
        if (skip > 0) {
            p.erase(0, skip);
            hostStart = needsHost = true;
            t.kinds.push_back("scheme removed");
        }
    }
    // A leading "*" allows any text before the pattern, so it need no longer begin at a host name.
    while (!p.empty() && p.front() == '*') {
        p.erase(0, 1);
        hostStart = false;
    }
    // A substring cannot say where the address ends, so the pattern also matches where more text
    // follows. The anchor goes before the trailing stars, so "banner*|" comes down to "banner".
    if (EndsWith(p, '|')) {
        p.pop_back();
        t.kinds.push_back("end anchor | loosened");
    }
    while (!p.empty() && p.back() == '*') p.pop_back();
    // The host is the leading run of host characters; it may be empty, for example when the
    // pattern begins with "/".
    size_t hostEnd = 0;
    while (hostEnd < p.size() && HostChar(p[hostEnd])) ++hostEnd;
    const std::string host = p.substr(0, hostEnd);
    // Whole means a dot inside, none at either end, and then the end of the pattern, a "/" or a
    // "^". The search for the dot must come first: it fails on an empty host and so keeps front()
    // and back() from being called on one.
    const bool wholeHost = host.find('.') != std::string::npos && host.front() != '.' && host.back() != '.' &&
                           (hostEnd == p.size() || p[hostEnd] == '/' || p[hostEnd] == '^');
    bool pageOnly = false;
    if (needsHost && !wholeHost) {
        if (skip != 3) {
            t.dropReason = "scheme pattern without a whole host name";
            return t;
        }
        // "://ads." names the start of a host, which only a page's absolute URLs show.
        pageOnly = true;
        // Clearing this keeps the pattern from getting the "." form meant for request hosts.
        hostStart = false;
    } else if (hostStart && hostEnd > 0 && hostEnd < p.size() && p[hostEnd] == '^') {
        p[hostEnd] = '/';  // after a host, the separator is the path's "/" (the port is not in the subject)
    } else if (needsHost && hostEnd == p.size()) {
        p += '/';
    }
    // From here on a special character can no longer be expressed. The tests run in a fixed order,
    // so a pattern holding both "*" and "^" is counted under the wildcard.
    if (p.find('*') != std::string::npos) {
        t.dropReason = "wildcard * inside the pattern";
        return t;
    }
    if (p.find('^') != std::string::npos) {
        t.dropReason = "separator ^ that no single character stands for";
        return t;
    }
    if (p.find('|') != std::string::npos) {
        t.dropReason = "anchor | inside the pattern";
        return t;
    }
    if (p.empty()) {
        t.dropReason = "empty pattern";
        return t;
    }
    // Measured before "://" or "." is put in front, since the prefix does not make a short text
    // more distinctive.
    if (p.size() < kMinPatternLength) {
        t.dropReason = "shorter than 4 characters";
        return t;
    }
    // The 3 is the "://" in front of the longer of the two host patterns: with a room of 259, a
    // host pattern may have 256 characters of its own.
    if (p.size() + (hostStart ? 3 : 0) > room) {
        t.dropReason = "longer than 259 characters";
        return t;
    }
    p = Lower(p);
    if (pageOnly) {
        // The kinds are assigned, not appended, so the "scheme removed" noted above gives way to
        // the more exact reason.
        t.patterns = {"://" + p};
        t.kinds = {"scheme pattern kept for page addresses only"};
    } else if (hostStart) {
        // The start of a host name: after "://" in a page's absolute URLs, after a dot for a
        // subdomain; the host gives request hosts with a leading dot, so a request to the host
        // itself matches too, and a host that merely ends in the name does not.
        t.patterns = {"://" + p, "." + p};
    } else {
        t.patterns = {p};
    }
    // "plain" is counted only for patterns that needed no rewriting.
    if (t.kinds.empty()) t.kinds.push_back("plain");
    return t;
}

// For an exception's pattern with "*" inside it: the longest of its pieces that holds no anchor or
// separator inside, with separators at its ends left off, when it has at least
// kMinExceptionPiece characters; the piece that begins at a host anchor only when it is the one
// piece (it would let the whole host through). Empty when there is no "*" inside or no such piece.
constexpr size_t kMinExceptionPiece = 8;
std::string LongestExceptionPiece(const std::string& body) {
    std::string p = body;
    while (!p.empty() && p.front() == '*') p.erase(0, 1);
    while (!p.empty() && p.back() == '*') p.pop_back();
    // Stars at the ends do not count as inner ones. The empty result makes the caller keep the
    // body as it was.
    if (p.find('*') == std::string::npos) return std::string();
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
        size_t star = p.find('*', start);
        // Two stars in a row give an empty piece, which the minimum length rules out later.
        pieces.push_back(p.substr(start, star == std::string::npos ? std::string::npos : star - start));
        if (star == std::string::npos) break;
        start = star + 1;
    }
    std::string best;
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string piece = pieces[i];
        if (i == 0 && (StartsWith(piece, "|") || StartsWith(piece, "@"))) continue;
        // Only the last piece can carry an end anchor; a "|" left anywhere else rejects the piece
        // below.
        if (i + 1 == pieces.size() && EndsWith(piece, '|')) piece.pop_back();
        while (!piece.empty() && piece.front() == '^') piece.erase(0, 1);
        while (!piece.empty() && piece.back() == '^') piece.pop_back();
        if (piece.find_first_of("^|") != std::string::npos) continue;
        // The strict comparison keeps the earlier of two pieces of equal length.
        if (piece.size() >= kMinExceptionPiece && piece.size() > best.size()) best = piece;
    }
    return best;
}

// Whether a line is plainly no rule at all: rules hold no white space and no markup.
bool PlainlyNoRule(const std::string& line) {
    return line.find_first_of(" \t<>") != std::string::npos;
}

// What one site has gathered from the list so far, before Build merges it with its parent sites
// and the defaults.
struct DraftSite {
    // Kept apart, in list order, so that Build can put the allow entries ahead of the block
    // entries.
    std::vector<ImportedPattern> allows, blocks;
    // Set directly by a document exception and not through Add. Build then writes one allow-all
    // entry for this site and for its subdomains in place of their patterns.
    bool allowAll = false;
    // Keyed by value name and action, so one name can be held here both as allow and as block;
    // Build settles which one is written.
    std::set<std::pair<std::string, bool>> seen;

    // Returns false for an entry the site already has. The name includes the limits, so the same
    // text limited to images and to scripts makes two entries.
    bool Add(const std::string& pattern, bool block, PatternOptions options) {
        ImportedPattern p{pattern, block, options};
        // The name must be taken before the pattern is moved into its vector below.
        if (!seen.insert({p.Name(), block}).second) return false;
        (block ? blocks : allows).push_back(std::move(p));
        return true;
    }
};

// Collects entries by site in any order during the walk and puts them in test order at the end.
class Drafts {
public:
    // Creating the defaults site at once means Build finds it even when no rule was filed there.
    explicit Drafts(const std::string& defaults) : m_defaults(defaults) { Get(defaults); }

    // Creates the site at first use and records its place in the output order. The reference stays
    // valid while other sites are added, because std::map does not move its elements.
    DraftSite& Get(const std::string& name) {
        auto it = m_sites.find(name);
        if (it != m_sites.end()) return it->second;
        m_order.push_back(name);
        return m_sites[name];
    }

    std::vector<ImportedSite> Build() const {
        std::vector<ImportedSite> out;
        const DraftSite& defaults = m_sites.at(m_defaults);
        // A key holds one value per name: where a pattern is both allowed and blocked in one list,
        // the allow entry, which comes first, is the one the module would reach.
        out.push_back({m_defaults, {}});
        {
            std::set<std::string> seen;
            // Allow entries go first, so a block entry with the same value name is the one left
            // out.
            for (const auto* part : {&defaults.allows, &defaults.blocks})
                for (const ImportedPattern& p : *part)
                    if (seen.insert(p.Name()).second) out.back().patterns.push_back(p);
        }
        for (const std::string& name : m_order) {
            if (name == m_defaults) continue;
            // A site's own entries first, then those of the sites it belongs to (a rule for a.com
            // holds on www.a.com too), since the module selects only the most specific site.
            std::vector<const DraftSite*> chain;
            for (std::string s = name;;) {
                auto it = m_sites.find(s);
                if (it != m_sites.end()) chain.push_back(&it->second);
                size_t dot = s.find('.');
                if (dot == std::string::npos) break;
                s.erase(0, dot + 1);
            }
            ImportedSite site{name, {}};
            std::set<std::string> seen;
            // The first entry with a given name wins, so the order of the calls below decides
            // whether a name ends up as allow or block.
            auto add = [&](const ImportedPattern& p) {
                if (seen.insert(p.Name()).second) site.patterns.push_back(p);
            };
            bool allowAll = false;
            for (const DraftSite* d : chain) allowAll = allowAll || d->allowAll;
            if (allowAll) {
                // The empty pattern is found in every text, so an entry after it could never be
                // reached and none is written.
                add({"", false, OPTIONS_PLAIN});
            } else {
                // These pointers lead into the drafts, which do not change while Build runs.
                std::vector<const ImportedPattern*> blocks;
                for (const DraftSite* d : chain)
                    for (const ImportedPattern& p : d->blocks) blocks.push_back(&p);
                // A default exception overrides the site's block rules as well; the module would
                // reach it only after them, so it comes first where it touches one of them.
                for (const ImportedPattern& a : defaults.allows)
                    for (const ImportedPattern* b : blocks)
                        if (a.pattern.find(b->pattern) != std::string::npos ||
                            b->pattern.find(a.pattern) != std::string::npos) {
                            add(a);
                            break;
                        }
                for (const DraftSite* d : chain)
                    for (const ImportedPattern& p : d->allows) add(p);
                // Blocks come last, the site's own before its parents'. One whose name was already
                // added as an allow entry is skipped.
                for (const ImportedPattern* b : blocks) add(*b);
            }
            out.push_back(std::move(site));
        }
        return out;
    }

private:
    std::string m_defaults;
    std::vector<std::string> m_order;
    std::map<std::string, DraftSite> m_sites;
};

// What the options of one rule say, collected by ParseOptions. The sets may contradict each other,
// as with both parties; ConvertFilterList looks for that.
struct Options {
    bool thirdParty = false, firstParty = false;
    bool document = false;
    uint32_t kinds = 0, negatedKinds = 0;  // bits by REQUEST_KIND_*
    bool foreignType = false;              // a type of no kind of ours (websocket, webrtc)
    bool negatedForeign = false;
    std::vector<std::string> sites, excluded;
    bool domainOption = false;
    std::string dropReason;

    // Counts only types named without "~".
    bool AnyType() const { return kinds != 0 || foreignType; }
    // The kinds and party the pattern is limited to.
    PatternOptions Limits() const {
        // Named types win over the negation base: "image,script,~image" leaves script alone, while
        // "~script" by itself leaves the base without script. With no type option at all, every
        // kind stays.
        uint32_t k = OPTIONS_EVERY_KIND;
        if (kinds != 0 || negatedKinds != 0 || negatedForeign)
            k = (kinds != 0 ? kinds : OPTIONS_NEGATION_BASE) & ~negatedKinds;
        return static_cast<PatternOptions>(k | (thirdParty ? OPTIONS_THIRD_PARTY : 0) |
                                           (firstParty ? OPTIONS_FIRST_PARTY : 0));
    }
};

Options ParseOptions(const std::string& text) {
    Options o;
    // Starting past the end skips the loop for an empty text. Otherwise the loop also reads the
    // piece after a trailing comma, so "script," drops the rule for an empty option.
    size_t pos = text.empty() ? 1 : 0;
    while (pos <= text.size() && o.dropReason.empty()) {
        // Splitting at commas leaves domain= whole, since its sites are separated by "|".
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string option = text.substr(pos, comma - pos);
        pos = comma + 1;
        bool negated = StartsWith(option, "~");
        if (negated) option.erase(0, 1);
        size_t eq = option.find('=');
        std::string name = Lower(option.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : option.substr(eq + 1);
        // The comparison below covers four cases: "third-party" and "~first-party" set thirdParty,
        // "first-party" and "~third-party" set firstParty.
        const bool third = name == "third-party" || name == "3p";
        if (third || name == "first-party" || name == "1p") {
            (third != negated ? o.thirdParty : o.firstParty) = true;
        } else if (name == "domain" && !negated && !value.empty()) {
            o.domainOption = true;
            size_t p = 0;
            // "a.com|~b.com" puts a.com into sites and b.com into excluded. An empty entry, as
            // after a trailing "|", is no valid name and is passed over.
            while (p <= value.size()) {
                size_t bar = value.find('|', p);
                if (bar == std::string::npos) bar = value.size();
                std::string d = Lower(value.substr(p, bar - p));
                p = bar + 1;
                bool exclude = StartsWith(d, "~");
                if (exclude) d.erase(0, 1);
                if (!ValidSiteName(d)) {
                    // A site the module cannot name: leaving it out of the sites only narrows the
                    // rule; leaving out an exclusion would widen it.
                    if (exclude) o.dropReason = "excluded domain the module cannot name";
                    continue;
                }
                (exclude ? o.excluded : o.sites).push_back(d);
            }
            // Without this the rule would look like one with no domain= at all and go into the
            // defaults, where it would hold everywhere.
            if (o.dropReason.empty() && o.sites.empty() && o.excluded.empty())
                o.dropReason = "option domain= without a site the module can name";
        } else if (const TypeName* type = FindType(name)) {
            // Each kind is a bit position. Websocket and webrtc have none, so only a flag
            // remembers them.
            if (type->kind < 0)
                (negated ? o.negatedForeign : o.foreignType) = true;
            else
                (negated ? o.negatedKinds : o.kinds) |= 1u << type->kind;
        } else if ((name == "document" || name == "doc") && !negated) {
            o.document = true;
        } else {
            // An option unknown here may narrow or change the rule, so the rule is not kept
            // without it. The reason leaves out the option's value, so that rules with different
            // values are counted together.
            o.dropReason = "option " + std::string(negated ? "~" : "") + (name.empty() ? "(empty)" : name);
        }
    }
    return o;
}

}  // namespace

std::string QuoteRegistryName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string FoldAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Accepts 0x20 to 0x7E. A tab is refused, as is each byte of a UTF-8 character beyond ASCII. The
// empty text passes.
bool StorableText(const std::string& text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) return false;
    }
    return true;
}

size_t ImportResult::KeptRules() const {
    size_t n = 0;
    // "(all)" is a running total kept among the reasons. The other entries cannot be summed
    // instead, since one rule may count under several of them.
    auto it = kept.find("(all)");
    if (it != kept.end()) n = it->second;
    return n;
}

size_t ImportResult::DroppedRules() const { return droppedRules.size(); }

// Counts the written entries, including those copied from parent sites, so it can exceed the
// number of kept rules.
size_t ImportResult::PatternCount() const {
    size_t n = 0;
    for (const ImportedSite& s : sites) n += s.patterns.size();
    return n;
}

// The match is exact, and imported site names are in lower case. The pointer is good only until
// sites changes.
const ImportedSite* ImportResult::Site(const std::string& name) const {
    for (const ImportedSite& s : sites)
        if (s.name == name) return &s;
    return nullptr;
}

std::string ImportResult::NotAListReason() const {
    if (markup) return "it is HTML or XML markup, not a filter list";
    size_t noRule = 0;
    // These texts must stay identical to the ones ConvertFilterList passes to drop(), or the lines
    // are not found in the map and count as zero.
    for (const char* reason : {"not a rule (white space or markup)", "byte the registry text cannot carry (control or non-ASCII)"}) {
        auto it = dropped.find(reason);
        noRule += it == dropped.end() ? 0 : it->second;
    }
    size_t lines = KeptRules() + DroppedRules();
    // Half is already enough: 5 bad lines of 10 refuse the text, 4 do not. Comments and blanks are
    // not among the lines counted. A header outweighs any number of bad lines.
    if (!hasHeader && (lines == 0 || noRule * 2 >= lines))
        return "it has no [Adblock or ! header and " + std::to_string(noRule) + " of its " + std::to_string(lines) +
               " lines are no filter rule";
    return std::string();
}

ImportResult ConvertFilterList(const std::string& listText, const std::string& defaultsSite) {
    ImportResult result;
    Drafts drafts(defaultsSite);
    // Skips a UTF-8 byte order mark; otherwise the first line would not begin with its "!" or "[".
    size_t first = listText.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t firstText = listText.find_first_not_of(" \t\r\n", first);
    result.markup = firstText != std::string::npos && listText[firstText] == '<';
    bool sawLine = false;
    size_t pos = first, lineNumber = 0;
    while (pos < listText.size()) {
        size_t eol = listText.find('\n', pos);
        if (eol == std::string::npos) eol = listText.size();
        std::string line = Trim(listText.substr(pos, eol - pos));
        pos = eol + 1;
        // Counted for blank and comment lines too, so that reports give the position in the list
        // itself.
        ++lineNumber;
        // Records the trimmed line as it stood, not the body cut up later. It does not leave the
        // loop, so each call is followed by continue.
        auto drop = [&](const std::string& reason) {
            ++result.dropped[reason];
            result.droppedRules.push_back({lineNumber, line, reason});
        };
        if (line.empty()) {
            ++result.comments;
            continue;
        }
        // Only the first line that is not blank decides whether the list has a header.
        if (!sawLine) {
            sawLine = true;
            result.hasHeader = line[0] == '!' || StartsWith(Lower(line), "[adblock");
        }
        if (line[0] == '!' || (line[0] == '[' && EndsWith(line, ']'))) {
            ++result.comments;
            continue;
        }
        if (!StorableText(line)) {
            drop("byte the registry text cannot carry (control or non-ASCII)");
            continue;
        }
        // Must come before the white space test, because a selector such as "example.com##div .ad"
        // may hold spaces.
        if (IsCosmetic(line)) {
            drop("element hiding or snippet rule");
            continue;
        }
        if (PlainlyNoRule(line)) {
            drop("not a rule (white space or markup)");
            continue;
        }
        std::string body = line;
        bool exception = StartsWith(body, "@@");
        if (exception) body.erase(0, 2);
        std::string optionText;
        // The last "$" is taken, since the address pattern may hold one of its own.
        size_t dollar = body.rfind('$');
        if (dollar != std::string::npos) {
            optionText = body.substr(dollar + 1);
            body.erase(dollar);
        }
        // Tested only after the options are cut off, so that "/ad[0-9]+/$script" is recognised. A
        // lone "/" is not taken for an expression and later falls to the length limit.
        if (body.size() >= 2 && body.front() == '/' && body.back() == '/') {
            drop("regular expression");
            continue;
        }
        Options options = ParseOptions(optionText);
        if (!options.dropReason.empty()) {
            drop(options.dropReason);
            continue;
        }
        std::vector<std::string> kinds;
        if (options.document && exception && options.AnyType() &&
            (options.domainOption || !StartsWith(body, "||") || body.find('/') != std::string::npos)) {
            options.document = false;  // not a whole site: what is left is an exception for its other types
        }
        if (options.document) {
            if (!exception) {
                drop("option document on a block rule");
                continue;
            }
            if (options.domainOption) {
                drop("document exception limited by domain=");
                continue;
            }
            // "||Shop.example.com^" becomes "shop.example.com". A body without "||" is cleared, so
            // the name check below refuses it.
            std::string host = body;
            if (StartsWith(host, "||")) host.erase(0, 2);
            else host.clear();
            while (!host.empty() && (host.back() == '^' || host.back() == '/' || host.back() == '|')) host.pop_back();
            host = Lower(host);
            // The dot is required because "||com^" would otherwise allow every site under com.
            if (!ValidSiteName(host) || host.find('.') == std::string::npos) {
                drop("document exception for less or more than one site");
                continue;
            }
            DraftSite& site = drafts.Get(host);
            // Read before the flag is set, so that a second exception for the same site counts as
            // a duplicate.
            bool isNew = !site.allowAll;
            site.allowAll = true;
            if (!isNew) {
                drop("duplicate");
                continue;
            }
            ++result.kept["(all)"];
            ++result.kept["document exception: the whole site allowed"];
            continue;
        }
        if (options.thirdParty && options.firstParty) {
            drop("both third-party and first-party");
            continue;
        }
        // Must come before Limits(), which with no kind set would return every kind and turn a
        // rule for web sockets into one for everything.
        if (options.foreignType && options.kinds == 0) {
            drop("only types the host never asks about (websocket, webrtc)");
            continue;
        }
        const PatternOptions limits = options.Limits();
        // Happens when each named type is also negated, as in "image,~image".
        if ((limits & OPTIONS_EVERY_KIND) == 0) {
            drop("every type negated");
            continue;
        }
        if ((limits & OPTIONS_EVERY_KIND) != OPTIONS_EVERY_KIND) kinds.push_back("type options kept as the pattern's kinds");
        if (options.thirdParty) kinds.push_back("third-party kept as the pattern's party");
        if (options.firstParty) kinds.push_back("~third-party kept as the pattern's party");
        if (exception) {
            // An exception with an inner "*" cannot be said; dropping it would block what the
            // list lets through. Its longest distinctive piece says less: such an allow entry lets
            // a little more through than the list does, never less.
            std::string piece = LongestExceptionPiece(body);
            if (!piece.empty()) {
                body = piece;
                kinds.push_back("exception with * kept as its longest piece");
            }
        }
        // The limits are written into the same value name after the pattern, so their length comes
        // off the 259 characters.
        Translation t = TranslatePattern(body, kMaxPatternLength - OptionsText(limits).size());
        if (!t.dropReason.empty()) {
            drop(t.dropReason);
            continue;
        }
        bool added = false;
        const bool block = !exception;
        if (exception && !options.sites.empty() && !options.excluded.empty()) {
            // The excluded site would still take the allow entry from the site it belongs to.
            drop("exception with sites excluded from its sites");
            continue;
        }
        // No sites named means the rule holds everywhere. An excluded site then gets an allow
        // entry with the same limits, which its own list offers before any block.
        if (options.sites.empty()) {
            if (exception && !options.excluded.empty()) kinds.push_back("exception's excluded sites ignored");
            for (const std::string& p : t.patterns) {
                // The call to Add must stay left of "||": once added is true, the other order
                // would skip it and lose the entry.
                added = drafts.Get(defaultsSite).Add(p, block, limits) || added;
                if (block)
                    for (const std::string& d : options.excluded) added = drafts.Get(d).Add(p, false, limits) || added;
            }
        } else {
            kinds.push_back("domain= to the sites' rules");
            for (const std::string& p : t.patterns) {
                // For "ads.js$domain=a.com|~b.a.com", a.com gets the block and b.a.com the allow.
                // Build puts that allow ahead of the block b.a.com takes over from a.com.
                for (const std::string& d : options.sites) added = drafts.Get(d).Add(p, block, limits) || added;
                for (const std::string& d : options.excluded) added = drafts.Get(d).Add(p, false, limits) || added;
            }
        }
        if (block && !options.excluded.empty()) kinds.push_back("~domain as allow entries in those sites");
        // One new entry in one site is enough to count the rule as kept; it is a duplicate only
        // when nothing at all was new.
        if (!added) {
            drop("duplicate");
            continue;
        }
        if (exception) kinds.push_back("exception as an allow entry");
        kinds.insert(kinds.end(), t.kinds.begin(), t.kinds.end());
        ++result.kept["(all)"];
        // The reasons are counted only here, so a rule dropped on the way leaves no trace among
        // the kept ones.
        for (const std::string& k : kinds) ++result.kept[k];
    }
    result.sites = drafts.Build();
    return result;
}

std::string RegistryText(const std::vector<ImportedPattern>& patterns, const std::string& site) {
    ImportResult r;
    // Wraps the patterns in a result with one site, so both forms produce the same text. The
    // banner sizes appear only if that site is kDefaultsSite.
    r.sites.push_back({site, patterns});
    return RegistryText(r);
}

std::string RegistryText(const ImportResult& result) {
    const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\";
    // Regedit expects this version line first, followed by a blank line.
    std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const ImportedSite& site : result.sites) {
        // The site name goes into the key path without escaping, which relies on its being made of
        // host characters or being the defaults name.
        out += root + site.name + "\\Ads\\Patterns]\r\n";
        // Values are written in list order, since the first match decides.
        for (const ImportedPattern& p : site.patterns) {
            out += QuoteRegistryName(p.Name());
            out += p.block ? "=dword:00000001\r\n" : "=dword:00000000\r\n";
        }
        out += "\r\n";
        // Compares with the constant, so a list converted under another defaults name gets no
        // sizes key.
        if (site.name == kDefaultsSite) {
            out += root + site.name + "\\Ads\\Sizes]\r\n";
            for (const char* size : kBannerSizes) out += QuoteRegistryName(size) + "=dword:00000001\r\n";
            out += "\r\n";
        }
    }
    return out;
}

std::string SummaryText(const ImportResult& result) {
    // The total covers the same patterns as the loop below, so subtracting the block count cannot
    // go under zero.
    size_t block = 0, total = result.PatternCount();
    for (const ImportedSite& s : result.sites)
        for (const ImportedPattern& p : s.patterns) block += p.block ? 1 : 0;
    std::string out = "imported " + std::to_string(total) + " patterns (" + std::to_string(block) + " block, " +
                      std::to_string(total - block) + " allow) in " + std::to_string(result.sites.size()) +
                      " sites from " + std::to_string(result.KeptRules()) + " rules; dropped " +
                      std::to_string(result.DroppedRules()) + " rules; " + std::to_string(result.comments) +
                      " comment or blank lines\n";
    out += "kept:\n";
    // The total is left out because the first line already gives it. The rows may add up to more
    // than that, since a rule can appear in several.
    for (const auto& k : result.kept)
        if (k.first != "(all)") out += "  " + std::to_string(k.second) + "  " + k.first + "\n";
    out += "dropped:\n";
    for (const auto& d : result.dropped) out += "  " + std::to_string(d.second) + "  " + d.first + "\n";
    return out;
}

// Rows follow the list, because droppedRules was filled line by line. With nothing dropped the
// text is empty.
std::string ExplainText(const ImportResult& result) {
    std::string out;
    for (const DroppedRule& d : result.droppedRules)
        out += "line " + std::to_string(d.line) + ": " + d.reason + ": " + d.rule + "\n";
    return out;
}

}  // namespace host
}  // namespace vantrel
