// vantrel rules update against a TLS server the test starts on 127.0.0.1, with a certificate from
// a CA the test makes with OpenSSL: the certificate checks, what is refused, what is installed.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <filesystem>
#include <map>
#include <mutex>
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

// A registry export with CRLF line ends, holding one pattern that no served list contains. It is
// the starting state against which the tests see whether the installed rules were left alone or
// replaced.
const char* const kOldRules =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Patterns]\r\n"
    "\"old-ads.test\"=dword:00000001\r\n\r\n";

// A CA, a certificate it signs for 127.0.0.1 (and no name), one it signs that names localhost in
// its subject only, and a second CA that signs nothing.
class TestCertificates {
public:
    // Order matters here: the CA's key and certificate must exist before either signing step uses
    // them. The second CA is independent of the first, so a client told to trust it must reject
    // the server's certificate.
    TestCertificates() {
        const std::string ext = m_dir.File("server.ext");
        // The only name in this certificate is the IP address, so the same server reached as
        // localhost has to fail the host check although the CA is trusted.
        WriteWholeFile(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        // The -nodes option leaves the key unencrypted, so openssl asks for no passphrase and the
        // server can load the key without one.
        Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             File("ca.key"), "-out", File("ca.pem"), "-days", "2", "-subj", "/CN=vantrel test CA"});
        Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             File("other.key"), "-out", File("other.pem"), "-days", "2", "-subj", "/CN=another CA"});
        Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             File("server.key"), "-out", File("server.csr"), "-subj", "/CN=vantrel test server"});
        // The extensions are handed over at signing time through -extfile; the request made above
        // carries only a subject, so without the file the certificate would lack the address to
        // match.
        Run({"x509", "-req", "-in", File("server.csr"), "-CA", File("ca.pem"), "-CAkey", File("ca.key"),
             "-CAcreateserial", "-out", File("server.pem"), "-days", "2", "-extfile", ext});
        // The same extensions without a subjectAltName, so localhost appears in the subject's CN
        // and nowhere else.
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
    // A failing openssl call is recorded as a test failure and clears m_ok, but the constructor
    // goes on. That is why the tests assert ok() before they hand any of the files to a server.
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
    // The tests fill this by position: status, body, location, etag, lastModified, expires. An
    // empty string means the header is left out of the response.
    struct Answer {
        unsigned status;
        std::string body;
        std::string location;
        std::string etag, lastModified, expires;  // sent when set; a request that names them gets 304
    };
    // What the last request for a path asked with.
    struct Asked {
        // Empty when the request came without that header.
        std::string ifNoneMatch, ifModifiedSince;
    };
    // The identity is the base name of a .pem and .key pair in the certificate folder, so
    // "subject-only" starts the same server with the certificate that lacks an address.
    TlsServer(const TestCertificates& certs, std::map<std::string, Answer> answers, const std::string& identity = "server")
        : m_answers(std::move(answers)), m_ctx(asio::ssl::context::tls_server), m_acceptor(m_io) {
        m_ctx.use_certificate_chain_file(certs.File(identity + ".pem"));
        m_ctx.use_private_key_file(certs.File(identity + ".key"), asio::ssl::context::pem);
        // Port 0 lets the system pick a free port, so several servers can run at once; Url() reads
        // the chosen port back from the acceptor.
        tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
        m_acceptor.open(at.protocol());
        m_acceptor.bind(at);
        m_acceptor.listen();
        // The first accept must be queued before the thread starts, since run() returns at once
        // when the io_context has no work.
        Accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~TlsServer() {
        // stop() makes run() return once the handler in progress has finished, and join() waits
        // for that. Only then may the members go, because the handlers use them through this;
        // destroying a thread that is still joinable would also terminate the program.
        m_io.stop();
        m_thread.join();
    }
    std::string Url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + path;
    }
    int Requests() const { return m_requests.load(); }
    // Takes effect from the next request for the path. The counts and the recorded request headers
    // are kept, so a test can change an answer midway and still look at what was asked.
    void Set(const std::string& path, Answer answer) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_answers[path] = std::move(answer);
    }
    // A path not asked for yet gives empty strings, as operator[] creates the entry; RequestsFor
    // gives 0 in the same way.
    Asked LastAsked(const std::string& path) {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_asked[path];
    }
    int RequestsFor(const std::string& path) {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_counts[path];
    }

