// The client-facing handshake with minted leaves: the name chosen (SNI, else the CONNECT host),
// ALPN, the refusal signal that feeds the failure memory, and hostile clients, each of which must
// end its own connection only.
#include <chrono>
#include <condition_variable>

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "client_facing_tls.h"
#include "interception_options.h"
#include "interception_policy.h"
#include "test_support.h"
#include "tls_test_support.h"

namespace vantrel::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct HandshakeResult {
    bool ok = false;
    bool refused = false;
    std::string minted;
    std::string text;
};

// Accepts on 127.0.0.1 as the proxy does after answering a CONNECT (to kConnectHost unless told
// another host): handshake with a deadline, then "hello\n".
class InspectingServer {
public:
    static constexpr const char* kConnectHost = "connect.test";

    explicit InspectingServer(std::shared_ptr<tls::LeafMinter> minter) : tls_(std::move(minter)), acceptor_(io_) {
        EXPECT_TRUE(tls_.ok()) << tls_.error();
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(ep.protocol());
        acceptor_.bind(ep);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        Accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~InspectingServer() {
        asio::post(io_, [this] { acceptor_.close(); });
        work_.reset();
        thread_.join();
    }
    unsigned short port() const { return port_; }
    // The CONNECT host of the connections accepted from now on.
    void SetConnectHost(const std::string& host) {
        std::lock_guard<std::mutex> lock(mutex_);
        connect_host_ = host;
    }

    // Waits (bounded) for the nth connection's result, counted from 1.
    HandshakeResult Result(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return results_.size() >= n; });
        return results_.size() >= n ? results_[n - 1] : HandshakeResult{false, false, "", "no result"};
    }

private:
    struct Connection {
        Connection(tcp::socket s, asio::ssl::context& ctx) : stream(std::move(s), ctx), timer(stream.get_executor()) {}
        TlsStream stream;
        asio::steady_timer timer;
    };

    void Accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec) return;
            auto c = std::make_shared<Connection>(std::move(socket), tls_.context());
            std::string connect_host;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connect_host = connect_host_;
            }
            tls::ClientFacingTls::Prepare(c->stream.native_handle(), connect_host);
            c->timer.expires_after(std::chrono::milliseconds(500));
            c->timer.async_wait([c](boost::system::error_code e) {
                if (!e) c->stream.lowest_layer().close();
            });
            c->stream.async_handshake(asio::ssl::stream_base::server, [this, c](boost::system::error_code hec) {
                c->timer.cancel();
                HandshakeResult r;
                SSL* ssl = c->stream.native_handle();
                r.ok = !hec;
                r.minted = tls::ClientFacingTls::MintedName(ssl);
                if (hec) {
                    r.refused = tls::ClientRefusedCertificate(ssl, hec);
                    r.text = tls::TlsErrorText(hec);
                    std::string mint = tls::ClientFacingTls::MintError(ssl);
                    if (!mint.empty()) r.text += " (" + mint + ")";
                }
                Record(r);
                if (!hec) {
                    auto hello = std::make_shared<std::string>("hello\n");
                    asio::async_write(c->stream, asio::buffer(*hello), [c, hello](boost::system::error_code, size_t) {});
                }
            });
            Accept();
        });
    }
    void Record(const HandshakeResult& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(r);
        cv_.notify_all();
    }

    tls::ClientFacingTls tls_;
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<HandshakeResult> results_;
    std::string connect_host_ = kConnectHost;
};

class ClientHandshakeTest : public ::testing::Test {
protected:
    ClientHandshakeTest() {
        tls::LocalCa ca = MakeTestCa("proxy CA");
        anchor_ = tls::ShareCert(ca.cert.get());
        minter_ = std::make_shared<tls::LeafMinter>(std::move(ca));
        server_ = std::make_unique<InspectingServer>(minter_);
    }

