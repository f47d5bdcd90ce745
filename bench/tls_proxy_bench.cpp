// The inspecting proxy under load, against an https origin on 127.0.0.1. The proxy and the origin run
// in this process; the TLS clients run in processes of their own (this program again, started with
// --client), so that their handshakes do not take CPU from the proxy's threads.
//   - new inspected connections per second over a fixed time (CONNECT, then a full TLS handshake
//     with a minted leaf, no session resumption): the leaf cached (one name), a new leaf each time (a
//     new name each connection), the cached leaf with one GET inside; and new direct TLS connections
//     to the origin for comparison;
//     Each also shows the CPU time this process (the proxy, and the origin where it is reached) spent
//     per connection, which the machine's load disturbs less than the rate;
//   - the latency of an https page and of a short text on one kept-alive connection, inspected and
//     direct, p50/p99/p99.9 in microseconds, and the difference the proxy adds.
//
//   build/native/bin/tls_proxy_bench [--duration S] [--clients N] [--proxy-threads N]
//                                    [--requests N] [--only connections|latency]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "https_origin.h"
#include "proxy_test_support.h"
#include "tls_interceptor.h"
#include "upstream_tls.h"

extern char** environ;

namespace {

using namespace vantrel;
using namespace vantrel::testing;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// What a client process is told; passed as --client arguments, in this order.
struct ClientJob {
    std::string kind;  // "cached", "fresh", "request", "direct" (connections); "latency"
    unsigned short proxy_port = 0;  // 0: straight to the origin
    unsigned short origin_port = 0;
    std::string trusted;  // PEM file: the proxy's CA, or the origin's
    int id = 0;
    long long start_ns = 0;  // steady clock (system-wide CLOCK_MONOTONIC), so all clients start together
    double duration = 5;
    std::string path = "/hello";  // latency: what is fetched
    int requests = 2000;          // latency: at most this many, within the duration
};

std::vector<std::string> JobArguments(const ClientJob& j) {
    return {"--client", j.kind, std::to_string(j.proxy_port), std::to_string(j.origin_port), j.trusted,
            std::to_string(j.id), std::to_string(j.start_ns), std::to_string(j.duration), j.path,
            std::to_string(j.requests)};
}

long long NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// ---- the client side (its own process) ----

void ClientContext(asio::ssl::context& ctx, const std::string& trusted) {
    SSL_CTX_load_verify_locations(ctx.native_handle(), trusted.c_str(), nullptr);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set1_groups_list(ctx.native_handle(), tls::kKeyExchangeGroups);
    // A full handshake every time: no session kept, and none offered.
    SSL_CTX_set_session_cache_mode(ctx.native_handle(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx.native_handle(), SSL_OP_NO_TICKET);
}

struct Connection {
    std::unique_ptr<TunnelClient> tunnel;
    asio::io_context io;
    std::optional<TlsStream> direct;
    boost::beast::flat_buffer buffer;

    // A refused or reset connection throws from connect: a failure like any other.
    bool Open(const ClientJob& j, asio::ssl::context& ctx, const std::string& sni) try {
        SSL* ssl = nullptr;
        if (j.proxy_port != 0) {
            tunnel = std::make_unique<TunnelClient>(j.proxy_port, "news.test", j.origin_port, ctx);
            if (!tunnel->Handshake(sni)) return false;
            ssl = tunnel->stream().native_handle();
        } else {
            direct.emplace(ConnectLoopback(io, j.origin_port), ctx);
            SSL_set_tlsext_host_name(direct->native_handle(), sni.c_str());
            SSL_set1_host(direct->native_handle(), sni.c_str());
            boost::system::error_code ec;
            direct->handshake(asio::ssl::stream_base::client, ec);
            if (ec) return false;
            ssl = direct->native_handle();
        }
        return SSL_get_verify_result(ssl) == X509_V_OK;
    } catch (const boost::system::system_error&) {
        return false;
    }
    bool Reused() { return SSL_session_reused(tunnel ? tunnel->stream().native_handle() : direct->native_handle()) == 1; }
    bool Get(const std::string& path) {
        if (tunnel) {
            bool ok = false;
            auto res = tunnel->Get(path, &ok);
            return ok && res.result_int() == 200 && !res.body().empty();
        }
        http::request<http::empty_body> req{http::verb::get, path, 11};
        req.set(http::field::host, "news.test");
        req.set(http::field::accept_encoding, "gzip");
        boost::system::error_code ec;
        http::write(*direct, req, ec);
        http::response<http::string_body> res;
        if (!ec) http::read(*direct, buffer, res, ec);
        return !ec && res.result_int() == 200 && !res.body().empty();
    }
};

void WaitForStart(const ClientJob& j) {
    std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(j.start_ns)));
}

