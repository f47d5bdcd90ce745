// Load through the proxy against load straight to the origin, with wrk (Debian's package): 200
// keep-alive connections of mixed traffic (pages, a 100 KB page, small texts, images, ad images,
// 1 MiB files), then small non-HTML responses alone and the 100 KB page alone. Prints requests per
// second, p50/p99 latency, failed requests, the proxy's CPU time per request (small responses and
// latency runs) and its resident memory before the load (at
// rest), during it (the highest seen) and after it, once the proxy has been idle for a while. The
// page's added latency is also measured where queueing does not hide it: 1 and 8 connections
// (--only latency).
//
// --only waves runs hostile connections instead, in bounded form: --tunnels CONNECT tunnels to a
// local sink that sends nothing, and --trickle connections that send a request head one byte a
// second, all held for --hold seconds, then closed. (Above half the connection bound the proxy
// cuts such heads; those cut are counted, not failed.)
//
// --only fairness holds the proxy's default bound (1,024) with an attacker that reconnects whatever
// the proxy closes: first --trickle heads trickled a byte a second, then --tunnels idle CONNECT
// tunnels (1,100 with --tunnels unset); during each, after --hold seconds, another client makes 50
// requests, each on a new connection, and their statuses and p50/p99 latency are printed.
//
//   build/native/bin/proxy_load_bench [--duration S] [--connections N] [--wrk-threads N]
//                                     [--proxy-threads N] [--reload-every-ms N] [--idle S]
//                                     [--rules default|test] [--trickle N] [--tunnels N] [--hold S]
//                                     [--only mixed|small|page|latency|waves|fairness]
//
// The rules are the shipped defaults (data/default-rules.reg) with the element hiding of the shipped
// lists beside them, as an installation has it, or with --rules test the tests' two and none.
// The origin runs in this process; the proxy is the real `vantrel proxy` in a child process (its
// memory is what the figures show, SIGHUP reloads it, SIGTERM stops it at the end); wrk is a child.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "element_hiding.h"
#include "proxy_test_support.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

struct WrkResult {
    double rps = 0;
    std::string p50, p99;
    long requests = 0;
    long failures = 0;  // socket errors and non-2xx/3xx answers
    std::string raw;
};

