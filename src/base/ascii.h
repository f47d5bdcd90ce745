// ASCII character tests and case folding, for rule text, markup and registry names alike. No locale:
// bytes of 0x80 and up are never letters, digits or space, and fold to themselves.
#ifndef VANTREL_BASE_ASCII_H
#define VANTREL_BASE_ASCII_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vantrel {

// 'A'..'Z' to 'a'..'z'; every other byte unchanged.
inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
inline void ToLowerAscii(std::string& text) {
    for (char& c : text) c = ToLowerAscii(c);
}

// ToLowerAscii on eight bytes at once: a byte of A to Z gets its 0x20 bit set, every other byte stays.
inline uint64_t ToLowerAsciiWord(uint64_t x) {
    constexpr uint64_t ONES = 0x0101010101010101ull;
    const uint64_t low = x & (ONES * 0x7F);
    const uint64_t atLeastA = low + ONES * (0x80 - 'A');
    const uint64_t aboveZ = low + ONES * (0x80 - 'Z' - 1);
    return x | ((atLeastA & ~aboveZ & ~x & (ONES * 0x80)) >> 2);
}
// ToLowerAscii of text[0, length) into folded (which may be text itself), a word at a time: rule
// sets, subjects and scripts are folded on every reload or call.
inline void ToLowerAscii(const char* text, size_t length, char* folded) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x;
        std::memcpy(&x, text + i, 8);
        x = ToLowerAsciiWord(x);
        std::memcpy(folded + i, &x, 8);
    }
    if (i < length && length >= 8) {
        // The last eight bytes, over some already folded: the same bytes come out again.
        uint64_t x;
        std::memcpy(&x, text + length - 8, 8);
        x = ToLowerAsciiWord(x);
        std::memcpy(folded + length - 8, &x, 8);
        return;
    }
    for (; i < length; ++i) folded[i] = ToLowerAscii(text[i]);
}

// Space, tab, line feed, vertical tab, form feed, carriage return: the C locale's isspace.
inline bool IsSpaceAscii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigitAscii(char c) { return c >= '0' && c <= '9'; }
inline bool IsLetterAscii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when the first `length` bytes of text and prefix agree, ignoring the case of A to Z. Both must
// be readable for `length` bytes.
inline bool PrefixNoCase(const char* text, const char* prefix, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (ToLowerAscii(text[i]) != ToLowerAscii(prefix[i])) return false;
    return true;
}

// Position of the first occurrence of needle in the first `length` bytes of text, ignoring the case
// of A to Z; -1 when absent. The empty needle is found at `length`. text must be readable up to and
// including text[length].
int32_t FindNoCase(const char* needle, const char* text, int32_t length);

// Zero-terminated texts equal but for the case of A to Z; false when either is null.
bool EqualsNoCase(const char* a, const char* b);
// needle occurs in haystack, ignoring the case of A to Z; false when either is null, true for an
// empty needle.
bool ContainsNoCase(const char* needle, const char* haystack);

}  // namespace vantrel

#endif
