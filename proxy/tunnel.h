// Bytes both ways between two streams until both sides have closed (CONNECT, WebSocket after 101).
// A side that ends its sending has the other side's sending shut down in turn; an error, or no byte
// either way for the idle time, ends both. (A per-operation timeout would end a long one-way
// download, whose other direction stays quiet.)
#ifndef VANTREL_PROXY_TUNNEL_H
#define VANTREL_PROXY_TUNNEL_H

#include <array>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "proxy_server.h"

namespace vantrel {
namespace proxy {

template <class A, class B>
class Tunnel : public std::enable_shared_from_this<Tunnel<A, B>> {
public:
    // toB and toA are bytes already read from a (for b) and from b (for a).
    Tunnel(A a, B b, std::string toB, std::string toA, std::chrono::milliseconds idle,
           std::shared_ptr<ConversationBase> owner, ProxyStats& stats)
        : m_a(std::move(a)), m_b(std::move(b)), m_idle(idle), m_owner(std::move(owner)), m_stats(stats),
          m_watchdog(m_a.get_executor()) {
        m_pending[0] = std::move(toB);
        m_pending[1] = std::move(toA);
    }

    void Start() {
        boost::beast::get_lowest_layer(m_a).expires_never();
        boost::beast::get_lowest_layer(m_b).expires_never();
        Touch();
        Watch();
        Flush(0);
        Flush(1);
    }

private:
    // Direction 0 reads a and writes b; direction 1 the other way.
    void Flush(int d) {
        if (m_pending[d].empty()) return Read(d);
        auto self = this->shared_from_this();
        Touch();
        auto done = [self, d](boost::beast::error_code ec, size_t n) {
            if (d == 1) self->m_stats.bytesToClients += n;
            self->Touch();
            if (ec) return self->Fail();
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
        Touch();
        auto got = [self, d](boost::beast::error_code ec, size_t n) {
            if (ec == boost::asio::error::eof) return self->Finish(d);
            if (ec) return self->Fail();
            self->Touch();
            self->m_pending[d].assign(self->m_buffers[d].data(), n);
            self->Flush(d);
        };
        if (d == 0)
            m_a.async_read_some(boost::asio::buffer(m_buffers[d]), got);
        else
            m_b.async_read_some(boost::asio::buffer(m_buffers[d]), got);
    }

    void Touch() { m_last = std::chrono::steady_clock::now(); }

    void Watch() {
        auto self = this->shared_from_this();
        m_watchdog.expires_at(m_last + m_idle);
        m_watchdog.async_wait([self](boost::beast::error_code ec) {
            if (ec || self->m_closed) return;
            if (std::chrono::steady_clock::now() - self->m_last >= self->m_idle) return self->Close();
            self->Watch();
        });
    }

    void Finish(int d) {
        boost::beast::error_code ignored;
        auto& to = d == 0 ? boost::beast::get_lowest_layer(m_b).socket() : boost::beast::get_lowest_layer(m_a).socket();
        to.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        if (++m_finished == 2) Close();
    }

    void Fail() { Close(); }

    void Close() {
        m_closed = true;
        m_watchdog.cancel();
        boost::beast::error_code ignored;
        boost::beast::get_lowest_layer(m_a).socket().close(ignored);
        boost::beast::get_lowest_layer(m_b).socket().close(ignored);
    }

    A m_a;
    B m_b;
    std::chrono::milliseconds m_idle;
    std::shared_ptr<ConversationBase> m_owner;
    ProxyStats& m_stats;
    std::array<std::string, 2> m_pending;
    std::array<std::array<char, 16384>, 2> m_buffers;
    boost::asio::steady_timer m_watchdog;
    std::chrono::steady_clock::time_point m_last;
    int m_finished = 0;
    bool m_closed = false;
};

template <class A, class B>
void StartTunnel(A a, B b, std::string toB, std::string toA, std::chrono::milliseconds idle,
                 std::shared_ptr<ConversationBase> owner, ProxyStats& stats) {
    std::make_shared<Tunnel<A, B>>(std::move(a), std::move(b), std::move(toB), std::move(toA), idle, std::move(owner),
                                   stats)
        ->Start();
}

}  // namespace proxy
}  // namespace vantrel

#endif
