#include "component/blocked_image.h"

namespace vantrel {

const char BLOCKED_IMAGE_HEADER[BLOCKED_IMAGE_HEADER_SIZE + 1] =
    "HTTP/1.0 200 OK\r\n"
    "Server: Netscape-Enterprise/2.0a\r\n"
    "Pragma: No-cache\r\n"
    "Date: Fri, 25 Aug 2000 23:00:00 GMT\r\n"
    "Last-modified: Fri, 25 Aug 2000 01:00:00 GMT\r\n"
    "Accept-Ranges: bytes\r\n"
    "Content-length: 881\r\n"
    "Content-type: image/gif\r\n"
    "\r\n";

namespace {

using Gif = std::array<unsigned char, BLOCKED_IMAGE_GIF_SIZE>;

constexpr size_t Put(Gif& gif, size_t at, std::initializer_list<unsigned char> bytes) {
    for (unsigned char b : bytes) gif[at++] = b;
    return at;
}

// GIF89a, 32 x 32, a 256-entry global colour table, transparent index 255, one LZW data block.
constexpr Gif BuildGif() {
    Gif gif{};
    size_t at = Put(gif, 0, {'G', 'I', 'F', '8', '9', 'a', 32, 0, 32, 0, 0xF7, 0, 0});
    // Colour table: entry 0 is 00 66 99, entry 255 is 80 80 80, the rest black.
    gif[at + 1] = 0x66;
    gif[at + 2] = 0x99;
    gif[at + 255 * 3] = gif[at + 255 * 3 + 1] = gif[at + 255 * 3 + 2] = 0x80;
    at += 768;
    at = Put(gif, at, {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0xFF, 0x00});
    at = Put(gif, at, {0x21, 0xFE, 0x16, 'G', 'I', 'F', ' ', 'S', 'm', 'a', 'r', 't', 'S', 'a', 'v',
                       'e', 'r', ' ', 'V', 'e', 'r', '1', '.', '1', 'a', 0x00});
    at = Put(gif, at, {0x2C, 0, 0, 0, 0, 32, 0, 32, 0, 0x00});
    // Minimum code size 8, one sub-block of 52 bytes: 1024 pixels of index 255 as 46 nine-bit codes.
    at = Put(gif, at, {0x08, 0x34});
    at = Put(gif, at, {0x00, 0xFF, 0x09, 0x1C, 0x48, 0xB0, 0xA0, 0xC1, 0x83, 0x08, 0x13, 0x2A, 0x5C,
                       0xC8, 0xB0, 0xA1, 0xC3, 0x87, 0x10, 0x23, 0x4A, 0x9C, 0x48, 0xB1, 0xA2, 0xC5,
                       0x8B, 0x18, 0x33, 0x6A, 0xDC, 0xC8, 0xB1, 0xA3, 0xC7, 0x8F, 0x20, 0x43, 0x8A,
                       0x1C, 0x49, 0xB2, 0xA4, 0xC9, 0x93, 0x28, 0x53, 0xAA, 0x5C, 0xC9, 0x52, 0x24});
    at = Put(gif, at, {0x00, 0x3B});
    // A layout that does not fill the array exactly fails the build.
    if (at != BLOCKED_IMAGE_GIF_SIZE) throw "GIF layout does not add up";
    return gif;
}

}  // namespace

// Declared extern in the header, so this constant has external linkage and one copy.
constexpr Gif BLOCKED_IMAGE_GIF = BuildGif();

static_assert(sizeof(BLOCKED_IMAGE_HEADER) == BLOCKED_IMAGE_HEADER_SIZE + 1, "header is 222 bytes");

}  // namespace vantrel
