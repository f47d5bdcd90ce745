/*
 * Gives the proxy tests both ends of a connection and the proxy between them. A raw client sends
 * bytes exactly as written, the proxy runs inside the test process with a filter and a log of its
 * own, and an origin on loopback picks its behaviour by the request's path, well formed or broken
 * on purpose. The origin has one thread for accepting and one per connection; a mutex guards its
 * hit counts, last body and open sockets. Large bodies are computed from the byte offset, so
 * sender and checker agree without storing them.
 */
#include "proxy_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <boost/beast/http.hpp>

namespace vantrel {
namespace testing {

namespace http = boost::beast::http;

// The origin's /script.js names a path under /ads/, so these rules give the filter something to
// find in it.
std::string ProxyTestRules() {
    return RegistryHeader() + SiteSection("(Defaults)", "Patterns", {{"/ads/", Dword(1)}}) +
           SiteSection("(Defaults)", "Sizes", {{"468X60", Dword(1)}});
}


// Depends on the offset alone, so a part of a body can be checked without the rest. Offset 1 gives
// 2654435761 >> 13 = 324027, whose low byte is 187.
char GeneratedByte(uint64_t offset) { return static_cast<char>((offset * 2654435761u) >> 13); }

// The checksum of what the origin sends for /big?n=size, worked out in blocks of 64 KiB: 100000
// bytes go in as 65536 and then 34464. A size of 0 gives zlib's starting value, 0.
uint32_t GeneratedCrc(uint64_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    char buf[65536];
    for (uint64_t done = 0; done < size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - done));
        for (size_t i = 0; i < n; ++i) buf[i] = GeneratedByte(done + i);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n));
        done += n;
    }
    return static_cast<uint32_t>(crc);
}

namespace {

// Repeats because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed
// connection into a false result; without it the signal would end the whole test process.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
bool SendAll(int fd, const std::string& s) { return SendAll(fd, s.data(), s.size()); }

// extra has to consist of whole header lines, each with its own CRLF, because the empty line that
// ends the head follows it directly.
std::string Reply(unsigned status, const std::string& type, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Returns the value as it stands in the target, without percent-decoding, and an empty string when
// the query or the name is absent.
std::string QueryValue(const std::string& target, const std::string& name) {
    size_t q = target.find('?');
    if (q == std::string::npos) return "";
    std::string query = target.substr(q + 1);
    size_t at = query.find(name + "=");
    if (at == std::string::npos) return "";
    // With no "&" after the value, find returns npos and the count comes out huge, which substr
    // cuts at the end of the string. In "n=5&s=3" the count is 3 - 0 - 1 - 1 = 1, giving "5".
    return query.substr(at + name.size() + 1, query.find('&', at) - at - name.size() - 1);
}

}  // namespace

// windowBits also chooses the wrapper: 16 + MAX_WBITS writes a gzip header and trailer, plain
// MAX_WBITS the zlib format that HTTP calls deflate.
std::string Gzip(const std::string& in, int windowBits) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after the initialisation, since it depends on those settings. With
    // that much room a single call with Z_FINISH completes the stream.
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Brotli(const std::string& in) {
    size_t size = BrotliEncoderMaxCompressedSize(in.size());
    std::string out(size, '\0');
    // size goes in as the room available and comes back as the length written, which the resize
    // then cuts to.
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                          reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(&out[0]));
    out.resize(size);
    return out;
}

