// vantrel rules update against a TLS server the test starts on 127.0.0.1, with a certificate from
// a CA the test makes with OpenSSL: the certificate checks, what is refused, what is installed.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <map>
#include <thread>

#include "host_e2e_support.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const kOldRules =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Patterns]\r\n"
    "\"old-ads.test\"=dword:00000001\r\n\r\n";

// A CA, a certificate it signs for 127.0.0.1 (and no name), one it signs that names localhost in
// its subject only, and a second CA that signs nothing.
class TestCertificates {
public:
    TestCertificates() {
        const std::string ext = m_dir.File("server.ext");
        WriteWholeFile(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             File("ca.key"), "-out", File("ca.pem"), "-days", "2", "-subj", "/CN=vantrel test CA"});
        Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             File("other.key"), "-out", File("other.pem"), "-days", "2", "-subj", "/CN=another CA"});
        Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             File("server.key"), "-out", File("server.csr"), "-subj", "/CN=vantrel test server"});
        Run({"x509", "-req", "-in", File("server.csr"), "-CA", File("ca.pem"), "-CAkey", File("ca.key"),
             "-CAcreateserial", "-out", File("server.pem"), "-days", "2", "-extfile", ext});
        const std::string subjectOnly = m_dir.File("subject-only.ext");
        WriteWholeFile(subjectOnly, "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             File("subject-only.key"), "-out", File("subject-only.csr"), "-subj", "/CN=localhost"});
        Run({"x509", "-req", "-in", File("subject-only.csr"), "-CA", File("ca.pem"), "-CAkey", File("ca.key"),
             "-CAcreateserial", "-out", File("subject-only.pem"), "-days", "2", "-extfile", subjectOnly});
    }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    bool ok() const { return m_ok; }

private:
    void Run(const std::vector<std::string>& args) {
        ProcessResult r = RunProcess("/usr/bin/openssl", args);
        if (r.exitCode != 0) {
            m_ok = false;
            ADD_FAILURE() << "openssl " << args[0] << ": " << r.err;
        }
    }
    TempDirectory m_dir;
    bool m_ok = true;
};

// An HTTPS server on 127.0.0.1 answering GETs from a table of paths, one connection at a time.
class TlsServer {
public:
    struct Answer {
        unsigned status;
        std::string body;
        std::string location;
    };
    TlsServer(const TestCertificates& certs, std::map<std::string, Answer> answers, const std::string& identity = "server")
        : m_answers(std::move(answers)), m_ctx(asio::ssl::context::tls_server), m_acceptor(m_io) {
        m_ctx.use_certificate_chain_file(certs.File(identity + ".pem"));
        m_ctx.use_private_key_file(certs.File(identity + ".key"), asio::ssl::context::pem);
        tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
        m_acceptor.open(at.protocol());
        m_acceptor.bind(at);
        m_acceptor.listen();
        Accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~TlsServer() {
        m_io.stop();
        m_thread.join();
    }
    std::string Url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + path;
    }
    int Requests() const { return m_requests.load(); }

private:
    void Accept() {
        m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec) return;
            Serve(std::move(socket));
            Accept();
        });
    }
    // Runs on the server's thread; every client of the test ends its connection, so no call blocks
    // for long, and any error just ends this one conversation.
    void Serve(tcp::socket socket) {
        boost::system::error_code ec;
        asio::ssl::stream<tcp::socket> stream(std::move(socket), m_ctx);
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec) return;
        beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        http::read(stream, buffer, request, ec);
        if (ec) return;
        ++m_requests;
        auto found = m_answers.find(std::string(request.target()));
        Answer answer = found == m_answers.end() ? Answer{404, "not here", ""} : found->second;
        http::response<http::string_body> response(static_cast<http::status>(answer.status), 11);
        response.body() = answer.body;
        if (!answer.location.empty()) response.set(http::field::location, answer.location);
        response.prepare_payload();
        http::write(stream, response, ec);
        stream.shutdown(ec);
    }

    std::map<std::string, Answer> m_answers;
    asio::io_context m_io;
    asio::ssl::context m_ctx;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::atomic<int> m_requests{0};
};

std::string List(int rules) {
    std::string list = "[Adblock Plus 2.0]\n! Title: served list\n";
    for (int i = 0; i < rules; ++i) list += "||served" + std::to_string(i) + ".test^\n";
    return list;
}

