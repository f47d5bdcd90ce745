#include "conversation.h"


#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http.hpp>

#include "conversation_support.h"
#include "framing.h"
#include "own_pages.h"
#include "peer_user.h"
#include "tunnel.h"

namespace vantrel {
namespace proxy {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds kLinger{2};
// A head's first second is not held to the busy rate: its first packet may be a short one.
constexpr std::chrono::seconds kHeadRateGrace{1};
const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Names under .invalid never resolve (RFC 6761 §6.4): answered without asking DNS.
bool IsInvalidName(const std::string& host) {
    const std::string tld = ".invalid";
    return host == "invalid" || (host.size() > tld.size() && host.compare(host.size() - tld.size(), tld.size(), tld) == 0);
}

bool IsParseError(const boost::beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_chunk).category();
}

// The bytes a buffer holds, taken out of it; the buffer's memory goes too (a tunnel keeps this
// conversation alive without using its buffers).
std::string Leftover(boost::beast::flat_buffer& b) {
    std::string s(static_cast<const char*>(b.data().data()), b.size());
    b.consume(b.size());
    BoundIdleBuffer(b, 0);
    return s;
}

}  // namespace

template <class S>
Conversation<S>::Conversation(ProxyServer& server, S stream, std::string clientName, unsigned refuseStatus,
                              std::optional<Target> origin)
    : ConversationBase(server), m_client(std::move(stream)), m_clientName(std::move(clientName)),
      m_refuseStatus(refuseStatus), m_origin(std::move(origin)), m_resolver(m_client.get_executor()),
      m_created(Deadlines::Clock::now()) {
    // Quiet from the start: a worker that lags behind a flood of new connections must not leave the
    // listener with nothing to close.
    if (m_refuseStatus == 0) MarkQuiet(ConversationBase::Quiet::kFresh, m_created);
}

template <class S>
void Conversation<S>::Start() {
    m_clientBuf.reserve(kClientBufferBytes);
    auto self = this->shared_from_this();
    // A failure the coroutine did not expect (out of memory) ends this connection, not the worker.
    asio::co_spawn(m_client.get_executor(), Run(self), [self](std::exception_ptr e) {
        if (e) self->CloseAll();
    });
}

template <class S>
bool Conversation<S>::CheckDeadline(Deadlines::Clock::time_point now) {
    if (m_watchDone) return false;
    if (m_dueSide == Side::kClient && !m_shed && HeadTooSlow(now)) {
        m_shed = true;
        m_dueAt = now;
    }
    if (m_dueSide == Side::kNone || now < m_dueAt) return true;
    m_timedOut = true;
    if (m_dueSide == Side::kClient)
        ClientLayer().cancel();
    else if (m_upstream)
        UpLayer().cancel();
    m_dueSide = Side::kNone;
    return true;
}

template <class S>
void Conversation<S>::StopIfIdle() {
    std::weak_ptr<Conversation> weak = this->shared_from_this();
    asio::post(m_client.get_executor(), [weak] {
        if (auto self = weak.lock())
            if (self->m_phase == Phase::kIdle) self->ClientLayer().cancel();
    });
}

template <class S>
bool Conversation<S>::HeadTooSlow(Deadlines::Clock::time_point now) const {
    const bool head = m_phase == Phase::kReadingHead;
    // A later request on a kept-alive connection may take its time to come (the idle timeout);
    // only its head, once begun, is held to the rate.
    if (!head && !(m_phase == Phase::kIdle && m_served == 0)) return false;
    if (!m_server.Busy()) return false;
    const auto elapsed = now - m_phaseSince;
    if (elapsed >= Opt().busyHeaderTimeout) return true;
    if (!head || elapsed < kHeadRateGrace) return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return static_cast<uint64_t>(m_clientBuf.size()) * 1000 < static_cast<uint64_t>(Opt().minHeadRate) * ms;
}

template <class S>
void Conversation<S>::PostEviction(uint64_t mark) {
    std::weak_ptr<Conversation> weak = this->shared_from_this();
    asio::post(m_client.get_executor(), [weak, mark] {
        auto self = weak.lock();
        if (!self) return;
        if (self->QuietMark() != mark) return self->EvictionDeclined();
        if (self->m_phase == Phase::kStarting) {
            self->m_evicted = true;  // Run closes it as soon as it starts
            self->MarkBusy();
        } else if (self->m_phase == Phase::kIdle || self->m_phase == Phase::kReadingHead) {
            // The wait ends as cancelled; ReadHead then closes (or, if a read had already completed
            // with bytes, goes on and declines).
            self->m_evicted = true;
            self->MarkBusy();
            self->ClientLayer().cancel();
        } else if (self->m_phase == Phase::kHandedOn && self->m_endTunnel) {
            self->MarkBusy();
            self->m_endTunnel();
        } else {
            return self->EvictionDeclined();
        }
        self->m_server.Stats().evicted++;
    });
}

