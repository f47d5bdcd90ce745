// The inspecting proxy under load, in process, against an https origin on 127.0.0.1:
//   new inspected connections per second (CONNECT, TLS with a minted leaf; with and without the
//   leaf in the cache; with and without one request inside), beside new direct TLS connections;
//   the latency of an https page on a kept-alive connection, inspected and direct (p50 and p99,
//   in microseconds, as counters).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "https_origin.h"
#include "proxy_test_support.h"
#include "tls_inspector.h"

namespace {

using namespace vantrel;
using namespace vantrel::testing;
namespace asio = boost::asio;

struct Setup {
    Setup() {
        std::string error;
        tls::InitLocalCa(ca_dir.path(), false, &error);
        user_ca = tls::LoadCaCertificate(ca_dir.path(), &error);
        test_ca = MakeTestCa("bench origin CA");
        WriteWholeFile(ca_dir.File("test-ca.pem"), tls::CertificatePem(test_ca.cert.get()));
        origin = std::make_unique<HttpsOrigin>(MakeServerIdentity(&test_ca, {"news.test"}));
        proxy::ProxyOptions options;
        options.resolve["news.test:" + std::to_string(origin->port())] = "127.0.0.1";
        options.connectPorts.insert(origin->port());
        tls::InspectionSettings settings;
        settings.enabled = true;
        settings.ca_directory = ca_dir.path();
        settings.upstream_ca.push_back(ca_dir.File("test-ca.pem"));
        proxy = std::make_unique<ProxyUnderTest>(options, ProxyTestRules(),
                                                 [&](proxy::ProxyServer& server, std::string* error) {
                                                     return tls::SetUpInspection(server, settings, &inspector, error);
                                                 });
        ok = proxy->Started();
        if (!ok) std::fprintf(stderr, "set-up failed: %s\n", proxy->Error().c_str());
    }
    TempDirectory ca_dir;
    tls::CertPtr user_ca;
    tls::LocalCa test_ca;
    std::unique_ptr<HttpsOrigin> origin;
    std::unique_ptr<tls::TlsInspector> inspector;  // outlives the proxy, whose handlers use it
    std::unique_ptr<ProxyUnderTest> proxy;
    bool ok = false;
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

std::atomic<uint64_t> g_fresh_name{0};

// range(0): 1 = the leaf is cached, 0 = a new name (a new leaf) every time; range(1): 1 = one GET.
void BM_NewInspectedConnection(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ok) return state.SkipWithError("no proxy");
    const bool cached = state.range(0) == 1, request = state.range(1) == 1;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    TunnelClient::ClientContext(ctx, s.user_ca.get());
    for (auto _ : state) {
        TunnelClient client(s.proxy->Port(), "news.test", s.origin->port(), ctx);
        std::string sni = cached ? "news.test" : "n" + std::to_string(g_fresh_name++) + ".news.test";
        if (!client.Handshake(sni)) return state.SkipWithError("handshake failed");
        if (request) {
            bool ok = false;
            if (client.Get("/hello", &ok).result_int() != 200 || !ok) return state.SkipWithError("request failed");
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewInspectedConnection)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"cached", "request"})
    ->UseRealTime()
    ->Threads(1)
    ->Threads(4);

void BM_NewDirectConnection(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ok) return state.SkipWithError("no proxy");
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    TunnelClient::ClientContext(ctx, s.test_ca.cert.get());
    for (auto _ : state) {
        asio::io_context io;
        TlsStream stream(ConnectLoopback(io, s.origin->port()), ctx);
        SSL_set_tlsext_host_name(stream.native_handle(), "news.test");
        boost::system::error_code ec;
        stream.handshake(asio::ssl::stream_base::client, ec);
        if (ec) return state.SkipWithError("handshake failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewDirectConnection)->UseRealTime()->Threads(1)->Threads(4);

void ReportPercentiles(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// range(0): 1 = through the inspecting proxy, 0 = straight to the origin; range(1): 1 = the test
// page (filtered by the proxy), 0 = a short text (passed through).
void BM_KeptAliveHttpsPage(benchmark::State& state) {
    const std::string path = state.range(1) == 1 ? "/page.html" : "/hello";
    Setup& s = Shared();
    if (!s.ok) return state.SkipWithError("no proxy");
    std::vector<double> us;
    std::unique_ptr<TunnelClient> tunnel;
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    TunnelClient::ClientContext(ctx, s.test_ca.cert.get());
    std::optional<TlsStream> direct;
    boost::beast::flat_buffer buffer;
    if (state.range(0) == 1) {
        tunnel = std::make_unique<TunnelClient>(s.proxy->Port(), "news.test", s.origin->port(), s.user_ca.get());
        if (!tunnel->Handshake()) return state.SkipWithError("handshake failed");
    } else {
        direct.emplace(ConnectLoopback(io, s.origin->port()), ctx);
        boost::system::error_code ec;
        direct->handshake(asio::ssl::stream_base::client, ec);
        if (ec) return state.SkipWithError("handshake failed");
    }
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool ok = false;
        size_t size = 0;
        if (tunnel) {
            size = tunnel->Get(path, &ok).body().size();
        } else {
            namespace http = boost::beast::http;
            http::request<http::empty_body> req{http::verb::get, path, 11};
            req.set(http::field::host, "news.test");
            boost::system::error_code ec;
            http::write(*direct, req, ec);
            http::response<http::string_body> res;
            if (!ec) http::read(*direct, buffer, res, ec);
            ok = !ec;
            size = res.body().size();
        }
        if (!ok || size == 0) return state.SkipWithError("request failed");
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ReportPercentiles(state, us);
}
BENCHMARK(BM_KeptAliveHttpsPage)->ArgsProduct({{1, 0}, {1, 0}})->ArgNames({"inspected", "page"})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
