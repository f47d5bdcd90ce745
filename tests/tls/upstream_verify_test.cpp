// Verification of TLS origins: local servers with certificates from a test CA, good and broken in
// each of the ways a browser refuses, and the reasons and error page that come out.
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "test_support.h"
#include "tls_test_support.h"
#include "upstream_tls.h"

namespace vantrel::testing {
namespace {

namespace asio = boost::asio;

// `reason` holds the error text after a failure, and the line received when the connection worked.
struct Outcome {
    bool ok = false;
    std::string reason;
};

// Goes through three stages, each with its own failure text: Prepare, the handshake, then reading
// the server's greeting. Only a connection that also delivers the greeting counts as ok.
Outcome Connect(tls::UpstreamTls& upstream, unsigned short port, const std::string& host) {
    asio::io_context io;
    // The TCP connection goes to loopback whatever `host` is. The name serves only the checks, so
    // names such as origin.test need no DNS.
    TlsStream stream(ConnectLoopback(io, port), upstream.context());
    std::string error;
    if (!tls::UpstreamTls::Prepare(stream.native_handle(), host, &error)) return {false, error};
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::client, ec);
    if (ec) return {false, tls::UpstreamFailureReason(stream.native_handle(), ec, host)};
    // Six bytes, the length of "hello\n": asio::read waits until the buffer is full or fails.
    std::string line(6, '\0');
    asio::read(stream, asio::buffer(line), ec);
    return {!ec && line == "hello\n", ec ? ec.message() : line};
}

// A certificate that names its host in the common name alone, without subject alternative names.
ServerIdentity SubjectOnlyIdentity(const tls::LocalCa& ca, const std::string& name) {
    // Filled in by hand because MakeServerIdentity puts every DNS name it gets into the
    // alternative names as well.
    ServerIdentity id;
    std::string error;
    id.key = tls::MakeEcKey(&error);
    tls::CertificateFields fields;
    fields.common_name = name;
    fields.subject_key = id.key.get();
    fields.issuer = ca.cert.get();
    fields.issuer_key = ca.key.get();
    fields.not_before = std::time(nullptr) - kDay;
    fields.not_after = std::time(nullptr) + kDay;
    id.cert = tls::MakeCertificate(fields, &error);
    // Records a failure but does not stop the test; the identity is returned either way.
    EXPECT_TRUE(id.cert) << error;
    return id;
}

// Throws if the client has gone; TlsTestServer::Run catches that.
void SayHello(TlsStream& stream) { asio::write(stream, asio::buffer(std::string("hello\n"))); }

// Gives every test a new CA and an upstream_ that trusts it through a PEM file, the same route a
// caller with extra anchors takes. A failed ASSERT in SetUp keeps the test body from running.
class UpstreamVerifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ca_ = MakeTestCa("upstream test CA");
        anchors_ = dir_.File("test-ca.pem");
        ASSERT_TRUE(WriteWholeFile(anchors_, tls::CertificatePem(ca_.cert.get())));
        std::string error;
        ASSERT_TRUE(upstream_.AddTrustAnchors(anchors_, &error)) << error;
    }

    TempDirectory dir_;
    tls::LocalCa ca_;
    std::string anchors_;
    tls::UpstreamTls upstream_;
};

