// The plain linear scan that the indexed matching must agree with: one FindNoCase per pattern in
// stored order for URLs, a byte-for-byte prefix test of the folded text for script strings, the
// selected site first and then the defaults. Shared by the differential tests and the benchmarks.
#ifndef VANTREL_TESTS_LINEAR_MATCH_ORACLE_H
#define VANTREL_TESTS_LINEAR_MATCH_ORACLE_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "rules/rule_store.h"

namespace vantrel {
namespace oracle {

// The scan is slow at real rule counts, and several times slower under a sanitizer; the large
// differential cases check a thinner sample there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t SAMPLE_THINNING = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t SAMPLE_THINNING = 4;
#else
constexpr size_t SAMPLE_THINNING = 1;
#endif
#else
constexpr size_t SAMPLE_THINNING = 1;
#endif

// Site name (folded) to its patterns in stored order.
using Sites = std::map<std::string, std::vector<AdPattern>>;

struct Answer {
    bool matched = false;
    std::string pattern;
    bool bAllow = false;
};

// subject must be readable at subject[length], as FindNoCase requires.
inline size_t FirstInSubject(const std::vector<AdPattern>& patterns, const char* subject, size_t length) {
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (FindNoCase(patterns[i].pattern.c_str(), subject, static_cast<int32_t>(length)) >= 0) return i;
    }
    return CPatternIndex::NONE;
}

inline size_t FirstPrefixOf(const std::vector<AdPattern>& patterns, const char* text, size_t length) {
    std::string folded(text, length);
    ToLowerAscii(folded);
    for (size_t i = 0; i < patterns.size(); ++i) {
        const std::string& p = patterns[i].pattern;
        if (p.size() <= length && std::memcmp(folded.data(), p.data(), p.size()) == 0) return i;
    }
    return CPatternIndex::NONE;
}

inline const std::vector<AdPattern>* SelectSite(const Sites& sites, const std::string& host) {
    std::string name = host;
    ToLowerAscii(name);
    for (;;) {
        auto it = sites.find(name);
        if (it != sites.end()) return &it->second;
        const size_t dot = name.find('.');
        if (dot == std::string::npos) return nullptr;
        name.erase(0, dot + 1);
    }
}

template <class FirstMatch>
Answer Decide(const Sites& sites, const std::string& host, FirstMatch first) {
    Answer answer;
    const std::vector<AdPattern>* lists[2] = {SelectSite(sites, host), nullptr};
    auto defaults = sites.find("(defaults)");
    if (defaults != sites.end()) lists[1] = &defaults->second;
    for (const std::vector<AdPattern>* list : lists) {
        if (list == nullptr) continue;
        const size_t at = first(*list);
        if (at != CPatternIndex::NONE) {
            answer.matched = true;
            answer.pattern = (*list)[at].pattern;
            answer.bAllow = !(*list)[at].bBlock;
            return answer;
        }
    }
    return answer;
}

inline Answer IsAdUrl(const Sites& sites, const std::string& host, const std::string& path) {
    const std::string subject = host + path;
    return Decide(sites, host, [&](const std::vector<AdPattern>& list) {
        return FirstInSubject(list, subject.c_str(), subject.size());
    });
}

inline Answer IsAdText(const Sites& sites, const std::string& host, const std::string& text) {
    return Decide(sites, host, [&](const std::vector<AdPattern>& list) {
        return FirstPrefixOf(list, text.data(), text.size());
    });
}

// The EasyList and request data sets. Empty results when a file is absent.
inline std::vector<AdPattern> LoadPatternList(const std::string& file) {
    std::vector<AdPattern> patterns;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        AdPattern p;
        p.bBlock = line.compare(0, tab, "allow") != 0;
        p.pattern = line.substr(tab + 1);
        ToLowerAscii(p.pattern);
        patterns.push_back(p);
    }
    return patterns;
}

struct Request {
    std::string type, host, path, url;
};

inline std::vector<Request> LoadRequests(const std::string& file) {
    std::vector<Request> requests;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        Request r;
        std::string* fields[4] = {&r.type, &r.host, &r.path, &r.url};
        size_t start = 0;
        for (int f = 0; f < 4; ++f) {
            const size_t tab = (f == 3) ? std::string::npos : line.find('\t', start);
            *fields[f] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        requests.push_back(r);
    }
    return requests;
}

}  // namespace oracle
}  // namespace vantrel

#endif