WrkResult RunWrk(const std::string& lua, const std::string& url, const std::string& prefix, int connections,
                 int threads, int seconds) {
    std::vector<std::string> args = {"-t" + std::to_string(threads), "-c" + std::to_string(connections),
                                     "-d" + std::to_string(seconds) + "s", "--timeout", "10s", "--latency", "-s", lua, url};
    ProcessResult r = RunProcess("/usr/bin/wrk", args, {"VANTREL_TARGET_PREFIX=" + prefix});
    WrkResult w;
    w.raw = r.out + r.err;
    std::smatch m;
    if (std::regex_search(w.raw, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) w.rps = std::stod(m[1]);
    if (std::regex_search(w.raw, m, std::regex("\\s50%\\s+([0-9.]+[a-z]+)"))) w.p50 = m[1];
    if (std::regex_search(w.raw, m, std::regex("\\s99%\\s+([0-9.]+[a-z]+)"))) w.p99 = m[1];
    if (std::regex_search(w.raw, m, std::regex("([0-9]+) requests in"))) w.requests = std::stol(m[1]);
    if (std::regex_search(w.raw, m, std::regex("Non-2xx or 3xx responses:\\s+([0-9]+)"))) w.failures += std::stol(m[1]);
    if (std::regex_search(w.raw, m, std::regex("Socket errors: connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+)")))
        w.failures += std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
    return w;
}

std::string WriteLua(const TempDirectory& dir, const std::string& name, const std::vector<std::string>& paths) {
    std::string lua = "local paths = {";
    for (const std::string& p : paths) lua += "\"" + p + "\", ";
    lua += "}\nlocal prefix = os.getenv(\"VANTREL_TARGET_PREFIX\") or \"\"\nlocal n = 0\n"
           "request = function()\n  n = n + 1\n  return wrk.format(\"GET\", prefix .. paths[(n % #paths) + 1])\nend\n";
    std::string file = dir.File(name + ".lua");
    WriteWholeFile(file, lua);
    return file;
}

void Report(const char* what, const WrkResult& direct, const WrkResult& proxied) {
    std::printf("%-26s direct %9.0f req/s p50 %8s p99 %8s failed %ld | proxy %9.0f req/s p50 %8s p99 %8s failed %ld | "
                "ratio %.2f\n",
                what, direct.rps, direct.p50.c_str(), direct.p99.c_str(), direct.failures, proxied.rps,
                proxied.p50.c_str(), proxied.p99.c_str(), proxied.failures, direct.rps > 0 ? proxied.rps / direct.rps : 0);
    if (direct.rps == 0 || proxied.rps == 0) std::printf("wrk said:\n%s\n%s\n", direct.raw.c_str(), proxied.raw.c_str());
}

// wrk's "1.23ms", "456.00us", "1.02s" in milliseconds; negative when absent.
double Milliseconds(const std::string& text) {
    std::smatch m;
    if (!std::regex_match(text, m, std::regex("([0-9.]+)(us|ms|s|m)"))) return -1;
    double v = std::stod(m[1]);
    if (m[2] == "us") return v / 1000;
    if (m[2] == "s") return v * 1000;
    if (m[2] == "m") return v * 60000;
    return v;
}

void ReportLatency(const char* what, int connections, const WrkResult& direct, const WrkResult& proxied) {
    double d50 = Milliseconds(direct.p50), d99 = Milliseconds(direct.p99);
    double p50 = Milliseconds(proxied.p50), p99 = Milliseconds(proxied.p99);
    std::printf("%s, %d connection(s): direct p50 %8s p99 %8s (%7.0f req/s) | proxy p50 %8s p99 %8s (%7.0f req/s) | "
                "added p50 %.2f ms p99 %.2f ms | failed %ld\n",
                what, connections, direct.p50.c_str(), direct.p99.c_str(), direct.rps, proxied.p50.c_str(),
                proxied.p99.c_str(), proxied.rps, p50 - d50, p99 - d99, proxied.failures);
}

// The process's CPU time so far (user and system), in seconds.
double CpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');  // the command name may hold spaces
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the proxy's work costs whatever else the machine runs: its CPU time per request.
void ReportCpu(const char* what, const WrkResult& proxied, double seconds) {
    if (proxied.requests > 0)
        std::printf("%s: proxy CPU %.1f us per request (%.1f s for %ld requests)\n", what,
                    seconds * 1e6 / static_cast<double>(proxied.requests), seconds, proxied.requests);
}

size_t ResidentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return static_cast<size_t>(std::stoull(line.substr(6))) * 1024;
    return 0;
}