TEST_F(UpstreamVerifyTest, GoodCertificatesPassAndEachFaultGivesItsReason) {
    // Has its own key and is never added to upstream_, so a chain that ends in it has no anchor.
    tls::LocalCa stranger = MakeTestCa("a CA nobody trusts");
    // `identity` is what the server shows and `host` is what the client asks for; most faults lie
    // in the two not matching. `reason` need only be a part of the message.
    struct Case {
        const char* what;
        ServerIdentity identity;
        std::string host;
        const char* reason;  // null: the connection must work
    };
    Case cases[] = {
        {"good name", MakeServerIdentity(&ca_, {"origin.test"}), "origin.test", nullptr},
        {"name in another case", MakeServerIdentity(&ca_, {"origin.test"}), "ORIGIN.test", nullptr},
        {"wildcard", MakeServerIdentity(&ca_, {"*.origin.test"}), "www.origin.test", nullptr},
        {"good address", MakeServerIdentity(&ca_, {}, {"127.0.0.1"}), "127.0.0.1", nullptr},
        {"expired", MakeServerIdentity(&ca_, {"origin.test"}, {}, -30 * kDay, -kDay), "origin.test",
         "the certificate has expired"},
        {"not yet valid", MakeServerIdentity(&ca_, {"origin.test"}, {}, kDay, 30 * kDay), "origin.test",
         "not valid yet"},
        {"wrong name", MakeServerIdentity(&ca_, {"other.test"}), "origin.test",
         "not valid for origin.test (wrong name)"},
        {"wildcard too deep", MakeServerIdentity(&ca_, {"*.origin.test"}), "a.b.origin.test", "wrong name"},
        {"wrong address", MakeServerIdentity(&ca_, {"127.0.0.1"}, {"127.0.0.2"}), "127.0.0.1",
         "not valid for 127.0.0.1"},
        {"name in the subject only", SubjectOnlyIdentity(ca_, "origin.test"), "origin.test", "wrong name"},
        {"self-signed", MakeServerIdentity(nullptr, {"origin.test"}), "origin.test", "the certificate is self-signed"},
        {"unknown issuer", MakeServerIdentity(&stranger, {"origin.test"}), "origin.test",
         "signed by an unknown issuer"},
    };
    // Not const, because the identity is moved into the server. Each case gets a server of its
    // own, stopped and joined before the next one starts.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsTestServer server(std::move(c.identity), SayHello);
        Outcome got = Connect(upstream_, server.port(), c.host);
        if (c.reason == nullptr) {
            EXPECT_TRUE(got.ok) << got.reason;
        } else {
            EXPECT_FALSE(got.ok);
            EXPECT_NE(got.reason.find(c.reason), std::string::npos) << got.reason;
        }
    }
}

// The server is signed by the fixture's CA, but the client here is a new one that was never given
// that anchor, so the refusal shows that the passes elsewhere come from AddTrustAnchors.
TEST_F(UpstreamVerifyTest, TestAnchorsAreNeededAndUnreadableOnesAreAnError) {
    TlsTestServer server(MakeServerIdentity(&ca_, {"origin.test"}), SayHello);
    tls::UpstreamTls system_only;
    Outcome got = Connect(system_only, server.port(), "origin.test");
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.reason.find("unknown issuer"), std::string::npos) << got.reason;

    std::string error;
    EXPECT_FALSE(system_only.AddTrustAnchors(dir_.File("missing.pem"), &error));
    // The message has to name the file, so that a wrong path can be found from it.
    EXPECT_NE(error.find("missing.pem"), std::string::npos) << error;
    // A file that exists but holds no certificate must fail as well, not count as zero anchors
    // added.
    ASSERT_TRUE(WriteWholeFile(dir_.File("junk.pem"), "junk"));
    EXPECT_FALSE(system_only.AddTrustAnchors(dir_.File("junk.pem"), &error));
}

