#include "easylist_import.h"

#include <cstdio>
#include <set>
#include <utility>

namespace vantrel {
namespace host {

namespace {

const char* const kBannerSizes[] = {"468X60",  "728X90",  "300X250", "160X600", "120X600", "336X280", "250X250",
                                    "234X60",  "125X125", "120X240", "300X600", "970X90",  "970X250", "320X50",
                                    "300X50",  "320X100", "88X31",   "180X150", "240X400", "200X200"};

// Element kinds the module acts on (links, images, frames, objects, scripts): a rule limited to
// them keeps its meaning as a plain pattern. A rule limited to other kinds would only widen.
const char* const kActedTypes[] = {"image", "script", "subdocument", "frame", "object"};
const char* const kOtherTypes[] = {"stylesheet", "css",   "xmlhttprequest", "xhr",    "font",
                                   "media",      "websocket", "ping",       "other",  "webrtc",
                                   "object-subrequest"};

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool EndsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

bool OneOf(const std::string& s, const char* const* list, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s == list[i]) return true;
    return false;
}

std::string Lower(std::string s) { return FoldAscii(std::move(s)); }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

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

bool ValidSiteName(const std::string& name) {
    if (name.empty() || name.size() > kMaxSiteNameLength || name.front() == '.') return false;
    for (char c : name)
        if (!HostChar(c)) return false;
    return true;
}


// One rule's translation: where its pattern goes, or why it cannot.
struct Translation {
    std::vector<std::string> patterns;
    std::vector<std::string> kinds;  // how it was kept
    std::string dropReason;
};

// The pattern part of a network rule (no "@@", no options) as a plain substring.
Translation TranslatePattern(std::string p) {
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
    while (!p.empty() && p.front() == '*') {
        p.erase(0, 1);
        hostStart = false;
    }
    if (EndsWith(p, '|')) {
        p.pop_back();
        t.kinds.push_back("end anchor | loosened");
    }
    while (!p.empty() && p.back() == '*') p.pop_back();
    size_t hostEnd = 0;
    while (hostEnd < p.size() && HostChar(p[hostEnd])) ++hostEnd;
    const std::string host = p.substr(0, hostEnd);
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
        hostStart = false;
    } else if (hostStart && hostEnd > 0 && hostEnd < p.size() && p[hostEnd] == '^') {
        p[hostEnd] = '/';  // after a host, the separator is the path's "/" (the port is not in the subject)
    } else if (needsHost && hostEnd == p.size()) {
        p += '/';
    }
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
    if (p.size() < kMinPatternLength) {
        t.dropReason = "shorter than 4 characters";
        return t;
    }
    if (p.size() + (hostStart ? 3 : 0) > kMaxPatternLength) {
        t.dropReason = "longer than 259 characters";
        return t;
    }
    p = Lower(p);
    if (pageOnly) {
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
    if (t.kinds.empty()) t.kinds.push_back("plain");
    return t;
}

// Whether a line is plainly no rule at all: rules hold no white space and no markup.
bool PlainlyNoRule(const std::string& line) {
    return line.find_first_of(" \t<>") != std::string::npos;
}

struct DraftSite {
    std::vector<ImportedPattern> allows, blocks;
    bool allowAll = false;
    std::set<std::pair<std::string, bool>> seen;

