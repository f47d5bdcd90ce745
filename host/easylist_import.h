// Converts an Adblock Plus filter list (EasyList syntax) into the registry text the settings module
// reads. The module's rules are plain case-insensitive substrings of host + path, tested first
// match first, a site's own list before the defaults. The translation keeps a rule only where such
// patterns can say what it says without blocking more than it asks, and counts every rule it keeps
// or drops by reason:
//   ||host^        "host/" (the path always starts with "/"); "||" alone keeps the rest as it is
//   |scheme://x    "x" for http(s); "://host/..." as "||host/..."
//   @@rule         an allow entry, placed before every block entry of its list
//   @@||site^$document   an allow-everything entry (the empty pattern) in that site's rules
//   $domain=a|~b   the rule goes to site a's rules; ~b adds an allow entry to site b's
//   $image, $script, $~image, $xmlhttprequest, ... $third-party, $~third-party   kept as the
//                  pattern's limits (kinds of request, party), written after it as " $image,..."
// Anything else (regular expressions, inner "*", "^" or "|" that no one separator stands for,
// options the module cannot honour, patterns under 4 characters, bytes the registry text cannot
// carry) drops the rule.
#ifndef VANTREL_HOST_EASYLIST_IMPORT_H
#define VANTREL_HOST_EASYLIST_IMPORT_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "rules/pattern_options.h"

namespace vantrel {
namespace host {

constexpr size_t kMaxPatternLength = 259;  // the module reads names into 260-byte buffers
constexpr size_t kMinPatternLength = 4;    // shorter ones would match most hosts
constexpr size_t kMaxSiteNameLength = 200;  // the module composes the key path in 272 bytes
constexpr const char* kDefaultsSite = "(Defaults)";

struct ImportedPattern {
    std::string pattern;
    bool block = true;
    PatternOptions options = OPTIONS_PLAIN;  // the kinds and party it is limited to
    // The value name that carries it: the pattern, then its limits.
    std::string Name() const { return pattern + OptionsText(options); }
};

struct ImportedSite {
    std::string name;
    std::vector<ImportedPattern> patterns;  // in the order the module must test them
};

struct DroppedRule {
    size_t line = 0;  // 1-based
    std::string rule;
    std::string reason;
};

struct ImportResult {
    // The defaults site (or the one named to ConvertFilterList) first, then the other sites in the
    // order the list first names them.
    std::vector<ImportedSite> sites;
    std::map<std::string, size_t> kept;     // rules kept, by how they were translated
    std::map<std::string, size_t> dropped;  // rules dropped, by reason
    std::vector<DroppedRule> droppedRules;  // every dropped rule, in list order
    size_t comments = 0;                    // comment, header and blank lines
    bool hasHeader = false;                 // "[Adblock ..." or a "!" line first
    bool markup = false;                    // the text is HTML or XML, not a list

    size_t KeptRules() const;
    size_t DroppedRules() const;
    size_t PatternCount() const;
    const ImportedSite* Site(const std::string& name) const;
    // Why the text is not a filter list (markup, or no header and mostly lines that are no rule);
    // empty when it is one.
    std::string NotAListReason() const;
};

ImportResult ConvertFilterList(const std::string& listText, const std::string& defaultsSite = kDefaultsSite);

// A registry value name as the export text writes it: in double quotes, \ and " escaped.
std::string QuoteRegistryName(const std::string& name);
// A-Z to a-z; every other byte stays.
std::string FoldAscii(std::string text);

// True when every byte of the text can be written into the registry text and read back by the
// settings module unchanged: printable ASCII only.
bool StorableText(const std::string& text);

// The registry text: the version line, each site's Ads\Patterns key with one DWORD value per
// pattern (1 blocks, 0 allows) and, for the defaults site, its Ads\Sizes key with the common
// banner sizes. CR LF line ends, as regedit writes.
std::string RegistryText(const std::vector<ImportedPattern>& patterns, const std::string& site);
std::string RegistryText(const ImportResult& result);

// "imported N patterns (B block, A allow) in S sites from K rules; ..." with the per-reason counts.
std::string SummaryText(const ImportResult& result);
// One line per dropped rule: "line N: REASON: RULE".
std::string ExplainText(const ImportResult& result);

}  // namespace host
}  // namespace vantrel

#endif
