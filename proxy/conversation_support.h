// The parts of a client conversation that do not depend on the stream type.
#ifndef VANTREL_PROXY_CONVERSATION_SUPPORT_H
#define VANTREL_PROXY_CONVERSATION_SUPPORT_H

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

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

// A socket as a synchronous write stream (for Beast's and Asio's write algorithms) that sends only
// what the socket takes at once and reports would_block for the rest, never waiting. An
// asynchronous write that could have completed at once still goes round the event loop (a
// handler posted, the reactor polled) before the writer goes on; most heads and small answers
// fit the socket's buffer, so the conversation tries this first and leaves the rest to an
// asynchronous write.
class ImmediateWriter {
public:
    explicit ImmediateWriter(int fd) : m_fd(fd) {}

    template <class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
        // As many pieces as Asio gathers in one call: a head is a piece a field.
        constexpr size_t kMaxPieces = 64;
        iovec pieces[kMaxPieces];
        size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < kMaxPieces; ++it) {
            boost::asio::const_buffer b(*it);
            if (b.size() == 0) continue;
            pieces[count].iov_base = const_cast<void*>(b.data());
            pieces[count].iov_len = b.size();
            ++count;
        }
        ec = {};
        if (count == 0) return 0;
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(m_fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<size_t>(sent);
        ec.assign(errno == EINTR ? EAGAIN : errno, boost::system::system_category());
        return 0;
    }
    template <class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers) {
        boost::system::error_code ec;
        const size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

private:
    int m_fd;
};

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