template <class S>
void Conversation<S>::SetPhase(Phase phase) {
    m_phase = phase;
    m_phaseSince = Deadlines::Clock::now();
    using Quiet = ConversationBase::Quiet;
    // A new connection's first wait keeps the mark it was made with, so that an eviction asked for
    // before it started still finds it.
    if (phase == Phase::kIdle && m_served == 0)
        MarkQuiet(Quiet::kFresh, m_created);
    else if (phase == Phase::kIdle)
        MarkQuiet(Quiet::kKeptAlive, m_phaseSince);
    else if (phase == Phase::kReadingHead)
        MarkQuiet(Quiet::kHead, m_phaseSince);
    else
        MarkBusy();
}

template <class S>
template <class Initiate>
auto Conversation<S>::Timed(Side side, std::chrono::milliseconds within, Initiate initiate)
    -> awaitable<std::tuple<error_code, size_t>> {
    return TimedUntil(side, Deadlines::Clock::now() + within, std::move(initiate));
}

template <class S>
template <class Initiate>
auto Conversation<S>::TimedUntil(Side side, Deadlines::Clock::time_point due, Initiate initiate)
    -> awaitable<std::tuple<error_code, size_t>> {
    m_dueSide = side;
    m_dueAt = due;
    auto [ec, n] = co_await initiate(kAwait);
    m_dueSide = Side::kNone;
    if (m_timedOut) {
        m_timedOut = false;
        if (ec) ec = boost::beast::error::timeout;
    }
    co_return std::tuple<error_code, size_t>(ec, n);
}

template <class S>
template <class Write>
bool Conversation<S>::WroteAtOnce(Side side, Write write, error_code* ec) {
    if constexpr (kInspected) {
        return false;
    } else {
        ImmediateWriter writer(side == Side::kClient ? ClientLayer().socket().native_handle()
                                                     : UpLayer().socket().native_handle());
        write(writer, *ec);
        if (*ec != asio::error::would_block && *ec != asio::error::try_again) return true;
        *ec = {};
        return false;
    }
}

template <class S>
template <class Now, class Later>
auto Conversation<S>::WriteSoon(Side side, std::chrono::milliseconds within, Now now, Later later)
    -> awaitable<error_code> {
    error_code ec;
    if (WroteAtOnce(side, std::move(now), &ec)) co_return ec;
    auto [late, n] = co_await Timed(side, within, std::move(later));
    co_return late;
}

template <class S>
template <class Parser>
bool Conversation<S>::ParsedAtOnce(Parser& parser, boost::beast::flat_buffer& buffer, error_code* ec) {
    if (buffer.size() == 0) return false;
    const size_t used = parser.put(buffer.data(), *ec);
    buffer.consume(used);
    if (*ec != http::error::need_more) return true;
    *ec = {};
    return false;
}

// ---- the connection: exchanges one after another until one closes it

template <class S>
auto Conversation<S>::Run(std::shared_ptr<Conversation> self) -> awaitable<void> {
    // The sweep times this connection's operations, not Beast (a tunnel's handshake may have left
    // a timeout on the stream).
    ClientLayer().expires_never();
    Deadlines::Of(m_client.get_executor()).Watch(self, m_client.get_executor());
    if (m_evicted) co_return CloseAll();
    if (m_refuseStatus != 0) {
        co_await RefuseClient();
        co_return CloseAll();
    }
    After after;
    do after = co_await Serve();
    while (after == After::kNextRequest);
    if (after == After::kClosed) CloseAll();
}

template <class S>
auto Conversation<S>::RefuseClient() -> awaitable<void> {
    const std::string answer = ErrorResponse(
        m_refuseStatus, m_refuseStatus == 403 ? "this client may not use the proxy" : "too many connections; try again",
        true);
    co_await Timed(Side::kClient, Opt().clientIdleTimeout,
                   [&](auto token) { return asio::async_write(m_client, asio::buffer(answer), token); });
}

