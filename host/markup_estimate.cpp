// A quick look over a page's tags before it is parsed: the tokenizer and the tree builder compare
// each attribute of a tag with all before it, so a tag with very many attributes costs time that
// grows with their square. Nesting and element counts are bounded while the page is parsed.
#include <algorithm>
#include <cstring>

#include "html_decomposer.h"

namespace vantrel {
namespace host {

namespace {

constexpr size_t kCountFrom = 512;

// What each byte is to the tokenizer inside a tag, looked up once per byte rather than compared
// with each of the characters in turn.
enum : unsigned char { kSpace = 1, kSlash = 2, kGt = 4, kEq = 8 };
struct ByteClasses {
    unsigned char of[256] = {};
    constexpr ByteClasses() {
        of[static_cast<unsigned char>(' ')] = of[static_cast<unsigned char>('\t')] = kSpace;
        of[static_cast<unsigned char>('\n')] = of[static_cast<unsigned char>('\r')] = kSpace;
        of[static_cast<unsigned char>('\f')] = kSpace;
        of[static_cast<unsigned char>('/')] = kSlash;
        of[static_cast<unsigned char>('>')] = kGt;
        of[static_cast<unsigned char>('=')] = kEq;
    }
};
constexpr ByteClasses kClasses;
unsigned char ClassOf(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }
bool IsHtmlSpace(char c) { return ClassOf(c) == kSpace; }

// The attributes of the tag whose name starts at `p`, read as the tokenizer reads them; `*next` is
// just past the tag.
size_t CountAttributes(const char* data, size_t size, size_t p, size_t* next) {
    size_t count = 0;
    while (p < size && (ClassOf(data[p]) & (kSpace | kSlash | kGt)) == 0) ++p;
    while (p < size) {
        while (p < size && (ClassOf(data[p]) & (kSpace | kSlash)) != 0) ++p;
        if (p >= size || data[p] == '>') break;
        ++count;
        ++p;  // a name may begin with '='
        while (p < size && ClassOf(data[p]) == 0) ++p;
        while (p < size && IsHtmlSpace(data[p])) ++p;
        if (p >= size || data[p] != '=') continue;
        ++p;
        while (p < size && IsHtmlSpace(data[p])) ++p;
        if (p < size && (data[p] == '"' || data[p] == '\'')) {
            const void* q = std::memchr(data + p + 1, data[p], size - p - 1);
            p = q ? static_cast<size_t>(static_cast<const char*>(q) - data) + 1 : size;
        } else {
            while (p < size && (ClassOf(data[p]) & (kSpace | kGt)) == 0) ++p;
        }
    }
    *next = p < size ? p + 1 : size;
    return count;
}

}  // namespace

size_t MostAttributes(const char* data, size_t size) {
    size_t most = 0;
    size_t i = 0;
    while (i < size) {
        const void* hit = std::memchr(data + i, '<', size - i);
        if (hit == nullptr) break;
        const size_t lt = static_cast<size_t>(static_cast<const char*>(hit) - data);
        size_t p = lt + 1;
        if (p < size && data[p] == '/') ++p;
        if (p >= size || !((data[p] | 0x20) >= 'a' && (data[p] | 0x20) <= 'z')) {
            i = lt + 1;
            continue;
        }
        // A tag without a quote ends at its first '>'; a short one holds at most one attribute
        // for every two of its bytes, which is taken as its count. Tags are short, so one look
        // at each byte up to the first '>' or quote costs less than searching for each.
        size_t q = p;
        const size_t window = std::min(size, p + kCountFrom);
        while (q < window && data[q] != '>' && data[q] != '"' && data[q] != '\'') ++q;
        if (q < window ? data[q] == '>' : q == size && q - p < kCountFrom) {
            most = std::max(most, (q - p + 1) / 2);
            i = q;
            continue;
        }
        most = std::max(most, CountAttributes(data, size, p, &i));
    }
    return most;
}

}  // namespace host
}  // namespace vantrel
