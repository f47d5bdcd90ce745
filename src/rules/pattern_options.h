// What a pattern is limited to: the kinds of request it applies to and the party (third-party or
// first-party requests only), and the question's side of it, which kind and party are asked about.
//
// In the settings store the limits follow the pattern in its value name, after " $": a comma list
// of kinds ("script,image"), of kinds negated ("~image": every request kind but images) and of
// "third-party" or "first-party", e.g. "/ads/banner. $script,third-party". No address holds a
// space, so a reader that does not know the form sees a pattern that matches no URL; a name
// whose suffix does not read wholly as such a list stays a plain pattern, name and all.
#ifndef VANTREL_RULES_PATTERN_OPTIONS_H
#define VANTREL_RULES_PATTERN_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "vantrel/abi.h"

namespace vantrel {

// Bits 0 to 10: the request kinds (REQUEST_KIND_*) the pattern applies to; bit 11: questions whose
// kind is not a request's (a link, a form, a string in a script), which only patterns without a
// kind limit answer; bits 12 and 13: the party limit.
typedef uint16_t PatternOptions;
constexpr uint32_t KIND_UNKNOWN = 11;
constexpr PatternOptions OPTIONS_EVERY_KIND = 0x0FFF;
constexpr PatternOptions OPTIONS_THIRD_PARTY = 0x1000;  // only requests that leave the page's site
constexpr PatternOptions OPTIONS_FIRST_PARTY = 0x2000;  // only requests within the page's site
constexpr PatternOptions OPTIONS_PLAIN = OPTIONS_EVERY_KIND;
// "~kind" counts from these: the request kinds but the top-level page, as Adblock Plus reads it.
constexpr PatternOptions OPTIONS_NEGATION_BASE = ((1u << REQUEST_KIND_COUNT) - 1) & ~(1u << REQUEST_KIND_DOCUMENT);

// A question: one kind bit in the low half, the party bit it rules out in the high half.
typedef uint32_t PatternWant;
// Every pattern answers it, whatever its limits (for callers that have no kind).
constexpr PatternWant WANT_EVERY_PATTERN = OPTIONS_EVERY_KIND;

// kind: REQUEST_KIND_* or KIND_UNKNOWN (anything else counts as REQUEST_KIND_OTHER).
inline PatternWant WantFor(uint32_t kind, bool thirdParty) {
    if (kind > KIND_UNKNOWN) kind = REQUEST_KIND_OTHER;
    return (1u << kind) | (static_cast<PatternWant>(thirdParty ? OPTIONS_FIRST_PARTY : OPTIONS_THIRD_PARTY) << 16);
}

inline bool Answers(PatternOptions options, PatternWant want) {
    return (options & want & OPTIONS_EVERY_KIND) != 0 && (options & (want >> 16)) == 0;
}

// The longest suffix FormatOptions writes, terminator included.
constexpr size_t MAX_OPTIONS_TEXT = 128;

// Splits a value name into the pattern and its limits: true and both set when the name ends in a
// well-formed " $..." list; false (and nothing set) when it is a plain pattern.
bool SplitOptions(const char* name, size_t length, size_t* patternLength, PatternOptions* options);
// The suffix for `options`, " $..." (empty for OPTIONS_PLAIN), into buffer (MAX_OPTIONS_TEXT bytes,
// zero-terminated); returns its length.
size_t FormatOptions(PatternOptions options, char* buffer);
std::string OptionsText(PatternOptions options);

}  // namespace vantrel

#endif
