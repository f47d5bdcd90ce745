// Converts an Adblock Plus filter list (EasyList syntax) into the registry text the settings module
// reads. Only network rules that mean a plain substring survive: "||host^", "||host/path", "|text",
// plain text, and their "@@" exceptions. "||" or a leading "|" is dropped, then a trailing "|", then
// a trailing "^", then leading and trailing "*"; what is left must hold no "*", "^" or "|". The
// pattern is lower-cased (A-Z only). Everything else is skipped and counted by its reason.
#ifndef VANTREL_HOST_EASYLIST_IMPORT_H
#define VANTREL_HOST_EASYLIST_IMPORT_H

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel {
namespace host {

constexpr size_t kMaxPatternLength = 259;  // the module reads names into 260-byte buffers
constexpr const char* kDefaultsSite = "(Defaults)";

struct ImportedPattern {
    std::string pattern;
    bool block = true;
};

struct ImportSummary {
    size_t comments = 0;  // "!" lines, "[Adblock Plus ...]" headers and blank lines
    size_t cosmetic = 0;  // element hiding and snippet rules
    size_t options = 0;   // rules with "$" options
    size_t regex = 0;     // "/.../"
    size_t wildcard = 0;  // "*", "^" or "|" left inside the pattern
    size_t tooLong = 0;
    size_t empty = 0;      // nothing left after the anchors were dropped
    size_t duplicate = 0;  // the first one is kept
};

struct ImportResult {
    std::vector<ImportedPattern> patterns;  // in list order
    ImportSummary skipped;
};

ImportResult ConvertFilterList(const std::string& listText);

// The registry text: the version line, the site's Ads\Patterns key with one DWORD value per
// pattern (1 blocks, 0 allows) and, for the defaults site, its Ads\Sizes key with the common
// banner sizes. CR LF line ends, as regedit writes.
std::string RegistryText(const std::vector<ImportedPattern>& patterns, const std::string& site);

// "imported N patterns (B block, A allow); skipped: ..." on one line.
std::string SummaryText(const ImportResult& result);

}  // namespace host
}  // namespace vantrel

#endif