// Prints "ok failed resumed" for the connections completed within the duration.
int RunConnections(const ClientJob& j) {
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ClientContext(ctx, j.trusted);
    const bool fresh = j.kind == "fresh", request = j.kind == "request";
    long ok = 0, failed = 0, resumed = 0, n = 0;
    auto sni = [&] { return fresh ? "c" + std::to_string(j.id) + "-" + std::to_string(n++) + ".news.test" : "news.test"; };
    {
        Connection warm;  // loads what OpenSSL loads on first use, outside the measured time
        if (!warm.Open(j, ctx, sni())) return std::printf("0 1 0\n"), 1;
    }
    WaitForStart(j);
    const auto end = Clock::time_point(std::chrono::nanoseconds(j.start_ns)) +
                     std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(j.duration));
    while (Clock::now() < end) {
        Connection c;
        bool good = c.Open(j, ctx, sni()) && (!request || c.Get("/hello"));
        if (good && c.Reused()) resumed++;
        (good ? ok : failed)++;
    }
    std::printf("%ld %ld %ld\n", ok, failed, resumed);
    return 0;
}

// Prints the microseconds of each request on one kept-alive connection, sorted.
int RunLatency(const ClientJob& j) {
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ClientContext(ctx, j.trusted);
    Connection c;
    if (!c.Open(j, ctx, "news.test")) return 1;
    for (int i = 0; i < 50; i++)
        if (!c.Get(j.path)) return 1;
    WaitForStart(j);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(j.duration));
    std::vector<double> us;
    while (static_cast<int>(us.size()) < j.requests && Clock::now() < end) {
        auto start = Clock::now();
        if (!c.Get(j.path)) return 1;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    for (double v : us) std::printf("%.1f\n", v);
    return 0;
}

int ClientMain(int argc, char** argv) {
    if (argc != 11) return 2;
    ClientJob j;
    j.kind = argv[2];
    j.proxy_port = static_cast<unsigned short>(std::atoi(argv[3]));
    j.origin_port = static_cast<unsigned short>(std::atoi(argv[4]));
    j.trusted = argv[5];
    j.id = std::atoi(argv[6]);
    j.start_ns = std::atoll(argv[7]);
    j.duration = std::atof(argv[8]);
    j.path = argv[9];
    j.requests = std::atoi(argv[10]);
    alarm(static_cast<unsigned>(j.duration) + 60);  // never outlive a stuck proxy by much
    return j.kind == "latency" ? RunLatency(j) : RunConnections(j);
}

// ---- the proxy side (this process) ----

struct Setup {
    explicit Setup(int proxy_threads) {
        std::string error;
        tls::InitLocalCa(ca_dir.path(), false, &error);
        test_ca = MakeTestCa("bench origin CA");
        WriteWholeFile(OriginCaFile(), tls::CertificatePem(test_ca.cert.get()));
        origin = std::make_unique<HttpsOrigin>(MakeServerIdentity(&test_ca, {"news.test"}));
        proxy::ProxyOptions options;
        options.threads = proxy_threads;
        options.resolve["news.test:" + std::to_string(origin->port())] = "127.0.0.1";
        options.connectPorts.insert(origin->port());
        tls::InspectionSettings settings;
        settings.enabled = true;
        settings.ca_directory = ca_dir.path();
        settings.upstream_ca.push_back(OriginCaFile());
        proxy = std::make_unique<ProxyUnderTest>(options, ProxyTestRules(),
                                                 [&](proxy::ProxyServer& server, std::string* error) {
                                                     return tls::SetUpInspection(server, settings, &inspector, error);
                                                 });
        ok = proxy->Started();
        if (!ok) std::fprintf(stderr, "set-up failed: %s\n", proxy->Error().c_str());
    }
    std::string ProxyCaFile() const { return tls::CaCertificatePath(ca_dir.path()); }
    std::string OriginCaFile() const { return ca_dir.File("test-ca.pem"); }

    TempDirectory ca_dir;
    tls::LocalCa test_ca;
    std::unique_ptr<HttpsOrigin> origin;
    std::unique_ptr<tls::TlsInspector> inspector;  // outlives the proxy, whose handlers use it
    std::unique_ptr<ProxyUnderTest> proxy;
    bool ok = false;
};