// One exchange: the head, the request through its phases, the answer, then keep-alive or close.
template <class S>
auto Conversation<S>::Serve() -> awaitable<After> {
    // Waiting for a request holds no body buffer, and no more head buffer than usual.
    m_piece.Release();
    BoundIdleBuffer(m_clientBuf, kClientBufferBytes);
    Exchange x(m_server, m_clientName, m_origin);
    const Head head = co_await ReadHead(x);
    if (head == Head::kGone) co_return After::kClosed;
    const Done done = head == Head::kRefused ? Done::kAnswer : co_await Dispatch(x);
    if (done == Done::kHandedOn) co_return After::kHandedOn;
    if (done == Done::kClose) co_return After::kClosed;
    if (done == Done::kAnswer && !co_await SendAnswer(x)) co_return After::kClosed;

    x.Log();
    ++m_served;
    if (!x.upstreamReusable) DropUpstream();
    if (x.closeAfter || !x.clientKeepAlive || m_server.Stopping()) {
        co_await Linger();
        co_return After::kClosed;
    }
    co_return After::kNextRequest;
}

// The request head, checked on its raw bytes before Beast parses it. One deadline for the whole
// head, which may come byte by byte (Beast's own timeouts would close the socket, and a late head
// still gets its 408): the idle time until a first byte, then the header time.
template <class S>
auto Conversation<S>::ReadHead(Exchange& x) -> awaitable<Head> {
    SetPhase(Phase::kIdle);
    auto due = Deadlines::Clock::now() + (m_served == 0 ? Opt().headerTimeout : Opt().clientIdleTimeout);
    HeadScan scan;
    size_t headSize = 0;
    unsigned status = 0;
    std::string reason;
    while ((scan = ScanHead(static_cast<const char*>(m_clientBuf.data().data()), m_clientBuf.size(), Opt().head,
                            false, &headSize, &status, &reason)) == HeadScan::kIncomplete) {
        auto [ec, n] = co_await TimedUntil(
            Side::kClient, due, [&](auto token) { return m_client.async_read_some(m_clientBuf.prepare(4096), token); });
        if (ec) {
            if (m_shed) m_server.Stats().slowHeads++;
            if (m_clientBuf.size() == 0) co_return Head::kGone;
            x.Begin();
            if (m_evicted) {
                x.record.decision = "closed to make room: a head in progress at the connection bound";
                x.Log();
                co_return Head::kGone;
            }
            if (m_shed) {
                x.Refuse(408, "the request head came too slowly while the proxy was busy", true);
                co_return Head::kRefused;
            }
            if (ec == boost::beast::error::timeout) {
                x.Refuse(408, "the request head did not arrive in time", true);
                co_return Head::kRefused;
            }
            x.record.decision = "client closed mid-request";
            x.Log();
            co_return Head::kGone;
        }
        if (m_evicted) {
            // Bytes came before the eviction could cancel the read: the connection stays.
            m_evicted = false;
            EvictionDeclined();
        }
        m_clientBuf.commit(n);
        if (m_phase == Phase::kIdle) {
            SetPhase(Phase::kReadingHead);
            due = Deadlines::Clock::now() + Opt().headerTimeout;
        }
    }
    SetPhase(Phase::kInRequest);
    x.Begin();
    if (scan == HeadScan::kFault) {
        x.Refuse(status, reason, true);
        co_return Head::kRefused;
    }
    ReadLaterMinorAsHttp11(static_cast<char*>(m_clientBuf.data().data()), headSize);
    // Beast would take the empty lines the scan skipped for a bad start line.
    m_clientBuf.consume(LeadingEmptyLines(static_cast<const char*>(m_clientBuf.data().data()), m_clientBuf.size()));
    // The scan found the whole head in the buffer: almost always parsed right here.
    x.request.eager(false);
    error_code ec;
    if (!ParsedAtOnce(x.request, m_clientBuf, &ec) || (!ec && !x.request.is_header_done())) {
        auto [late, n] = co_await TimedUntil(Side::kClient, due, [&](auto token) {
            return http::async_read_header(m_client, m_clientBuf, x.request, token);
        });
        ec = late;
    }
    if (ec) {
        x.Refuse(400, "malformed request (" + ec.message() + ")", true);
        co_return Head::kRefused;
    }
    co_return Head::kRead;
}

// Where the request goes. Judging comes before any upstream work.
template <class S>
auto Conversation<S>::Dispatch(Exchange& x) -> awaitable<Done> {
    if (!x.Route()) co_return Done::kAnswer;
    if (x.kind == Kind::kSelf) co_return co_await OwnPages(x);
    if (x.kind == Kind::kConnect) co_return co_await Tunnel(x);
    if (x.JudgeRequest()) co_return Done::kAnswer;
    co_return co_await Forward(x);
}

// ---- the proxy's own pages