private:
    void Accept() {
        m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec) return;
            // The conversation is finished before the next accept is queued, which keeps it to one
            // connection at a time; later clients wait in the listen backlog.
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
        const std::string path(request.target());
        Answer answer;
        {
            // The lock covers the lookup and the bookkeeping only. The answer is copied out, so
            // the test thread is not held up in Set() or LastAsked() while the response is
            // written.
            std::lock_guard<std::mutex> hold(m_lock);
            auto found = m_answers.find(path);
            // An unknown path gets a 404 but is still recorded and counted below.
            answer = found == m_answers.end() ? Answer{404, "not here", "", "", "", ""} : found->second;
            Asked& asked = m_asked[path];
            asked.ifNoneMatch = std::string(request[http::field::if_none_match]);
            asked.ifModifiedSince = std::string(request[http::field::if_modified_since]);
            ++m_counts[path];
            // The checks for empty are needed: an answer without an ETag and a request without
            // If-None-Match would otherwise compare equal, both empty, and turn a first download
            // into a 304. The comparison is exact text, quotes included.
            if ((!answer.etag.empty() && asked.ifNoneMatch == answer.etag) ||
                (!answer.lastModified.empty() && asked.ifModifiedSince == answer.lastModified)) {
                answer.status = 304;
                answer.body.clear();
            }
        }
        http::response<http::string_body> response(static_cast<http::status>(answer.status), 11);
        response.body() = answer.body;
        if (!answer.location.empty()) response.set(http::field::location, answer.location);
        if (!answer.etag.empty()) response.set(http::field::etag, answer.etag);
        if (!answer.lastModified.empty()) response.set(http::field::last_modified, answer.lastModified);
        // The Date is fixed, so the lifetime a client works out as Expires minus Date does not
        // depend on the real clock.
        if (!answer.expires.empty()) {
            response.set(http::field::expires, answer.expires);
            response.set(http::field::date, "Sun, 03 Jan 2027 12:00:00 GMT");
        }
        // Sets Content-Length from the body, so it has to come after the body is filled in.
        response.prepare_payload();
        http::write(stream, response, ec);
        stream.shutdown(ec);
    }

    // Guards the three maps below, which the server's thread and the test's thread both use.
    std::mutex m_lock;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, Asked> m_asked;
    std::map<std::string, int> m_counts;
    // Must stay above the acceptor: members are built in this order and destroyed in reverse, and
    // the acceptor needs a living io_context for both.
    asio::io_context m_io;
    asio::ssl::context m_ctx;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::atomic<int> m_requests{0};
};

// The rules are numbered from 0, so List(5, "gamma") holds ||gamma0.test^ to ||gamma4.test^. A
// separate prefix for each list lets a request for one host show which list is in force.
std::string List(int rules, const std::string& prefix = "served", const std::string& header = "") {
    std::string list = "[Adblock Plus 2.0]\n! Title: served list\n" + header;
    for (int i = 0; i < rules; ++i) list += "||" + prefix + std::to_string(i) + ".test^\n";
    return list;
}

// The user's folders and the proxy's pid file in a scratch folder, the lists file without the
// default lists (an update must never reach easylist.to from a test).
class Scratch {
public:
    // The lists file is written before the program first runs. Only the config folder is made
    // here, not the data folder.
    explicit Scratch(const std::string& lists = "# no lists\n") {
        std::filesystem::create_directories(m_dir.File("config/vantrel"));
        WriteWholeFile(ListsFile(), lists);
    }
    std::string path() const { return m_dir.path(); }
    std::string ListsFile() const { return m_dir.File("config/vantrel/lists.conf"); }
    std::string MyRules() const { return m_dir.File("config/vantrel/my-rules.txt"); }
    std::string Data(const std::string& name) const { return m_dir.File("data/vantrel/lists/" + name); }
    // Each place the tests look in, such as lists.conf and the state files, lies under these
    // folders, so all runs of one test share state and separate tests do not.
    std::vector<std::string> Env() const {
        return {"XDG_RUNTIME_DIR=" + m_dir.path(), "VANTREL_SITES=" + m_dir.File("sites.conf"),
                "XDG_CONFIG_HOME=" + m_dir.File("config"), "XDG_DATA_HOME=" + m_dir.File("data")};
    }

private:
    TempDirectory m_dir;
};

ProcessResult Vantrel(std::vector<std::string> args, const Scratch& scratch) {
    return RunProcess(BuiltProgramPath("vantrel"), args, scratch.Env());
}

// Runs the built module on one address in a new process; the tests compare its output with
// "blocked" or "passed" to see what the installed rules do, not just what the file says.
ProcessResult Request(const std::string& url, const Scratch& scratch) {
    return Vantrel({"request", url, "--module", BuiltModulePath("vantrel_adblock")}, scratch);
}

