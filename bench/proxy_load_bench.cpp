// Load through the proxy against load straight to the origin, with wrk (Debian's package): 200
// keep-alive connections of mixed traffic (pages, a 100 KB page, small texts, images, ad images,
// 1 MiB files), then small non-HTML responses alone and the 100 KB page alone. Prints requests per
// second, p50/p99 latency, failed requests, the proxy's CPU time per request (small responses and
// latency runs) and the process's resident memory. The page's added
// latency is also measured where queueing does not hide it: 1 and 8 connections (--only latency).
//
//   build/native/bin/proxy_load_bench [--duration S] [--connections N] [--wrk-threads N]
//                                     [--proxy-threads N] [--reload-every-ms N]
//                                     [--only mixed|small|page|latency]
//
// The origin runs in this process; the proxy is the real `vantrel proxy` in a child process (its
// memory is what the figures show, SIGHUP reloads it, SIGTERM stops it at the end); wrk is a child.
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    int duration = 30, connections = 200, wrkThreads = 4, proxyThreads = 4, reloadMs = 0;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (a == "--only") only = argv[i + 1];
        if (a == "--duration") duration = v;
        else if (a == "--connections") connections = v;
        else if (a == "--wrk-threads") wrkThreads = v;
        else if (a == "--proxy-threads") proxyThreads = v;
        else if (a == "--reload-every-ms") reloadMs = v;
    }
    std::signal(SIGPIPE, SIG_IGN);
    Origin origin;
    InstalledFilter filter(ProxyTestRules());
    if (!filter.Loaded()) {
        std::fprintf(stderr, "proxy_load_bench: %s\n", filter.Error().c_str());
        return 1;
    }
    TempDirectory dir;
    const std::string log = dir.File("proxy.log");
    pid_t child = fork();
    if (child == 0) {
        std::string program = BuiltProgramPath("vantrel"), module = BuiltModulePath("vantrel_adblock");
        std::string threads = std::to_string(proxyThreads);
        execl(program.c_str(), program.c_str(), "proxy", "--listen", "127.0.0.1:0", "--log", log.c_str(), "--module",
              module.c_str(), "--threads", threads.c_str(), "--max-connections", "4096", static_cast<char*>(nullptr));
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
    size_t rssStart = ResidentOf(child);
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
    loading = false;
    if (reloader.joinable()) reloader.join();
    std::printf("proxy resident memory: %.1f MiB at start, %.1f MiB at the end\n", rssStart / 1048576.0,
                ResidentOf(child) / 1048576.0);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("proxy exit after SIGTERM: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    long failed = mixedProxy.failures + smallProxy.failures + pageProxy.failures + latencyFailures;
    std::printf("failed requests through the proxy: %ld\n", failed);
    return failed == 0 ? 0 : 2;
}
