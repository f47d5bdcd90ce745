// The proxy with HTTPS inspection, end to end: real clients speak CONNECT and TLS to the proxy in
// process, which opens the tunnel with a leaf from the user's CA and reaches TLS origins that the
// test starts on 127.0.0.1 with certificates from a test CA.
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "https_origin.h"
#include "interception_status.h"
#include "proxy_test_support.h"
#include "tls_interceptor.h"

namespace vantrel::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

class InspectionProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_EQ(tls::InitLocalCa(ca_dir_.path(), false, &error), tls::CaInitResult::kMade) << error;
        user_ca_ = tls::LoadCaCertificate(ca_dir_.path(), &error);
        ASSERT_TRUE(user_ca_);
        test_ca_ = MakeTestCa("origin test CA");
        ASSERT_TRUE(WriteWholeFile(ca_dir_.File("test-ca.pem"), tls::CertificatePem(test_ca_.cert.get())));
    }

    // The proxy with --inspect-tls --upstream-ca test-ca.pem, every name mapped to 127.0.0.1.
    void StartProxy(const std::vector<std::pair<std::string, unsigned short>>& origins,
                    const std::vector<std::string>& no_inspect = {},
                    std::chrono::milliseconds connect_timeout = std::chrono::seconds(5)) {
        proxy::ProxyOptions options;
        for (const auto& [name, port] : origins) {
            options.resolve[name + ":" + std::to_string(port)] = "127.0.0.1";
            options.connectPorts.insert(port);
        }
        options.connectTimeout = connect_timeout;
        tls::InspectionSettings settings;
        settings.enabled = true;
        settings.ca_directory = ca_dir_.path();
        settings.upstream_ca.push_back(ca_dir_.File("test-ca.pem"));
        settings.no_inspect = no_inspect;
        proxy_ = std::make_unique<ProxyUnderTest>(
            options, ProxyTestRules(), [&](proxy::ProxyServer& server, std::string* error) {
                return tls::SetUpInspection(server, settings, &inspector_, error);
            });
        ASSERT_TRUE(proxy_->Started()) << proxy_->Error();
    }

    std::unique_ptr<TunnelClient> Tunnel(const std::string& host, unsigned short port, X509* trusted = nullptr) {
        return std::make_unique<TunnelClient>(proxy_->Port(), host, port, trusted ? trusted : user_ca_.get());
    }

    TempDirectory ca_dir_;
    tls::CertPtr user_ca_;
    tls::LocalCa test_ca_;
    std::unique_ptr<tls::TlsInspector> inspector_;  // outlives the proxy, whose handlers use it
    std::unique_ptr<ProxyUnderTest> proxy_;
};

TEST_F(InspectionProxyTest, PagesLoseTheirAdsPlainChunkedAndGzippedWithHttpsUrls) {
    HttpsOrigin origin(MakeServerIdentity(&test_ca_, {"news.test"}));
    StartProxy({{"news.test", origin.port()}});
    auto client = Tunnel("news.test", origin.port());
    ASSERT_EQ(client->connect_status(), 200);
    ASSERT_TRUE(client->Handshake());
    EXPECT_EQ(client->verify(), X509_V_OK);
    // The leaf the browser sees: ours, for the name, for a server.
    X509* leaf = client->peer();
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(X509_check_issued(user_ca_.get(), leaf), X509_V_OK);
    EXPECT_EQ(X509_check_host(leaf, "news.test", 0, 0, nullptr), 1);
    EXPECT_NE(X509_get_extended_key_usage(leaf) & XKU_SSL_SERVER, 0u);

    for (const char* path : {"/page.html", "/chunked.html", "/gzip.html"}) {
        SCOPED_TRACE(path);
        bool ok = false;
        auto res = client->Get(path, &ok);  // one kept-alive connection for all three
        ASSERT_TRUE(ok);
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_EQ(res.count(http::field::content_encoding), 0u);
        EXPECT_NE(res.body().find("First paragraph stays."), std::string::npos) << res.body();
        EXPECT_NE(res.body().find("Last paragraph stays."), std::string::npos);
        EXPECT_EQ(res.body().find("/ads/banner.gif"), std::string::npos) << res.body();
        EXPECT_EQ(res.body().find("height=\"60\""), std::string::npos) << res.body();
        EXPECT_EQ(origin.Hits(path), 1);
    }
    std::string log = proxy_->LogWith("https://news.test:" + std::to_string(origin.port()) + "/gzip.html");
    EXPECT_NE(log.find("https://news.test:" + std::to_string(origin.port()) + "/page.html"), std::string::npos) << log;
}

TEST_F(InspectionProxyTest, AdImageIsAnsweredByTheModuleAndNeverReachesTheOrigin) {
    HttpsOrigin origin(MakeServerIdentity(&test_ca_, {"news.test"}));
    StartProxy({{"news.test", origin.port()}});
    auto client = Tunnel("news.test", origin.port());
    ASSERT_TRUE(client->Handshake());
    bool ok = false;
    auto res = client->Get("/ads/banner.gif", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body().compare(0, 6, "GIF89a"), 0);
    EXPECT_NE(res.body(), kOriginGif);
    EXPECT_EQ(origin.Hits("/ads/banner.gif"), 0);
    EXPECT_EQ(origin.Requests(), 0);
}