// Returns a connected socket that the caller must close, or -1 with errno telling why. A
// receiveBuffer of 0 keeps the system's default.
int ConnectLoopbackRaw(uint16_t port, int receiveBuffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The buffer size has to be set before connecting, because TCP agrees on its window scaling
    // during the handshake.
    if (receiveBuffer != 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    // Kept aside because the close further down may overwrite errno.
    int error = errno;
    if (error == EINTR) {
        // The connect goes on in the background: wait for it and take its outcome.
        pollfd p{fd, POLLOUT, 0};
        int ready;
        while ((ready = ::poll(&p, 1, 5000)) < 0 && errno == EINTR) {
        }
        socklen_t size = sizeof error;
        // On success getsockopt puts the outcome of the connect into error, 0 meaning connected.
        // No outcome within the wait is reported as a timeout.
        if (ready <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = ETIMEDOUT;
        if (error == 0) return fd;
    }
    ::close(fd);
    errno = error;
    return -1;
}

// Returns the child's process id, or -1 if the fork failed; the caller has to end the child and
// wait for it. Paths and numbers are put together before the fork, which leaves the child little
// to do before it becomes the program.
pid_t StartProxyProcess(const std::string& runtime, const std::string& log, int threads) {
    const std::string program = BuiltProgramPath("vantrel"), module = BuiltModulePath("vantrel_adblock");
    const std::string workers = std::to_string(threads);
    const pid_t child = fork();
    if (child == 0) {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        execl(program.c_str(), program.c_str(), "proxy", "--listen", "127.0.0.1:0", "--log", log.c_str(), "--module",
              module.c_str(), "--threads", workers.c_str(), static_cast<char*>(nullptr));
        // Reached only if the program could not be started. _exit skips the exit handlers and the
        // buffered output copied from the parent, which would otherwise run or appear twice.
        _exit(127);
    }
    return child;
}

// Takes at most 4096 bytes without waiting. False means that data came or that nothing is there
// yet, so the caller asks again. True means the connection ended or failed; the descriptor is then
// closed and must not be used or closed again.
bool ClosedAfterDrain(int fd) {
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        ::close(fd);
        return true;
    }
    return false;
}

// The port is left at 0 in the address, so the system picks a free one and getsockname reads it
// back. *port is written on success only, and the caller owns the socket returned.
int ListenLoopback(uint16_t* port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

Origin::Origin() {
    m_listen = ListenLoopback(&m_port, 256);
    // Started last: the socket is listening and the port is known before the thread first looks at
    // them.
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

// The order matters. The flag is set before the listening socket is shut down, so that the accept
// woken by it ends the loop. Once the acceptor is joined no connection or thread can be added, and
// shutting down the open sockets then wakes the threads that wait in recv.
Origin::~Origin() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_acceptor.join();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Only shut down, not closed: each connection's thread closes its own descriptor after
        // Serve returns.
        for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without the lock, because a finishing thread needs it to take its socket off the
    // list. Holding it here would block both sides for good.
    for (std::thread& t : m_threads) t.join();
    ::close(m_listen);
}

// Counts requests that were parsed whole, under their path without the query, including those that
// then got no answer.
int Origin::Hits(const std::string& path) const {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_hits.find(path);
    return it == m_hits.end() ? 0 : it->second;
}

std::string Origin::LastBody() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lastBody;
}

void Origin::AcceptLoop() {
    while (!m_stop) {
        int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0) {
            // A failed accept ends the loop only when the origin is stopping; otherwise it is
            // tried again.
            if (m_stop) return;
            continue;
        }
        if (m_stop) {
            ::close(fd);
            return;
        }
        m_connections++;
        std::lock_guard<std::mutex> hold(m_lock);
        // Listed before its thread starts, so the thread is certain to find the entry when it
        // removes it.
        m_open.push_back(fd);
        m_threads.emplace_back([this, fd] {
            Serve(fd);
            std::lock_guard<std::mutex> hold(m_lock);
            // Removal and close happen under one lock. Otherwise the destructor could shut down a
            // descriptor number that the system had meanwhile given to something else.
            m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
            ::close(fd);
        });
    }
}

