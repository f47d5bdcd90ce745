#include "body_decoding.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <memory>

#include "base/ascii.h"

namespace vantrel {
namespace proxy {

namespace {

std::string LowerTrim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    std::string out = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    ToLowerAscii(out);
    return out;
}

DecodeResult Inflate(const std::string& in, int windowBits, size_t maxOutput, std::string* out) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return DecodeResult::kCorrupt;
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    size_t remaining = in.size();
    char chunk[65536];
    int r = Z_OK;
    while (r != Z_STREAM_END) {
        if (z.avail_in == 0) {
            uInt take = static_cast<uInt>(std::min<size_t>(remaining, 1u << 30));
            z.avail_in = take;
            remaining -= take;
        }
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return DecodeResult::kCorrupt;
        size_t produced = sizeof chunk - z.avail_out;
        if (out->size() + produced > maxOutput) return DecodeResult::kTooLarge;
        out->append(chunk, produced);
        if (r == Z_BUF_ERROR && z.avail_in == 0 && remaining == 0) return DecodeResult::kCorrupt;  // truncated
    }
    return z.avail_in == 0 && remaining == 0 ? DecodeResult::kOk : DecodeResult::kCorrupt;
}

DecodeResult Unbrotli(const std::string& in, size_t maxOutput, std::string* out) {
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return DecodeResult::kCorrupt;
    const uint8_t* next = reinterpret_cast<const uint8_t*>(in.data());
    size_t available = in.size();
    uint8_t chunk[65536];
    for (;;) {
        uint8_t* nextOut = chunk;
        size_t availableOut = sizeof chunk;
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &available, &next, &availableOut, &nextOut, nullptr);
        size_t produced = sizeof chunk - availableOut;
        if (out->size() + produced > maxOutput) return DecodeResult::kTooLarge;
        out->append(reinterpret_cast<const char*>(chunk), produced);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) return available == 0 ? DecodeResult::kOk : DecodeResult::kCorrupt;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return DecodeResult::kCorrupt;  // an error, or input that ends too early
    }
}

}  // namespace

Coding CodingOf(const std::string& contentEncoding) {
    std::string c = LowerTrim(contentEncoding);
    if (c.empty() || c == "identity") return Coding::kIdentity;
    if (c == "gzip" || c == "x-gzip") return Coding::kGzip;
    if (c == "deflate") return Coding::kDeflate;
    if (c == "br") return Coding::kBrotli;
    return Coding::kUnknown;
}

DecodeResult DecodeBody(Coding coding, const std::string& in, size_t maxOutput, std::string* out) {
    out->clear();
    switch (coding) {
        case Coding::kIdentity:
            if (in.size() > maxOutput) return DecodeResult::kTooLarge;
            *out = in;
            return DecodeResult::kOk;
        case Coding::kGzip: return Inflate(in, 16 + MAX_WBITS, maxOutput, out);
        case Coding::kDeflate: {
            DecodeResult r = Inflate(in, MAX_WBITS, maxOutput, out);
            if (r != DecodeResult::kCorrupt) return r;
            out->clear();
            return Inflate(in, -MAX_WBITS, maxOutput, out);
        }
        case Coding::kBrotli: return Unbrotli(in, maxOutput, out);
        default: return DecodeResult::kCorrupt;
    }
}

}  // namespace proxy
}  // namespace vantrel
