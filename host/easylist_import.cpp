#include "easylist_import.h"

#include <cstdio>
#include <unordered_set>

namespace vantrel {
namespace host {

namespace {

const char* const kBannerSizes[] = {"468X60",  "728X90",  "300X250", "160X600", "120X600", "336X280", "250X250",
                                    "234X60",  "125X125", "120X240", "300X600", "970X90",  "970X250", "320X50",
                                    "300X50",  "320X100", "88X31",   "180X150", "240X400", "200X200"};

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0; }

bool EndsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

bool IsCosmetic(const std::string& rule) {
    return rule.find("##") != std::string::npos || rule.find("#@#") != std::string::npos ||
           rule.find("#?#") != std::string::npos || rule.find("#$#") != std::string::npos ||
           rule.find("#%#") != std::string::npos || rule.find("#@$#") != std::string::npos ||
           rule.find("#@?#") != std::string::npos;
}

// Registry value names are written in double quotes with backslash escapes.
std::string QuoteName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

ImportResult ConvertFilterList(const std::string& listText) {
    ImportResult result;
    std::unordered_set<std::string> seen;
    size_t pos = 0;
    while (pos <= listText.size()) {
        size_t eol = listText.find('\n', pos);
        if (eol == std::string::npos) eol = listText.size();
        std::string rule = Trim(listText.substr(pos, eol - pos));
        pos = eol + 1;
        if (rule.empty() || rule[0] == '!' || (rule[0] == '[' && EndsWith(rule, ']'))) {
            if (pos <= listText.size() || !rule.empty()) ++result.skipped.comments;
            continue;
        }
        if (IsCosmetic(rule)) {
            ++result.skipped.cosmetic;
            continue;
        }
        bool block = true;
        if (StartsWith(rule, "@@")) {
            block = false;
            rule.erase(0, 2);
        }
        if (rule.size() >= 2 && rule.front() == '/' && rule.back() == '/') {
            ++result.skipped.regex;
            continue;
        }
        if (rule.find('$') != std::string::npos) {
            ++result.skipped.options;
            continue;
        }
        if (StartsWith(rule, "||"))
            rule.erase(0, 2);
        else if (StartsWith(rule, "|"))
            rule.erase(0, 1);
        if (EndsWith(rule, '|')) rule.pop_back();
        if (EndsWith(rule, '^')) rule.pop_back();
        size_t b = rule.find_first_not_of('*');
        size_t e = rule.find_last_not_of('*');
        rule = b == std::string::npos ? std::string() : rule.substr(b, e - b + 1);
        if (rule.find_first_of("*^|") != std::string::npos) {
            ++result.skipped.wildcard;
            continue;
        }
        if (rule.empty()) {
            ++result.skipped.empty;
            continue;
        }
        if (rule.size() > kMaxPatternLength) {
            ++result.skipped.tooLong;
            continue;
        }
        for (char& c : rule)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!seen.insert(rule).second) {
            ++result.skipped.duplicate;
            continue;
        }
        result.patterns.push_back({rule, block});
    }
    return result;
}

std::string RegistryText(const std::vector<ImportedPattern>& patterns, const std::string& site) {
    const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\";
    std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
    out += root + site + "\\Ads\\Patterns]\r\n";
    for (const ImportedPattern& p : patterns) {
        out += QuoteName(p.pattern);
        out += p.block ? "=dword:00000001\r\n" : "=dword:00000000\r\n";
    }
    out += "\r\n";
    if (site == kDefaultsSite) {
        out += root + site + "\\Ads\\Sizes]\r\n";
        for (const char* size : kBannerSizes) out += QuoteName(size) + "=dword:00000001\r\n";
        out += "\r\n";
    }
    return out;
}

std::string SummaryText(const ImportResult& result) {
    size_t block = 0;
    for (const ImportedPattern& p : result.patterns) block += p.block ? 1 : 0;
    const ImportSummary& s = result.skipped;
    char line[512];
    std::snprintf(line, sizeof line,
                  "imported %zu patterns (%zu block, %zu allow); skipped: %zu cosmetic, %zu options, %zu wildcard, "
                  "%zu regex, %zu too long, %zu empty, %zu duplicate; %zu comment or blank lines",
                  result.patterns.size(), block, result.patterns.size() - block, s.cosmetic, s.options, s.wildcard,
                  s.regex, s.tooLong, s.empty, s.duplicate, s.comments);
    return line;
}

}  // namespace host
}  // namespace vantrel