template <class S>
auto Conversation<S>::OwnPages(Exchange& x) -> awaitable<Done> {
    x.kind = Kind::kSelf;
    // A page on a foreign name that DNS points at the proxy (rebinding) must not read the status
    // page and its reload token, nor post a reload.
    if (!x.namesProxy) {
        x.record.url = "(proxy) " + x.target.path;
        x.Refuse(403, "the proxy's pages are served under its own name only", x.BodyUnread());
        co_return Done::kAnswer;
    }
    if (x.request.get().method() == http::verb::post && IsOwnPostRoute(x.PathOnly())) {
        while (!x.request.is_done()) {
            x.request.get().body().data = m_piece.data();
            x.request.get().body().size = m_piece.size();
            auto [ec, n] = co_await Timed(Side::kClient, Opt().headerTimeout, [&](auto token) {
                return http::async_read_some(m_client, m_clientBuf, x.request, token);
            });
            if (ec && ec != http::error::need_buffer) {
                x.Refuse(400, "malformed request body", true);
                co_return Done::kAnswer;
            }
            x.body.append(m_piece.data(), m_piece.size() - x.request.get().body().size);
            if (x.body.size() > kMaxOwnFormBytes) {
                x.Refuse(413, "the form is larger than it can be", true);
                co_return Done::kAnswer;
            }
        }
    }
    boost::beast::error_code remoteError, localError;
    auto& socket = ClientLayer().socket();
    const auto remote = socket.remote_endpoint(remoteError);
    const auto local = socket.local_endpoint(localError);
    x.forThisUser = !remoteError && !localError && ConnectionOfThisUser(remote, local);
    x.AnswerOwnPage();
    co_return Done::kAnswer;
}

// ---- CONNECT: the inspector's, or a tunnel of bytes

template <class S>
auto Conversation<S>::Tunnel(Exchange& x) -> awaitable<Done> {
    if (Opt().connectPorts.count(x.target.port) == 0) {
        x.Refuse(403, "CONNECT to port " + std::to_string(x.target.port) + " is not allowed", true);
        co_return Done::kAnswer;
    }
    if constexpr (kInspected) {
        x.Refuse(405, "CONNECT inside a tunnel", true);
        co_return Done::kAnswer;
    } else {
        if (m_server.Inspector()) {
            ConnectRequest request{m_client, m_clientBuf, x.target, m_clientName, this->shared_from_this()};
            if (m_server.Inspector()(request)) {
                x.record.decision = "handed to the inspector";
                x.Log();
                HandOn();
                co_return Done::kHandedOn;
            }
        }
        bool reused = false;
        if (co_await OpenUpstream(x, &reused) != Open::kOpen) co_return Done::kAnswer;
        co_return co_await TunnelAfter(x, kEstablished, 200, "tunnelled");
    }
}

// The answer that opens a tunnel (CONNECT's 200, a WebSocket's 101), then the streams handed to it.
template <class S>
auto Conversation<S>::TunnelAfter(Exchange& x, std::string answer, unsigned status, const char* decision)
    -> awaitable<Done> {
    x.answer = std::move(answer);
    auto [ec, n] = co_await Timed(Side::kClient, Opt().clientIdleTimeout, [&](auto token) {
        return asio::async_write(m_client, asio::buffer(x.answer), token);
    });
    if (ec) co_return Done::kClose;
    x.record.status = status;
    x.record.decision = decision;
    x.Log();
    HandOn();
    m_endTunnel = StartTunnel(std::move(m_client), std::move(*m_upstream), Leftover(m_clientBuf), Leftover(m_upBuf),
                              Opt().tunnelIdleTimeout, this->shared_from_this(), m_server);
    co_return Done::kHandedOn;
}

// ---- a request forwarded upstream

template <class S>
auto Conversation<S>::Forward(Exchange& x) -> awaitable<Done> {
    // Once more when a reused upstream connection closed before it took or answered the request.
    for (;;) {
        bool reused = false;
        const Open open = co_await OpenUpstream(x, &reused);
        if (open == Open::kAnswer) co_return Done::kAnswer;
        if (open == Open::kSelf) co_return co_await OwnPages(x);
        Step step = co_await SendRequest(x, reused);
        if (step == Step::kOn) step = co_await ReadResponseHead(x, reused);
        if (step == Step::kRetry) continue;
        if (step == Step::kAnswer) co_return Done::kAnswer;
        if (step == Step::kClose) co_return Done::kClose;
        break;
    }
    if (x.status == 101) co_return co_await Upgrade(x);
    co_return co_await Respond(x);
}