ProcessResult Vantrel(std::vector<std::string> args, const std::string& scratch) {
    return RunProcess(BuiltProgramPath("vantrel"), args, {"XDG_RUNTIME_DIR=" + scratch, "VANTREL_SITES=" + scratch + "/s"});
}

TEST(RulesUpdate, FetchesOverVerifiedTlsAndRefusesWhatItShouldNot) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    TlsServer server(certs, {{"/list.txt", {200, List(50), ""}},
                             {"/small.txt", {200, List(3), ""}},
                             {"/page.html", {200, "<!DOCTYPE html><html><body>Hello</body></html>\n", ""}},
                             {"/moved", {302, "", "/list.txt"}}});
    InstalledFilter installed(kOldRules);
    TempDirectory scratch;
    const std::string registry = installed.RegistryFile();
    const std::string before = ReadWholeFile(registry);
    const std::string ca = certs.File("ca.pem");
    TlsServer subjectOnly(certs, {{"/list.txt", {200, List(50), ""}}}, "subject-only");
    auto portOf = [](const TlsServer& s) { return s.Url("").substr(s.Url("").rfind(':') + 1); };
    struct Failure {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } failures[] = {
        {{"rules", "update", server.Url("/list.txt"), "--ca-file", certs.File("other.pem")}, 8, "certificate not trusted"},
        {{"rules", "update", server.Url("/list.txt")}, 8, "certificate not trusted"},  // the system's store
        {{"rules", "update", "https://localhost:" + portOf(server) + "/list.txt", "--ca-file", ca},
         8, "TLS with localhost failed"},  // a certificate for 127.0.0.1 only
        // The name in the subject alone, which browsers no longer accept either.
        {{"rules", "update", "https://localhost:" + portOf(subjectOnly) + "/list.txt", "--ca-file", ca},
         8, "TLS with localhost failed"},
        // An address with a scope, which the certificate check cannot take: never fetched unchecked.
        {{"rules", "update", "https://[::ffff:127.0.0.1%1]:" + portOf(server) + "/list.txt", "--ca-file", ca},
         8, "cannot check a certificate against the host ::ffff:127.0.0.1%1"},
        {{"rules", "update", server.Url("/page.html"), "--ca-file", ca}, 6, "is not a filter list"},
        {{"rules", "update", server.Url("/none.txt"), "--ca-file", ca}, 8, "answered with status 404"},
        {{"rules", "update", "http://127.0.0.1:1/list.txt"}, 8, "not an https:// URL"},
        {{"rules", "update", server.Url("/list.txt"), "--ca-file", certs.File("missing.pem")}, 8, "cannot read the CA file"},
        {{"rules", "update", "a", "b"}, 1, "expected at most one URL"},
    };
    for (const Failure& f : failures) {
        ProcessResult r = Vantrel(f.args, scratch.path());
        EXPECT_EQ(r.exitCode, f.exitCode) << f.args[2] << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, f.message)) << f.args[2] << ": " << r.err;
        EXPECT_TRUE(ReadWholeFile(registry) == before) << f.args[2];
    }

    ProcessResult ok = Vantrel({"rules", "update", server.Url("/moved"), "--ca-file", ca}, scratch.path());
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_TRUE(Contains(ok.out, "installed 100 patterns in 1 sites")) << ok.out;
    std::string after = ReadWholeFile(registry);
    EXPECT_TRUE(Contains(after, "\"://served49.test/\"=dword:00000001"));
    EXPECT_TRUE(Contains(after, "\"RulesUrl\"=\"" + server.Url("/moved") + "\""));

    // Fewer than half the patterns installed now: refused, unless forced.
    ProcessResult small = Vantrel({"rules", "update", server.Url("/small.txt"), "--ca-file", ca}, scratch.path());
    EXPECT_EQ(small.exitCode, 7) << small.err;
    EXPECT_TRUE(Contains(small.err, "gives 6 patterns, less than half of the 100 installed")) << small.err;
    EXPECT_TRUE(ReadWholeFile(registry) == after);
    ProcessResult forced = Vantrel({"rules", "update", server.Url("/small.txt"), "--ca-file", ca, "--force"}, scratch.path());
    EXPECT_EQ(forced.exitCode, 0) << forced.err;

    // Without a URL the recorded one is fetched.
    ProcessResult again = Vantrel({"rules", "update", "--ca-file", ca, "--force"}, scratch.path());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(Contains(again.err, "fetching " + server.Url("/small.txt"))) << again.err;
}

}  // namespace
