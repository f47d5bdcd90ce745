/*
 * Performs a blocking HTTPS GET with certificate checks, following redirects by hand. FetchHttps
 * fixes one deadline, then loops: ParseHttpsUrl splits the current address, FetchOnce opens a new
 * connection for it, and the status decides whether to stop, fail or go round again with the
 * Location. Within a hop, the trust store and host check are set up before the handshake, since
 * that is when OpenSSL applies them. Once the socket is connected, a Watchdog thread guards the
 * blocking calls on it. Failures come back as false with a text in *error, and exceptions are
 * turned into the same form.
 */
#include "https_fetch.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/version.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantrel {
namespace host {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The defaults stand for what a URL leaves out. ParseHttpsUrl overwrites port and target only when
// the URL has them, so it needs a fresh object for each URL, or a port from the previous hop would
// carry over.
struct HttpsUrl {
    std::string host, port = "443", target = "/";
};

bool ParseHttpsUrl(const std::string& url, HttpsUrl* out, std::string* error) {
    std::string lower = url.substr(0, 8);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower != "https://") {
        *error = "not an https:// URL: " + url + " (lists are fetched over HTTPS only)";
        return false;
    }
    std::string rest = url.substr(8);
    // The authority ends at the first of these three, so a query or fragment directly after the
    // host is not taken for part of the name. With none of them the whole rest is the authority
    // and the target stays "/".
    size_t slash = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos) out->target = rest[slash] == '/' ? rest.substr(slash) : "/" + rest.substr(slash);
    // A fragment is for the client alone and is not part of an HTTP request target.
    size_t hash = out->target.find('#');
    if (hash != std::string::npos) out->target.erase(hash);
    // This has to come before the split at the colon: "user:pw@host" would otherwise be read as
    // host "user" with port "pw@host".
    if (authority.find('@') != std::string::npos) {
        *error = "a URL with user information is refused: " + url;
        return false;
    }
    // An IPv6 address holds colons itself, so it comes in brackets. "[::1]:8443" gives host "::1",
    // without the brackets, and port "8443"; after the closing bracket only a colon or the end is
    // accepted.
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            *error = "bad host in " + url;
            return false;
        }
        out->host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                *error = "bad host in " + url;
                return false;
            }
            out->port = authority.substr(close + 2);
        }
    } else {
        // Without brackets the first colon starts the port. A bare "::1" therefore gets an empty
        // host and is refused below.
        size_t colon = authority.find(':');
        out->host = authority.substr(0, colon);
        if (colon != std::string::npos) out->port = authority.substr(colon + 1);
    }
    // "h:" is refused for its empty port. A space or line break in the target is refused because
    // the target goes into the request line, where it would end the field or the line early.
    if (out->host.empty() || out->port.empty() || out->port.find_first_not_of("0123456789") != std::string::npos ||
        out->port.size() > 5 || out->target.find_first_of(" \r\n") != std::string::npos) {
        *error = "bad host or port in " + url;
        return false;
    }
    return true;
}

// Shuts the socket down when the deadline passes, which ends any blocking call on it.
class Watchdog {
public:
    Watchdog(int fd, std::chrono::steady_clock::time_point deadline)
        : m_fd(fd), m_thread([this, deadline] {
              std::unique_lock<std::mutex> lock(m_mutex);
              // The predicate guards against spurious wakeups and also covers a stop set before
              // the wait began. The result is false only when the deadline passed with m_stop
              // still unset; a deadline already in the past fires at once.
              if (!m_done.wait_until(lock, deadline, [this] { return m_stop; })) {
                  m_fired = true;
                  ::shutdown(m_fd, SHUT_RDWR);
              }
          }) {}
    // Stops and joins the thread, so no shutdown of the descriptor can happen after the destructor
    // returns. m_stop is set under the mutex, or the thread could miss the notification between
    // testing the predicate and going to sleep.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    bool Fired() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fired;
    }

