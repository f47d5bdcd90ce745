// The proxy at its connection bound: one client holds every place with heads trickled a byte a
// second, or with CONNECT tunnels that carry nothing, and reconnects whatever the proxy closes;
// another client's requests are still all served, and neither a request in progress nor a tunnel
// with traffic is cut. Then the limits that apply while the proxy is busy, and only then.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "proxy_test_support.h"

namespace vantrel {
namespace testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The far end of idle tunnels: a socket that listens and never accepts. The kernel completes the
// proxy's connections into its backlog; nothing is ever sent back.
class Sink {
public:
    Sink() {
        m_fd = ListenLoopback(&m_port);
    }
    ~Sink() { ::close(m_fd); }
    uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Holds `count` connections to the proxy on a thread of its own and opens a new one for each the
// proxy closes (at most kMaxReconnects, for at most kMaxRun). Trickling: a head whose bytes go one
// a second and never end. Idle tunnels: a CONNECT to the sink, then nothing.
class Attacker {
public:
    enum class Kind { kTrickle, kIdleTunnel };
    static constexpr int kMaxReconnects = 50000;
    static constexpr seconds kMaxRun{60};

    Attacker(Kind kind, uint16_t proxyPort, int count, uint16_t sinkPort)
        : m_kind(kind), m_proxyPort(proxyPort), m_count(count) {
        const std::string target = "127.0.0.1:" + std::to_string(sinkPort);
        m_connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
        m_head = "GET http://127.0.0.1:9/trickle HTTP/1.1\r\nHost: 127.0.0.1:9\r\nUser-Agent: " + std::string(200, 'x');
        m_thread = std::thread([this] { Run(); });
    }
    ~Attacker() {
        m_stop = true;
        m_thread.join();
        for (const Held& h : m_held) ::close(h.fd);
    }
    int Reconnects() const { return m_reconnects.load(); }

private:
    struct Held {
        int fd;
        size_t sent;
    };

    // New connections at most every kRefill: the attacker keeps its count up without spinning.
    static constexpr milliseconds kRefill{100};

    void Run() {
        const auto end = Clock::now() + kMaxRun;
        auto nextByte = Clock::now() + seconds(1);
        auto nextRefill = Clock::now();
        while (!m_stop && Clock::now() < end) {
            if (Clock::now() >= nextRefill) {
                nextRefill = Clock::now() + kRefill;
                while (static_cast<int>(m_held.size()) < m_count && m_opened < m_count + kMaxReconnects) {
                    int fd = ConnectLoopbackRaw(m_proxyPort);
                    if (fd < 0) break;
                    if (++m_opened > m_count) m_reconnects++;
                    const bool tunnel = m_kind == Kind::kIdleTunnel;
                    const size_t n = tunnel ? m_connect.size() : 1;
                    ::send(fd, tunnel ? m_connect.data() : m_head.data(), n, MSG_NOSIGNAL);
                    m_held.push_back({fd, n});
                }
            }
            if (m_kind == Kind::kTrickle && Clock::now() >= nextByte) {
                for (Held& h : m_held)
                    if (h.sent < m_head.size() && ::send(h.fd, &m_head[h.sent], 1, MSG_NOSIGNAL) == 1) ++h.sent;
                nextByte += seconds(1);
            }
            std::vector<pollfd> polled;
            for (const Held& h : m_held) polled.push_back({h.fd, POLLIN, 0});
            ::poll(polled.data(), polled.size(), 50);
            std::vector<Held> kept;
            for (size_t i = 0; i < polled.size(); ++i) {
                if (polled[i].revents != 0 && ClosedAfterDrain(polled[i].fd)) continue;
                kept.push_back(m_held[i]);
            }
            m_held.swap(kept);
        }
    }

