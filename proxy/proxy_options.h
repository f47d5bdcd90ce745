// The proxy's settings. Every limit is a named default here with a command-line switch, and the
// status page shows the values in force.
#ifndef VANTREL_PROXY_PROXY_OPTIONS_H
#define VANTREL_PROXY_PROXY_OPTIONS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "framing.h"

namespace vantrel {
namespace proxy {

constexpr uint16_t kDefaultPort = 8118;
// Worker threads by default: one per core the process may run on (its affinity mask, so a proxy
// started under taskset gets as many threads as cores it was given), at most this many (4 when the
// count of cores is unknown).
constexpr int kMaxDefaultThreads = 32;
int DefaultThreads();
constexpr size_t kDefaultMaxConnections = 1024;
constexpr size_t kDefaultHtmlBound = 4u << 20;
constexpr const char* kReservedName = "vantrel.proxy";

// A client network that may use the proxy: an address and the count of leading bits that must match.
struct Network {
    boost::asio::ip::address address;
    unsigned prefix = 0;
    bool Contains(const boost::asio::ip::address& a) const;
};
// "10.0.0.0/8", "192.168.1.7", "::1/128"; false for anything else.
bool ParseNetwork(const std::string& text, Network* network);

struct ProxyOptions {
    std::string listenAddress = "127.0.0.1";
    uint16_t listenPort = kDefaultPort;  // 0 picks a free port
    int threads = DefaultThreads();
    size_t maxConnections = kDefaultMaxConnections;
    HeadLimits head;
    std::chrono::milliseconds headerTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds upstreamIdleTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds clientIdleTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds tunnelIdleTimeout{std::chrono::seconds(300)};
    std::chrono::milliseconds stopWait{std::chrono::seconds(10)};
    // While more than half the connection bound is in use. A browser sends a head in one packet;
    // these cut only what a slow-head attack holds: a new connection must send its head's first
    // byte within busyHeaderTimeout, and a head must be whole within busyHeaderTimeout of its
    // first byte and, after its first second, have come at minHeadRate bytes a second on average
    // (a single packet of an ordinary head covers many seconds of that). Tunnels end after
    // busyTunnelTimeout of silence both ways instead of tunnelIdleTimeout.
    std::chrono::milliseconds busyHeaderTimeout{std::chrono::seconds(5)};
    size_t minHeadRate = 128;
    std::chrono::milliseconds busyTunnelTimeout{std::chrono::seconds(60)};
    size_t htmlBound = kDefaultHtmlBound;  // pages (as received and as decoded) above pass unfiltered
    bool blockImages = true;
    bool removeAdScripts = false;
    std::vector<Network> allow;           // beyond loopback
    std::set<uint16_t> connectPorts{443};
    std::map<std::string, std::string> resolve;  // "host:port" (host lower-cased) -> address
    // When set, the only way to an upstream address: every target (names and addresses alike) is
    // mapped by it, and false answers 502 without DNS. For programs that embed the proxy.
    std::function<bool(const std::string& host, uint16_t port, boost::asio::ip::tcp::endpoint* endpoint)> route;
    std::string logFile;                   // empty: standard error
};

}  // namespace proxy
}  // namespace vantrel

#endif
