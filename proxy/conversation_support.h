// The parts of a client conversation that do not depend on the stream type.
#ifndef VANTREL_PROXY_CONVERSATION_SUPPORT_H
#define VANTREL_PROXY_CONVERSATION_SUPPORT_H

#include <cstddef>
#include <memory>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

namespace vantrel {
namespace proxy {

// The buffer a body passes through piece by piece: its memory is taken when a body first needs it
// and given back with Release, so that a connection waiting for its next request, or carrying a
// tunnel, holds none of it. data() may throw std::bad_alloc.
class PieceBuffer {
public:
    static constexpr size_t kSize = 65536;
    char* data() {
        if (!m_bytes) m_bytes.reset(new char[kSize]);
        return m_bytes.get();
    }
    size_t size() const { return kSize; }
    bool Held() const { return m_bytes != nullptr; }
    void Release() { m_bytes.reset(); }

private:
    std::unique_ptr<char[]> m_bytes;
};

// Brings an empty buffer back to at most `keep` bytes of memory (none for 0): a large request head
// grows the client's buffer, and a connection that then waits for its next request, or carries a
// tunnel, should not hold that. A buffer holding bytes, such as a pipelined request, keeps them.
inline void BoundIdleBuffer(boost::beast::flat_buffer& buffer, size_t keep) {
    if (buffer.size() != 0 || buffer.capacity() <= keep) return;
    buffer.shrink_to_fit();
    if (keep != 0) buffer.reserve(keep);
}

// A complete small response of the proxy's own: status line, Content-Type text/html, Content-Length,
// Connection: close when close (keep-alive otherwise), and a page saying what happened. Every one
// (SimpleResponse's too) forbids framing: X-Frame-Options DENY, CSP frame-ancestors 'none'.
std::string ErrorResponse(unsigned status, const std::string& reason, bool close);
// A complete response with the given type and body.
std::string SimpleResponse(unsigned status, const std::string& contentType, const std::string& body, bool close,
                           const std::string& extraFields = std::string());
// The bytes of a response head as it goes on the wire.
std::string HeadText(const boost::beast::http::response_header<>& head);
// Text for HTML: < > & " as character references.
std::string HtmlEscape(const std::string& text);
// The value of name=... in a form body (application/x-www-form-urlencoded), undecoded.
std::string FormValue(const std::string& body, const std::string& name);

}  // namespace proxy
}  // namespace vantrel

#endif
