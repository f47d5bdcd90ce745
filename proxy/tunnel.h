// Bytes both ways between two streams until both sides have closed (CONNECT, WebSocket after 101).
// A side that ends its sending has the other side's sending shut down in turn; an error, or no byte
// either way for the idle time (shorter while the proxy is busy), ends both. (A per-operation
// timeout would end a long one-way download, whose other direction stays quiet.)
#ifndef VANTREL_PROXY_TUNNEL_H
#define VANTREL_PROXY_TUNNEL_H

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "deadlines.h"
#include "proxy_server.h"

namespace vantrel {
namespace proxy {

template <class A, class B>
class Tunnel : public Deadlines::Watched, public std::enable_shared_from_this<Tunnel<A, B>> {
public:
    // toB and toA are bytes already read from a (for b) and from b (for a). owner's place in the
    // connection bound is held, and its quiet mark kept, for as long as the tunnel runs.
    Tunnel(A a, B b, std::string toB, std::string toA, std::chrono::milliseconds idle,
           std::shared_ptr<ConversationBase> owner, ProxyServer& server)
        : m_a(std::move(a)), m_b(std::move(b)), m_idle(idle), m_owner(std::move(owner)), m_server(server) {
        m_used = !toB.empty() || !toA.empty();
        m_pending[0] = std::move(toB);
        m_pending[1] = std::move(toA);
    }

    // On the streams' executor.
    void Start() {
        boost::beast::get_lowest_layer(m_a).expires_never();
        boost::beast::get_lowest_layer(m_b).expires_never();
        Touch();
        Deadlines::Of(m_a.get_executor()).Watch(this->shared_from_this(), m_a.get_executor());
        Flush(0);
        Flush(1);
    }

    // The idle limit, shorter while the proxy is busy. On the streams' executor.
    bool CheckDeadline(Deadlines::Clock::time_point now) override {
        if (m_closed) return false;
        auto limit = m_idle;
        if (m_server.Busy() && m_server.Options().busyTunnelTimeout < limit) limit = m_server.Options().busyTunnelTimeout;
        if (now - m_last < limit) return true;
        Close();
        return false;
    }

    // Ends both sides at once. On the streams' executor.
    void Close() {
        m_closed = true;
        m_owner->MarkBusy();
        boost::beast::error_code ignored;
        boost::beast::get_lowest_layer(m_a).socket().close(ignored);
        boost::beast::get_lowest_layer(m_b).socket().close(ignored);
    }

private:
    // Direction 0 reads a and writes b; direction 1 the other way.
    void Flush(int d) {
        if (m_pending[d].empty()) return Read(d);
        auto self = this->shared_from_this();
        // Bytes on their way out (perhaps to a slow reader) are no idle tunnel.
        ++m_writing;
        Mark();
        auto done = [self, d](boost::beast::error_code ec, size_t n) {
            if (d == 1) self->m_server.Stats().bytesToClients += n;
            --self->m_writing;
            self->Touch();
            if (ec) return self->Close();
            self->m_pending[d].clear();
            self->Read(d);
        };
        if (d == 0)
            boost::asio::async_write(m_b, boost::asio::buffer(m_pending[d]), done);
        else
            boost::asio::async_write(m_a, boost::asio::buffer(m_pending[d]), done);
    }

    void Read(int d) {
        auto self = this->shared_from_this();
        auto got = [self, d](boost::beast::error_code ec, size_t n) {
            if (ec == boost::asio::error::eof) return self->Finish(d);
            if (ec) return self->Close();
            self->m_used = true;
            self->Touch();
            self->m_pending[d].assign(self->m_buffers[d].data(), n);
            self->Flush(d);
        };
        if (d == 0)
            m_a.async_read_some(boost::asio::buffer(m_buffers[d]), got);
        else
            m_b.async_read_some(boost::asio::buffer(m_buffers[d]), got);
    }

    void Touch() {
        m_last = Deadlines::Clock::now();
        Mark();
    }

    // The owner's quiet mark, for the server choosing what to close at the connection bound.
    void Mark() {
        if (m_closed || m_writing > 0)
            m_owner->MarkBusy();
        else
            m_owner->MarkQuiet(m_used ? ConversationBase::Quiet::kTunnel : ConversationBase::Quiet::kUnusedTunnel, m_last);
    }

    void Finish(int d) {
        boost::beast::error_code ignored;
        auto& to = d == 0 ? boost::beast::get_lowest_layer(m_b).socket() : boost::beast::get_lowest_layer(m_a).socket();
        to.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        if (++m_finished == 2) Close();
    }

    A m_a;
    B m_b;
    std::chrono::milliseconds m_idle;
    std::shared_ptr<ConversationBase> m_owner;
    ProxyServer& m_server;
    std::array<std::string, 2> m_pending;
    std::array<std::array<char, 16384>, 2> m_buffers;
    Deadlines::Clock::time_point m_last;
    int m_writing = 0;
    int m_finished = 0;
    bool m_used = false;  // a byte went through, either way
    bool m_closed = false;
};

// Starts the tunnel on the streams' executor; what it returns ends the tunnel (nothing once it has
// ended by itself), on that executor.
template <class A, class B>
std::function<void()> StartTunnel(A a, B b, std::string toB, std::string toA, std::chrono::milliseconds idle,
                                  std::shared_ptr<ConversationBase> owner, ProxyServer& server) {
    auto tunnel = std::make_shared<Tunnel<A, B>>(std::move(a), std::move(b), std::move(toB), std::move(toA), idle,
                                                 std::move(owner), server);
    tunnel->Start();
    return [weak = std::weak_ptr<Tunnel<A, B>>(tunnel)] {
        if (auto t = weak.lock()) t->Close();
    };
}

}  // namespace proxy
}  // namespace vantrel

#endif