TEST_F(InspectionProxyTest, BrokenOriginCertificatesGiveTheErrorPageAndNoOriginBytes) {
    tls::LocalCa stranger = MakeTestCa("a CA nobody trusts");
    struct Case {
        const char* what;
        ServerIdentity identity;
        const char* reason;
    };
    Case cases[] = {
        {"expired", MakeServerIdentity(&test_ca_, {"bad.test"}, {}, -30 * kDay, -kDay), "has expired"},
        {"wrong host", MakeServerIdentity(&test_ca_, {"other.test"}), "not valid for bad.test"},
        {"self-signed", MakeServerIdentity(nullptr, {"bad.test"}), "self-signed"},
        {"unknown issuer", MakeServerIdentity(&stranger, {"bad.test"}), "unknown issuer"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpsOrigin origin(std::move(c.identity));
        StartProxy({{"bad.test", origin.port()}});
        auto client = Tunnel("bad.test", origin.port());
        ASSERT_TRUE(client->Handshake()) << "the client must get our certificate, then the page";
        EXPECT_EQ(client->verify(), X509_V_OK);
        bool ok = false;
        auto res = client->Get("/hello", &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(res.result_int(), 502u);
        EXPECT_NE(res[http::field::content_type].find("text/html"), std::string::npos);
        EXPECT_NE(res.body().find("bad.test"), std::string::npos) << res.body();
        EXPECT_NE(res.body().find(c.reason), std::string::npos) << res.body();
        EXPECT_EQ(res.body().find("hello from the origin"), std::string::npos);
        EXPECT_EQ(origin.Requests(), 0);
        EXPECT_NE(proxy_->LogWith(c.reason).find(c.reason), std::string::npos);
        client.reset();
        proxy_.reset();
        inspector_.reset();
    }
}

TEST_F(InspectionProxyTest, NoInspectHostIsTunnelledByteForByte) {
    HttpsOrigin origin(MakeServerIdentity(&test_ca_, {"www.bank.test"}));
    StartProxy({{"www.bank.test", origin.port()}}, {"bank.test"});
    auto client = Tunnel("www.bank.test", origin.port(), test_ca_.cert.get());
    ASSERT_TRUE(client->Handshake());
    // The origin's own certificate reached the client, untouched.
    ASSERT_NE(client->peer(), nullptr);
    EXPECT_EQ(X509_cmp(client->peer(), origin.cert()), 0);
    bool ok = false;
    auto res = client->Get("/ads/banner.gif", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(res.body(), kOriginGif);  // not filtered: the proxy never saw the request
    EXPECT_EQ(origin.Hits("/ads/banner.gif"), 1);
    EXPECT_NE(proxy_->LogWith("--no-inspect").find("--no-inspect"), std::string::npos);
}

TEST_F(InspectionProxyTest, ClientsThatRefuseOurCertificateGetTheHostTunnelledAfterThreeTries) {
    HttpsOrigin origin(MakeServerIdentity(&test_ca_, {"pinned.test"}));
    StartProxy({{"pinned.test", origin.port()}});
    for (int i = 0; i < 3; ++i) {
        auto refusing = Tunnel("pinned.test", origin.port(), test_ca_.cert.get());  // does not know our CA
        EXPECT_FALSE(refusing->Handshake());
    }
    std::string log = proxy_->LogWith("so that it is never opened");
    EXPECT_NE(log.find("refused our certificate"), std::string::npos) << log;
    // The log, the status page and the JSON status say what happened and how to fix it.
    const std::string fix = "start the proxy with --no-inspect pinned.test so that it is never opened";
    EXPECT_NE(log.find("warning: Clients refused the proxy's certificate for pinned.test"), std::string::npos) << log;
    EXPECT_NE(log.find(fix), std::string::npos) << log;
    const std::string page = proxy_->Server().StatusPage(false);
    EXPECT_NE(page.find("<strong>Warning:</strong> Clients refused the proxy&#39;s certificate for pinned.test"),
              std::string::npos)
        << page;
    const std::string json = proxy_->Server().StatusJson();
    EXPECT_NE(json.find("\"tunnelledAfterRefusals\":[\"pinned.test\"]"), std::string::npos) << json;
    EXPECT_NE(json.find(fix), std::string::npos) << json;
    auto after = Tunnel("pinned.test", origin.port(), test_ca_.cert.get());
    ASSERT_TRUE(after->Handshake());
    EXPECT_EQ(X509_cmp(after->peer(), origin.cert()), 0);
}

TEST_F(InspectionProxyTest, HostileClientsAndAStalledOriginEndOnlyTheirOwnConnection) {
    HttpsOrigin good(MakeServerIdentity(&test_ca_, {"good.test"}));
    HttpsOrigin stalled(MakeServerIdentity(&test_ca_, {"stall.test"}), /*stall=*/true);
    StartProxy({{"good.test", good.port()}, {"stall.test", stalled.port()}}, {}, std::chrono::milliseconds(700));
    const std::string hello = RealClientHello("good.test");
    for (const std::string& bytes : {std::string("GET / HTTP/1.1\r\n\r\n"), std::string(400, '\x16'),
                                     hello.substr(0, hello.size() / 2),
                                     ClientHelloWithServerName(std::string(10240, 'a'))}) {
        auto hostile = Tunnel("good.test", good.port());
        ASSERT_EQ(hostile->connect_status(), 200);
        boost::system::error_code ec;
        asio::write(hostile->stream().next_layer(), asio::buffer(bytes), ec);
        hostile->stream().next_layer().shutdown(tcp::socket::shutdown_send, ec);
        char c;
        while (!ec) hostile->stream().next_layer().read_some(asio::buffer(&c, 1), ec);
        EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
        // Meanwhile the proxy serves everyone else.
        auto fine = Tunnel("good.test", good.port());
        ASSERT_TRUE(fine->Handshake());
        bool ok = false;
        EXPECT_EQ(fine->Get("/hello", &ok).body(), "hello from the origin");
    }
    EXPECT_NE(proxy_->LogWith("TLS handshake with the client failed").find("TLS handshake with the client failed"),
              std::string::npos);

    auto waiting = Tunnel("stall.test", stalled.port());
    ASSERT_TRUE(waiting->Handshake());
    bool ok = false;
    auto res = waiting->Get("/hello", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(res.result_int(), 502u);
    EXPECT_NE(res.body().find("timed out"), std::string::npos) << res.body();
}

TEST_F(InspectionProxyTest, StatusPageShowsInspectionAndTheCa) {
    StartProxy({});
    RawClient client(proxy_->Port());
    ASSERT_TRUE(client.Send("GET http://vantrel.proxy/ HTTP/1.1\r\nHost: vantrel.proxy\r\n\r\n"));
    Response res = client.Read();
    ASSERT_TRUE(res.ok);
    EXPECT_NE(res.body.find("HTTPS inspection: on"), std::string::npos) << res.body;
    EXPECT_NE(res.body.find(tls::Sha256Fingerprint(user_ca_.get())), std::string::npos);
}

// A browser that trusts the user's CA (through the NSS database of a HOME of its own) loads an
// https page through the proxy: no certificate error, and the ads are gone from the DOM.
TEST_F(InspectionProxyTest, ChromiumLoadsAnHttpsPageWithItsAdsGone) {
    const std::string chromium = FindChromium();
    if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed (apt-get install chromium); browser test not run";
    if (access("/usr/bin/certutil", X_OK) != 0) GTEST_SKIP() << "certutil is not installed (libnss3-tools)";
    HttpsOrigin origin(MakeServerIdentity(&test_ca_, {"news.test"}));
    StartProxy({{"news.test", origin.port()}});

    TempDirectory home;
    const std::string nssdb = "sql:" + home.path() + "/.pki/nssdb";
    ASSERT_EQ(RunProcess("/bin/mkdir", {"-p", home.path() + "/.pki/nssdb"}).exitCode, 0);
    ASSERT_EQ(RunProcess("/usr/bin/certutil", {"-d", nssdb, "-N", "--empty-password"}).exitCode, 0);
    ProcessResult trusted = RunProcess("/usr/bin/certutil", {"-d", nssdb, "-A", "-t", "C,,", "-n", "vantrel", "-i",
                                                             tls::CaCertificatePath(ca_dir_.path())});
    ASSERT_EQ(trusted.exitCode, 0) << trusted.err;

    const std::string url = "https://news.test:" + std::to_string(origin.port()) + "/page.html";
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-extensions",
                                     "--user-data-dir=" + home.File("profile"), "--dump-dom",
                                     "--virtual-time-budget=5000",
                                     "--proxy-server=127.0.0.1:" + std::to_string(proxy_->Port()),
                                     "--proxy-bypass-list=<-loopback>",
                                     // Nothing but the test page: no update, sync or safe-browsing traffic.
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--disable-default-apps", "--no-pings"};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back(url);
    ProcessResult r = RunProcess(chromium, args, {"HOME=" + home.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("First paragraph stays."), std::string::npos) << "no page (a certificate error?):\n"
                                                                       << r.out << r.err;
    EXPECT_NE(r.out.find("Last paragraph stays."), std::string::npos);
    EXPECT_EQ(r.out.find("/ads/banner.gif"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("<iframe"), std::string::npos) << r.out;
    EXPECT_GE(origin.Hits("/page.html"), 1);
    EXPECT_EQ(origin.Hits("/ads/banner.gif"), 0);
}

}  // namespace
}  // namespace vantrel::testing
