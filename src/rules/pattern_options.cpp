/*
 * Translates between the " $..." suffix of a value name and the bits of PatternOptions.
 * SplitOptions finds the suffix from the end of the name, sorts its words into kinds wanted, kinds
 * negated and party, and sets its results only once the whole list has proved valid. FormatOptions
 * goes the other way and picks the shorter of the plain and negated forms. Both use the same name
 * table, whose order must follow the request kind numbers because a name's index is its bit.
 */
#include "rules/pattern_options.h"

#include <cstring>

#include "base/ascii.h"

namespace vantrel {

namespace {

// By REQUEST_KIND_* number.
const char* const KIND_NAMES[REQUEST_KIND_COUNT] = {"other",          "image", "script", "subdocument",
                                                    "stylesheet",     "xmlhttprequest", "ping", "media",
                                                    "font",           "object", "document"};
const char THIRD_PARTY[] = "third-party";
const char FIRST_PARTY[] = "first-party";

// The word is not zero-terminated, so the lengths must agree before the bytes are compared.
bool WordIs(const char* word, size_t length, const char* name) {
    return std::strlen(name) == length && std::memcmp(word, name, length) == 0;
}

int KindNamed(const char* word, size_t length) {
    for (int k = 0; k < REQUEST_KIND_COUNT; ++k)
        if (WordIs(word, length, KIND_NAMES[k])) return k;
    return -1;
}

unsigned Count(uint32_t bits) {
    unsigned n = 0;
    // Each pass clears the lowest set bit: 1100, 1000, 0 counts 2.
    for (; bits != 0; bits &= bits - 1) ++n;
    return n;
}

}  // namespace

bool SplitOptions(const char* name, size_t length, size_t* patternLength, PatternOptions* options) {
    if (name == nullptr) return false;
    // The last " $" starts the list; the pattern before it may be empty.
    size_t at = length;
    while (at >= 2 && !(name[at - 2] == ' ' && name[at - 1] == '$')) --at;
    // Either no " $" was found or nothing follows it. In "a $image" the list starts at 3 and the
    // pattern has length 1.
    if (at < 2 || at == length) return false;
    uint32_t positive = 0, negative = 0, party = 0;
    // p may equal length, so that a trailing comma gives an empty last word, which refuses the
    // list.
    for (size_t p = at; p <= length;) {
        size_t end = p;
        while (end < length && name[end] != ',') ++end;
        const char* word = name + p;
        size_t n = end - p;
        // Names are folded when read; the list is read in the same case.
        char folded[32];
        if (n == 0 || n >= sizeof folded) return false;
        ToLowerAscii(word, n, folded);
        const bool negated = folded[0] == '~';
        // Only kinds can be negated: the party words are compared with the "~" still in place, so
        // "~third-party" refuses the list.
        const int kind = KindNamed(folded + (negated ? 1 : 0), n - (negated ? 1 : 0));
        if (kind >= 0) {
            (negated ? negative : positive) |= 1u << kind;
        } else if (WordIs(folded, n, THIRD_PARTY)) {
            party |= OPTIONS_THIRD_PARTY;
        } else if (WordIs(folded, n, FIRST_PARTY)) {
            party |= OPTIONS_FIRST_PARTY;
        } else {
            return false;
        }
        p = end + 1;
    }
    // Each question from WantFor rules out one party, so a pattern with both limits would answer
    // none of them.
    if (party == (OPTIONS_THIRD_PARTY | OPTIONS_FIRST_PARTY)) return false;
    uint32_t kinds = OPTIONS_EVERY_KIND;
    // "script,~image" leaves script; "~image" leaves the negation base without images;
    // "image,~image" leaves nothing and is refused. With a party word alone, questions of unknown
    // kind are still answered.
    if (positive != 0 || negative != 0) kinds = (positive != 0 ? positive : OPTIONS_NEGATION_BASE) & ~negative;
    if (kinds == 0) return false;
    *patternLength = at - 2;
    *options = static_cast<PatternOptions>(kinds | party);
    return true;
}

size_t FormatOptions(PatternOptions options, char* buffer) {
    size_t n = 0;
    auto put = [&](const char* word, bool negated) {
        if (n == 0) {
            buffer[n++] = ' ';
            buffer[n++] = '$';
        } else {
            buffer[n++] = ',';
        }
        if (negated) buffer[n++] = '~';
        const size_t length = std::strlen(word);
        std::memcpy(buffer + n, word, length);
        n += length;
    };
    const uint32_t kinds = options & OPTIONS_EVERY_KIND;
    if (kinds != OPTIONS_EVERY_KIND) {
        // Negated when that is shorter and says the same.
        const uint32_t missing = OPTIONS_NEGATION_BASE & ~kinds;
        // The base has 10 kinds: if only image is missing, 1 is less than 9 and "~image" is
        // written. A tie is written plainly.
        const bool negate = (kinds & ~OPTIONS_NEGATION_BASE) == 0 && Count(missing) < Count(kinds);
        for (int k = 0; k < REQUEST_KIND_COUNT; ++k) {
            if (negate ? (missing >> k) & 1 : (kinds >> k) & 1) put(KIND_NAMES[k], negate);
        }
        // Every kind a negation counts from: "~document" takes away only what it does not count.
        if (negate && missing == 0) put(KIND_NAMES[REQUEST_KIND_DOCUMENT], true);
    }
    if (options & OPTIONS_THIRD_PARTY) put(THIRD_PARTY, false);
    if (options & OPTIONS_FIRST_PARTY) put(FIRST_PARTY, false);
    buffer[n] = '\0';
    return n;
}

std::string OptionsText(PatternOptions options) {
    char buffer[MAX_OPTIONS_TEXT];
    // The buffer is filled while the arguments are evaluated, before the string copies from it.
    return std::string(buffer, FormatOptions(options, buffer));
}

}  // namespace vantrel