    // A browser-like client that trusts the proxy's CA (or not) and offers h2 and http/1.1.
    struct ClientOutcome {
        bool ok = false;
        std::string alpn;
        std::string hello;
        long verify = -1;
    };
    // The CONNECT host is the server name, or kConnectHost without one, unless `connect_host` is given.
    ClientOutcome Client(const std::string& sni, bool trust_ca = true, const std::string& connect_host = "") {
        server_->SetConnectHost(!connect_host.empty() ? connect_host
                                : sni.empty()         ? std::string(InspectingServer::kConnectHost)
                                                      : sni);
        asio::io_context io;
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        if (trust_ca) X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.native_handle()), anchor_.get());
        ctx.set_verify_mode(asio::ssl::verify_peer);
        static const unsigned char kAlpn[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
        SSL_CTX_set_alpn_protos(ctx.native_handle(), kAlpn, sizeof kAlpn);
        TlsStream stream(ConnectLoopback(io, server_->port()), ctx);
        const std::string expected = sni.empty() ? InspectingServer::kConnectHost : sni;
        if (!sni.empty()) SSL_set_tlsext_host_name(stream.native_handle(), sni.c_str());
        SSL_set1_host(stream.native_handle(), expected.c_str());
        ClientOutcome out;
        boost::system::error_code ec;
        stream.handshake(asio::ssl::stream_base::client, ec);
        out.verify = SSL_get_verify_result(stream.native_handle());
        if (ec) return out;
        const unsigned char* proto = nullptr;
        unsigned int len = 0;
        SSL_get0_alpn_selected(stream.native_handle(), &proto, &len);
        out.alpn.assign(reinterpret_cast<const char*>(proto), len);
        out.hello.resize(6);
        asio::read(stream, asio::buffer(out.hello), ec);
        out.ok = !ec;
        return out;
    }

    // Raw bytes, then close (or wait for the server to end it); returns after the server is done.
    void Raw(const std::string& bytes, bool read_reply = false) {
        asio::io_context io;
        tcp::socket socket = ConnectLoopback(io, server_->port());
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(bytes), ec);
        if (read_reply) {
            char buf[512];
            socket.read_some(asio::buffer(buf), ec);
        }
        socket.close();
    }

    tls::CertPtr anchor_;
    std::shared_ptr<tls::LeafMinter> minter_;
    std::unique_ptr<InspectingServer> server_;
};

TEST_F(ClientHandshakeTest, LeafForTheConnectHostNamedOrNotWithHttp11Only) {
    ClientOutcome named = Client("shop.example.test");
    EXPECT_TRUE(named.ok);
    EXPECT_EQ(named.verify, X509_V_OK);
    EXPECT_EQ(named.alpn, "http/1.1");
    EXPECT_EQ(named.hello, "hello\n");
    EXPECT_EQ(server_->Result(1).minted, "shop.example.test");

    ClientOutcome unnamed = Client("");
    EXPECT_TRUE(unnamed.ok);
    EXPECT_EQ(unnamed.verify, X509_V_OK);
    EXPECT_EQ(server_->Result(2).minted, InspectingServer::kConnectHost);

    // The second visit of a name costs no signature, whatever the case of its letters.
    EXPECT_TRUE(Client("Shop.Example.TEST", true, "shop.example.test").ok);
    EXPECT_EQ(minter_->Status().minted, 2u);

    // A server name for another host than the CONNECT's gets no certificate at all.
    EXPECT_FALSE(Client("bank.example.test", true, "shop.example.test").ok);
    HandshakeResult other = server_->Result(4);
    EXPECT_FALSE(other.ok);
    EXPECT_FALSE(other.refused) << other.text;
    EXPECT_EQ(other.minted, "");
    EXPECT_NE(other.text.find("not the host it asked to connect to"), std::string::npos) << other.text;
    EXPECT_EQ(minter_->Status().cached, 2u);
}

