// Arbitrary bytes as one client conversation with the proxy, which runs in process over the built
// module with every upstream routed to a fake origin on 127.0.0.1 (it answers each request head
// with a small page, some of them HTML). Besides the sanitizers' checks: the proxy closes the
// conversation once the client has stopped sending, and still serves a normal request afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filter_module.h"
#include "installation_fixture.h"
#include "proxy_server.h"
#include "proxy_test_support.h"
#include "suite_modules_pin.h"
#include "test_support.h"

using namespace vantrel;

namespace {

const char* const kRules =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Patterns]\r\n"
    "\"ad\"=dword:00000001\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Sizes]\r\n"
    "\"468X60\"=dword:00000001\r\n\r\n";

// libFuzzer's timer signal (SIGALRM, every half of -timeout) interrupts whatever system call the
// main thread is in, so every wait here goes on after EINTR.
void SendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the proxy closed first: what it answered is still read
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Reads until the peer closes; false when it sends nothing for `milliseconds`.
bool DrainUntilClosed(int fd, int milliseconds, std::string* got) {
    char buf[16384];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, milliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        if (got && got->size() < 65536) got->append(buf, static_cast<size_t>(n));
    }
}

// The origin's threads take no signals, so that the timer signal never cuts one of its
// conversations short.
void BlockSignals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

// The fake origin: one thread per connection, a canned answer per request head.
class FakeOrigin {
public:
    FakeOrigin() : m_fd(testing::ListenLoopback(&m_port, 64)) {
        m_thread = std::thread([this] {
            BlockSignals();
            for (;;) {
                int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0) {
                    // A connection reset before it was taken, or descriptors or memory short for a
                    // moment: the origin must go on serving, or every later conversation waits.
                    if (errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
                        errno == ENOMEM) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    std::fprintf(stderr, "proxy_conversation_fuzzer: the origin stopped accepting: %s\n",
                                 std::strerror(errno));
                    std::abort();
                }
                m_live++;
                std::thread([this, c] {
                    BlockSignals();
                    Serve(c);
                    m_live--;
                }).detach();
            }
        });
        m_thread.detach();
    }
    uint16_t Port() const { return m_port; }
    // Connections still being served (their threads not yet ended).
    int Live() const { return m_live.load(); }

private:
    static std::string WithLength(const std::string& head, const std::string& body) {
        return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static const std::string& Answer(unsigned n) {
        static const std::string answers[] = {
            WithLength("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n",
                       "<p>a</p><img src=\"/ad/x.gif\"><iframe width=468 height=60></iframe><script>a=\"ad\"</script>"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
            "HTTP/1.1 204 No Content\r\n\r\n",
            WithLength("HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\n", "var a=\"ad\";\n")};
        return answers[n % 4];
    }
    static void Serve(int c) {
        std::string in;
        char buf[8192];
        unsigned count = 0;
        for (;;) {
            size_t end = in.find("\r\n\r\n");
            if (end != std::string::npos) {
                in.erase(0, end + 4);
                const std::string& a = Answer(count++);
                if (::send(c, a.data(), a.size(), MSG_NOSIGNAL) < 0) break;
                continue;
            }
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0 || in.size() > (1u << 20)) break;
            in.append(buf, static_cast<size_t>(n));
        }
        ::close(c);
    }
    uint16_t m_port = 0;
    std::atomic<int> m_live{0};
    int m_fd;
    std::thread m_thread;
};

struct Harness {
    testing::TestInstallation installation;
    std::unique_ptr<testing::TestRegistry> registry;
    host::FilterModule module;
    FakeOrigin origin;
    proxy::RequestLog log;
    std::unique_ptr<proxy::ProxyServer> server;

    Harness() {
        registry.reset(new testing::TestRegistry(std::string(kRules) + installation.InstalledAppsSection()));
        fuzzing::PinSuiteModules(installation, "proxy_conversation_fuzzer");
        std::string error;
        if (!module.Load(testing::BuiltModulePath("vantrel_adblock"), &error)) {
            std::fprintf(stderr, "proxy_conversation_fuzzer: %s\n", error.c_str());
            std::abort();
        }
        log.Open("/dev/null");
        proxy::ProxyOptions options;
        options.listenAddress = "127.0.0.1";
        options.listenPort = 0;
        options.threads = 2;
        options.headerTimeout = std::chrono::milliseconds(200);
        options.clientIdleTimeout = std::chrono::milliseconds(200);
        options.upstreamIdleTimeout = std::chrono::milliseconds(300);
        options.connectTimeout = std::chrono::milliseconds(300);
        options.tunnelIdleTimeout = std::chrono::milliseconds(300);
        options.connectPorts.insert(origin.Port());
        // Every target, whatever it names, goes to the fake origin: nothing leaves the machine.
        uint16_t port = origin.Port();
        options.route = [port](const std::string&, uint16_t, boost::asio::ip::tcp::endpoint* e) {
            *e = boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port);
            return true;
        };
        server.reset(new proxy::ProxyServer(module, options, log));
        if (!server->Start(&error)) {
            std::fprintf(stderr, "proxy_conversation_fuzzer: %s\n", error.c_str());
            std::abort();
        }
    }
};

Harness& TheHarness() {
    static Harness* h = new Harness();  // left to the process end: the proxy's threads keep running
    return *h;
}

// The proxy and the origin end their side of a conversation on their own threads: waits for them
// (bounded), so that what the conversation allocated is freed within its input. Otherwise libFuzzer
// takes the difference for a possible leak at nearly every input, runs it again and scans the heap,
// and after a thousand such attempts turns leak detection off for the rest of the run.
void WaitUntilIdle(Harness& h) {
    for (int i = 0; i < 4000 && (h.server->ActiveConnections() != 0 || h.origin.Live() != 0); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(250));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Harness& h = TheHarness();
    int fd = testing::ConnectLoopbackRaw(h.server->Port());
    if (fd < 0) {
        std::fprintf(stderr, "proxy_conversation_fuzzer: connecting to the proxy failed: %s\n", std::strerror(errno));
        std::abort();
    }
    SendAll(fd, data, size);
    ::shutdown(fd, SHUT_WR);
    // Tunnels and slow paths end by their timeouts, all well under this.
    std::string answer;
    const auto began = std::chrono::steady_clock::now();
    if (!DrainUntilClosed(fd, 5000, &answer)) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        std::fprintf(stderr,
                     "proxy_conversation_fuzzer: the proxy kept a finished conversation open (%lld ms, %zu bytes "
                     "answered, %zu connections open, %d at the origin): %.80s\n",
                     static_cast<long long>(waited.count()), answer.size(), h.server->ActiveConnections(),
                     static_cast<int>(h.origin.Live()), answer.c_str());
        std::abort();
    }
    ::close(fd);
    WaitUntilIdle(h);
    static unsigned n = 0;
    if (++n % 64 == 0) {
        int probe = testing::ConnectLoopbackRaw(h.server->Port());
        const char* get = "GET http://check.test/ HTTP/1.1\r\nHost: check.test\r\nConnection: close\r\n\r\n";
        ::send(probe, get, std::strlen(get), MSG_NOSIGNAL);
        std::string answer;
        DrainUntilClosed(probe, 5000, &answer);
        ::close(probe);
        if (answer.compare(0, 12, "HTTP/1.1 200") != 0) {
            std::fprintf(stderr, "proxy_conversation_fuzzer: a normal request failed: %.80s\n", answer.c_str());
            std::abort();
        }
        WaitUntilIdle(h);
    }
    return 0;
}
