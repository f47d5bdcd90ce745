// Content codings of response bodies that the proxy decodes before it filters a page: gzip and
// deflate (zlib) and br (libbrotli's decoder).
#ifndef VANTREL_PROXY_BODY_DECODING_H
#define VANTREL_PROXY_BODY_DECODING_H

#include <cstddef>
#include <string>

namespace vantrel {
namespace proxy {

enum class Coding { kIdentity, kGzip, kDeflate, kBrotli, kUnknown };

// The coding a Content-Encoding value names; several codings, or one not listed, are kUnknown.
Coding CodingOf(const std::string& contentEncoding);

enum class DecodeResult { kOk, kTooLarge, kCorrupt };

// Decodes a whole body into *out, stopping with kTooLarge once the output would pass maxOutput.
// deflate takes the zlib format and, as browsers do, raw deflate data too. Data after the end of
// the coded stream is kCorrupt.
DecodeResult DecodeBody(Coding coding, const std::string& in, size_t maxOutput, std::string* out);

}  // namespace proxy
}  // namespace vantrel

#endif
