// Seeded generators of rule sets and subjects for the differential tests and the benchmarks. The
// generator is our own (splitmix64), so a seed gives the same sets on every platform.
#ifndef VANTREL_TESTS_PATTERN_GENERATOR_H
#define VANTREL_TESTS_PATTERN_GENERATOR_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "rules/pattern_index.h"

namespace vantrel {
namespace gen {

class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1; n > 0.
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
    bool OneIn(size_t n) { return Below(n) == 0; }

private:
    uint64_t m_state;
};

// Few distinct bytes, so that patterns overlap, nest and repeat often; high bytes included.
inline const std::string& TrickyAlphabet() {
    static const std::string alphabet = std::string("ab/.-") + "\x80\xc3\xff";
    return alphabet;
}

inline std::string RandomText(Random& rng, const std::string& alphabet, size_t maxLength) {
    std::string s(rng.Below(maxLength + 1), ' ');
    for (char& c : s) c = alphabet[rng.Below(alphabet.size())];
    return s;
}

// Patterns (already folded) that are prefixes, suffixes and inner parts of one another, duplicates
// with the other flag, and now and then the empty pattern.
inline std::vector<AdPattern> TrickyPatterns(Random& rng, size_t count, bool withEmpty) {
    std::vector<AdPattern> patterns;
    while (patterns.size() < count) {
        AdPattern p;
        p.bBlock = !rng.OneIn(4);
        const size_t kind = patterns.empty() ? 0 : rng.Below(10);
        const std::string& other = patterns.empty() ? p.pattern : patterns[rng.Below(patterns.size())].pattern;
        if (kind <= 4) {
            p.pattern = RandomText(rng, TrickyAlphabet(), 1 + rng.Below(7));
            if (p.pattern.empty()) p.pattern = "a";
        } else if (kind == 5) {
            p.pattern = other.substr(0, rng.Below(other.size() + 1));  // a prefix
        } else if (kind == 6) {
            p.pattern = other.substr(rng.Below(other.size() + 1));  // a suffix
        } else if (kind == 7) {
            p.pattern = other + RandomText(rng, TrickyAlphabet(), 3);  // an extension
        } else if (kind == 8 && rng.OneIn(8)) {
            // A long one, up to the longest a stored pattern can be.
            while (p.pattern.size() < 259 - 12) p.pattern += patterns[rng.Below(patterns.size())].pattern + "a";
            p.pattern.resize(std::min<size_t>(p.pattern.size(), 1 + rng.Below(259)));
        } else if (kind == 8) {
            p.pattern = other;  // a duplicate, usually with the other flag
            p.bBlock = !patterns[rng.Below(patterns.size())].bBlock;
        } else {
            p.pattern = RandomText(rng, TrickyAlphabet(), 12);
        }
        if (p.pattern.empty() && !(withEmpty && rng.OneIn(8))) continue;
        patterns.push_back(p);
    }
    return patterns;
}

// A subject in the tricky alphabet with upper case mixed in, built partly from pattern texts.
inline std::string TrickySubject(Random& rng, const std::vector<AdPattern>& patterns, size_t maxLength) {
    std::string s;
    const size_t target = rng.Below(maxLength + 1);
    while (s.size() < target) {
        if (!patterns.empty() && rng.OneIn(3)) {
            s += patterns[rng.Below(patterns.size())].pattern;
        } else {
            s += RandomText(rng, TrickyAlphabet() + "AB", 4);
        }
    }
    for (char& c : s) {
        if (c >= 'a' && c <= 'z' && rng.OneIn(3)) c = static_cast<char>(c - 0x20);
    }
    return s;
}

// URL-like patterns in the manner of real ad lists: path parts, host names and query keys made of
// syllables and numbers, so that a large set shares prefixes as real lists do.
// Words as real lists and URLs hold them: a quarter made of common ad syllables, a quarter from a
// fixed vocabulary of a few thousand name-like words, half random tokens. (Syllables alone give far
// fewer distinct four-byte pieces than real lists have.)
inline const std::vector<std::string>& Vocabulary() {
    static const std::vector<std::string> words = [] {
        static const char consonants[] = "bcdfghjklmnprstvwxz";
        static const char vowels[] = "aeiouy";
        Random rng(20260101);
        std::vector<std::string> v(4000);
        for (std::string& w : v) {
            const size_t syllables = 2 + rng.Below(3);
            for (size_t i = 0; i < syllables; ++i) {
                w += consonants[rng.Below(sizeof(consonants) - 1)];
                w += vowels[rng.Below(sizeof(vowels) - 1)];
            }
        }
        return v;
    }();
    return words;
}

inline std::string Word(Random& rng) {
    const size_t kind = rng.Below(4);
    if (kind >= 2) {
        static const char tokenBytes[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string token(3 + rng.Below(7), ' ');
        for (char& c : token) c = tokenBytes[rng.Below(sizeof(tokenBytes) - 1)];
        return token;
    }
    if (kind == 1) return Vocabulary()[rng.Below(Vocabulary().size())];
    static const char* const syllables[] = {"ad", "ban", "ner", "track", "pix", "el", "click", "serv", "pop",
                                            "sponsor", "media", "cdn", "img", "stat", "promo", "tag", "analytic",
                                            "view", "beacon", "sync", "go", "log", "metric", "show", "box"};
    std::string w;
    const size_t n = 1 + rng.Below(3);
    for (size_t i = 0; i < n; ++i) w += syllables[rng.Below(sizeof(syllables) / sizeof(syllables[0]))];
    if (rng.OneIn(3)) w += std::to_string(rng.Below(1000));
    return w;
}

inline std::string UrlLikePattern(Random& rng) {
    switch (rng.Below(6)) {
        case 0:
            return "/" + Word(rng) + "/";
        case 1:
            return "/" + Word(rng) + "-" + Word(rng) + ".";
        case 2:
            return Word(rng) + "." + Word(rng) + (rng.OneIn(2) ? ".com" : ".net");
        case 3:
            return "?" + Word(rng) + "=";
        case 4:
            return "_" + Word(rng) + "_" + std::to_string(rng.Below(1000)) + "x" + std::to_string(rng.Below(1000));
        default:
            return "." + Word(rng) + "/" + Word(rng);
    }
}

inline std::vector<AdPattern> UrlLikePatterns(uint64_t seed, size_t count) {
    Random rng(seed);
    std::vector<AdPattern> patterns(count);
    for (AdPattern& p : patterns) {
        p.bBlock = !rng.OneIn(50);
        p.pattern = UrlLikePattern(rng);
    }
    return patterns;
}

struct Url {
    std::string host, path;
};

// Request URLs over the same vocabulary; some hold a pattern's text (in upper case now and then).
inline std::vector<Url> UrlLikeRequests(uint64_t seed, size_t count, const std::vector<AdPattern>& patterns) {
    Random rng(seed);
    std::vector<Url> urls(count);
    for (Url& u : urls) {
        u.host = (rng.OneIn(2) ? "www." : "") + Word(rng) + "." + Word(rng) + ".com";
        u.path = "/" + Word(rng) + "/" + Word(rng) + (rng.OneIn(2) ? ".gif" : ".js") + "?id=" +
                 std::to_string(rng.Below(100000));
        if (!patterns.empty() && rng.OneIn(4)) {
            std::string p = patterns[rng.Below(patterns.size())].pattern;
            if (rng.OneIn(2)) {
                for (char& c : p) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
            }
            u.path.insert(rng.Below(u.path.size() + 1), p);
        }
    }
    return urls;
}

}  // namespace gen
}  // namespace vantrel

#endif