TEST_F(ClientHandshakeTest, OnlyTls13AndForwardSecretAeadSuitesOfTls12AreAccepted) {
    struct Case {
        const char* suite;  // a TLS 1.2 suite, or empty for TLS 1.3
        bool accepted;
    };
    const Case cases[] = {
        {"", true},
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"ECDHE-ECDSA-AES128-SHA", false},     // CBC
        {"ECDHE-ECDSA-AES256-SHA384", false},  // CBC
        {"AES128-GCM-SHA256", false},          // no forward secrecy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suite);
        server_->SetConnectHost("suite.test");
        asio::io_context io;
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.native_handle()), anchor_.get());
        ctx.set_verify_mode(asio::ssl::verify_peer);
        if (c.suite[0] == '\0') {
            SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_3_VERSION);
        } else {
            SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_2_VERSION);
            ASSERT_EQ(SSL_CTX_set_cipher_list(ctx.native_handle(), c.suite), 1);
        }
        TlsStream stream(ConnectLoopback(io, server_->port()), ctx);
        SSL_set_tlsext_host_name(stream.native_handle(), "suite.test");
        boost::system::error_code ec;
        stream.handshake(asio::ssl::stream_base::client, ec);
        EXPECT_EQ(!ec, c.accepted) << ec.message();
        if (!ec) {
            EXPECT_STREQ(SSL_get_version(stream.native_handle()), c.suite[0] == '\0' ? "TLSv1.3" : "TLSv1.2");
            if (c.suite[0] != '\0')
                EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(stream.native_handle())), c.suite);
        }
    }
}

TEST_F(ClientHandshakeTest, ClientWithoutTheCaCountsAsARefusalOfOurCertificate) {
    EXPECT_FALSE(Client("pinned.test", /*trust_ca=*/false).ok);
    HandshakeResult alert = server_->Result(1);
    EXPECT_FALSE(alert.ok);
    EXPECT_TRUE(alert.refused) << alert.text;

    // One that just drops the line after our certificate went out counts too.
    server_->SetConnectHost("dropper.test");
    Raw(RealClientHello("dropper.test"), /*read_reply=*/true);
    HandshakeResult dropped = server_->Result(2);
    EXPECT_FALSE(dropped.ok);
    EXPECT_TRUE(dropped.refused) << dropped.text;
}

TEST_F(ClientHandshakeTest, HostileClientsEndTheirOwnConnectionOnly) {
    const std::string hello = RealClientHello("half.test");
    struct Case {
        const char* what;
        std::string bytes;
        std::string connect_host;  // the same hostile name, so that the name itself is what is refused
    };
    const std::string long_name(10240, 'a');
    Case cases[] = {
        {"plain HTTP instead of a ClientHello", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "half.test"},
        {"random bytes", std::string(300, '\xfe'), "half.test"},
        {"half a ClientHello, then close", hello.substr(0, hello.size() / 2), "half.test"},
        {"a 10 KB server name", ClientHelloWithServerName(long_name), long_name},
        {"an unusable server name", ClientHelloWithServerName("bad name,DNS:evil.test"), "bad name,DNS:evil.test"},
        {"a record header claiming 16 KB, then nothing", std::string("\x16\x03\x01\x40\x00", 5), "half.test"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_->SetConnectHost(c.connect_host);
        Raw(c.bytes);
        HandshakeResult r = server_->Result(++n);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.refused) << r.text;
        EXPECT_FALSE(r.text.empty());
        // The server still serves the next client.
        EXPECT_TRUE(Client("after.test").ok);
        ++n;
    }
    EXPECT_EQ(minter_->Status().cached, 1u) << "a leaf was minted for a hostile name";
}

TEST_F(ClientHandshakeTest, SilentClientIsCutAtTheDeadline) {
    asio::io_context io;
    tcp::socket silent = ConnectLoopback(io, server_->port());
    HandshakeResult r = server_->Result(1);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("timed out"), std::string::npos) << r.text;
    char c;
    boost::system::error_code ec;
    silent.read_some(asio::buffer(&c, 1), ec);
    EXPECT_TRUE(ec) << "the connection stayed open";
}