// The highest resident memory of a process seen while it runs, read every 50 ms.
class ResidentPeak {
public:
    explicit ResidentPeak(pid_t pid) : m_pid(pid), m_thread([this] {
        while (!m_stop) {
            size_t now = ResidentOf(m_pid);
            size_t seen = m_peak.load();
            while (now > seen && !m_peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }) {}
    ~ResidentPeak() {
        m_stop = true;
        m_thread.join();
    }
    size_t Peak() const { return m_peak.load(); }

private:
    pid_t m_pid;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_peak{0};
    std::thread m_thread;
};

// A local server that accepts connections and holds them, sending nothing, until their other end
// closes: the far end of idle tunnels. One thread, however many connections.
class Sink {
public:
    Sink() {
        m_listen = testing::ListenLoopback(&m_port);
        m_thread = std::thread([this] {
            std::vector<pollfd> polled;
            while (!m_stop) {
                polled.assign(1, pollfd{m_listen, POLLIN, 0});
                for (int fd : m_held) polled.push_back(pollfd{fd, POLLIN, 0});
                if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
                std::vector<int> kept;
                for (size_t i = 1; i < polled.size(); ++i) {
                    if (polled[i].revents != 0 && ClosedAfterDrain(polled[i].fd)) continue;
                    kept.push_back(polled[i].fd);
                }
                m_held.swap(kept);
                if (polled[0].revents & POLLIN) {
                    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= 0) m_held.push_back(fd);
                }
            }
        });
    }
    ~Sink() {
        m_stop = true;
        m_thread.join();
        for (int fd : m_held) ::close(fd);
        ::close(m_listen);
    }
    uint16_t Port() const { return m_port; }

private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<int> m_held;  // the accepting thread's only
    std::thread m_thread;
};

struct WaveResult {
    int tunnels = 0;          // established
    int trickling = 0;        // opened
    int trickleCut = 0;       // closed by the proxy before the end of the hold
    size_t heldResident = 0;  // at the end of the hold
};

// Tunnels first, then the trickling heads, a byte a second each for `hold` seconds; then every
// connection is closed. A head is longer than the bytes the hold sends, so none ever completes.
WaveResult RunWaves(pid_t proxy, uint16_t proxyPort, uint16_t sinkPort, int tunnels, int trickle, int hold) {
    WaveResult result;
    const std::string target = "127.0.0.1:" + std::to_string(sinkPort);
    const std::string connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    std::vector<int> tunnelFds, trickleFds;
    for (int i = 0; i < tunnels; ++i) {
        int fd = testing::ConnectLoopbackRaw(proxyPort);
        if (fd < 0) break;
        if (::send(fd, connect.data(), connect.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(connect.size())) {
            ::close(fd);
            continue;
        }
        tunnelFds.push_back(fd);
    }
    const auto answerBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int fd : tunnelFds) {
        std::string answer;
        while (answer.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < answerBy) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
        if (answer.compare(0, 12, "HTTP/1.1 200") == 0) ++result.tunnels;
    }
    std::string head = "GET http://127.0.0.1:9/trickle HTTP/1.1\r\nHost: 127.0.0.1:9\r\nUser-Agent: ";
    head.append(static_cast<size_t>(hold) + 64, 'x');
    for (int i = 0; i < trickle; ++i) {
        int fd = testing::ConnectLoopbackRaw(proxyPort);
        if (fd < 0) break;
        trickleFds.push_back(fd);
    }
    result.trickling = static_cast<int>(trickleFds.size());
    std::vector<bool> cut(trickleFds.size(), false);
    for (int second = 0; second < hold; ++second) {
        const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (size_t i = 0; i < trickleFds.size(); ++i)
            if (!cut[i] && ::send(trickleFds[i], &head[static_cast<size_t>(second)], 1, MSG_NOSIGNAL) != 1) cut[i] = true;
        std::this_thread::sleep_until(next);
    }
    for (size_t i = 0; i < trickleFds.size(); ++i) {
        char c;
        if (!cut[i] && ::recv(trickleFds[i], &c, 1, MSG_DONTWAIT) >= 0) cut[i] = true;  // an answer, or the end
        result.trickleCut += cut[i] ? 1 : 0;
    }
    result.heldResident = ResidentOf(proxy);
    for (int fd : tunnelFds) ::close(fd);
    for (int fd : trickleFds) ::close(fd);
    return result;
}

// Holds `count` connections to the proxy and opens a new one for each the proxy closes, from a
// thread of its own, for at most 120 s: trickling heads (a byte a second, never ending) or CONNECT
// tunnels to the sink that then carry nothing. New connections at most every 100 ms.
class Attacker {
public:
    Attacker(bool tunnels, uint16_t proxyPort, int count, uint16_t sinkPort)
        : m_tunnels(tunnels), m_proxyPort(proxyPort), m_count(count) {
        const std::string target = "127.0.0.1:" + std::to_string(sinkPort);
        m_connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
        m_head = "GET http://127.0.0.1:9/trickle HTTP/1.1\r\nHost: 127.0.0.1:9\r\nUser-Agent: " + std::string(400, 'x');
        m_thread = std::thread([this] { Run(); });
    }
    ~Attacker() {
        m_stop = true;
        m_thread.join();
        for (auto& h : m_held) ::close(h.first);
    }
    int Held() const { return m_heldCount.load(); }
    int Reconnects() const { return m_reconnects.load(); }

private:
    void Run() {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::seconds(120);
        auto nextByte = Clock::now() + std::chrono::seconds(1), nextRefill = Clock::now();
        int opened = 0;
        while (!m_stop && Clock::now() < end) {
            if (Clock::now() >= nextRefill) {
                nextRefill = Clock::now() + std::chrono::milliseconds(100);
                while (static_cast<int>(m_held.size()) < m_count) {
                    int fd = testing::ConnectLoopbackRaw(m_proxyPort);
                    if (fd < 0) break;
                    if (++opened > m_count) m_reconnects++;
                    const size_t n = m_tunnels ? m_connect.size() : 1;
                    ::send(fd, m_tunnels ? m_connect.data() : m_head.data(), n, MSG_NOSIGNAL);
                    m_held.push_back({fd, n});
                }
            }
            if (!m_tunnels && Clock::now() >= nextByte) {
                for (auto& h : m_held)
                    if (h.second < m_head.size() && ::send(h.first, &m_head[h.second], 1, MSG_NOSIGNAL) == 1) ++h.second;
                nextByte += std::chrono::seconds(1);
            }
            std::vector<pollfd> polled;
            for (auto& h : m_held) polled.push_back({h.first, POLLIN, 0});
            ::poll(polled.data(), polled.size(), 50);
            std::vector<std::pair<int, size_t>> kept;
            for (size_t i = 0; i < polled.size(); ++i) {
                if (polled[i].revents != 0 && ClosedAfterDrain(polled[i].fd)) continue;
                kept.push_back(m_held[i]);
            }
            m_held.swap(kept);
            m_heldCount = static_cast<int>(m_held.size());
        }
    }