private:
    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stop = false, m_fired = false;
    // Declared last on purpose of order: members are initialised in declaration order, and the
    // thread uses the mutex, the condition variable and the flags as soon as it starts.
    std::thread m_thread;
};

// One GET; *location set for a redirect.
bool FetchOnce(const HttpsUrl& url, const FetchOptions& options, const FetchConditions& conditions,
               std::chrono::steady_clock::time_point deadline, int* status, std::string* location, FetchResult* out,
               std::string* error) {
    // The context is never run. Each operation below is a synchronous call that reports through
    // ec, so nothing in this thread could cancel one halfway; that takes the watchdog's thread.
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    if (!options.caFile.empty()) {
        // A given CA file replaces the system's store; the default paths are not loaded as well.
        if (SSL_CTX_load_verify_locations(ctx.native_handle(), options.caFile.c_str(), nullptr) != 1) {
            const char* reason = ERR_reason_error_string(ERR_peek_last_error());
            // OpenSSL's error queue belongs to the thread and outlives this call, so leftovers
            // could be mistaken for the cause of a later failure.
            ERR_clear_error();
            *error = "cannot read the CA file " + options.caFile + ": " + (reason != nullptr ? reason : "no certificate in it");
            return false;
        }
    } else if (SSL_CTX_set_default_verify_paths(ctx.native_handle()) != 1) {
        *error = "cannot load the system's certificate store";
        return false;
    }
    asio::ssl::stream<tcp::socket> stream(io, ctx);
    SSL* ssl = stream.native_handle();
    boost::system::error_code ec;
    asio::ip::make_address(url.host, ec);
    // Only the success of the parse matters. An IP address is matched against the certificate's
    // address entries and sent without SNI, which is defined for names only; a name gets both SNI
    // and the host name check.
    const bool literal = !ec;
    // A name or address that the check cannot take (an IPv6 address with a scope, say) would leave
    // the certificate unchecked for it: refuse it instead.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    const bool checkable = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) == 1
                                   : SSL_set_tlsext_host_name(ssl, url.host.c_str()) == 1 &&
                                         SSL_set1_host(ssl, url.host.c_str()) == 1;
    if (!checkable) {
        ERR_clear_error();
        *error = "cannot check a certificate against the host " + url.host;
        return false;
    }
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(url.host, url.port, ec);
    if (ec) {
        *error = "cannot resolve " + url.host + ": " + ec.message();
        return false;
    }
    // Tries the resolved endpoints in turn until one accepts; ec reports failure only when none
    // did.
    asio::connect(stream.next_layer(), endpoints, ec);
    if (ec) {
        *error = "cannot connect to " + url.host + ":" + url.port + ": " + ec.message();
        return false;
    }
    // Declared after stream and so destroyed before it: the thread has ended by the time the
    // socket closes, and cannot shut down a descriptor number that was given out again.
    Watchdog watchdog(stream.next_layer().native_handle(), deadline);
    // A shutdown by the watchdog shows up in the blocked call as an ordinary connection error, so
    // the messages ask Fired() to name the real cause.
    auto timedOut = [&] { return watchdog.Fired() ? std::string(" (timed out)") : std::string(); };
    stream.handshake(asio::ssl::stream_base::client, ec);
    if (ec) {
        // When verification was the cause, this result says why, such as an expired certificate,
        // where ec has only a general handshake error.
        long verify = SSL_get_verify_result(ssl);
        *error = "TLS with " + url.host + " failed: " +
                 (verify != X509_V_OK ? std::string("certificate not trusted: ") + X509_verify_cert_error_string(verify)
                                      : ec.message()) +
                 timedOut();
        return false;
    }
    http::request<http::empty_body> request(http::verb::get, url.target, 11);
    request.set(http::field::host, url.port == "443" ? url.host : url.host + ":" + url.port);
    request.set(http::field::user_agent, "vantrel");
    // Nothing here decompresses, so the body is asked for as it is.
    request.set(http::field::accept_encoding, "identity");
    request.set(http::field::connection, "close");
    // Validators come from our own state file; a line break in one would split the request head.
    auto settable = [](const std::string& v) { return !v.empty() && v.find_first_of("\r\n") == std::string::npos; };
    if (settable(conditions.etag)) request.set(http::field::if_none_match, conditions.etag);
    if (settable(conditions.lastModified)) request.set(http::field::if_modified_since, conditions.lastModified);
    http::write(stream, request, ec);
    if (ec) {
        *error = "cannot send the request to " + url.host + ": " + ec.message() + timedOut();
        return false;
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Must be set before the read. A body over the limit makes the read fail with an error, rather
    // than being cut short and passed on as whole.
    parser.body_limit(options.maxBytes);
    http::read(stream, buffer, parser, ec);
    if (ec) {
        *error = "cannot read the answer of " + url.host + ": " + ec.message() + timedOut();
        return false;
    }
    auto& response = parser.get();
    *status = static_cast<int>(response.result_int());
    auto found = response.find(http::field::location);
    if (found != response.end()) location->assign(found->value().data(), found->value().size());
    auto field = [&](http::field f) {
        auto it = response.find(f);
        return it == response.end() ? std::string() : std::string(it->value().data(), it->value().size());
    };
    // Each hop overwrites these fields and the body, so after redirects the caller sees those of
    // the last answer.
    out->etag = field(http::field::etag);
    out->lastModified = field(http::field::last_modified);
    out->expires = field(http::field::expires);
    out->date = field(http::field::date);
    out->body = std::move(response.body());
    stream.shutdown(ec);  // the server may close without its own close_notify; the body is complete
    return true;
}

}  // namespace