TEST(InspectionPolicyTest, NoInspectMatchesHostSuffixesOnLabelBoundaries) {
    tls::InspectionPolicy policy;
    EXPECT_TRUE(policy.AddNoInspect("bank.example"));
    EXPECT_TRUE(policy.AddNoInspect("*.Pinned.test"));
    EXPECT_TRUE(policy.AddNoInspect(".app.test"));
    EXPECT_FALSE(policy.AddNoInspect(""));
    EXPECT_FALSE(policy.AddNoInspect("*."));
    EXPECT_FALSE(policy.AddNoInspect("*"));
    EXPECT_FALSE(policy.AddNoInspect("a b"));
    using D = tls::InspectionPolicy::Decision;
    struct Case {
        const char* host;
        D expected;
    };
    for (const Case& c : {Case{"bank.example", D::kListed}, Case{"www.BANK.example", D::kListed},
                          Case{"bank.example.", D::kListed}, Case{"mybank.example", D::kInspect},
                          Case{"bank.example.evil", D::kInspect}, Case{"pinned.test", D::kListed},
                          Case{"a.b.pinned.test", D::kListed}, Case{"app.test", D::kListed},
                          Case{"example", D::kInspect}, Case{"", D::kInspect}}) {
        EXPECT_EQ(policy.Decide(c.host), c.expected) << c.host;
    }
}

TEST(InspectionPolicyTest, RepeatedRefusalsTunnelThatHostOnly) {
    tls::InspectionPolicy policy(3);
    using D = tls::InspectionPolicy::Decision;
    EXPECT_FALSE(policy.RecordRefusal("app.test"));
    EXPECT_FALSE(policy.RecordRefusal("APP.test"));
    EXPECT_EQ(policy.Decide("app.test"), D::kInspect);
    EXPECT_TRUE(policy.RecordRefusal("app.test"));  // the third: reported once
    EXPECT_FALSE(policy.RecordRefusal("app.test"));
    EXPECT_EQ(policy.Decide("app.test"), D::kRefusedBefore);
    EXPECT_EQ(policy.Decide("www.app.test"), D::kInspect);
    EXPECT_EQ(policy.TunnelledAfterRefusals(), std::vector<std::string>{"app.test"});

    // A flood of names stays bounded and keeps what was learnt.
    for (size_t i = 0; i < tls::InspectionPolicy::kMaxRememberedHosts + 100; ++i)
        policy.RecordRefusal("h" + std::to_string(i) + ".test");
    EXPECT_EQ(policy.Decide("app.test"), D::kRefusedBefore);
}

TEST(InspectionOptionsTest, SwitchesAreTakenAndBadPatternsRefused) {
    tls::InspectionSettings settings;
    std::vector<std::string> values = {"corp-root.pem", "bank.example", "a b"};
    size_t next = 0;
    auto value = [&] { return values.at(next++); };
    std::string error;
    EXPECT_TRUE(tls::ParseInspectionOption("--inspect-tls", value, &settings, &error));
    EXPECT_TRUE(tls::ParseInspectionOption("--upstream-ca", value, &settings, &error));
    EXPECT_TRUE(tls::ParseInspectionOption("--no-inspect", value, &settings, &error));
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_FALSE(tls::ParseInspectionOption("--threads", value, &settings, &error));
    EXPECT_EQ(next, 2u) << "a switch that is not ours took a value";
    EXPECT_TRUE(tls::ParseInspectionOption("--no-inspect", value, &settings, &error));
    EXPECT_NE(error.find("a b"), std::string::npos) << error;
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.upstream_ca, std::vector<std::string>{"corp-root.pem"});
    EXPECT_EQ(settings.no_inspect.front(), "bank.example");
}

}  // namespace
}  // namespace vantrel::testing
