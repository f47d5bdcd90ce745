// The canned answer to a blocked image request: a fixed HTTP header and a 32 by 32 GIF whose every
// pixel is the transparent colour index 255. Both are constant data, sent straight from here.
#ifndef VANTREL_COMPONENT_BLOCKED_IMAGE_H
#define VANTREL_COMPONENT_BLOCKED_IMAGE_H

#include <array>
#include <cstddef>

namespace vantrel {

constexpr size_t BLOCKED_IMAGE_HEADER_SIZE = 222;
constexpr size_t BLOCKED_IMAGE_GIF_SIZE = 881;

// Not zero-terminated on the wire: send exactly BLOCKED_IMAGE_HEADER_SIZE bytes.
extern const char BLOCKED_IMAGE_HEADER[BLOCKED_IMAGE_HEADER_SIZE + 1];
extern const std::array<unsigned char, BLOCKED_IMAGE_GIF_SIZE> BLOCKED_IMAGE_GIF;

}  // namespace vantrel

#endif