// Starts one client process per job, all at once, and returns what each printed ("" if it failed).
std::vector<std::string> RunClients(const std::vector<ClientJob>& jobs) {
    struct Child {
        pid_t pid = -1;
        int out = -1;
    };
    std::vector<Child> children;
    for (const ClientJob& j : jobs) {
        std::vector<std::string> args = JobArguments(j);
        args.insert(args.begin(), "tls_proxy_bench");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) break;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        Child c;
        // Spawned, not forked: this process has threads, so a plain fork would copy their locks held.
        if (posix_spawn(&c.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) c.pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        c.out = fds[0];
        children.push_back(c);
    }
    std::vector<std::string> outputs;
    for (Child& c : children) {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(c.out, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        close(c.out);
        int status = 1;
        if (c.pid > 0) waitpid(c.pid, &status, 0);
        outputs.push_back(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "");
    }
    return outputs;
}

struct Options {
    double duration = 5;
    int clients = 8;
    int proxy_threads = proxy::DefaultThreads();
    int requests = 2000;
    std::string only;
};

ClientJob BaseJob(const Setup& s, const Options& o, const std::string& kind, bool inspected) {
    ClientJob j;
    j.kind = kind;
    j.proxy_port = inspected ? s.proxy->Port() : 0;
    j.origin_port = s.origin->port();
    j.trusted = inspected ? s.ProxyCaFile() : s.OriginCaFile();
    j.duration = o.duration;
    j.requests = o.requests;
    j.start_ns = NowNs() + 1'000'000'000LL;  // time for every client to start and warm up
    return j;
}

// User and system time of this process (the proxy and the origin; the clients are not counted).
double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

void Connections(const Setup& s, const Options& o, const std::string& kind, const char* what) {
    ClientJob base = BaseJob(s, o, kind, kind != "direct");
    std::vector<ClientJob> jobs(static_cast<size_t>(o.clients), base);
    for (int i = 0; i < o.clients; i++) jobs[static_cast<size_t>(i)].id = i;
    long ok = 0, failed = 0, resumed = 0, lost = 0;
    const double cpu_before = ProcessCpuSeconds();
    const std::vector<std::string> outputs = RunClients(jobs);
    const double cpu = ProcessCpuSeconds() - cpu_before;
    for (const std::string& out : outputs) {
        long a = 0, b = 0, c = 0;
        if (std::sscanf(out.c_str(), "%ld %ld %ld", &a, &b, &c) != 3) lost++;
        ok += a, failed += b, resumed += c;
    }
    std::printf("%-44s %2d clients %4.1f s: %6.0f /s, %5.0f us CPU each here  (%ld ok, %ld failed, %ld resumed, "
                "%ld clients lost)\n",
                what, o.clients, o.duration, static_cast<double>(ok) / o.duration, ok > 0 ? cpu * 1e6 / static_cast<double>(ok) : 0,
                ok, failed, resumed, lost);
}

struct Percentiles {
    double p50 = 0, p99 = 0, p999 = 0;
    size_t n = 0;
};

Percentiles Latency(const Setup& s, const Options& o, bool inspected, const std::string& path) {
    ClientJob j = BaseJob(s, o, "latency", inspected);
    j.path = path;
    std::vector<double> us;
    const std::string out = RunClients({j}).front();
    for (const char* p = out.c_str(); *p;) {
        char* next = nullptr;
        double v = std::strtod(p, &next);
        if (next == p) break;
        us.push_back(v);
        p = next;
    }
    Percentiles r;
    r.n = us.size();
    if (us.empty()) return r;
    auto at = [&](size_t per_mille) { return us[std::min(us.size() - 1, us.size() * per_mille / 1000)]; };
    r.p50 = at(500), r.p99 = at(990), r.p999 = at(999);
    return r;
}

void LatencyPair(const Setup& s, const Options& o, const std::string& path, const char* what) {
    Percentiles direct = Latency(s, o, false, path), inspected = Latency(s, o, true, path);
    if (direct.n == 0 || inspected.n == 0) return (void)std::printf("%-30s failed\n", what);
    std::printf("%-30s direct p50 %7.0f p99 %7.0f p99.9 %7.0f us | inspected p50 %7.0f p99 %7.0f p99.9 %7.0f us | "
                "added p50 %7.0f p99 %7.0f us  (%zu / %zu requests)\n",
                what, direct.p50, direct.p99, direct.p999, inspected.p50, inspected.p99, inspected.p999,
                inspected.p50 - direct.p50, inspected.p99 - direct.p99, direct.n, inspected.n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--client") == 0) return ClientMain(argc, argv);
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--duration") o.duration = std::atof(value.c_str());
        else if (flag == "--clients") o.clients = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--proxy-threads") o.proxy_threads = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--requests") o.requests = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--only") o.only = value;
        else return std::fprintf(stderr, "unknown flag %s\n", flag.c_str()), 2;
    }
    if (o.duration <= 0 || o.duration > 600) return std::fprintf(stderr, "--duration: 0 to 600 s\n"), 2;
    Setup s(o.proxy_threads);
    if (!s.ok) return 1;
    std::printf("proxy threads %d, %d client processes, %.1f s per case\n", o.proxy_threads, o.clients, o.duration);
    if (o.only.empty() || o.only == "connections") {
        Connections(s, o, "cached", "new inspected connections, leaf cached");
        Connections(s, o, "fresh", "new inspected connections, new leaf each");
        Connections(s, o, "request", "new inspected connections + one GET, cached");
        Connections(s, o, "direct", "new direct TLS connections to the origin");
    }
    if (o.only.empty() || o.only == "latency") {
        LatencyPair(s, o, "/page.html", "kept-alive page (filtered)");
        LatencyPair(s, o, "/hello", "kept-alive text (passed)");
    }
    return 0;
}