// Answers requests on one connection until it ends. buffer outlives the single request: bytes that
// came along behind one message are the start of the next. Returning is enough to end the
// connection, since the calling thread closes the socket.
void Origin::Serve(int fd) {
    std::string buffer;
    char chunk[65536];
    bool dropNext = false;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(64u << 20);
        // Without this the parser would stop after the header and leave the body unread.
        parser.eager(true);
        boost::beast::error_code ec;
        while (!parser.is_done()) {
            if (buffer.empty()) {
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    ::shutdown(fd, SHUT_RDWR);
                    return;
                }
                buffer.append(chunk, static_cast<size_t>(n));
            }
            size_t used = parser.put(boost::asio::buffer(buffer), ec);
            // Not a failure, just an incomplete message. If the parser took nothing, what is there
            // is too little and more has to be received; if it took something, the remainder is
            // offered again first.
            if (ec == http::error::need_more) {
                ec = {};
                if (used == 0) {
                    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) return;
                    buffer.append(chunk, static_cast<size_t>(n));
                }
            }
            buffer.erase(0, used);
            // A malformed request ends the connection unanswered and is never counted.
            if (ec) return;
        }
        auto& req = parser.get();
        std::string target(req.target());
        std::string path = target.substr(0, target.find('?'));
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_hits[path]++;
            if (path == "/echo") m_lastBody = req.body();
        }
        // Tested after the counting above, so the request that is dropped still shows up in Hits.
        if (dropNext) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        if (path == "/page100k") {
            if (!SendAll(fd, Reply(200, "text/html; charset=utf-8", LongTestPage()))) return;
        } else if (path == "/pagelong") {
            const size_t filler = std::stoul(QueryValue(target, "n"));
            if (!SendAll(fd, Reply(200, "text/html; charset=utf-8", LongTestPage(filler)))) return;
        } else if (path == "/utf16") {
            // The length is given because the text contains zero bytes: 2 for the byte order mark
            // and 2 for each of the 8 characters of <p>a</p>, 18 in all.
            std::string page("\xFF\xFE<\0p\0>\0a\0<\0/\0p\0>\0", 18);
            if (!SendAll(fd, Reply(200, "text/html; charset=UTF-16", page))) return;
        } else if (path == "/page") {
            std::string enc = QueryValue(target, "enc");
            std::string body = TestPage();
            std::string extra;
            // The comma joins both assignments into one statement under the if, so body and header
            // change together.
            if (enc == "gzip") body = Gzip(body, 16 + MAX_WBITS), extra = "Content-Encoding: gzip\r\n";
            if (enc == "deflate") body = Gzip(body, MAX_WBITS), extra = "Content-Encoding: deflate\r\n";
            if (enc == "br") body = Brotli(body), extra = "Content-Encoding: br\r\n";
            // Sends back the Accept-Encoding that arrived here, which lets a test see what the
            // proxy asked for.
            extra += "X-Accept-Encoding: " + std::string(req[http::field::accept_encoding]) + "\r\n";
            if (!SendAll(fd, Reply(200, "text/html; charset=utf-8", body, extra))) return;
        } else if (path == "/big") {
            uint64_t size = std::stoull(QueryValue(target, "n"));
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(size) + "\r\n\r\n";
            if (!SendAll(fd, head)) return;
            // Produces the body block by block in the receive buffer, from the same function as
            // GeneratedCrc, so a body of any size takes no more memory than that.
            for (uint64_t done = 0; done < size;) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, size - done));
                for (size_t i = 0; i < n; ++i) chunk[i] = GeneratedByte(done + i);
                if (!SendAll(fd, chunk, n)) return;
                done += n;
            }
        } else if (path == "/echo") {
            // Reports the method and framing as they reached the origin. "length" stands for any
            // request without Transfer-Encoding, even one without a body.
            std::string extra = "X-Method: " + std::string(req.method_string()) + "\r\nX-Framing: " +
                                (req.count(http::field::transfer_encoding) ? "chunked" : "length") + "\r\n";
            if (!SendAll(fd, Reply(200, "application/octet-stream", req.body(), extra))) return;
        } else if (path == "/headers") {
            std::string text;
            for (const auto& f : req) text += std::string(f.name_string()) + ": " + std::string(f.value()) + "\n";
            if (!SendAll(fd, Reply(200, "text/plain", text))) return;
        } else if (path == "/garbage") {
            SendAll(fd, "SSH-2.0-OpenSSH_9.2\r\nnot http at all\r\n\r\n");
            ::shutdown(fd, SHUT_RDWR);
            return;
        } else if (path == "/short") {
            std::string n = QueryValue(target, "n");
            // Declares 1000 bytes, or n, and ends the connection after ten of them.
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                            (n.empty() ? std::string("1000") : n) + "\r\n\r\n0123456789");
            ::shutdown(fd, SHUT_RDWR);
            return;
        } else if (path == "/drop-next") {
            // Answered; the next request on the connection is read and the connection closed unanswered.
            if (!SendAll(fd, Reply(200, "text/plain", "hello " + target))) return;
            dropNext = true;
        } else if (path == "/stale") {
            // A body of 2 bytes whatever the method or status, then the bytes of a whole response
            // that no request asked for.
            std::string s = QueryValue(target, "s");
            SendAll(fd, "HTTP/1.1 " + (s.empty() ? std::string("200") : s) +
                            " X\r\nContent-Length: 2\r\n\r\nok"
                            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale");
        } else if (path == "/cl-te") {
            // The two fields contradict each other: five bytes by length would end inside the
            // chunk, after "5\r\nhe".
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
        } else if (path == "/chunked") {
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
        } else if (path == "/script.js") {
            if (!SendAll(fd, Reply(200, "application/javascript", "var a = 1;\nload(\"/ads/x.js\");\n"))) return;
        } else if (path == "/clean.js") {
            if (!SendAll(fd, Reply(200, "text/javascript", "var a = 1;\n"))) return;
        } else if (path == "/hang") {
            // Never answers. It reads and drops what arrives until the other side closes or the
            // destructor shuts the socket down.
            while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
            }
            return;
        } else if (path == "/ws") {
            SendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
            for (;;) {
                // Bytes that arrived together with the upgrade request are already in buffer and
                // are echoed first, or they would be lost.
                if (!buffer.empty()) {
                    if (!SendAll(fd, buffer)) return;
                    buffer.clear();
                }
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                buffer.assign(chunk, static_cast<size_t>(n));
            }
        } else {
            if (!SendAll(fd, Reply(200, "text/plain", "hello " + target))) return;
        }
        // keep_alive follows from the request's version and Connection field. When it is false the
        // sending side is shut down, which tells the peer that nothing more will come.
        if (!req.keep_alive()) {
            ::shutdown(fd, SHUT_WR);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------

RawClient::RawClient(uint16_t port, int receiveBuffer) {
    // A failed connect leaves -1 here, for which Send returns false and Close does nothing.
    m_fd = ConnectLoopbackRaw(port, receiveBuffer);
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // Forgetting the descriptor makes a second Close harmless, as when the destructor runs after
    // an explicit one.
    m_fd = -1;
}

bool RawClient::Send(const std::string& bytes) { return m_fd >= 0 && SendAll(m_fd, bytes); }

namespace {

// -1 on timeout, 0 at the end, else bytes read.
ssize_t ReadWithin(int fd, char* buf, size_t size, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // A failed or interrupted poll is reported like a timeout.
    if (r <= 0) return -1;
    ssize_t n = ::recv(fd, buf, size, 0);
    // A reset counts as the end too, so a connection that the proxy aborts is also seen as closed.
    return n < 0 ? 0 : n;
}

}  // namespace

// Reads exactly one response. Bytes behind it stay in m_pending for the next call, and raw holds
// just what the parser consumed. On a timeout, an early end or a malformed message it returns with
// ok false and raw as far as it got.
Response RawClient::Read(std::chrono::milliseconds timeout, bool headOnly) {
    Response out;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    // The answer to a HEAD can state a length that no body follows. Without skip the parser would
    // wait for it.
    parser.skip(headOnly);
    parser.eager(true);
    // One deadline for the whole response, however many reads it takes.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[65536];
    bool eof = false;
    while (!parser.is_done()) {
        boost::beast::error_code ec;
        if (!m_pending.empty()) {
            size_t used = parser.put(boost::asio::buffer(m_pending), ec);
            out.raw.append(m_pending, 0, used);
            m_pending.erase(0, used);
            if (ec && ec != http::error::need_more) return out;
            if (parser.is_done()) break;
            // The parser moved on and bytes remain, so they are offered again before waiting on
            // the socket.
            if (used > 0 && !m_pending.empty()) continue;
        }
        if (eof) {
            // The connection ended before a single byte was parsed: no response, as opposed to one
            // that is cut short.
            if (out.raw.empty()) return out;
            // A body without a stated length ends with the connection, and put_eof completes it.
            // For a body that fell short of its length it reports an error.
            parser.put_eof(ec);
            if (ec || !parser.is_done()) return out;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return out;
        ssize_t n = ReadWithin(m_fd, chunk, sizeof chunk, left);
        if (n < 0) return out;
        if (n == 0) eof = true;
        else m_pending.append(chunk, static_cast<size_t>(n));
    }
    out.ok = true;
    out.status = parser.get().result_int();
    for (const auto& f : parser.get()) {
        std::string name(f.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Names are stored in lower case, so tests look them up that way. Of a repeated field the
        // last value stays.
        out.fields[name] = std::string(f.value());
    }
    out.body = parser.get().body();
    return out;
}

// Drops whatever still arrives and waits for the end, so leftover data does not count as a
// connection kept open. Running out of time gives false.
bool RawClient::ClosedWithin(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        ssize_t n = ReadWithin(m_fd, chunk, sizeof chunk, left);
        if (n < 0) return false;
        if (n == 0) return true;
    }
}

// Hands out bytes left over from Read first. The timeout holds for each wait and not for the whole
// call, and the result is shorter than n if the connection ends or falls silent.
std::string RawClient::ReadBytes(size_t n, std::chrono::milliseconds timeout) {
    std::string out = m_pending.substr(0, n);
    m_pending.erase(0, out.size());
    char chunk[65536];
    while (out.size() < n) {
        ssize_t got = ReadWithin(m_fd, chunk, std::min(sizeof chunk, n - out.size()), timeout);
        if (got <= 0) break;
        out.append(chunk, static_cast<size_t>(got));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

ProxyUnderTest::ProxyUnderTest(proxy::ProxyOptions options, const std::string& rules,
                               const std::function<bool(proxy::ProxyServer&, std::string*)>& beforeStart)
    : m_filter(rules) {
    // With no filter there is no server: m_server stays empty and m_error says why.
    if (!m_filter.Loaded()) {
        m_error = m_filter.Error();
        return;
    }
    m_log.Open(m_dir.File("proxy.log"));
    // These three replace what the caller passed: tests stay on loopback, the system picks the
    // port, and stopping waits no longer than the 2 seconds set here.
    options.listenAddress = "127.0.0.1";
    options.listenPort = 0;
    options.stopWait = std::chrono::seconds(2);
    m_server.reset(new proxy::ProxyServer(m_filter.Module(), options, m_log));
    // Runs on a server that is built but not yet started. If it returns false the proxy is never
    // started, and the reason is what the callback put into m_error.
    if (beforeStart && !beforeStart(*m_server, &m_error)) return;
    m_started = m_server->Start(&m_error);
}

ProxyUnderTest::~ProxyUnderTest() {
    if (m_server) {
        m_server->Stop();
        m_server->Wait();
    }
    // Destroyed by hand after it has stopped, so the filter module and the log it was built with
    // are certainly still there.
    m_server.reset();
}

std::string ProxyUnderTest::LogText() const { return ReadWholeFile(m_dir.File("proxy.log")); }

// Looks again every 25 ms, up to 200 times, about 5 seconds. It returns the log whether or not the
// text turned up, so the caller has to check.
std::string ProxyUnderTest::LogWith(const std::string& text) const {
    std::string log = LogText();
    for (int i = 0; i < 200 && log.find(text) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        log = LogText();
    }
    return log;
}

// Writes the target in the absolute form that clients use towards a proxy. extra must be whole
// header lines, each ending in CRLF.
std::string GetRequest(uint16_t originPort, const std::string& path, const std::string& extra) {
    std::string authority = "127.0.0.1:" + std::to_string(originPort);
    return "GET http://" + authority + path + " HTTP/1.1\r\nHost: " + authority + "\r\n" + extra + "\r\n";
}

size_t ResidentBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The kernel gives the figure in kB after some blanks, which stoull skips, stopping at the
    // unit: 1234 kB becomes 1263616 bytes. Where there is no such line the result is 0.
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return static_cast<size_t>(std::stoull(line.substr(6))) * 1024;
    return 0;
}

}  // namespace testing
}  // namespace vantrel
