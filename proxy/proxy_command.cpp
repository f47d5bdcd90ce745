/*
 * Turns the command line into ProxyOptions and inspection settings, then runs the proxy until a
 * signal stops it. The parsing helpers throw UsageError, which RunProxyCommand catches in one
 * place before anything is opened. After that come the log, the filter module, the descriptor
 * limit, the server and the pid file, in an order where each step relies on the ones before.
 * Signals arrive through the server's own io context: SIGHUP reloads and waits again, SIGINT and
 * SIGTERM stop the server, which lets the waiting main thread go on to clean up.
 */
#include "proxy_command.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/signal_set.hpp>

#include "base/ascii.h"
#include "descriptors.h"
#include "filter_module.h"
#include "memory_release.h"
#include "pid_file.h"
#include "proxy_server.h"
#include "tls_interceptor.h"

namespace vantrel {
namespace proxy {

// Printed on standard output for --help and on standard error after a usage error. The defaults
// named in it are plain text, so a changed default in ProxyOptions has to be changed here as well.
const char* const kProxyHelp =
    "usage: vantrel proxy [--listen ADDRESS:PORT] [--threads N] [--max-connections N] [--log FILE]\n"
    "                     [--allow NETWORK]... [--allow-connect-port PORT]... [--resolve HOST:PORT:ADDRESS]...\n"
    "                     [--no-block-images] [--remove-ad-scripts] [--html-bound BYTES]\n"
    "                     [--header-timeout S] [--connect-timeout S] [--upstream-timeout S]\n"
    "                     [--idle-timeout S] [--tunnel-timeout S] [--stop-wait S] [--module PATH]\n"
    "                     [--busy-header-timeout S] [--busy-tunnel-timeout S] [--min-head-rate BYTES]\n"
    "\n"
    "A filtering HTTP/1.1 proxy in the foreground (Linux). Point a browser at it and ad images are\n"
    "answered by the filter module, ad elements leave pages, ad scripts are logged. One line per\n"
    "request goes to standard error or FILE. SIGHUP reloads the rules; SIGINT and SIGTERM stop it.\n"
    "  --listen A:P            where to listen (127.0.0.1:8118); [::1]:8118 for IPv6\n"
    "  --threads N             threads serving connections (one per core it may run on, at most 32)\n"
    "  --max-connections N     open client connections at most (1024); above: 503\n"
    "  --allow NETWORK         serve clients of NETWORK (10.0.0.0/8) besides loopback\n"
    "  --allow-connect-port P  tunnel CONNECT to port P too (only 443 otherwise)\n"
    "  --resolve H:P:A         connect to address A for host H, port P, without DNS\n"
    "  --no-block-images       fetch ad images too instead of answering them with a transparent one\n"
    "  --remove-ad-scripts     remove inline ad scripts, answer ad scripts with an empty one\n"
    "  --html-bound BYTES      pages larger than this pass unfiltered (4194304)\n"
    "  --header-timeout S      for a request head (30); --connect-timeout S upstream connect (15)\n"
    "  --upstream-timeout S    upstream silence (60); --idle-timeout S between requests (60)\n"
    "  --tunnel-timeout S      CONNECT and WebSocket silence (300); --stop-wait S at a stop (10)\n"
    "While over half the connections are in use:\n"
    "  --busy-header-timeout S a new connection's first byte, and its whole head after it (5)\n"
    "  --min-head-rate BYTES   a head's least average bytes a second after its first second (128)\n"
    "  --busy-tunnel-timeout S CONNECT and WebSocket silence (60)\n"
    "Status page and PAC file: http://vantrel.proxy/ and http://vantrel.proxy/proxy.pac through the\n"
    "proxy, or http://ADDRESS:PORT/ directly.\n";

namespace {

// Carries a message for the user out of the helpers below; it ends in exit code 1.
struct UsageError {
    std::string message;
};

// Reads a whole decimal number within min and max, both included, or throws.
long Number(const std::string& option, const std::string& text, long min, long max) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test, because strtol then leaves end on the final zero as if all
    // had been read. "80x" stops at the x and is refused. A number too large for long comes back
    // as LONG_MAX, which is above the limits passed here.
    if (text.empty() || *end != '\0' || v < min || v > max)
        throw UsageError{option + " wants a number from " + std::to_string(min) + " to " + std::to_string(max) +
                         ", not '" + text + "'"};
    return v;
}

// Fractions are allowed: "2.5" gives 2500 ms.
std::chrono::milliseconds SecondsOption(const std::string& option, const std::string& text) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Written as !(v > 0) and not v <= 0 so that "nan", which strtod accepts, is refused too.
    if (text.empty() || *end != '\0' || !(v > 0) || v > 86400)
        throw UsageError{option + " wants seconds (0 < S <= 86400), not '" + text + "'"};
    return std::chrono::milliseconds(static_cast<long long>(v * 1000));
}

// "127.0.0.1:8118", "[::1]:8118"
void ParseListen(const std::string& text, ProxyOptions* o) {
    // The last colon splits off the port, since an IPv6 address has colons of its own:
    // "[::1]:8118" splits at position 5 into "[::1]" and "8118", and the brackets then come off.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw UsageError{"--listen wants ADDRESS:PORT, not '" + text + "'"};
    std::string address = text.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    boost::system::error_code ec;
    // Takes only a literal address and looks up no name, so "localhost:8118" is refused.
    boost::asio::ip::make_address(address, ec);
    if (ec) throw UsageError{"--listen wants an IP address, not '" + address + "'"};
    o->listenAddress = address;
    // Port 0 is allowed and leaves the choice to the system; the pid file therefore uses
    // server.Port() and not this value.
    o->listenPort = static_cast<uint16_t>(Number("--listen", text.substr(colon + 1), 0, 65535));
}

void ParseResolve(const std::string& text, ProxyOptions* o) {
    // HOST:PORT:ADDRESS, the address possibly IPv6 in brackets or bare.
    size_t first = text.find(':');
    // Searching from the left leaves the colons of an IPv6 address in the last part.
    // "Example.com:443:[::1]" splits at 11 and 15 and is stored as "example.com:443" with the
    // address "::1".
    size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) throw UsageError{"--resolve wants HOST:PORT:ADDRESS, not '" + text + "'"};
    std::string host = text.substr(0, first);
    ToLowerAscii(host);
    long port = Number("--resolve", text.substr(first + 1, second - first - 1), 1, 65535);
    std::string address = text.substr(second + 1);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    boost::system::error_code ec;
    boost::asio::ip::make_address(address, ec);
    if (host.empty() || ec) throw UsageError{"--resolve wants HOST:PORT:ADDRESS, not '" + text + "'"};
    // The number is printed afresh, so "0443" and "443" share one key. A later --resolve for the
    // same host and port replaces the earlier one.
    o->resolve[host + ":" + std::to_string(port)] = address;
}

}  // namespace