// The kept-alive connection to the same origin when it is quiet, else a new one: resolved (or
// mapped), never to the proxy itself, connected and, in an inspected tunnel, verified.
template <class S>
auto Conversation<S>::OpenUpstream(Exchange& x, bool* reused) -> awaitable<Open> {
    if (m_upstream && m_upKey == x.target.Key() && x.kind == Kind::kForward && UpstreamQuiet()) {
        *reused = true;
        co_return Open::kOpen;
    }
    DropUpstream();
    *reused = false;
    const bool close = x.BodyUnread() || x.kind == Kind::kConnect;
    std::vector<tcp::endpoint> endpoints;
    if (IsInvalidName(x.target.host)) {
        x.Refuse(502, "unknown host " + x.target.host, close);
        co_return Open::kAnswer;
    }
    if (!MappedEndpoint(x.target, &endpoints)) {
        auto [ec, results] = co_await m_resolver.async_resolve(x.target.host, std::to_string(x.target.port), kAwait);
        if (!ec)
            for (const auto& r : results) endpoints.push_back(r.endpoint());
    }
    if (endpoints.empty()) {
        x.Refuse(502, "unknown host " + x.target.host, close);
        co_return Open::kAnswer;
    }
    for (const auto& e : endpoints)
        if (m_server.IsSelfEndpoint(e)) {
            if (x.kind != Kind::kConnect) co_return Open::kSelf;
            x.Refuse(403, "the proxy does not tunnel to itself", true);
            co_return Open::kAnswer;
        }
    if constexpr (kInspected)
        m_upstream.emplace(m_client.get_executor(), *m_server.UpstreamTls());
    else
        m_upstream.emplace(m_client.get_executor());
    // Beast reads as much as the buffer holds: a small one means many small reads.
    m_upBuf.reserve(m_piece.size());
    UpLayer().expires_after(Opt().connectTimeout);
    auto [ec, endpoint] = co_await UpLayer().async_connect(endpoints, kAwait);
    if (ec) {
        DropUpstream();
        const bool late = ec == boost::beast::error::timeout;
        x.Refuse(late ? 504 : 502, (late ? "timed out connecting to " : "cannot connect to ") + x.target.Key(), close);
        co_return Open::kAnswer;
    }
    {
        // A request's head and its body leave in separate writes; held back for the head's
        // acknowledgement (which the origin delays), the body would wait tens of milliseconds.
        boost::system::error_code ignored;
        UpLayer().socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    }
    if constexpr (kInspected) {
        // The origin's certificate is verified as a browser would; a failure is answered with a
        // page that says why, never with the origin's bytes.
        std::string reason;
        if (!co_await HandshakeUpstream(x.target.host, &reason)) {
            DropUpstream();
            x.RefuseTlsFailure(reason);
            co_return Open::kAnswer;
        }
    }
    UpLayer().expires_never();
    m_upKey = x.target.Key();
    co_return Open::kOpen;
}

template <class S>
auto Conversation<S>::HandshakeUpstream(const std::string& host, std::string* reason) -> awaitable<bool> {
    if constexpr (kInspected) {
        if (!tls::UpstreamTls::Prepare(m_upstream->native_handle(), host, reason)) co_return false;
        auto [ec] = co_await m_upstream->async_handshake(asio::ssl::stream_base::client, kAwait);
        if (ec) *reason = tls::UpstreamFailureReason(m_upstream->native_handle(), ec, host);
        co_return !ec;
    } else {
        co_return true;
    }
}

// The request upstream: a new head, then the body re-framed by us.
template <class S>
auto Conversation<S>::SendRequest(Exchange& x, bool reused) -> awaitable<Step> {
    x.BuildUpstreamRequest();
    // No body: one write.
    const bool whole = x.request.is_done();
    const error_code ec = co_await WriteSoon(
        Side::kUpstream, Opt().upstreamIdleTimeout,
        [&](auto& now, error_code& e) {
            whole ? http::write(now, *x.upSerializer, e) : http::write_header(now, *x.upSerializer, e);
        },
        [&](auto token) {
            return whole ? http::async_write(*m_upstream, *x.upSerializer, token)
                         : http::async_write_header(*m_upstream, *x.upSerializer, token);
        });
    if (ec && ec != http::error::need_buffer) {
        DropUpstream();
        if (reused && !x.retried) {
            x.retried = true;
            co_return Step::kRetry;
        }
        x.Refuse(502, "the upstream connection failed", x.BodyUnread());
        co_return Step::kAnswer;
    }
    if (x.expectContinue && !x.request.is_done()) {
        auto [wec, w] = co_await Timed(Side::kClient, Opt().clientIdleTimeout, [&](auto token) {
            return asio::async_write(m_client, asio::buffer(kContinue), token);
        });
        if (wec) co_return Step::kClose;
    }
    if (x.request.is_done() && x.upSerializer->is_done()) co_return Step::kOn;
    auto [end, pec] = co_await Pump(m_client, m_clientBuf, x.request, *m_upstream, x.upRequest, *x.upSerializer,
                                    {Side::kClient, Opt().headerTimeout, Side::kUpstream, Opt().upstreamIdleTimeout},
                                    nullptr);
    if (end == PumpEnd::kDone) co_return Step::kOn;
    DropUpstream();
    if (end == PumpEnd::kReadFailed) {
        if (IsParseError(pec)) {
            x.Refuse(400, "malformed request body (" + pec.message() + ")", true);
            co_return Step::kAnswer;
        }
        x.record.decision = "client closed mid-request";
        x.Log();
        co_return Step::kClose;
    }
    if (end == PumpEnd::kWriteFailed)
        x.Refuse(502, "the upstream closed during the request body", true);
    else
        x.Refuse(502, "the upstream connection failed", false);
    co_return Step::kAnswer;
}

