// For the proxy's tests: an origin server started by the test on 127.0.0.1 (Beast, one thread per
// connection), a raw client that sends bytes and parses what comes back, and the proxy itself,
// in process, over an installation with a small rule set.
#ifndef VANTREL_TESTS_PROXY_TEST_SUPPORT_H
#define VANTREL_TESTS_PROXY_TEST_SUPPORT_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "host_e2e_support.h"
#include "proxy_server.h"
#include "test_pages.h"

namespace vantrel {
namespace testing {

// The rules the proxy tests run on: (Defaults) blocks "/ads/" and the size 468x60.
// Bodies as an origin sends them: zlib (16 + MAX_WBITS for gzip, MAX_WBITS for deflate), brotli.
std::string Gzip(const std::string& in, int windowBits);
std::string Brotli(const std::string& in);

std::string ProxyTestRules();

// Deterministic bytes of a generated body, and their CRC-32, without holding them.
char GeneratedByte(uint64_t offset);
uint32_t GeneratedCrc(uint64_t size);

class Origin {
public:
    Origin();
    ~Origin();
    uint16_t Port() const { return m_port; }
    int Hits(const std::string& path) const;
    int Connections() const { return m_connections.load(); }
    std::string LastBody() const;  // the body of the last /echo request

private:
    void AcceptLoop();
    void Serve(int fd);
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_lock;
    std::map<std::string, int> m_hits;
    std::string m_lastBody;
    std::vector<int> m_open;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

struct Response {
    bool ok = false;  // a whole response was parsed
    unsigned status = 0;
    std::map<std::string, std::string> fields;  // lower-case names, last value
    std::string body;
    std::string raw;  // the bytes as received
};

class RawClient {
public:
    explicit RawClient(uint16_t port, int receiveBuffer = 0);
    ~RawClient();
    bool Connected() const { return m_fd >= 0; }
    bool Send(const std::string& bytes);
    // Parses one response (body kept up to 64 MiB; HEAD answers with headOnly).
    Response Read(std::chrono::milliseconds timeout = std::chrono::seconds(10), bool headOnly = false);
    // True when the peer closed the connection within the time (after what was already read).
    bool ClosedWithin(std::chrono::milliseconds timeout);
    // Reads up to n bytes (raw), waiting at most timeout for each piece.
    std::string ReadBytes(size_t n, std::chrono::milliseconds timeout);
    void Close();
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_pending;
};

// The proxy in process over a test installation.
class ProxyUnderTest {
public:
    // beforeStart, when given, sets the server up further (an inspector) before its threads run.
    explicit ProxyUnderTest(proxy::ProxyOptions options = proxy::ProxyOptions(),
                            const std::string& rules = ProxyTestRules(),
                            const std::function<bool(proxy::ProxyServer&, std::string*)>& beforeStart = nullptr);
    ~ProxyUnderTest();
    bool Started() const { return m_started; }
    const std::string& Error() const { return m_error; }
    uint16_t Port() const { return m_server ? m_server->Port() : 0; }
    proxy::ProxyServer& Server() { return *m_server; }
    InstalledFilter& Filter() { return m_filter; }
    std::string LogText() const;  // everything logged so far
    // The log once it holds `text`, or after five seconds as it is then: a request's line is written
    // when its answer has gone out, so a client can hold the answer before the line exists.
    std::string LogWith(const std::string& text) const;

private:
    InstalledFilter m_filter;
    TempDirectory m_dir;
    proxy::RequestLog m_log;
    std::unique_ptr<proxy::ProxyServer> m_server;
    bool m_started = false;
    std::string m_error;
};

// A TCP connection to 127.0.0.1:port (blocking, close-on-exec), or -1 with errno set. An
// interrupted connect (a fuzzer's timer signal) is waited for and its outcome taken. A
// receiveBuffer other than 0 is set before connecting, so that the window offered stays small.
int ConnectLoopbackRaw(uint16_t port, int receiveBuffer = 0);
// A socket listening on 127.0.0.1 at a port the kernel picks (*port), or -1.
int ListenLoopback(uint16_t* port, int backlog = 4096);

// `vantrel proxy` started as a child process on 127.0.0.1 at a port of the kernel's choosing,
// logging to `log`, with `threads` workers and XDG_RUNTIME_DIR set to `runtime`; its pid, or -1.
pid_t StartProxyProcess(const std::string& runtime, const std::string& log, int threads);

// For a socket poll() found readable: reads and drops what waits; true when the peer has closed or
// the socket failed, and it is then closed.
bool ClosedAfterDrain(int fd);

// "GET http://127.0.0.1:PORT/path HTTP/1.1" with Host and the given extra field lines.
std::string GetRequest(uint16_t originPort, const std::string& path, const std::string& extra = std::string());

// Resident set size of this process in bytes (Linux /proc).
size_t ResidentBytes();

}  // namespace testing
}  // namespace vantrel

#endif