// The unconditional form. It sends no validators, so a 304 counts as a failure, and *body is left
// as it was unless the fetch succeeds.
bool FetchHttps(const std::string& url, const FetchOptions& options, std::string* body, std::string* error) {
    FetchResult result;
    if (!FetchHttps(url, options, FetchConditions(), &result, error)) return false;
    *body = std::move(result.body);
    return true;
}

// On failure *result may still hold the fields of an answer that was not accepted, such as a
// redirect's body, so use it only after true.
bool FetchHttps(const std::string& url, const FetchOptions& options, const FetchConditions& conditions,
                FetchResult* result, std::string* error) {
    // Computed once, outside the loop, so that redirects share the time instead of each starting
    // it anew.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        HttpsUrl parsed;
        if (!ParseHttpsUrl(current, &parsed, error)) return false;
        int status = 0;
        std::string location;
        // Setting up the connection, the request or the thread can throw; callers are promised
        // false with *error instead.
        try {
            if (!FetchOnce(parsed, options, conditions, deadline, &status, &location, result, error)) return false;
        } catch (const std::exception& e) {
            *error = std::string("fetching ") + current + " failed: " + e.what();
            return false;
        }
        if (status == 200) return true;
        // A 304 makes sense only to a caller that holds a copy. Without validators it falls
        // through and is reported as an unexpected status.
        if (status == 304 && (!conditions.etag.empty() || !conditions.lastModified.empty())) {
            result->notModified = true;
            result->body.clear();
            return true;
        }
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || location.empty()) {
            *error = current + " answered with status " + std::to_string(status);
            return false;
        }
        // With maxRedirects at 5, the redirects of the first five requests are followed and one
        // from the sixth fails, so at most six requests go out.
        if (redirects >= options.maxRedirects) {
            *error = "too many redirects from " + url;
            return false;
        }
        if (location[0] == '/') location = "https://" + (parsed.host.find(':') != std::string::npos ? "[" + parsed.host + "]" : parsed.host) +
                                           (parsed.port == "443" ? "" : ":" + parsed.port) + location;
        current = location;
    }
}

}  // namespace host
}  // namespace vantrel