// The refusals come first, since they are checked against snapshots of the registry and lists file
// that the successful add at the end changes.
TEST(RulesUpdate, AddFetchesOverVerifiedTlsAndRefusesWhatItShouldNot) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    TlsServer server(certs, {{"/list.txt", {200, List(50), "", "", "", ""}},
                             {"/page.html", {200, "<!DOCTYPE html><html><body>Hello</body></html>\n", "", "", "", ""}},
                             {"/moved", {302, "", "/list.txt", "", "", ""}}});
    InstalledFilter installed(kOldRules);
    Scratch scratch;
    const std::string registry = installed.RegistryFile();
    const std::string before = ReadWholeFile(registry);
    const std::string listsBefore = ReadWholeFile(scratch.ListsFile());
    const std::string ca = certs.File("ca.pem");
    TlsServer subjectOnly(certs, {{"/list.txt", {200, List(50), "", "", "", ""}}}, "subject-only");
    // Searches from the right because the colon after https comes first in the address.
    auto portOf = [](const TlsServer& s) { return s.Url("").substr(s.Url("").rfind(':') + 1); };
    // Each row expects an exit code and a part of the error text: 8 when the fetch, the
    // certificate check or the CA file fails, 6 when the content is no filter list, 1 for bad
    // arguments or an unknown list. A row needs at least three arguments, as the loop labels its
    // failures with args[2].
    struct Failure {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } failures[] = {
        {{"rules", "add", server.Url("/list.txt"), "--ca-file", certs.File("other.pem")}, 8, "certificate not trusted"},
        {{"rules", "add", server.Url("/list.txt")}, 8, "certificate not trusted"},  // the system's store
        {{"rules", "add", "https://localhost:" + portOf(server) + "/list.txt", "--ca-file", ca},
         8, "TLS with localhost failed"},  // a certificate for 127.0.0.1 only
        // The name in the subject alone, which browsers no longer accept either.
        {{"rules", "add", "https://localhost:" + portOf(subjectOnly) + "/list.txt", "--ca-file", ca},
         8, "TLS with localhost failed"},
        // An address with a scope, which the certificate check cannot take: never fetched unchecked.
        {{"rules", "add", "https://[::ffff:127.0.0.1%1]:" + portOf(server) + "/list.txt", "--ca-file", ca},
         8, "cannot check a certificate against the host ::ffff:127.0.0.1%1"},
        {{"rules", "add", server.Url("/page.html"), "--ca-file", ca}, 6, "is not a filter list"},
        {{"rules", "add", server.Url("/none.txt"), "--ca-file", ca}, 8, "answered with status 404"},
        {{"rules", "add", "http://127.0.0.1:1/list.txt"}, 1, "over HTTPS only"},
        {{"rules", "add", server.Url("/list.txt"), "--ca-file", certs.File("missing.pem")}, 8, "cannot read the CA file"},
        {{"rules", "add", server.Url("/list.txt"), "--name", "Bad/Name"}, 1, "--name wants"},
        {{"rules", "add", "a", "b"}, 1, "expected one list"},
        {{"rules", "update", "nosuch"}, 1, "no subscribed list is nosuch"},
    };
    for (const Failure& f : failures) {
        ProcessResult r = Vantrel(f.args, scratch);
        EXPECT_EQ(r.exitCode, f.exitCode) << f.args[2] << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, f.message)) << f.args[2] << ": " << r.err;
        // A refusal must leave both files byte for byte as they were; comparing inside EXPECT_TRUE
        // keeps the registry's text out of a failure message.
        EXPECT_TRUE(ReadWholeFile(registry) == before) << f.args[2];
        EXPECT_EQ(ReadWholeFile(scratch.ListsFile()), listsBefore) << f.args[2];
    }

    // The address answers with a 302 to /list.txt, so success also shows that a redirect is
    // followed.
    ProcessResult ok = Vantrel({"rules", "add", server.Url("/moved"), "--ca-file", ca, "--name", "served"}, scratch);
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    // Each served rule becomes two patterns, so the 50 rules give 100.
    EXPECT_TRUE(Contains(ok.out, "installed 100 patterns in 1 sites into " + registry + ", from served\n")) << ok.out;
    // The last rule of List(50) is number 49, so its presence shows the list was not cut short.
    EXPECT_TRUE(Contains(ReadWholeFile(registry), "\"://served49.test/\"=dword:00000001"));
    // The subscription keeps the address the user gave, not the one it redirected to.
    EXPECT_TRUE(Contains(ReadWholeFile(scratch.ListsFile()), "\nserved " + server.Url("/moved") + "\n"));
    // No name is given this time, so the duplicate is recognised by its address alone.
    ProcessResult twice = Vantrel({"rules", "add", server.Url("/moved"), "--ca-file", ca}, scratch);
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_TRUE(Contains(twice.err, "is subscribed already, as served")) << twice.err;
}

