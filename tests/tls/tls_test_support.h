// Certificates made in the test, and a TLS origin on 127.0.0.1 that the test starts, for the HTTPS
// inspection tests. Nothing here reaches any other address.
#pragma once

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "certificate_builder.h"
#include "local_ca.h"

namespace vantrel::testing {

constexpr std::time_t kDay = 24 * 3600;

// A CA made in the test (not the user's), valid from `from` to `to` (seconds from now).
tls::LocalCa MakeTestCa(const std::string& name, std::time_t from = -kDay, std::time_t to = 365 * kDay);

struct ServerIdentity {
    tls::CertPtr cert;
    tls::KeyPtr key;
};
// A server certificate for the DNS names and IP addresses given, signed by `ca` (or self-signed when
// `ca` is null), valid from `from` to `to` seconds from now.
ServerIdentity MakeServerIdentity(const tls::LocalCa* ca, const std::vector<std::string>& dns,
                                  const std::vector<std::string>& ips = {}, std::time_t from = -kDay,
                                  std::time_t to = 30 * kDay);

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// A TLS server on 127.0.0.1 with a port of its own. Each connection runs on a thread of its own:
// the handshake, then `serve` (blocking calls; sockets time out after a few seconds). With `stall`
// the server accepts and then never answers, until it stops.
class TlsTestServer {
public:
    using Serve = std::function<void(TlsStream&)>;
    TlsTestServer(ServerIdentity identity, Serve serve, bool stall = false);
    ~TlsTestServer();

    unsigned short port() const { return port_; }
    int handshakes() const { return handshakes_.load(); }

private:
    void Accept();
    void Run(boost::asio::ip::tcp::socket& socket);

    boost::asio::io_context io_;
    boost::asio::ssl::context ctx_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    Serve serve_;
    bool stall_;
    std::atomic<int> handshakes_{0};
    std::mutex mutex_;
    std::condition_variable stopped_cv_;
    bool stopping_ = false;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> connections_;  // finished ones are joined as new ones come
    std::thread thread_;
};

// Bytes a TLS client sends first (its ClientHello), made by OpenSSL for the server name given.
std::string RealClientHello(const std::string& server_name);
// A ClientHello built by hand around a server name of any length (OpenSSL refuses to send names
// over 255 bytes, so this is how a hostile one is made).
std::string ClientHelloWithServerName(const std::string& server_name);

// A blocking TCP connection to 127.0.0.1:port with receive and send timeouts.
boost::asio::ip::tcp::socket ConnectLoopback(boost::asio::io_context& io, unsigned short port);

}  // namespace vantrel::testing
