#include "https_origin.h"

#include <boost/asio/write.hpp>
#include <zlib.h>

#include "proxy_test_support.h"
#include "upstream_tls.h"

namespace vantrel::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;

const char kOriginGif[] = "GIF89a from the origin";

namespace {

std::string Gzip(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

HttpsOrigin::HttpsOrigin(ServerIdentity identity, bool stall)
    : cert_(tls::ShareCert(identity.cert.get())),
      server_(std::move(identity), [this](TlsStream& s) { Serve(s); }, stall) {}

int HttpsOrigin::Hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_[path];
}

int HttpsOrigin::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& [path, count] : hits_) n += count;
    return n;
}

void HttpsOrigin::Serve(TlsStream& stream) {
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        boost::beast::error_code ec;
        http::read(stream, buffer, req, ec);
        if (ec) return;
        std::string path(req.target());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hits_[path]++;
        }
        http::response<http::string_body> res{http::status::ok, 11};
        res.keep_alive(req.keep_alive());
        if (path == "/page.html" || path == "/chunked.html" || path == "/gzip.html") {
            res.set(http::field::content_type, "text/html; charset=utf-8");
            res.body() = TestPage();
            if (path == "/gzip.html") {
                res.body() = Gzip(res.body());
                res.set(http::field::content_encoding, "gzip");
            }
            if (path == "/chunked.html") res.chunked(true);
        } else if (path == "/ads/banner.gif") {
            res.set(http::field::content_type, "image/gif");
            res.body() = kOriginGif;
        } else {
            res.set(http::field::content_type, "text/plain");
            res.body() = "hello from the origin";
        }
        res.prepare_payload();
        http::write(stream, res, ec);
        if (ec || !req.keep_alive()) return;
    }
}

void TunnelClient::ClientContext(asio::ssl::context& ctx, X509* trusted) {
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.native_handle()), trusted);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set1_groups_list(ctx.native_handle(), tls::kKeyExchangeGroups);  // as a browser offers them
}

TunnelClient::TunnelClient(unsigned short proxy_port, const std::string& host, unsigned short port, X509* trusted)
    : own_ctx_(asio::ssl::context::tls_client), host_(host) {
    ClientContext(*own_ctx_, trusted);
    Connect(proxy_port, port, *own_ctx_);
}

TunnelClient::TunnelClient(unsigned short proxy_port, const std::string& host, unsigned short port,
                           asio::ssl::context& shared)
    : host_(host) {
    Connect(proxy_port, port, shared);
}

void TunnelClient::Connect(unsigned short proxy_port, unsigned short port, asio::ssl::context& ctx) {
    stream_.emplace(ConnectLoopback(io_, proxy_port), ctx);
    const std::string authority = host_ + ":" + std::to_string(port);
    std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    boost::system::error_code ec;
    asio::write(stream_->next_layer(), asio::buffer(connect), ec);
    // Byte by byte, so that nothing of the TLS that follows is read here.
    std::string head;
    char c;
    while (!ec && head.find("\r\n\r\n") == std::string::npos && head.size() < 4096)
        if (stream_->next_layer().read_some(asio::buffer(&c, 1), ec) == 1) head += c;
    connect_status_ = head.compare(0, 12, "HTTP/1.1 200") == 0 ? 200 : 0;
}

bool TunnelClient::Handshake(std::string sni) {
    if (connect_status_ != 200) return false;
    if (sni.empty()) sni = host_;
    SSL_set_tlsext_host_name(stream_->native_handle(), sni.c_str());
    SSL_set1_host(stream_->native_handle(), sni.c_str());
    boost::system::error_code ec;
    stream_->handshake(asio::ssl::stream_base::client, ec);
    verify_ = SSL_get_verify_result(stream_->native_handle());
    return !ec;
}

http::response<http::string_body> TunnelClient::Get(const std::string& path, bool* ok) {
    http::request<http::empty_body> req{http::verb::get, path, 11};
    req.set(http::field::host, host_);
    req.set(http::field::accept_encoding, "gzip");
    boost::system::error_code ec;
    http::write(*stream_, req, ec);
    http::response<http::string_body> res;
    if (!ec) http::read(*stream_, buffer_, res, ec);
    *ok = !ec;
    return res;
}

}  // namespace vantrel::testing
