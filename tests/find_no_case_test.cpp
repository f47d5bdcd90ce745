/*
 * Checks that FindNoCase answers the index of the first match lying wholly within the given
 * length, or -1, folding only the letters A to Z. A table covers case, length limits and high
 * bytes; a second test covers texts with a zero byte inside.
 */
#include <gtest/gtest.h>

#include <string>

#include "rules/rule_store.h"

namespace vantrel {
namespace {

struct FindCase {
    const char* name;
    std::string needle;
    std::string text;  // std::string keeps the terminator FindNoCase may read at text[length]
    int32_t length;
    int32_t expected;
};

TEST(FindNoCase, AnswersTheFirstOccurrenceWithinTheLength) {
    // In "xxabc" the match at 2 needs five bytes, so length 4 gives -1. The characters in "[@" and
    // "{`" differ by 0x20, just as letter cases do, so folding by that bit alone would wrongly
    // match them.
    const FindCase cases[] = {
        {"empty needle is found at the end", "", "abc", 3, 3},
        {"empty needle in empty text", "", "", 0, 0},
        {"empty needle within a longer text", "", "abcdef", 2, 2},
        {"upper case in the text", "abc", "xxABCxx", 7, 2},
        {"upper case in the needle", "AbC", "xabc", 4, 1},
        {"first of two occurrences", "bc", "abcbc", 5, 1},
        {"occurrence at the very end", "bc", "aabc", 4, 2},
        {"text shorter than the needle", "abc", "ab", 2, -1},
        {"occurrence crossing the length", "abc", "xxabc", 4, -1},
        {"first byte only inside the length", "a", "xa", 1, -1},
        {"negative length", "", "abc", -1, -1},
        {"no fold outside A to Z", "[@", "{`", 2, -1},
        {"bytes from 0x80 up compared as they are", "\xc3\xa9", "x\xc3\x89\xc3\xa9", 5, 3},
        {"high byte after a folded letter", "b\xff", "aB\xff", 3, 1},
        {"absent", "ad", "banner", 6, -1},
    };
    for (const FindCase& c : cases) {
        EXPECT_EQ(FindNoCase(c.needle.c_str(), c.text.c_str(), c.length), c.expected) << c.name;
    }
}

TEST(FindNoCase, ComparisonStopsAtAZeroByteInTheText) {
    // The explicit size keeps the bytes after the zero, which a plain literal would lose.
    const std::string text("ab\0cab", 6);
    EXPECT_EQ(FindNoCase("ab", text.c_str(), 6), 0);
    // The b at 1 is followed by the zero, which must not match \x01. The search itself goes on
    // past the zero, as "cab" at 3 shows.
    EXPECT_EQ(FindNoCase("b\x01", text.c_str(), 6), -1);
    EXPECT_EQ(FindNoCase("cab", text.c_str(), 6), 3);
    EXPECT_EQ(FindNoCase("", text.c_str(), 6), 6);
}

}  // namespace
}  // namespace vantrel