// The response head; interim answers (1xx other than 101) are not passed on.
template <class S>
auto Conversation<S>::ReadResponseHead(Exchange& x, bool reused) -> awaitable<Step> {
    for (;;) {
        x.response.emplace();
        x.response->header_limit(static_cast<std::uint32_t>(Opt().head.maxHead));
        x.response->body_limit(boost::none);
        if (x.IsHead()) x.response->skip(true);
        x.response->eager(false);
        error_code ec;
        if (!ParsedAtOnce(*x.response, m_upBuf, &ec) || (!ec && !x.response->is_header_done())) {
            auto [late, n] = co_await Timed(Side::kUpstream, Opt().upstreamIdleTimeout, [&](auto token) {
                return http::async_read_header(*m_upstream, m_upBuf, *x.response, token);
            });
            ec = late;
        }
        if (ec) {
            DropUpstream();
            if (reused && !x.retried && x.upSerializer->is_done() && !x.hadBody && x.Idempotent() &&
                (ec == http::error::end_of_stream || ec == asio::error::connection_reset)) {
                x.retried = true;
                co_return Step::kRetry;
            }
            if (ec == boost::beast::error::timeout)
                x.Refuse(504, "the upstream did not answer in time", false);
            else if (ec == http::error::header_limit)
                x.Refuse(502, "the upstream's response head is too large", false);
            else
                x.Refuse(502, "the upstream did not answer with HTTP (" + ec.message() + ")", false);
            co_return Step::kAnswer;
        }
        x.status = x.response->get().result_int();
        if (x.status == 101) {
            if (x.websocket) co_return Step::kOn;
            DropUpstream();
            x.Refuse(502, "the upstream switched protocols unasked", true);
            co_return Step::kAnswer;
        }
        if (x.status >= 100 && x.status < 200) continue;
        std::string reason;
        if (!ResponseFramingSound(x.response->get().base(), x.response->get().version(), &reason)) {
            DropUpstream();
            x.Refuse(502, "the upstream's response framing is unsound: " + reason, false);
            co_return Step::kAnswer;
        }
        x.record.status = x.status;
        co_return Step::kOn;
    }
}

// A WebSocket handshake the upstream accepted: the 101 to the client, then bytes both ways.
template <class S>
auto Conversation<S>::Upgrade(Exchange& x) -> awaitable<Done> {
    co_return co_await TunnelAfter(x, HeadText(x.response->get().base()), 101, "websocket tunnelled");
}

// The response's body: a head alone, read whole and filtered, or streamed.
template <class S>
auto Conversation<S>::ReadBodyInto(Exchange& x, char* into, size_t room) -> awaitable<bool> {
    x.response->get().body().data = into;
    x.response->get().body().size = room;
    error_code ec;
    if (!ParsedAtOnce(*x.response, m_upBuf, &ec)) {
        auto [late, n] = co_await Timed(Side::kUpstream, Opt().upstreamIdleTimeout, [&](auto token) {
            return http::async_read_some(*m_upstream, m_upBuf, *x.response, token);
        });
        ec = late;
    }
    if (ec && ec != http::error::need_buffer) {
        DropUpstream();
        x.Refuse(502, "the upstream closed early (" + ec.message() + ")", false);
        co_return false;
    }
    co_return true;
}