    bool Add(const std::string& pattern, bool block) {
        if (!seen.insert({pattern, block}).second) return false;
        (block ? blocks : allows).push_back({pattern, block});
        return true;
    }
};

class Drafts {
public:
    explicit Drafts(const std::string& defaults) : m_defaults(defaults) { Get(defaults); }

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
            for (const auto* part : {&defaults.allows, &defaults.blocks})
                for (const ImportedPattern& p : *part)
                    if (seen.insert(p.pattern).second) out.back().patterns.push_back(p);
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
            auto add = [&](const ImportedPattern& p) {
                if (seen.insert(p.pattern).second) site.patterns.push_back(p);
            };
            bool allowAll = false;
            for (const DraftSite* d : chain) allowAll = allowAll || d->allowAll;
            if (allowAll) {
                add({"", false});
            } else {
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

struct Options {
    bool thirdParty = false;
    bool document = false;
    bool actedType = false, otherType = false;
    std::set<std::string> negatedActed;
    bool negatedOther = false;
    std::vector<std::string> sites, excluded;
    bool domainOption = false;
    std::string dropReason;
};

Options ParseOptions(const std::string& text) {
    Options o;
    size_t pos = text.empty() ? 1 : 0;
    while (pos <= text.size() && o.dropReason.empty()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string option = text.substr(pos, comma - pos);
        pos = comma + 1;
        bool negated = StartsWith(option, "~");
        if (negated) option.erase(0, 1);
        size_t eq = option.find('=');
        std::string name = Lower(option.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : option.substr(eq + 1);
        if (name == "third-party" || name == "3p" || ((name == "first-party" || name == "1p") && negated)) {
            if (negated && (name == "third-party" || name == "3p"))
                o.dropReason = "option ~third-party";
            else
                o.thirdParty = true;
        } else if (name == "domain" && !negated && !value.empty()) {
            o.domainOption = true;
            size_t p = 0;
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
            if (o.dropReason.empty() && o.sites.empty() && o.excluded.empty())
                o.dropReason = "option domain= without a site the module can name";
        } else if (OneOf(name, kActedTypes, sizeof kActedTypes / sizeof *kActedTypes)) {
            if (negated)
                o.negatedActed.insert(name == "frame" ? "subdocument" : name);
            else
                o.actedType = true;
        } else if (OneOf(name, kOtherTypes, sizeof kOtherTypes / sizeof *kOtherTypes)) {
            (negated ? o.negatedOther : o.otherType) = true;
        } else if ((name == "document" || name == "doc") && !negated) {
            o.document = true;
        } else {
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

bool StorableText(const std::string& text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) return false;
    }
    return true;
}

size_t ImportResult::KeptRules() const {
    size_t n = 0;
    auto it = kept.find("(all)");
    if (it != kept.end()) n = it->second;
    return n;
}

size_t ImportResult::DroppedRules() const { return droppedRules.size(); }

size_t ImportResult::PatternCount() const {
    size_t n = 0;
    for (const ImportedSite& s : sites) n += s.patterns.size();
    return n;
}

const ImportedSite* ImportResult::Site(const std::string& name) const {
    for (const ImportedSite& s : sites)
        if (s.name == name) return &s;
    return nullptr;
}

std::string ImportResult::NotAListReason() const {
    if (markup) return "it is HTML or XML markup, not a filter list";
    size_t noRule = 0;
    for (const char* reason : {"not a rule (white space or markup)", "byte the registry text cannot carry (control or non-ASCII)"}) {
        auto it = dropped.find(reason);
        noRule += it == dropped.end() ? 0 : it->second;
    }
    size_t lines = KeptRules() + DroppedRules();
    if (!hasHeader && (lines == 0 || noRule * 2 >= lines))
        return "it has no [Adblock or ! header and " + std::to_string(noRule) + " of its " + std::to_string(lines) +
               " lines are no filter rule";
    return std::string();
}

ImportResult ConvertFilterList(const std::string& listText, const std::string& defaultsSite) {
    ImportResult result;
    Drafts drafts(defaultsSite);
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
        ++lineNumber;
        auto drop = [&](const std::string& reason) {
            ++result.dropped[reason];
            result.droppedRules.push_back({lineNumber, line, reason});
        };
        if (line.empty()) {
            ++result.comments;
            continue;
        }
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
        size_t dollar = body.rfind('$');
        if (dollar != std::string::npos) {
            optionText = body.substr(dollar + 1);
            body.erase(dollar);
        }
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
        if (options.document && exception && options.actedType &&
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
            std::string host = body;
            if (StartsWith(host, "||")) host.erase(0, 2);
            else host.clear();
            while (!host.empty() && (host.back() == '^' || host.back() == '/' || host.back() == '|')) host.pop_back();
            host = Lower(host);
            if (!ValidSiteName(host) || host.find('.') == std::string::npos) {
                drop("document exception for less or more than one site");
                continue;
            }
            DraftSite& site = drafts.Get(host);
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
        if (options.actedType || options.otherType) {
            if (!options.actedType) {
                drop("only types the module does not act on (stylesheet, xmlhttprequest, font, media, ...)");
                continue;
            }
            kinds.push_back("type option kept as a plain pattern");
        }
        if (!options.negatedActed.empty() && !options.actedType) {
            // "All but images" kept as a plain pattern would remove images too.
            drop("negated type the module acts on (~image, ~script, ~subdocument, ~object)");
            continue;
        }
        if (!exception && !StartsWith(body, "||") && (options.actedType || options.negatedOther)) {
            // A path fragment limited to some kinds ("/api/ad.$script") is common elsewhere: as a
            // plain pattern it would remove every image, link and frame sharing it. A host rule
            // with types names an ad server, whose every kind of content may go.
            drop("type option on a pattern without a host");
            continue;
        }
        if (options.negatedOther) kinds.push_back("type option kept as a plain pattern");
        if (options.thirdParty) kinds.push_back("third-party kept as everywhere");
        Translation t = TranslatePattern(body);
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
        if (options.sites.empty()) {
            if (exception && !options.excluded.empty()) kinds.push_back("exception's excluded sites ignored");
            for (const std::string& p : t.patterns) {
                added = drafts.Get(defaultsSite).Add(p, block) || added;
                if (block)
                    for (const std::string& d : options.excluded) added = drafts.Get(d).Add(p, false) || added;
            }
        } else {
            kinds.push_back("domain= to the sites' rules");
            for (const std::string& p : t.patterns) {
                for (const std::string& d : options.sites) added = drafts.Get(d).Add(p, block) || added;
                for (const std::string& d : options.excluded) added = drafts.Get(d).Add(p, false) || added;
            }
        }
        if (block && !options.excluded.empty()) kinds.push_back("~domain as allow entries in those sites");
        if (!added) {
            drop("duplicate");
            continue;
        }
        if (exception) kinds.push_back("exception as an allow entry");
        kinds.insert(kinds.end(), t.kinds.begin(), t.kinds.end());
        ++result.kept["(all)"];
        for (const std::string& k : kinds) ++result.kept[k];
    }
    result.sites = drafts.Build();
    return result;
}

std::string RegistryText(const std::vector<ImportedPattern>& patterns, const std::string& site) {
    ImportResult r;
    r.sites.push_back({site, patterns});
    return RegistryText(r);
}

std::string RegistryText(const ImportResult& result) {
    const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\";
    std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const ImportedSite& site : result.sites) {
        out += root + site.name + "\\Ads\\Patterns]\r\n";
        for (const ImportedPattern& p : site.patterns) {
            out += QuoteRegistryName(p.pattern);
            out += p.block ? "=dword:00000001\r\n" : "=dword:00000000\r\n";
        }
        out += "\r\n";
        if (site.name == kDefaultsSite) {
            out += root + site.name + "\\Ads\\Sizes]\r\n";
            for (const char* size : kBannerSizes) out += QuoteRegistryName(size) + "=dword:00000001\r\n";
            out += "\r\n";
        }
    }
    return out;
}

std::string SummaryText(const ImportResult& result) {
    size_t block = 0, total = result.PatternCount();
    for (const ImportedSite& s : result.sites)
        for (const ImportedPattern& p : s.patterns) block += p.block ? 1 : 0;
    std::string out = "imported " + std::to_string(total) + " patterns (" + std::to_string(block) + " block, " +
                      std::to_string(total - block) + " allow) in " + std::to_string(result.sites.size()) +
                      " sites from " + std::to_string(result.KeptRules()) + " rules; dropped " +
                      std::to_string(result.DroppedRules()) + " rules; " + std::to_string(result.comments) +
                      " comment or blank lines\n";
    out += "kept:\n";
    for (const auto& k : result.kept)
        if (k.first != "(all)") out += "  " + std::to_string(k.second) + "  " + k.first + "\n";
    out += "dropped:\n";
    for (const auto& d : result.dropped) out += "  " + std::to_string(d.second) + "  " + d.first + "\n";
    return out;
}

std::string ExplainText(const ImportResult& result) {
    std::string out;
    for (const DroppedRule& d : result.droppedRules)
        out += "line " + std::to_string(d.line) + ": " + d.reason + ": " + d.rule + "\n";
    return out;
}

}  // namespace host
}  // namespace vantrel
