/*
 * Asks an already running proxy for its status page and hands back the JSON. It takes the first
 * entry RunningProxies gives, checks that the entry names a usable address and port, then sends
 * one blocking HTTP/1.1 GET and reads the answer. Each failure returns false with a sentence in
 * *error, and *json is written only for a status 200.
 */
#include "running_proxy.h"

#include <chrono>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "rules_install.h"

namespace vantrel {
namespace host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

bool FetchRunningProxyStatus(std::string* json, std::string* error, int timeoutSeconds) {
    std::string why;
    std::vector<RunningProxy> proxies = RunningProxies(&why);
    if (proxies.empty()) {
        *error = why;
        return false;
    }
    // With several, the first by its listen address; the others are listed by their pid files.
    const RunningProxy& running = proxies.front();
    const long pid = running.pid;
    const std::string address = running.address;
    const unsigned port = running.port;
    boost::system::error_code ec;
    // The error_code overload reports a malformed address through ec; the throwing one would
    // escape here, outside the try block.
    auto ip = asio::ip::make_address(address, ec);
    if (address.empty() || ec || port == 0) {
        *error = "the running proxy (pid " + std::to_string(pid) + ") is from an older version and names no address";
        return false;
    }
    // A proxy listening on every address is reached over loopback.
    if (ip.is_unspecified()) ip = ip.is_v4() ? asio::ip::address(asio::ip::address_v4::loopback())
                                             : asio::ip::address(asio::ip::address_v6::loopback());
    const std::string where = "the running proxy (pid " + std::to_string(pid) + ", " + address + ":" +
                              std::to_string(port) + ")";
    // The Asio and Beast calls below take no error_code, so a refused connection or a malformed
    // answer throws and becomes *error in the catch.
    try {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(timeoutSeconds));
        stream.connect(asio::ip::tcp::endpoint(ip, static_cast<unsigned short>(port)));
        http::request<http::empty_body> request(http::verb::get, "/status.json", 11);
        request.set(http::field::host, "vantrel.proxy:" + std::to_string(port));
        request.set(http::field::accept, "application/json");
        request.set(http::field::connection, "close");
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // The body may hold at most 8 << 20 = 8388608 bytes; a larger one makes http::read throw.
        parser.body_limit(8u << 20);
        http::read(stream, buffer, parser);
        const auto& response = parser.get();
        // The error quotes at most the first 200 bytes of the body.
        if (response.result_int() != 200) {
            *error = where + " answered with status " + std::to_string(response.result_int()) + ": " +
                     response.body().substr(0, 200);
            return false;
        }
        *json = response.body();
        return true;
    } catch (const std::exception& e) {
        *error = where + " did not answer: " + e.what();
        return false;
    }
}

}  // namespace host
}  // namespace vantrel
