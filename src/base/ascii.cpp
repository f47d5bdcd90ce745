#include "base/ascii.h"

#include <cstring>

namespace vantrel {

int32_t FindNoCase(const char* needle, const char* text, int32_t length) {
    const size_t m = std::strlen(needle);
    if (length < 0 || static_cast<size_t>(length) < m) return -1;
    // The empty needle occurs at the end of every text; answered without reading text[length].
    if (m == 0) return length;
    const char first = ToLowerAscii(needle[0]);
    const int32_t last = length - static_cast<int32_t>(m);
    for (int32_t p = 0; p <= last; ++p) {
        if (ToLowerAscii(text[p]) != first) continue;
        size_t i = 0;
        // A bounded case-insensitive comparison that stops at a zero byte on either side.
        for (; i < m; ++i) {
            const char a = ToLowerAscii(needle[i]);
            const char b = ToLowerAscii(text[p + i]);
            if (a != b || a == '\0') break;
        }
        if (i == m) return p;
    }
    return -1;
}

bool EqualsNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    for (;; ++a, ++b) {
        if (ToLowerAscii(*a) != ToLowerAscii(*b)) return false;
        if (*a == '\0') return true;
    }
}

bool ContainsNoCase(const char* needle, const char* haystack) {
    if (needle == nullptr || haystack == nullptr) return false;
    const size_t needleLength = std::strlen(needle);
    if (needleLength == 0) return true;
    for (const char* h = haystack; *h != '\0'; ++h) {
        size_t i = 0;
        while (i < needleLength && h[i] != '\0' && ToLowerAscii(h[i]) == ToLowerAscii(needle[i])) ++i;
        if (i == needleLength) return true;
        if (h[i] == '\0') return false;
    }
    return false;
}

}  // namespace vantrel