// Answers 0 after --help or a normal stop, 1 for a usage error, 2 when the log, the inspection
// setup or the server start fails, and 3 when the filter module cannot be loaded.
int RunProxyCommand(int argc, char** argv) {
    ProxyOptions options;
    tls::InspectionSettings inspection;
    std::string modulePath;
    try {
        for (int i = 2; i < argc; ++i) {
            std::string a = argv[i];
            // Each call moves i on to the next argument, so a branch may call it only once;
            // --allow keeps the result in v because its error message needs it again.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw UsageError{a + " needs a value"};
                return argv[++i];
            };
            std::string bad;
            // Takes effect as soon as it is reached: options after it are not looked at, while a
            // bad one before it has already thrown.
            if (a == "--help" || a == "-h") {
                std::fputs(kProxyHelp, stdout);
                std::fputs(tls::kInspectionUsage, stdout);
                return 0;
            } else if (tls::ParseInspectionOption(a, value, &inspection, &bad)) {
                // The inspection parser has taken the option as its own, and a text in bad says
                // what was wrong with it.
                if (!bad.empty()) throw UsageError{bad};
            } else if (a == "--listen") {
                ParseListen(value(), &options);
            } else if (a == "--threads") {
                options.threads = static_cast<int>(Number(a, value(), 1, 256));
            } else if (a == "--max-connections") {
                options.maxConnections = static_cast<size_t>(Number(a, value(), 1, 1000000));
            } else if (a == "--log") {
                options.logFile = value();
            } else if (a == "--module") {
                modulePath = value();
            } else if (a == "--allow") {
                Network n;
                std::string v = value();
                if (!ParseNetwork(v, &n)) throw UsageError{"--allow wants a network (10.0.0.0/8), not '" + v + "'"};
                options.allow.push_back(n);
            } else if (a == "--allow-connect-port") {
                options.connectPorts.insert(static_cast<uint16_t>(Number(a, value(), 1, 65535)));
            } else if (a == "--resolve") {
                ParseResolve(value(), &options);
            } else if (a == "--no-block-images") {
                options.blockImages = false;
            } else if (a == "--remove-ad-scripts") {
                options.removeAdScripts = true;
            } else if (a == "--html-bound") {
                // The upper limit is 268435456 bytes (256 MiB).
                options.htmlBound = static_cast<size_t>(Number(a, value(), 1024, 256L << 20));
            } else if (a == "--header-timeout") {
                options.headerTimeout = SecondsOption(a, value());
            } else if (a == "--connect-timeout") {
                options.connectTimeout = SecondsOption(a, value());
            } else if (a == "--upstream-timeout") {
                options.upstreamIdleTimeout = SecondsOption(a, value());
            } else if (a == "--idle-timeout") {
                options.clientIdleTimeout = SecondsOption(a, value());
            } else if (a == "--tunnel-timeout") {
                options.tunnelIdleTimeout = SecondsOption(a, value());
            } else if (a == "--stop-wait") {
                options.stopWait = SecondsOption(a, value());
            } else if (a == "--busy-header-timeout") {
                options.busyHeaderTimeout = SecondsOption(a, value());
            } else if (a == "--busy-tunnel-timeout") {
                options.busyTunnelTimeout = SecondsOption(a, value());
            } else if (a == "--min-head-rate") {
                options.minHeadRate = static_cast<size_t>(Number(a, value(), 1, 1L << 20));
            } else {
                throw UsageError{"unknown option " + a};
            }
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vantrel: %s\n\n%s%s", e.message.c_str(), kProxyHelp, tls::kInspectionUsage);
        return 1;
    }

    KeepMemoryReturnable();
    RequestLog log;
    std::string why;
    // The log is opened before the module is loaded, so a bad path ends the command early. Without
    // --log nothing is opened.
    if (!options.logFile.empty() && !log.Open(options.logFile, &why)) {
        std::fprintf(stderr, "vantrel: cannot open the log file %s: %s\n", options.logFile.c_str(), why.c_str());
        return 2;
    }
    // Declared ahead of the server, which works with it by reference, and so destroyed after it.
    host::FilterModule module;
    std::string error;
    if (!host::LoadInstalledModule(&module, modulePath, &error)) {
        std::fprintf(stderr, "vantrel: the filter module is not installed: %s (use --module PATH)\n", error.c_str());
        return 3;
    }
    // A broken client connection must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Each connection takes descriptors: the soft limit (often 1024) goes up to the hard one, and
    // the server fits its connection bound to what that allows.
    uint64_t before = 0, after = 0;
    // A failure here is only a warning, as the proxy can run with the limit it has. The note about
    // a raised limit appears only when the value really changed.
    if (!RaiseDescriptorLimit(&before, &after, &error))
        log.Note("warning: " + error);
    else if (after != before)
        log.Note("descriptor limit raised from " + std::to_string(before) + " to " +
                 (after == UINT64_MAX ? std::string("unlimited") : std::to_string(after)));
    int code = 0;
    {
        std::unique_ptr<tls::TlsInspector> inspector;  // outlives the server, whose handlers use it
        ProxyServer server(module, options, log);
        if (!tls::SetUpInspection(server, inspection, &inspector, &error)) {
            std::fprintf(stderr, "vantrel: %s\n", error.c_str());
            return 2;
        }
        // Registered before Start and before the pid file exists: from here on a SIGHUP is caught
        // and no longer ends the process, so whoever reads the pid file can send one at once.
        boost::asio::signal_set signals(server.Context(), SIGINT, SIGTERM, SIGHUP);
        if (!server.Start(&error)) {
            std::fprintf(stderr, "vantrel: %s\n", error.c_str());
            return 2;
        }
        // Written after Start, when the real port is known. Being declared last but for the
        // handler, it is destroyed before the signal set and the server, so the file goes first.
        PidFile pid;
        if (!pid.Write(options.listenAddress, server.Port(), &error)) log.Note("warning: no pid file: " + error);
        // A std::function and not a plain lambda variable, because the handler has to name itself
        // to wait again. It captures locals by reference, so it must not run after this block
        // ends.
        std::function<void(const boost::system::error_code&, int)> onSignal =
            [&](const boost::system::error_code& ec, int number) {
                // A cancelled wait arrives here with an error and no signal to act on.
                if (ec) return;
                if (number == SIGHUP) {
                    log.Note("SIGHUP: reloading the rules");
                    server.Reload();
                    // One async_wait serves one signal; without this line a second SIGHUP would
                    // not reload the rules.
                    signals.async_wait(onSignal);
                    return;
                }
                log.Note(std::string(number == SIGINT ? "SIGINT" : "SIGTERM") +
                         ": stopping; requests in flight may finish");
                // The stop branch does not wait again, so no further signal is handled once
                // stopping has begun.
                signals.cancel();
                server.Stop();
            };
        signals.async_wait(onSignal);
        // Keeps the main thread here, and with it the objects that the handlers refer to, until
        // the server has finished.
        server.Wait();
        log.Note("stopped");
    }
    // Comes after the block so that the server and its handlers are gone before the filter they
    // use is released.
    module.ReleaseFilter();
    return code;
}

}  // namespace proxy
}  // namespace vantrel