    Kind m_kind;
    uint16_t m_proxyPort;
    int m_count;
    std::string m_connect, m_head;
    std::vector<Held> m_held;  // the thread's only
    int m_opened = 0;
    std::atomic<int> m_reconnects{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

bool WaitFor(const std::function<bool()>& condition, milliseconds within) {
    const auto end = Clock::now() + within;
    while (!condition()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

constexpr size_t kBound = 200;

proxy::ProxyOptions BoundOptions(uint16_t originPort, uint16_t sinkPort) {
    proxy::ProxyOptions options;
    options.threads = 2;
    options.maxConnections = kBound;
    options.connectPorts = {originPort, sinkPort};
    return options;
}

// While the attacker holds the bound: a request in progress before the attack (its body half
// sent) and a tunnel with traffic; 50 requests of another client, each on a new connection. All of
// them must be answered.
void ServedWhileAttacked(Attacker::Kind kind, int attackers) {
    Origin origin;
    Sink sink;
    ProxyUnderTest proxy(BoundOptions(origin.Port(), sink.Port()));
    ASSERT_TRUE(proxy.Started()) << proxy.Error();
    const std::string authority = "127.0.0.1:" + std::to_string(origin.Port());

    // To an origin of its own, so that its connection shows when the request is under way.
    Origin echo;
    const std::string echoAuthority = "127.0.0.1:" + std::to_string(echo.Port());
    RawClient inRequest(proxy.Port());
    ASSERT_TRUE(inRequest.Send("POST http://" + echoAuthority + "/echo HTTP/1.1\r\nHost: " + echoAuthority +
                               "\r\nContent-Length: 10\r\n\r\n01234"));
    ASSERT_TRUE(WaitFor([&] { return echo.Connections() == 1; }, seconds(5)));
    RawClient tunnel(proxy.Port());
    ASSERT_TRUE(tunnel.Send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
    ASSERT_EQ(tunnel.ReadBytes(39, seconds(5)), "HTTP/1.1 200 Connection established\r\n\r\n");
    auto throughTunnel = [&](int i) {
        if (!tunnel.Send("GET /t" + std::to_string(i) + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n")) return false;
        Response r = tunnel.Read(seconds(5));
        return r.ok && r.status == 200;
    };
    ASSERT_TRUE(throughTunnel(-1));

    Attacker attacker(kind, proxy.Port(), attackers, sink.Port());
    ASSERT_TRUE(WaitFor([&] { return proxy.Server().ActiveConnections() >= kBound; }, seconds(15)))
        << proxy.Server().ActiveConnections() << " connections open";
    // Long enough for the attacker's first heads to be judged slow and come back.
    std::this_thread::sleep_for(milliseconds(1500));

    std::vector<double> ms;
    int served = 0;
    for (int i = 0; i < 50; ++i) {
        const auto start = Clock::now();
        RawClient client(proxy.Port());
        ASSERT_TRUE(client.Send(GetRequest(origin.Port(), "/v" + std::to_string(i), "Connection: close\r\n")));
        Response r = client.Read(seconds(10));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        EXPECT_TRUE(r.ok && r.status == 200) << "request " << i << ": " << r.raw;
        served += r.ok && r.status == 200 ? 1 : 0;
        EXPECT_TRUE(throughTunnel(i)) << "the tunnel with traffic was cut at request " << i;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("served %d of 50 at the bound; p50 %.1f ms, slowest %.1f ms; attacker reconnected %d times; "
                "closed to make room %llu, slow heads cut %llu\n",
                served, ms[ms.size() / 2], ms.back(), attacker.Reconnects(),
                static_cast<unsigned long long>(proxy.Server().Stats().evicted.load()),
                static_cast<unsigned long long>(proxy.Server().Stats().slowHeads.load()));
    // A liveness bound, generous for a loaded machine: no request waited out a timeout.
    EXPECT_LT(ms.back(), 5000.0);

    ASSERT_TRUE(inRequest.Send("56789"));
    Response echoed = inRequest.Read(seconds(10));
    EXPECT_TRUE(echoed.ok && echoed.status == 200) << echoed.raw;
    EXPECT_EQ(echoed.body, "0123456789");
    if (kind == Attacker::Kind::kIdleTunnel) {
        EXPECT_GT(proxy.Server().Stats().evicted.load(), 0u);
    }
    // Trickled heads at twice the bound mostly go to make room before they are slow enough to cut.
    if (kind == Attacker::Kind::kTrickle) {
        EXPECT_GT(proxy.Server().Stats().evicted.load() + proxy.Server().Stats().slowHeads.load(), 0u);
    }
}

TEST(ProxyPressure, ServedWhileTricklingHeadsHoldTheBound) { ServedWhileAttacked(Attacker::Kind::kTrickle, 2 * kBound); }

TEST(ProxyPressure, ServedWhileIdleTunnelsHoldTheBound) {
    ServedWhileAttacked(Attacker::Kind::kIdleTunnel, kBound + kBound / 10);
}

// Below half the bound a slow head is served and a silent tunnel stays; above it a head as slow
// gets 408 and the silent tunnel ends after the busy tunnel timeout, while a tunnel with traffic
// and requests in progress go on.
TEST(ProxyPressure, BusyLimitsApplyOnlyWhenBusy) {
    Origin origin;
    Sink sink;
    proxy::ProxyOptions options = BoundOptions(origin.Port(), sink.Port());
    options.maxConnections = 20;
    options.busyTunnelTimeout = seconds(1);
    ProxyUnderTest proxy(options);
    ASSERT_TRUE(proxy.Started()) << proxy.Error();
    const std::string authority = "127.0.0.1:" + std::to_string(origin.Port());
    const std::string head = GetRequest(origin.Port(), "/slow");
    // A byte every 100 ms; between them, what `meanwhile` does.
    auto trickle = [&](RawClient& c, size_t bytes, const std::function<bool()>& meanwhile) {
        for (size_t i = 0; i < bytes; ++i) {
            if (!c.Send(head.substr(i, 1))) return false;
            const auto next = Clock::now() + milliseconds(100);
            if (meanwhile && !meanwhile()) return false;
            std::this_thread::sleep_until(next);
        }
        return true;
    };
    auto openTunnel = [&](RawClient& c, uint16_t port) {
        const std::string target = "127.0.0.1:" + std::to_string(port);
        return c.Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n") &&
               c.ReadBytes(39, seconds(5)) == "HTTP/1.1 200 Connection established\r\n\r\n";
    };

    RawClient silent(proxy.Port());
    ASSERT_TRUE(openTunnel(silent, sink.Port()));
    {
        RawClient slow(proxy.Port());
        ASSERT_TRUE(trickle(slow, 15, nullptr));  // 1.5 s at 10 bytes a second
        ASSERT_TRUE(slow.Send(head.substr(15)));
        Response r = slow.Read(seconds(5));
        EXPECT_TRUE(r.ok && r.status == 200) << r.raw;
    }
    EXPECT_FALSE(silent.ClosedWithin(milliseconds(500)));

    // Over half the bound: ten requests in progress (their bodies half sent) and a tunnel with
    // traffic.
    std::vector<std::unique_ptr<RawClient>> inRequest;
    for (int i = 0; i < 10; ++i) {
        inRequest.push_back(std::make_unique<RawClient>(proxy.Port()));
        ASSERT_TRUE(inRequest.back()->Send("POST http://" + authority + "/echo HTTP/1.1\r\nHost: " + authority +
                                           "\r\nContent-Length: 4\r\n\r\nab"));
    }
    RawClient used(proxy.Port());
    ASSERT_TRUE(openTunnel(used, origin.Port()));
    ASSERT_TRUE(WaitFor([&] { return proxy.Server().Busy(); }, seconds(5)));
    auto traffic = [&] {
        if (!used.Send("GET /u HTTP/1.1\r\nHost: " + authority + "\r\n\r\n")) return false;
        Response r = used.Read(seconds(5));
        return r.ok && r.status == 200;
    };
    // Eight bytes in 0.8 s, then nothing more: below the rate once the head's first second is over.
    RawClient slow(proxy.Port());
    ASSERT_TRUE(trickle(slow, 8, traffic));
    Response cut = slow.Read(seconds(5));
    EXPECT_TRUE(cut.ok && cut.status == 408) << cut.raw;
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(traffic()) << "the tunnel with traffic was cut";
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_TRUE(silent.ClosedWithin(seconds(5)));
    for (auto& c : inRequest) {
        ASSERT_TRUE(c->Send("cd"));
        Response r = c->Read(seconds(5));
        EXPECT_TRUE(r.ok && r.status == 200 && r.body == "abcd") << r.raw;
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