    bool m_tunnels;
    uint16_t m_proxyPort;
    int m_count;
    std::string m_connect, m_head;
    std::vector<std::pair<int, size_t>> m_held;  // fd, head bytes sent; the thread's only
    std::atomic<int> m_heldCount{0};
    std::atomic<int> m_reconnects{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// 50 requests to the origin through the proxy, each on a new connection: how many got 200, and
// their latencies in milliseconds, sorted.
std::pair<int, std::vector<double>> OtherClient(uint16_t proxyPort, uint16_t originPort) {
    std::vector<double> ms;
    int ok = 0;
    for (int i = 0; i < 50; ++i) {
        const auto start = std::chrono::steady_clock::now();
        RawClient client(proxyPort);
        client.Send(GetRequest(originPort, "/n" + std::to_string(i), "Connection: close\r\n"));
        Response r = client.Read(std::chrono::seconds(10));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ok += r.ok && r.status == 200 ? 1 : 0;
        if (!(r.ok && r.status == 200))
            std::printf("fairness: request %d: %s\n", i, r.ok ? ("status " + std::to_string(r.status)).c_str() : "closed unanswered");
    }
    std::sort(ms.begin(), ms.end());
    return {ok, ms};
}

// A number from the proxy's status.json, or -1.
long StatusNumber(uint16_t proxyPort, const std::string& name) {
    RawClient c(proxyPort);
    c.Send("GET /status.json HTTP/1.1\r\nHost: vantrel.proxy\r\nConnection: close\r\n\r\n");
    Response r = c.Read(std::chrono::seconds(10));
    std::smatch m;
    if (std::regex_search(r.body, m, std::regex("\"" + name + "\":([0-9]+)"))) return std::stol(m[1]);
    return -1;
}

// Nearest rank: of 50 sorted values, p99 is the largest.
double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

int RunFairness(pid_t proxy, uint16_t proxyPort, uint16_t originPort, uint16_t sinkPort, int trickle, int tunnels, int hold) {
    int failed = 0;
    for (bool useTunnels : {false, true}) {
        const int count = useTunnels ? tunnels : trickle;
        const long evictedBefore = StatusNumber(proxyPort, "evictedToMakeRoom");
        const long slowBefore = StatusNumber(proxyPort, "slowHeadsCut");
        const double cpu = CpuSecondsOf(proxy);
        const auto start = std::chrono::steady_clock::now();
        Attacker attacker(useTunnels, proxyPort, count, sinkPort);
        std::this_thread::sleep_for(std::chrono::seconds(hold));
        const int held = attacker.Held();
        auto [ok, ms] = OtherClient(proxyPort, originPort);
        std::printf("fairness: %d %s (%d held by the attacker at the start of the requests, %d reconnects in all); "
                    "the other client's 50 requests: %d got 200, p50 %.1f ms, p99 %.1f ms, slowest %.1f ms; "
                    "closed to make room %ld, slow heads cut %ld; the proxy's CPU %.2f s in %.1f s\n",
                    count, useTunnels ? "idle tunnels" : "trickling heads", held, attacker.Reconnects(), ok,
                    Percentile(ms, 50), Percentile(ms, 99), ms.back(),
                    StatusNumber(proxyPort, "evictedToMakeRoom") - evictedBefore,
                    StatusNumber(proxyPort, "slowHeadsCut") - slowBefore, CpuSecondsOf(proxy) - cpu,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        failed += 50 - ok;
    }
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    int duration = 30, connections = 200, wrkThreads = 4, proxyThreads = 4, reloadMs = 0, idle = 6;
    int trickle = 2000, tunnels = -1, hold = 10, maxConnections = -1;
    std::string only, rules = "default";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (a == "--only") only = argv[i + 1];
        if (a == "--rules") rules = argv[i + 1];
        if (a == "--duration") duration = v;
        else if (a == "--idle") idle = v;
        else if (a == "--trickle") trickle = v;
        else if (a == "--tunnels") tunnels = v;
        else if (a == "--hold") hold = v;
        else if (a == "--max-connections") maxConnections = v;
        else if (a == "--connections") connections = v;
        else if (a == "--wrk-threads") wrkThreads = v;
        else if (a == "--proxy-threads") proxyThreads = v;
        else if (a == "--reload-every-ms") reloadMs = v;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const bool fairness = only == "fairness";
    if (tunnels < 0) tunnels = fairness ? 1100 : 1000;
    // The fairness runs hold the default bound; the others stay clear of it.
    if (maxConnections < 0) maxConnections = fairness ? 1024 : 4096;
    Origin origin;
    InstalledFilter filter(rules == "test" ? ProxyTestRules() : ReadWholeFile(VANTREL_DEFAULT_RULES));
    if (!filter.Loaded()) {
        std::fprintf(stderr, "proxy_load_bench: %s\n", filter.Error().c_str());
        return 1;
    }
    // The proxy's first page loads it, and what stays of it is part of the rest figures.
    struct RemovedAtExit {
        std::string path;
        ~RemovedAtExit() { std::remove(path.c_str()); }
    } hidingFile{host::ElementHidingPath(filter.RegistryFile())};
    if (rules != "test") {
        const std::string lists = VANTREL_DEFAULT_LISTS;
        const std::vector<std::string> texts = {ReadWholeFile(lists + "/easylist-20260714.txt"),
                                                ReadWholeFile(lists + "/easyprivacy-20251031.txt")};
        std::string error = texts[0].empty() || texts[1].empty() ? "the shipped lists are not in " + lists : "";
        if (!error.empty() || !host::SaveElementHiding(hidingFile.path, host::BuildElementHiding(texts), &error)) {
            std::fprintf(stderr, "proxy_load_bench: %s\n", error.c_str());
            return 1;
        }
    }
    TempDirectory dir;
    const std::string log = dir.File("proxy.log");
    std::unique_ptr<Sink> sink;
    if (only == "waves" || fairness) sink = std::make_unique<Sink>();
    pid_t child = fork();
    if (child == 0) {
        std::string program = BuiltProgramPath("vantrel"), module = BuiltModulePath("vantrel_adblock");
        std::string threads = std::to_string(proxyThreads);
        // The waves' tunnels go to the sink's port.
        std::vector<std::string> args = {program, "proxy", "--listen", "127.0.0.1:0", "--log", log, "--module", module,
                                          "--threads", threads, "--max-connections", std::to_string(maxConnections)};
        if (sink) {
            args.push_back("--allow-connect-port");
            args.push_back(std::to_string(sink->Port()));
        }
        std::vector<char*> argv2;
        for (std::string& arg : args) argv2.push_back(&arg[0]);
        argv2.push_back(nullptr);
        execv(program.c_str(), argv2.data());
        _exit(127);
    }
    uint16_t proxyPort = 0;
    for (int i = 0; i < 400 && proxyPort == 0; ++i) {
        std::string text = ReadWholeFile(log);
        size_t at = text.find("listening on 127.0.0.1:");
        if (at != std::string::npos) proxyPort = static_cast<uint16_t>(std::stoi(text.substr(at + 23)));
        else std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (proxyPort == 0) {
        std::fprintf(stderr, "proxy_load_bench: the proxy did not start:\n%s\n", ReadWholeFile(log).c_str());
        return 1;
    }
    const std::string originUrl = "http://127.0.0.1:" + std::to_string(origin.Port());
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxyPort);
    std::string mixed = WriteLua(dir, "mixed", {"/page", "/n1", "/n2", "/logo.gif", "/ads/banner.gif", "/page100k",
                                                "/n3", "/page", "/n4", "/big?n=1048576"});
    std::string small = WriteLua(dir, "small", {"/n1", "/logo.gif"});
    std::string page = WriteLua(dir, "page", {"/page100k"});

    std::printf("proxy_load_bench: %d connections, %d s per run, wrk threads %d, proxy threads %d, hardware threads %u\n",
                connections, duration, wrkThreads, proxyThreads, std::thread::hardware_concurrency());
    // At rest: started, rules loaded, nothing served yet. The first page also loads the element
    // hiding rules, which then stay: the rest figure the load is measured against is after it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const size_t rssCold = ResidentOf(child);
    {
        const int fd = ConnectLoopbackRaw(proxyPort);
        if (fd >= 0) {
            const std::string request = GetRequest(origin.Port(), "/page100k", "Connection: close\r\n");
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
                char buffer[65536];
                while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
                }
            }
            ::close(fd);
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const size_t rssBefore = ResidentOf(child);
    std::printf("proxy resident memory at rest: %.1f MiB as started, %.1f MiB after its first page\n",
                rssCold / 1048576.0, rssBefore / 1048576.0);
    std::optional<ResidentPeak> peak(std::in_place, child);
    std::atomic<bool> loading{true};
    std::thread reloader;
    if (reloadMs > 0)
        reloader = std::thread([&] {
            while (loading) {
                kill(child, SIGHUP);
                std::this_thread::sleep_for(std::chrono::milliseconds(reloadMs));
            }
        });
    WrkResult mixedProxy, smallProxy, pageProxy;
    long latencyFailures = 0;
    if (only.empty() || only == "mixed") {
        WrkResult direct = RunWrk(mixed, originUrl + "/", "", connections, wrkThreads, duration);
        mixedProxy = RunWrk(mixed, proxyUrl + "/", originUrl, connections, wrkThreads, duration);
        Report("mixed traffic", direct, mixedProxy);
    }
    int shortRun = duration < 10 ? duration : 10;
    if (only.empty() || only == "small") {
        WrkResult direct = RunWrk(small, originUrl + "/", "", connections, wrkThreads, shortRun);
        const double cpu = CpuSecondsOf(child);
        smallProxy = RunWrk(small, proxyUrl + "/", originUrl, connections, wrkThreads, shortRun);
        Report("small non-HTML responses", direct, smallProxy);
        ReportCpu("small non-HTML responses", smallProxy, CpuSecondsOf(child) - cpu);
    }
    if (only.empty() || only == "page") {
        WrkResult direct = RunWrk(page, originUrl + "/", "", connections, wrkThreads, shortRun);
        pageProxy = RunWrk(page, proxyUrl + "/", originUrl, connections, wrkThreads, shortRun);
        Report("100 KB page", direct, pageProxy);
    }
    if (only.empty() || only == "latency") {
        for (int n : {1, 8}) {
            int runSeconds = shortRun < 5 ? shortRun : 5;
            WrkResult direct = RunWrk(page, originUrl + "/", "", n, n < wrkThreads ? n : wrkThreads, runSeconds);
            const double cpu = CpuSecondsOf(child);
            WrkResult proxied = RunWrk(page, proxyUrl + "/", originUrl, n, n < wrkThreads ? n : wrkThreads, runSeconds);
            ReportLatency("100 KB page latency", n, direct, proxied);
            ReportCpu("100 KB page latency", proxied, CpuSecondsOf(child) - cpu);
            latencyFailures += proxied.failures;
        }
    }
    long waveFailures = 0;
    if (only == "waves") {
        WaveResult w = RunWaves(child, proxyPort, sink->Port(), tunnels, trickle, hold);
        std::printf("waves: %d of %d tunnels established, %d trickling heads (%d cut before the end), held %d s; "
                    "resident %.1f MiB at the end of the hold\n",
                    w.tunnels, tunnels, w.trickling, w.trickleCut, hold, w.heldResident / 1048576.0);
        waveFailures = (tunnels - w.tunnels) + (trickle - w.trickling);
    }
    if (fairness) waveFailures += RunFairness(child, proxyPort, origin.Port(), sink->Port(), trickle, tunnels, hold);
    loading = false;
    if (reloader.joinable()) reloader.join();
    const size_t rssLoadEnd = ResidentOf(child);
    std::this_thread::sleep_for(std::chrono::seconds(idle));
    const size_t rssPeak = std::max(peak->Peak(), rssLoadEnd);
    peak.reset();
    const size_t rssAfter = ResidentOf(child);
    std::printf("proxy resident memory: before (after the first page) %.1f MiB, during %.1f MiB (the highest), at the end %.1f MiB, "
                "after %d s idle %.1f MiB (%.2f times before)\n",
                rssBefore / 1048576.0, rssPeak / 1048576.0, rssLoadEnd / 1048576.0, idle, rssAfter / 1048576.0,
                rssBefore > 0 ? static_cast<double>(rssAfter) / static_cast<double>(rssBefore) : 0.0);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("proxy exit after SIGTERM: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    long failed = mixedProxy.failures + smallProxy.failures + pageProxy.failures + latencyFailures + waveFailures;
    std::printf("failed requests through the proxy: %ld\n", failed);
    return failed == 0 ? 0 : 2;
}
