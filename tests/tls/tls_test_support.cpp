/*
 * Makes certificates for tests, runs a TLS server on a loopback port and produces ClientHello
 * bytes without a network. In the server one thread runs the accept loop and starts a thread per
 * connection, which does the handshake and passes the stream to the caller's function. The mutex
 * guards the connection list and the stop flag while those threads run. The destructor sets the
 * flag, ends the accept loop and then joins the connections, in that order.
 */
#include "tls_test_support.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <openssl/err.h>

namespace vantrel::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// The error text is dropped, so a failure shows only in the key or certificate of the returned
// value.
tls::LocalCa MakeTestCa(const std::string& name, std::time_t from, std::time_t to) {
    tls::LocalCa ca;
    std::string error;
    ca.key = tls::MakeEcKey(&error);
    tls::CertificateSpec spec;
    spec.common_name = name;
    spec.organization = "Test";
    // A raw pointer: the key stays owned by `ca` and must live until MakeCertificate is done.
    spec.subject_key = ca.key.get();
    std::time_t now = std::time(nullptr);
    spec.not_before = now + from;
    spec.not_after = now + to;
    spec.is_ca = true;
    ca.cert = tls::MakeCertificate(spec, &error);
    return ca;
}

ServerIdentity MakeServerIdentity(const tls::LocalCa* ca, const std::vector<std::string>& dns,
                                  const std::vector<std::string>& ips, std::time_t from, std::time_t to) {
    ServerIdentity id;
    std::string error;
    id.key = tls::MakeEcKey(&error);
    tls::CertificateSpec spec;
    // A certificate for addresses alone still needs some common name.
    spec.common_name = dns.empty() ? "test server" : dns[0];
    spec.subject_key = id.key.get();
    if (ca != nullptr) {
        spec.issuer = ca->cert.get();
        spec.issuer_key = ca->key.get();
    }
    std::time_t now = std::time(nullptr);
    spec.not_before = now + from;
    spec.not_after = now + to;
    spec.dns_names = dns;
    spec.ip_addresses = ips;
    id.cert = tls::MakeCertificate(spec, &error);
    return id;
}

namespace {

// Set on the raw descriptor, for each direction separately. Zero seconds would mean no limit.
void SetTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// Port 0 lets the system pick a free port, which is read back after bind, so servers can run side
// by side. The socket already listens when the constructor returns, so a client may connect at
// once.
TlsTestServer::TlsTestServer(ServerIdentity identity, Serve serve, bool stall)
    : ctx_(asio::ssl::context::tls_server), acceptor_(io_), serve_(std::move(serve)), stall_(stall) {
    // OpenSSL takes its own references to both, so `identity` may go away when the constructor
    // ends.
    SSL_CTX_use_certificate(ctx_.native_handle(), identity.cert.get());
    SSL_CTX_use_PrivateKey(ctx_.native_handle(), identity.key.get());
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Must come before the thread starts: run() returns at once when there is no work waiting.
    Accept();
    thread_ = std::thread([this] { io_.run(); });
}

// Once the accept thread is joined nothing adds to connections_, so the last loop needs no lock.
// It waits for each connection's `serve` to return.
TlsTestServer::~TlsTestServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopped_cv_.notify_all();
    // Closed on the accept thread, since an acceptor must not be used from two threads at once.
    // The waiting accept then ends with an error, is not renewed, and run() finishes.
    asio::post(io_, [this] { acceptor_.close(); });
    thread_.join();
    for (Connection& c : connections_) c.thread.join();
}

// Each accepted connection asks for the next one at the end of its handler; returning early ends
// the loop.
void TlsTestServer::Accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        // Benchmarks open thousands of connections: join those that have ended.
        for (size_t i = 0; i < connections_.size();) {
            if (connections_[i].done->load()) {
                connections_[i].thread.join();
                // The last entry takes the free place, and `i` stays put so that this entry is
                // checked too.
                if (i + 1 != connections_.size()) connections_[i] = std::move(connections_.back());
                connections_.pop_back();
            } else {
                ++i;
            }
        }
        // Shared by the thread and its list entry, because entries move when the vector grows or
        // is tidied while the thread still needs the flag.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([this, done, s = std::make_shared<tcp::socket>(std::move(socket))]() mutable {
            Run(*s);
            done->store(true);
        });
        connections_.push_back({std::move(thread), done});
        Accept();
    });
}

void TlsTestServer::Run(tcp::socket& socket) {
    SetTimeouts(socket.native_handle(), 5);
    if (stall_) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition covers a stop that came before the wait as well as spurious wake-ups.
        stopped_cv_.wait(lock, [this] { return stopping_; });
        return;
    }
    TlsStream stream(std::move(socket), ctx_);
    boost::system::error_code hec;
    stream.handshake(asio::ssl::stream_base::server, hec);
    if (hec) return;
    ++handshakes_;
    // An exception that left the thread's function would end the whole test program, and Asio's
    // calls without an error code throw when the client goes away.
    try {
        if (serve_) serve_(stream);
    } catch (const std::exception&) {
    }
    boost::system::error_code ignored;
    stream.shutdown(ignored);
}

std::string RealClientHello(const std::string& server_name) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // `ssl` now owns both BIOs, so SSL_free releases them too.
    SSL_set_bio(ssl, in, out);
    if (!server_name.empty()) SSL_set_tlsext_host_name(ssl, server_name.c_str());
    SSL_connect(ssl);  // wants to read: the hello is in `out`
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    // Copied before SSL_free, as `data` points into the memory of `out`.
    std::string hello(data, static_cast<size_t>(n > 0 ? n : 0));
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // The unfinished connect may leave errors in this thread's queue, where a later OpenSSL call
    // could take them for its own.
    ERR_clear_error();
    return hello;
}

// Built from the inside out, because each length counts the finished part within it. For "a.test"
// (6 bytes) the list length is 9, the extension body 11, the extension with its header 15, the
// hello body 58, the handshake message 62 and the record 67.
std::string ClientHelloWithServerName(const std::string& name) {
    auto u16 = [](std::string* s, size_t v) {
        s->push_back(static_cast<char>((v >> 8) & 0xff));
        s->push_back(static_cast<char>(v & 0xff));
    };
    std::string sni;  // server_name extension body: list length, then one host_name entry
    u16(&sni, name.size() + 3);
    sni.push_back(0);
    u16(&sni, name.size());
    sni += name;
    std::string ext;
    u16(&ext, 0);  // server_name
    u16(&ext, sni.size());
    ext += sni;
    std::string body;
    body += "\x03\x03";                // TLS 1.2
    body += std::string(32, '\x11');   // random
    body.push_back(0);                 // no session id
    u16(&body, 2);
    body += "\xc0\x2b";                // ECDHE-ECDSA-AES128-GCM-SHA256
    // The length is given because the literal holds a zero byte, where a plain C string would end.
    body += std::string("\x01\x00", 2);  // null compression only
    u16(&body, ext.size());
    body += ext;
    std::string hs;
    hs.push_back(1);  // client_hello
    // This length has three bytes: the top one here, the lower two from u16.
    hs.push_back(static_cast<char>((body.size() >> 16) & 0xff));
    u16(&hs, body.size() & 0xffff);
    hs += body;
    std::string record("\x16\x03\x01", 3);
    u16(&record, hs.size());
    return record + hs;
}

// Throws when nothing listens on the port. The timeouts are set after connecting, so they do not
// cover the connect itself.
tcp::socket ConnectLoopback(asio::io_context& io, unsigned short port) {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    SetTimeouts(socket.native_handle(), 5);
    return socket;
}

}  // namespace vantrel::testing