// The steps build on each other: each update starts from the copies and validators the earlier
// ones left, so reordering them changes what the later expectations mean.
TEST(RulesUpdate, UpdateAsksWithTheCopysValidatorsAndInstallsAllListsOrNone) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    // Served as b's Last-Modified and later expected back unchanged in If-Modified-Since. List a
    // has only an ETag and c only an Expires, so each mechanism is tested by itself.
    const std::string modified = "Sat, 02 Jan 2027 10:00:00 GMT";
    TlsServer server(certs, {{"/a.txt", {200, List(50, "alpha"), "", "\"a1\"", "", ""}},
                             {"/b.txt", {200, List(40, "beta"), "", "", modified, ""}},
                             // Expires six hours after the answer's Date, and no Expires line.
                             {"/c.txt", {200, List(5, "gamma"), "", "", "", "Sun, 03 Jan 2027 18:00:00 GMT"}}});
    InstalledFilter installed(kOldRules);
    Scratch scratch("a " + server.Url("/a.txt") + "\nb " + server.Url("/b.txt") + "\nc " + server.Url("/c.txt") + "\n");
    // The user's own rules: one more block, and an exception that overrides a list's rule.
    WriteWholeFile(scratch.MyRules(), "||mine.test^\n@@||alpha0.test^\n");
    const std::string registry = installed.RegistryFile();
    const std::string ca = certs.File("ca.pem");

    // With no names given, all three subscribed lists are fetched.
    ProcessResult first = Vantrel({"rules", "update", "--ca-file", ca}, scratch);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(Contains(first.out, "from a, b, c and your own rules\n")) << first.out;
    // A subdomain is asked for on purpose: ||beta7.test^ covers the hosts below the domain as
    // well.
    EXPECT_EQ(Request("http://x.beta7.test/b.gif", scratch).out, "blocked\n");
    EXPECT_EQ(Request("http://mine.test/b.gif", scratch).out, "blocked\n");
    EXPECT_EQ(Request("http://alpha0.test/b.gif", scratch).out, "passed\n");
    EXPECT_EQ(Request("http://alpha1.test/b.gif", scratch).out, "blocked\n");
    // The pattern installed before the update is gone: an update replaces the old patterns instead
    // of adding to them.
    EXPECT_EQ(Request("http://old-ads.test/b.gif", scratch).out, "passed\n");
    const std::string installedRules = ReadWholeFile(registry);
    const std::string stateC = ReadWholeFile(scratch.Data("c.state"));
    // The offsets 8 and 4 are the lengths of "checked " and "due "; stoll stops at the first
    // character after the number.
    const int64_t checked = std::stoll(stateC.substr(stateC.find("checked ") + 8));
    const int64_t due = std::stoll(stateC.substr(stateC.find("due ") + 4));
    // 18:00 less the server's fixed Date of 12:00 is six hours, 21600 seconds, counted from the
    // time of the check.
    EXPECT_EQ(due - checked, 6 * 3600) << stateC;

    // Not due yet: nothing is asked. Asked by name: with the copy's validators, and 304 changes nothing.
    ProcessResult notDue = Vantrel({"rules", "update", "--ca-file", ca}, scratch);
    ASSERT_EQ(notDue.exitCode, 0) << notDue.err;
    EXPECT_TRUE(Contains(notDue.out, "up to date")) << notDue.out;
    // Still the one request from the first update, so the answer came from the saved state alone.
    EXPECT_EQ(server.RequestsFor("/a.txt"), 1);
    // Naming the lists asks the server even though they are not due.
    ProcessResult same = Vantrel({"rules", "update", "a", "b", "--ca-file", ca}, scratch);
    ASSERT_EQ(same.exitCode, 0) << same.err;
    EXPECT_TRUE(Contains(same.err, "a: not modified")) << same.err;
    EXPECT_TRUE(Contains(same.out, "up to date")) << same.out;
    EXPECT_EQ(server.LastAsked("/a.txt").ifNoneMatch, "\"a1\"");
    EXPECT_EQ(server.LastAsked("/b.txt").ifModifiedSince, modified);
    EXPECT_TRUE(ReadWholeFile(registry) == installedRules);

    // One list changed and another failing: nothing is installed, and the changed one is asked
    // again next time with the validators of the copy that is in force.
    server.Set("/a.txt", {200, List(50, "alpha2-"), "", "\"a2\"", "", ""});
    server.Set("/b.txt", {500, "broken", "", "", "", ""});
    // List a downloads well here and only b fails, yet a's new rules must not go in on their own.
    ProcessResult failed = Vantrel({"rules", "update", "a", "b", "--ca-file", ca}, scratch);
    EXPECT_EQ(failed.exitCode, 8) << failed.err;
    EXPECT_TRUE(Contains(failed.err, "b: " + server.Url("/b.txt") + " answered with status 500")) << failed.err;
    EXPECT_TRUE(ReadWholeFile(registry) == installedRules);
    // The hyphen in the new prefix matters: "alpha2" followed by 1 would give alpha21.test, which
    // the first list of alpha0 to alpha49 already blocks.
    EXPECT_EQ(Request("http://alpha2-1.test/b.gif", scratch).out, "passed\n");
    // Fewer than half the patterns a list gave before is refused too, unless forced.
    server.Set("/b.txt", {200, List(3, "beta"), "", "", "Sun, 03 Jan 2027 10:00:00 GMT", ""});
    // Three rules give 6 patterns against the 80 from b's 40 rules, and half of 80 is 40. The
    // earlier count is still 80 because the failed update did not touch it.
    ProcessResult small = Vantrel({"rules", "update", "a", "b", "--ca-file", ca}, scratch);
    EXPECT_EQ(small.exitCode, 7) << small.err;
    EXPECT_TRUE(Contains(small.err, "b gives 6 patterns, less than half of the 80 it gave before")) << small.err;
    EXPECT_TRUE(ReadWholeFile(registry) == installedRules);

    server.Set("/b.txt", {200, List(40, "beta2-"), "", "", "Sun, 03 Jan 2027 10:00:00 GMT", ""});
    // Forty rules again give 80 patterns, so the size check passes and both lists go in together.
    ProcessResult changed = Vantrel({"rules", "update", "a", "b", "--ca-file", ca}, scratch);
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    // The server has offered "a2" in both refused updates, but the request still names "a1". Had
    // the new validator been kept, the server would have answered 304 and the new rules would
    // never have been installed.
    EXPECT_EQ(server.LastAsked("/a.txt").ifNoneMatch, "\"a1\"");
    EXPECT_EQ(Request("http://alpha2-1.test/b.gif", scratch).out, "blocked\n");
    EXPECT_EQ(Request("http://beta2-1.test/b.gif", scratch).out, "blocked\n");
    // The new copy of b takes the place of the old one, so hosts only the old copy named pass
    // again.
    EXPECT_EQ(Request("http://beta1.test/b.gif", scratch).out, "passed\n");
    EXPECT_EQ(Request("http://gamma1.test/b.gif", scratch).out, "blocked\n");  // c's copy, not asked, stays
    EXPECT_EQ(Request("http://mine.test/b.gif", scratch).out, "blocked\n");

    // The summary names every list with its source and counts, and the user's rules.
    ProcessResult summary = Vantrel({"rules", "--module", BuiltModulePath("vantrel_adblock")}, scratch);
    ASSERT_EQ(summary.exitCode, 0) << summary.err;
    EXPECT_TRUE(Contains(summary.out, "  a  " + server.Url("/a.txt") + "\n    50 rules, 100 patterns; changed ")) << summary.out;
    // The exception counts as a rule with two patterns, just like the block.
    EXPECT_TRUE(Contains(summary.out, "my rules (" + scratch.MyRules() + "): 2 rules, 4 patterns\n")) << summary.out;
    EXPECT_FALSE(Contains(summary.out, "  block ")) << summary.out;

    // Removing a list keeps the others.
    ProcessResult removed = Vantrel({"rules", "remove", "a"}, scratch);
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_TRUE(Contains(removed.out, "from b, c and your own rules\n")) << removed.out;
    EXPECT_EQ(Request("http://alpha2-1.test/b.gif", scratch).out, "passed\n");
    EXPECT_EQ(Request("http://beta2-1.test/b.gif", scratch).out, "blocked\n");
    EXPECT_FALSE(Contains(ReadWholeFile(scratch.ListsFile()), "/a.txt"));
    // The first removal took the subscription out of the lists file, so the same name is now
    // unknown and is refused.
    EXPECT_EQ(Vantrel({"rules", "remove", "a"}, scratch).exitCode, 1);
}

}  // namespace
