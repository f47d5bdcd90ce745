// For tests and benchmarks of the inspecting proxy: an https origin on 127.0.0.1 serving the proxy
// tests' page (plain, chunked, gzipped), an ad image and a text; and a client that reaches origins
// through the proxy with CONNECT, then TLS.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "tls_test_support.h"

namespace vantrel::testing {

extern const char kOriginGif[];

class HttpsOrigin {
public:
    explicit HttpsOrigin(ServerIdentity identity, bool stall = false);
    unsigned short port() const { return server_.port(); }
    int Hits(const std::string& path);
    int Requests();
    X509* cert() const { return cert_.get(); }

private:
    void Serve(TlsStream& stream);

    tls::CertPtr cert_;
    std::mutex mutex_;
    std::map<std::string, int> hits_;
    TlsTestServer server_;  // last: its threads stop before the members they use go
};

// One client connection through the proxy: CONNECT host:port, then TLS to whatever answers inside,
// trusting `trusted` only.
class TunnelClient {
public:
    TunnelClient(unsigned short proxy_port, const std::string& host, unsigned short port, X509* trusted);
    // With a client context made by ClientContext and shared between clients (a new context costs
    // OpenSSL 3 about a millisecond, which a benchmark must not count).
    TunnelClient(unsigned short proxy_port, const std::string& host, unsigned short port,
                 boost::asio::ssl::context& shared);
    static void ClientContext(boost::asio::ssl::context& ctx, X509* trusted);

    // The TLS handshake inside the tunnel, checking the name (`sni`, else the host) as a browser would.
    bool Handshake(std::string sni = "");
    boost::beast::http::response<boost::beast::http::string_body> Get(const std::string& path, bool* ok);

    int connect_status() const { return connect_status_; }
    long verify() const { return verify_; }
    X509* peer() { return SSL_get0_peer_certificate(stream_->native_handle()); }
    TlsStream& stream() { return *stream_; }

private:
    void Connect(unsigned short proxy_port, unsigned short port, boost::asio::ssl::context& ctx);

    boost::asio::io_context io_;
    std::optional<boost::asio::ssl::context> own_ctx_;
    std::string host_;
    std::optional<TlsStream> stream_;
    boost::beast::flat_buffer buffer_;
    int connect_status_ = 0;
    long verify_ = -1;
};

}  // namespace vantrel::testing