template <class S>
auto Conversation<S>::Respond(Exchange& x) -> awaitable<Done> {
    x.ChoosePath(m_piece.size());
    if (x.path == Path::kBodyless) {
        x.answer = HeadText(x.OutHead(false).base());
        co_return Done::kAnswer;
    }
    if (x.path == Path::kStream) co_return co_await StreamResponse(x);
    // A body of a known length within the bound is read straight into place, without the piece
    // buffer and its copies.
    if (const auto length = x.response->content_length(); length && *length <= Opt().htmlBound) {
        x.body.resize(static_cast<size_t>(*length));
        size_t got = 0;
        while (!x.response->is_done()) {
            if (!co_await ReadBodyInto(x, x.body.data() + got, x.body.size() - got)) co_return Done::kAnswer;
            got = x.body.size() - x.response->get().body().size;
            if (got == x.body.size() && !x.response->is_done()) {  // never with a sound length: no loop on it
                DropUpstream();
                x.Refuse(502, "the upstream sent more than its length", false);
                co_return Done::kAnswer;
            }
        }
        x.body.resize(got);
        x.FilterBody();
        co_return Done::kAnswer;
    }
    while (!x.response->is_done()) {
        if (!co_await ReadBodyInto(x, m_piece.data(), m_piece.size())) co_return Done::kAnswer;
        x.body.append(m_piece.data(), m_piece.size() - x.response->get().body().size);
        if (x.body.size() > Opt().htmlBound) {
            x.record.decision = "passed: body larger than the " + std::to_string(Opt().htmlBound) + "-byte bound";
            co_return co_await StreamResponse(x);
        }
    }
    x.FilterBody();
    co_return Done::kAnswer;
}

// The head, what was read of the body already, then the rest piece by piece. The client sees a
// cut as a short body or a missing last chunk.
template <class S>
auto Conversation<S>::StreamResponse(Exchange& x) -> awaitable<Done> {
    x.out = x.OutHead(true);
    x.outSerializer.emplace(x.out);
    const error_code ec = co_await WriteSoon(
        Side::kClient, Opt().clientIdleTimeout,
        [&](auto& now, error_code& e) { http::write_header(now, *x.outSerializer, e); },
        [&](auto token) { return http::async_write_header(m_client, *x.outSerializer, token); });
    if (ec) co_return Done::kClose;
    if (!x.body.empty()) {
        x.out.body().data = x.body.data();
        x.out.body().size = x.body.size();
        x.out.body().more = !x.response->is_done();
        x.record.bytes += x.body.size();
        const error_code wec = co_await WriteSoon(
            Side::kClient, Opt().clientIdleTimeout,
            [&](auto& now, error_code& e) { http::write(now, *x.outSerializer, e); },
            [&](auto token) { return http::async_write(m_client, *x.outSerializer, token); });
        if (wec && wec != http::error::need_buffer) co_return Done::kClose;
        std::string().swap(x.body);
    }
    if (x.response->is_done() && x.outSerializer->is_done()) co_return Done::kSent;
    auto [end, pec] = co_await Pump(*m_upstream, m_upBuf, *x.response, m_client, x.out, *x.outSerializer,
                                    {Side::kUpstream, Opt().upstreamIdleTimeout, Side::kClient, Opt().clientIdleTimeout},
                                    &x.record);
    if (end == PumpEnd::kDone) co_return Done::kSent;
    if (end != PumpEnd::kEndFailed) {
        x.record.decision =
            end == PumpEnd::kReadFailed ? "upstream closed mid-response" : "client closed mid-response";
        x.Log();
    }
    co_return Done::kClose;
}

// One body from a parser to a serializer, through m_piece: each piece read is written before the
// next read (back-pressure), then the serializer's end (the last chunk).
template <class S>
template <class Source, class Parser, class Sink, class Message, class Serializer>
auto Conversation<S>::Pump(Source& source, boost::beast::flat_buffer& sourceBuffer, Parser& parser, Sink& sink,
                           Message& out, Serializer& serializer, PumpTimes times, RequestRecord* toClient)
    -> awaitable<std::pair<PumpEnd, error_code>> {
    while (!parser.is_done()) {
        parser.get().body().data = m_piece.data();
        parser.get().body().size = m_piece.size();
        error_code ec;
        if (!ParsedAtOnce(parser, sourceBuffer, &ec)) {
            auto [late, got] = co_await Timed(times.from, times.read, [&](auto token) {
                return http::async_read_some(source, sourceBuffer, parser, token);
            });
            ec = late;
        }
        if (ec && ec != http::error::need_buffer) co_return std::pair(PumpEnd::kReadFailed, ec);
        const size_t n = m_piece.size() - parser.get().body().size;
        if (n == 0 && !parser.is_done()) continue;
        out.body().data = n ? m_piece.data() : nullptr;
        out.body().size = n;
        out.body().more = !parser.is_done();
        const error_code wec = co_await WriteSoon(
            times.to, times.write, [&](auto& now, error_code& e) { http::write(now, serializer, e); },
            [&](auto token) { return http::async_write(sink, serializer, token); });
        if (wec && wec != http::error::need_buffer) co_return std::pair(PumpEnd::kWriteFailed, wec);
        if (toClient) {
            toClient->bytes += n;
            m_server.Stats().bytesToClients += n;
        }
    }
    if (!serializer.is_done()) {
        out.body().data = nullptr;
        out.body().size = 0;
        out.body().more = false;
        const error_code ec = co_await WriteSoon(
            times.to, times.write, [&](auto& now, error_code& e) { http::write(now, serializer, e); },
            [&](auto token) { return http::async_write(sink, serializer, token); });
        if (ec && ec != http::error::need_buffer) co_return std::pair(PumpEnd::kEndFailed, ec);
    }
    co_return std::pair(PumpEnd::kDone, error_code());
}