// The system store as a hashed directory is used as one, an anchor read when a chain needs it;
// a directory without such names leaves OpenSSL's defaults in place.
TEST_F(UpstreamVerifyTest, AHashedSystemDirectoryIsLookedUpWhenAChainNeedsIt) {
    TlsTestServer server(MakeServerIdentity(&ca_, {"origin.test"}), SayHello);
    const std::string hashed = dir_.File("hashed"), plain = dir_.File("plain");
    ASSERT_EQ(mkdir(hashed.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(plain.c_str(), 0700), 0);
    // Room for eight hex digits, ".0" and the closing zero, 11 bytes in all.
    char name[16];
    // OpenSSL looks in such a directory for a file named after the hash of the issuer's subject,
    // padded to eight digits: a hash of 0x1a2b gives "00001a2b.0". The number after the dot tells
    // apart certificates with the same hash.
    std::snprintf(name, sizeof name, "%08lx.0", X509_NAME_hash_ex(X509_get_subject_name(ca_.cert.get()), nullptr, nullptr, nullptr));
    ASSERT_TRUE(WriteWholeFile(hashed + "/" + name, tls::CertificatePem(ca_.cert.get())));
    // The same certificate under a name that no hash lookup would ask for.
    ASSERT_TRUE(WriteWholeFile(plain + "/test-ca.pem", tls::CertificatePem(ca_.cert.get())));

    // OpenSSL's own variables choose for it when set (this machine's may be).
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* variable : {X509_get_default_cert_file_env(), X509_get_default_cert_dir_env()}) {
        // The value is copied into a string before the variable is removed, as the pointer from
        // getenv may not outlive that.
        if (const char* value = std::getenv(variable)) saved.emplace_back(variable, value);
        ::unsetenv(variable);
    }
    // Three separate contexts, so that the trust set up for one cannot make another pass.
    tls::UpstreamTls fromHashed, fromPlain, fromVariable;
    // True means the directory was taken as a hashed store. These checks are EXPECT and not
    // ASSERT, so a failure cannot leave the test before the variables are put back.
    EXPECT_TRUE(tls::UseSystemTrustStore(fromHashed.context().native_handle(), hashed));
    EXPECT_FALSE(tls::UseSystemTrustStore(fromPlain.context().native_handle(), plain));
    ::setenv(X509_get_default_cert_file_env(), (plain + "/test-ca.pem").c_str(), 1);
    // False although `hashed` could be used: a variable that is set goes before the directory.
    EXPECT_FALSE(tls::UseSystemTrustStore(fromVariable.context().native_handle(), hashed));
    ::unsetenv(X509_get_default_cert_file_env());
    // Put back before the connections below, so those depend on what each context took in during
    // the calls above and not on the environment at the time of the handshake.
    for (const auto& [variable, value] : saved) ::setenv(variable.c_str(), value.c_str(), 1);

    EXPECT_TRUE(Connect(fromHashed, server.port(), "origin.test").ok);
    EXPECT_TRUE(Connect(fromVariable, server.port(), "origin.test").ok) << "SSL_CERT_FILE is followed";
    // The anchor does lie in `plain`, but nothing looks it up there, so the issuer stays unknown.
    Outcome got = Connect(fromPlain, server.port(), "origin.test");
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.reason.find("unknown issuer"), std::string::npos) << got.reason;
}

// No server is started and the stream is never connected: Prepare needs only the SSL handle, and
// it must refuse the host by itself. The hosts are an empty one, one with a space, one longer than
// a DNS name may be, and an IPv6 address still in its URL brackets.
TEST_F(UpstreamVerifyTest, HostsThatCannotBeCheckedAreRefusedBeforeConnecting) {
    asio::io_context io;
    for (const std::string& host : {std::string(), std::string("a b"), std::string(300, 'x'), std::string("[::1]")}) {
        TlsStream stream(io, upstream_.context());
        std::string error;
        EXPECT_FALSE(tls::UpstreamTls::Prepare(stream.native_handle(), host, &error)) << host;
        EXPECT_FALSE(error.empty());
    }
}

// Host and reason both carry markup, since each has to be escaped on its own way into the page.
TEST(UpstreamErrorPageTest, NamesHostAndReasonEscaped) {
    std::string page = tls::UpstreamTlsErrorPage("<b>x.test", "the certificate is not valid for \"x\" & <y>");
    EXPECT_NE(page.find("&lt;b&gt;x.test"), std::string::npos);
    EXPECT_NE(page.find("not valid for &quot;x&quot; &amp; &lt;y&gt;"), std::string::npos);
    // Finding the escaped text does not rule out a raw copy elsewhere in the page. The search is
    // for "<b>x" and not "<b>", so bold text in the page's own markup would not count.
    EXPECT_EQ(page.find("<b>x"), std::string::npos);
    EXPECT_EQ(page.find("<y>"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::testing