// ---- the end of an exchange

template <class S>
auto Conversation<S>::SendAnswer(Exchange& x) -> awaitable<bool> {
    if (x.answer.empty()) co_return true;
    const std::array<asio::const_buffer, 2> whole{asio::buffer(x.answer), asio::buffer(x.answerBody)};
    size_t sent = 0;
    const error_code ec = co_await WriteSoon(
        Side::kClient, Opt().clientIdleTimeout,
        [&](auto& now, error_code& e) { sent = asio::write(now, whole, e); },
        [&](auto token) {
            boost::beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(whole);
            rest.consume(sent);
            return asio::async_write(m_client, rest, token);
        });
    if (ec) {
        x.record.decision += " (client closed)";
        x.Log();
        co_return false;
    }
    m_server.Stats().bytesToClients += x.answer.size() + x.answerBody.size();
    if (x.record.bytes == 0) x.record.bytes = x.answer.size() + x.answerBody.size();
    co_return true;
}

// Close after the client has read everything: shut our side, wait for its end (briefly).
template <class S>
auto Conversation<S>::Linger() -> awaitable<void> {
    SetPhase(Phase::kClosing);
    error_code ignored;
    ClientLayer().socket().shutdown(tcp::socket::shutdown_send, ignored);
    // A head cut while busy holds its place no longer: what it still sends is of no interest.
    if (m_shed) co_return;
    const auto until = Deadlines::Clock::now() + kLinger;
    for (;;) {
        auto [ec, n] = co_await TimedUntil(
            Side::kClient, until, [&](auto token) { return m_client.async_read_some(asio::buffer(m_piece.data(), m_piece.size()), token); });
        if (ec) break;
    }
}

// ---- the upstream connection and the end of it all

// Endpoints known without DNS; false leaves the name to the resolver. With a route, the route
// alone decides (no endpoint: unknown host).
template <class S>
bool Conversation<S>::MappedEndpoint(const Target& target, std::vector<tcp::endpoint>* endpoints) const {
    if (Opt().route) {
        tcp::endpoint endpoint;
        if (Opt().route(target.host, target.port, &endpoint)) endpoints->push_back(endpoint);
        return true;
    }
    auto it = Opt().resolve.find(target.Key());
    if (it == Opt().resolve.end()) {
        error_code bad;
        auto address = asio::ip::make_address(target.host, bad);
        if (bad) return false;
        endpoints->emplace_back(address, target.port);
        return true;
    }
    endpoints->emplace_back(asio::ip::make_address(it->second), target.port);
    return true;
}

// Whether a kept-alive upstream connection holds nothing unread: bytes its last response's framing
// did not account for (a body on a HEAD answer, a 204 or 304, more than its length) would be read
// as the next response.
template <class S>
bool Conversation<S>::UpstreamQuiet() {
    if (m_upBuf.size() > 0) return false;
    if constexpr (kInspected) {
        // Over TLS, bytes may also wait decrypted in the session or still encrypted in its input.
        SSL* ssl = m_upstream->native_handle();
        if (SSL_pending(ssl) > 0 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0) return false;
    }
    error_code ec;
    const size_t waiting = UpLayer().socket().available(ec);
    return !ec && waiting == 0;
}

template <class S>
void Conversation<S>::DropUpstream() {
    if (m_upstream) {
        error_code ignored;
        UpLayer().socket().shutdown(tcp::socket::shutdown_both, ignored);
        UpLayer().close();
    }
    m_upstream.reset();
    m_upBuf.consume(m_upBuf.size());
    m_upKey.clear();
}

// The streams go to a tunnel or the inspector: nothing more for the sweep, nothing to close.
template <class S>
void Conversation<S>::HandOn() {
    SetPhase(Phase::kHandedOn);
    m_watchDone = true;
    m_dueSide = Side::kNone;
}

template <class S>
void Conversation<S>::CloseAll() {
    if (m_phase == Phase::kHandedOn) return;
    m_watchDone = true;
    m_dueSide = Side::kNone;
    DropUpstream();
    error_code ignored;
    ClientLayer().socket().close(ignored);
}

template class Conversation<boost::beast::tcp_stream>;
template class Conversation<tls::InspectedStream>;

}  // namespace proxy
}  // namespace vantrel
