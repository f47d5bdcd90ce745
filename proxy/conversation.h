// One client connection: requests read one after another (keep-alive), each checked, put to the
// request filter, forwarded upstream with its body streamed, and its response streamed back,
// filtered (pages, scripts) or answered by the proxy itself.
//
// Written over the client's stream type, so that the same conversation runs over a plain TCP
// stream and over a TLS stream that an inspector of CONNECT tunnels has set up. All steps run on
// the client stream's executor (one worker thread), as one stackless coroutine (Step); the upstream
// stream shares it.
#ifndef VANTREL_PROXY_CONVERSATION_H
#define VANTREL_PROXY_CONVERSATION_H

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <vector>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/coroutine.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/ascii.h"
#include "body_decoding.h"
#include "conversation_support.h"
#include "deadlines.h"
#include "framing.h"
#include "page_filter.h"
#include "proxy_server.h"
#include "request_subject.h"
#include "request_target.h"
#include "site_switches.h"
#include "tunnel.h"
#include "tls_interceptor.h"

namespace vantrel {
namespace proxy {

template <class ClientStream>
class Conversation : public ConversationBase,
                     public Deadlines::Watched,
                     public std::enable_shared_from_this<Conversation<ClientStream>>,
                     boost::asio::coroutine {
public:
    // refuseStatus other than 0: answer that (403 for a client not allowed, 503 over the bound)
    // and close. origin: the origin of an inspected tunnel; origin-form requests go there (with its
    // scheme) instead of to the proxy's own pages.
    Conversation(ProxyServer& server, ClientStream stream, std::string clientName, unsigned refuseStatus = 0,
                 std::optional<Target> origin = std::nullopt)
        : ConversationBase(server), m_client(std::move(stream)), m_clientName(std::move(clientName)),
          m_refuseStatus(refuseStatus), m_origin(std::move(origin)), m_resolver(m_client.get_executor()) {}

    void Start() {
        m_clientBuf.reserve(16384);
        auto self = this->shared_from_this();
        boost::asio::dispatch(m_client.get_executor(), [self] {
            // The sweep times this connection's operations, not Beast (a tunnel's handshake may
            // have left a timeout on the stream).
            self->ClientLayer().expires_never();
            Deadlines::Of(self->m_client.get_executor()).Watch(self, self->m_client.get_executor());
            self->Step({}, 0);
        });
    }

    bool CheckDeadline(Deadlines::Clock::time_point now) override {
        if (m_watchDone) return false;
        if (m_dueSide == Side::kNone || now < m_dueAt) return true;
        m_timedOut = true;
        if (m_dueSide == Side::kClient) {
            if (m_readingHead) m_headTimedOut = true;
            ClientLayer().cancel();
        } else if (m_upstream) {
            UpLayer().cancel();
        }
        m_dueSide = Side::kNone;
        return true;
    }

    void StopIfIdle() override {
        std::weak_ptr<Conversation> weak = this->shared_from_this();
        boost::asio::post(m_client.get_executor(), [weak] {
            if (auto self = weak.lock())
                if (self->m_idle) boost::beast::get_lowest_layer(self->m_client).cancel();
        });
    }

private:
    using tcp = boost::asio::ip::tcp;
    enum class Kind { kForward, kSelf, kConnect };
    enum class Path { kStream, kBuffered, kBodyless };
    enum class Side { kNone, kClient, kUpstream };

    // The operation about to start on that side must end within the time (the sweep cancels it
    // otherwise, and it completes with a timeout).
    void Due(Side side, std::chrono::milliseconds within) { DueAt(side, Deadlines::Clock::now() + within); }
    void DueAt(Side side, Deadlines::Clock::time_point at) {
        m_dueSide = side;
        m_dueAt = at;
    }
    // Nothing more for the sweep: the conversation has ended or handed its streams on.
    void Unwatch() {
        m_watchDone = true;
        m_dueSide = Side::kNone;
    }
    static void Completed(Conversation& c, boost::beast::error_code& ec) {
        c.m_dueSide = Side::kNone;
        if (c.m_timedOut) {
            c.m_timedOut = false;
            if (ec) ec = boost::beast::error::timeout;
        }
    }

    auto Next() {
        return [self = this->shared_from_this()](boost::beast::error_code ec, size_t n) {
            Completed(*self, ec);
            self->Step(ec, n);
        };
    }
    auto& ClientLayer() { return boost::beast::get_lowest_layer(m_client); }
    // An inspected tunnel reaches its origin over TLS as well.
    static constexpr bool kInspected = std::is_same<ClientStream, tls::InspectedStream>::value;
    using Upstream = std::conditional_t<kInspected, tls::InspectedStream, boost::beast::tcp_stream>;
    auto& UpLayer() { return boost::beast::get_lowest_layer(*m_upstream); }
    // (A coroutine step cannot sit inside "if constexpr", so the TLS-only calls live here.)
    void UpstreamHandshake() {
        if constexpr (kInspected) {
            if (!tls::UpstreamTls::Prepare(m_upstream->native_handle(), m_target.host, &m_reason)) {
                auto self = this->shared_from_this();
                return boost::asio::post(m_client.get_executor(),
                                         [self] { self->Step(boost::asio::error::invalid_argument, 0); });
            }
            m_upstream->async_handshake(boost::asio::ssl::stream_base::client,
                                        [self = this->shared_from_this()](boost::beast::error_code e) {
                                            if (e) self->m_reason = tls::UpstreamFailureReason(
                                                       self->m_upstream->native_handle(), e, self->m_target.host);
                                            self->Step(e, 0);
                                        });
        }
    }
    void PrepareTlsFailure() {
        m_closeAfter = true;
        m_answer = SimpleResponse(502, "text/html; charset=utf-8", tls::UpstreamTlsErrorPage(m_target.host, m_reason),
                                  true);
        HeadOnlyForHead();
        m_record.status = 502;
        m_record.decision = "refused: the certificate of " + m_target.host + " failed: " + m_reason;
        m_upstreamReusable = false;
        m_server.Stats().refused++;
    }
    const ProxyOptions& Opt() const { return m_server.Options(); }

#include <boost/asio/yield.hpp>
    void Step(boost::beast::error_code ec, size_t n) {
        namespace http = boost::beast::http;
        reenter(this) {
            if (m_refuseStatus != 0) {
                m_answer = ErrorResponse(m_refuseStatus,
                                         m_refuseStatus == 403 ? "this client may not use the proxy"
                                                               : "too many connections; try again",
                                         true);
                yield boost::asio::async_write(m_client, boost::asio::buffer(m_answer), Next());
                return CloseAll();
            }
            for (;;) {
                ResetRequest();
                // ---- the request head, checked on its raw bytes before Beast parses it
                // One deadline for the whole head (Beast's own timeouts close the socket, and a
                // late head still gets its 408): the idle time until a first byte, then the header
                // time.
                m_idle = true;
                ArmHeadTimer(m_served == 0 ? Opt().headerTimeout : Opt().clientIdleTimeout);
                for (;;) {
                    m_scan = ScanHead(static_cast<const char*>(m_clientBuf.data().data()), m_clientBuf.size(),
                                      Opt().head, false, &m_headSize, &m_status, &m_reason);
                    if (m_scan != HeadScan::kIncomplete) break;
                    DueAt(Side::kClient, m_headDue);
                    yield m_client.async_read_some(m_clientBuf.prepare(4096), Next());
                    if (ec) {
                        StopHeadTimer();
                        if (m_clientBuf.size() > 0) {
                            BeginRequest();
                            if (m_headTimedOut) {
                                Prepare(408, "the request head did not arrive in time", true);
                                goto answer;
                            }
                            m_record.decision = "client closed mid-request";
                            Log();
                        }
                        return CloseAll();
                    }
                    m_clientBuf.commit(n);
                    if (m_idle) {
                        m_idle = false;
                        ArmHeadTimer(Opt().headerTimeout);
                    }
                }
                StopHeadTimer();
                m_idle = false;
                BeginRequest();
                if (m_scan == HeadScan::kFault) {
                    Prepare(m_status, m_reason, true);
                    goto answer;
                }
                ReadLaterMinorAsHttp11(static_cast<char*>(m_clientBuf.data().data()), m_headSize);
                // Beast would take the empty lines the scan skipped for a bad start line.
                m_clientBuf.consume(
                    LeadingEmptyLines(static_cast<const char*>(m_clientBuf.data().data()), m_clientBuf.size()));
                m_reqParser.emplace();
                m_reqParser->header_limit(static_cast<std::uint32_t>(Opt().head.maxHead + 1));
                m_reqParser->body_limit(boost::none);
                yield http::async_read_header(m_client, m_clientBuf, *m_reqParser, Next());
                if (ec) {
                    Prepare(400, "malformed request (" + ec.message() + ")", true);
                    goto answer;
                }
                if (!Route()) goto answer;

                if (m_kind == Kind::kSelf) goto self;
                if (m_kind == Kind::kConnect) {
                    if (Opt().connectPorts.count(m_target.port) == 0) {
                        Prepare(403, "CONNECT to port " + std::to_string(m_target.port) + " is not allowed", true);
                        goto answer;
                    }
                    if constexpr (std::is_same<ClientStream, boost::beast::tcp_stream>::value) {
                        if (m_server.Inspector()) {
                            ConnectRequest request{m_client, m_clientBuf, m_target, m_clientName,
                                                   this->shared_from_this()};
                            if (m_server.Inspector()(request)) {
                                m_record.decision = "handed to the inspector";
                                Log();
                                Unwatch();
                                return;
                            }
                        }
                    } else {
                        Prepare(405, "CONNECT inside a tunnel", true);
                        goto answer;
                    }
                    goto connect;
                }

                if (FilterRequest()) goto answer;

            connect:
                if (m_upstream && m_upKey == m_target.Key() && m_kind == Kind::kForward && UpstreamQuiet()) {
                    m_reused = true;
                } else {
                    DropUpstream();
                    m_reused = false;
                    m_endpoints.clear();
                    if (IsInvalidName(m_target.host)) {
                        Prepare(502, "unknown host " + m_target.host, BodyUnread() || m_kind == Kind::kConnect);
                        goto answer;
                    }
                    if (!MappedEndpoint()) {
                        yield m_resolver.async_resolve(
                            m_target.host, std::to_string(m_target.port),
                            [self = this->shared_from_this()](boost::beast::error_code e,
                                                              tcp::resolver::results_type results) {
                                for (const auto& r : results) self->m_endpoints.push_back(r.endpoint());
                                self->Step(e, 0);
                            });
                        if (ec) m_endpoints.clear();
                    }
                    if (m_endpoints.empty()) {
                        Prepare(502, "unknown host " + m_target.host, BodyUnread() || m_kind == Kind::kConnect);
                        goto answer;
                    }
                    for (const auto& e : m_endpoints)
                        if (m_server.IsSelfEndpoint(e)) {
                            if (m_kind == Kind::kConnect) {
                                Prepare(403, "the proxy does not tunnel to itself", true);
                                goto answer;
                            }
                            goto self;
                        }
                    if constexpr (kInspected)
                        m_upstream.emplace(m_client.get_executor(), *m_server.UpstreamTls());
                    else
                        m_upstream.emplace(m_client.get_executor());
                    // Beast reads as much as the buffer holds: a small one means many small reads.
                    m_upBuf.reserve(m_piece.size());
                    UpLayer().expires_after(Opt().connectTimeout);
                    yield UpLayer().async_connect(
                        m_endpoints, [self = this->shared_from_this()](boost::beast::error_code e, const tcp::endpoint&) {
                            self->Step(e, 0);
                        });
                    if (ec) {
                        DropUpstream();
                        Prepare(ec == boost::beast::error::timeout ? 504 : 502,
                                (ec == boost::beast::error::timeout ? "timed out connecting to " : "cannot connect to ") +
                                    m_target.Key(),
                                BodyUnread() || m_kind == Kind::kConnect);
                        goto answer;
                    }
                    if (kInspected) {
                        // The origin's certificate is verified as a browser would; a failure is
                        // answered with a page that says why, never with the origin's bytes.
                        yield UpstreamHandshake();
                        if (ec) {
                            DropUpstream();
                            PrepareTlsFailure();
                            goto answer;
                        }
                    }
                    UpLayer().expires_never();
                    m_upKey = m_target.Key();
                }

                if (m_kind == Kind::kConnect) {
                    m_answer = "HTTP/1.1 200 Connection established\r\n\r\n";
                    yield boost::asio::async_write(m_client, boost::asio::buffer(m_answer), Next());
                    if (ec) return CloseAll();
                    m_record.status = 200;
                    m_record.decision = "tunnelled";
                    Log();
                    Unwatch();
                    StartTunnel(std::move(m_client), std::move(*m_upstream), Leftover(m_clientBuf), std::string(),
                                Opt().tunnelIdleTimeout, this->shared_from_this(), m_server.Stats());
                    return;
                }

                // ---- the request upstream: a new head, the body re-framed by us
                BuildUpstreamRequest();
                Due(Side::kUpstream, Opt().upstreamIdleTimeout);
                if (m_reqParser->is_done()) {
                    yield http::async_write(*m_upstream, *m_upReqSr, Next());  // no body: one write
                } else {
                    yield http::async_write_header(*m_upstream, *m_upReqSr, Next());
                }
                if (ec == http::error::need_buffer) ec = {};
                if (ec) {
                    DropUpstream();
                    if (m_reused && !m_retried) {
                        m_retried = true;
                        goto connect;
                    }
                    Prepare(502, "the upstream connection failed", BodyUnread());
                    goto answer;
                }
                if (m_expectContinue && !m_reqParser->is_done()) {
                    m_interim = "HTTP/1.1 100 Continue\r\n\r\n";
                    yield boost::asio::async_write(m_client, boost::asio::buffer(m_interim), Next());
                    if (ec) return CloseAll();
                }
                if (!m_reqParser->is_done() || !m_upReqSr->is_done()) {
                    yield StartPump<true>();
                    if (m_pumpEnd == PumpEnd::kReadFailed) {
                        DropUpstream();
                        if (IsParseError(ec)) {
                            Prepare(400, "malformed request body (" + ec.message() + ")", true);
                            goto answer;
                        }
                        m_record.decision = "client closed mid-request";
                        Log();
                        return CloseAll();
                    }
                    if (m_pumpEnd != PumpEnd::kDone) {
                        DropUpstream();
                        if (m_pumpEnd == PumpEnd::kWriteFailed)
                            Prepare(502, "the upstream closed during the request body", true);
                        else
                            Prepare(502, "the upstream connection failed", false);
                        goto answer;
                    }
                }

                // ---- the response head
            response:
                m_resParser.emplace();
                m_resParser->header_limit(static_cast<std::uint32_t>(Opt().head.maxHead));
                m_resParser->body_limit(boost::none);
                if (m_reqParser->get().method() == http::verb::head) m_resParser->skip(true);
                Due(Side::kUpstream, Opt().upstreamIdleTimeout);
                yield http::async_read_header(*m_upstream, m_upBuf, *m_resParser, Next());
                if (ec) {
                    DropUpstream();
                    if (m_reused && !m_retried && m_upReqSr->is_done() && !m_hadBody && Idempotent() &&
                        (ec == http::error::end_of_stream || ec == boost::asio::error::connection_reset)) {
                        m_retried = true;
                        goto connect;
                    }
                    if (ec == boost::beast::error::timeout)
                        Prepare(504, "the upstream did not answer in time", false);
                    else if (ec == http::error::header_limit)
                        Prepare(502, "the upstream's response head is too large", false);
                    else
                        Prepare(502, "the upstream did not answer with HTTP (" + ec.message() + ")", false);
                    goto answer;
                }
                m_status = m_resParser->get().result_int();
                if (m_status == 101) {
                    if (!m_websocket) {
                        DropUpstream();
                        Prepare(502, "the upstream switched protocols unasked", true);
                        goto answer;
                    }
                    m_answer = HeadText(m_resParser->get().base());
                    yield boost::asio::async_write(m_client, boost::asio::buffer(m_answer), Next());
                    if (ec) return CloseAll();
                    m_record.status = 101;
                    m_record.decision = "websocket tunnelled";
                    Log();
                    Unwatch();
                    StartTunnel(std::move(m_client), std::move(*m_upstream), Leftover(m_clientBuf), Leftover(m_upBuf),
                                Opt().tunnelIdleTimeout, this->shared_from_this(), m_server.Stats());
                    return;
                }
                if (m_status >= 100 && m_status < 200) goto response;  // interim answers are not passed on
                if (!ResponseFramingSound(m_resParser->get().base(), m_resParser->get().version(), &m_reason)) {
                    DropUpstream();
                    Prepare(502, "the upstream's response framing is unsound: " + m_reason, false);
                    goto answer;
                }
                m_record.status = m_status;
                ChoosePath();

                if (m_path == Path::kBodyless) {
                    m_answer = HeadText(OutHead(false).base());
                    goto answer;
                }
                if (m_path == Path::kBuffered) {
                    while (!m_resParser->is_done()) {
                        m_resParser->get().body().data = m_piece.data();
                        m_resParser->get().body().size = m_piece.size();
                        Due(Side::kUpstream, Opt().upstreamIdleTimeout);
                        yield http::async_read_some(*m_upstream, m_upBuf, *m_resParser, Next());
                        if (ec == http::error::need_buffer) ec = {};
                        if (ec) {
                            DropUpstream();
                            Prepare(502, "the upstream closed early (" + ec.message() + ")", false);
                            goto answer;
                        }
                        m_body.append(m_piece.data(), m_piece.size() - m_resParser->get().body().size);
                        if (m_body.size() > Opt().htmlBound) {
                            m_record.decision = "passed: body larger than the " + std::to_string(Opt().htmlBound) +
                                                "-byte bound";
                            goto stream;
                        }
                    }
                    ProcessBuffered();
                    goto answer;
                }

            stream:
                m_outRes = OutHead(true);
                m_outSr.emplace(m_outRes);
                Due(Side::kClient, Opt().clientIdleTimeout);
                yield http::async_write_header(m_client, *m_outSr, Next());
                if (ec) {
                    DropUpstream();
                    return CloseAll();
                }
                if (!m_body.empty()) {
                    m_outRes.body().data = m_body.data();
                    m_outRes.body().size = m_body.size();
                    m_outRes.body().more = !m_resParser->is_done();
                    m_record.bytes += m_body.size();
                    Due(Side::kClient, Opt().clientIdleTimeout);
                    yield http::async_write(m_client, *m_outSr, Next());
                    if (ec == http::error::need_buffer) ec = {};
                    if (ec) {
                        DropUpstream();
                        return CloseAll();
                    }
                    std::string().swap(m_body);
                }
                if (!m_resParser->is_done() || !m_outSr->is_done()) {
                    yield StartPump<false>();
                    if (m_pumpEnd != PumpEnd::kDone) {
                        // The client sees the cut: a short body or no last chunk.
                        if (m_pumpEnd != PumpEnd::kEndFailed) {
                            m_record.decision = m_pumpEnd == PumpEnd::kReadFailed ? "upstream closed mid-response"
                                                                                  : "client closed mid-response";
                            Log();
                        }
                        DropUpstream();
                        return CloseAll();
                    }
                }
                goto finish;

                // ---- the proxy's own pages
            self:
                m_kind = Kind::kSelf;
                // A page on a foreign name that DNS points at the proxy (rebinding) must not read
                // the status page and its reload token, nor post a reload.
                if (!m_namesProxy) {
                    m_record.url = "(proxy) " + m_target.path;
                    Prepare(403, "the proxy's pages are served under its own name only", BodyUnread());
                    goto answer;
                }
                if (m_reqParser->get().method() == http::verb::post && PathOnly() == "/reload") {
                    while (!m_reqParser->is_done()) {
                        m_reqParser->get().body().data = m_piece.data();
                        m_reqParser->get().body().size = m_piece.size();
                        Due(Side::kClient, Opt().headerTimeout);
                        yield http::async_read_some(m_client, m_clientBuf, *m_reqParser, Next());
                        if (ec == http::error::need_buffer) ec = {};
                        if (ec) {
                            Prepare(400, "malformed request body", true);
                            goto answer;
                        }
                        m_body.append(m_piece.data(), m_piece.size() - m_reqParser->get().body().size);
                        if (m_body.size() > 4096) {
                            Prepare(413, "the reload form is larger than it can be", true);
                            goto answer;
                        }
                    }
                }
                AnswerSelf();

            answer:
                if (!m_answer.empty()) {
                    Due(Side::kClient, Opt().clientIdleTimeout);
                    yield boost::asio::async_write(m_client, boost::asio::buffer(m_answer), Next());
                    if (ec) {
                        m_record.decision += " (client closed)";
                        Log();
                        DropUpstream();
                        return CloseAll();
                    }
                    m_server.Stats().bytesToClients += m_answer.size();
                    if (m_record.bytes == 0) m_record.bytes = m_answer.size();
                }

            finish:
                Log();
                ++m_served;
                if (!m_upstreamReusable) DropUpstream();
                if (m_closeAfter || !m_clientKeepAlive || m_server.Stopping()) {
                    // Close after the client has read everything: shut our side, wait for its end.
                    {
                        boost::beast::error_code ignored;
                        ClientLayer().socket().shutdown(tcp::socket::shutdown_send, ignored);
                    }
                    m_lingerUntil = Deadlines::Clock::now() + std::chrono::seconds(2);
                    for (;;) {
                        DueAt(Side::kClient, m_lingerUntil);
                        yield m_client.async_read_some(boost::asio::buffer(m_piece), Next());
                        if (ec) break;
                    }
                    return CloseAll();
                }
            }
        }
    }

    // One pump for both bodies: the request's from the client to the upstream, the response's from
    // the upstream to the client. Each piece read through m_piece is written before the next read
    // (back-pressure), then the serializer's end (last chunk). Ends by resuming Step with m_pumpEnd
    // set and the error of the step that failed; started only when there is something to do, so
    // that it never resumes Step from inside Step.
    template <bool kRequest>
    void StartPump() {
        m_pumpCo = boost::asio::coroutine();
        Pump<kRequest>({}, 0);
    }

    template <bool kRequest>
    void Pump(boost::beast::error_code ec, size_t) {
        namespace http = boost::beast::http;
        auto& parser = PumpParser<kRequest>();
        auto& out = PumpOut<kRequest>();
        const Side from = kRequest ? Side::kClient : Side::kUpstream;
        const Side to = kRequest ? Side::kUpstream : Side::kClient;
        const auto readWithin = kRequest ? Opt().headerTimeout : Opt().upstreamIdleTimeout;
        const auto writeWithin = kRequest ? Opt().upstreamIdleTimeout : Opt().clientIdleTimeout;
        reenter(m_pumpCo) {
            while (!parser.is_done()) {
                parser.get().body().data = m_piece.data();
                parser.get().body().size = m_piece.size();
                Due(from, readWithin);
                yield http::async_read_some(PumpSource<kRequest>(), PumpSourceBuffer<kRequest>(), parser,
                                            PumpNext<kRequest>());
                if (ec == http::error::need_buffer) ec = {};
                if (ec) return PumpEnded(PumpEnd::kReadFailed, ec);
                m_n = m_piece.size() - parser.get().body().size;
                if (m_n == 0 && !parser.is_done()) continue;
                out.body().data = m_n ? m_piece.data() : nullptr;
                out.body().size = m_n;
                out.body().more = !parser.is_done();
                Due(to, writeWithin);
                yield http::async_write(PumpSink<kRequest>(), PumpSerializer<kRequest>(), PumpNext<kRequest>());
                if (ec == http::error::need_buffer) ec = {};
                if (ec) return PumpEnded(PumpEnd::kWriteFailed, ec);
                if (!kRequest) {
                    m_record.bytes += m_n;
                    m_server.Stats().bytesToClients += m_n;
                }
            }
            if (!PumpSerializer<kRequest>().is_done()) {
                out.body().data = nullptr;
                out.body().size = 0;
                out.body().more = false;
                Due(to, writeWithin);
                yield http::async_write(PumpSink<kRequest>(), PumpSerializer<kRequest>(), PumpNext<kRequest>());
                if (ec == http::error::need_buffer) ec = {};
                if (ec) return PumpEnded(PumpEnd::kEndFailed, ec);
            }
            PumpEnded(PumpEnd::kDone, {});
        }
    }
#include <boost/asio/unyield.hpp>

    enum class PumpEnd { kDone, kReadFailed, kWriteFailed, kEndFailed };
    void PumpEnded(PumpEnd end, boost::beast::error_code ec) {
        m_pumpEnd = end;
        Step(ec, 0);
    }
    template <bool kRequest>
    auto PumpNext() {
        return [self = this->shared_from_this()](boost::beast::error_code ec, size_t n) {
            Completed(*self, ec);
            self->template Pump<kRequest>(ec, n);
        };
    }
    template <bool kRequest>
    auto& PumpParser() {
        if constexpr (kRequest)
            return *m_reqParser;
        else
            return *m_resParser;
    }
    template <bool kRequest>
    auto& PumpSource() {
        if constexpr (kRequest)
            return m_client;
        else
            return *m_upstream;
    }
    template <bool kRequest>
    auto& PumpSourceBuffer() {
        if constexpr (kRequest)
            return m_clientBuf;
        else
            return m_upBuf;
    }
    template <bool kRequest>
    auto& PumpSink() {
        if constexpr (kRequest)
            return *m_upstream;
        else
            return m_client;
    }
    template <bool kRequest>
    auto& PumpOut() {
        if constexpr (kRequest)
            return m_upReq;
        else
            return m_outRes;
    }
    template <bool kRequest>
    auto& PumpSerializer() {
        if constexpr (kRequest)
            return *m_upReqSr;
        else
            return *m_outSr;
    }

    // One deadline for the whole head: reads may come byte by byte.
    void StopHeadTimer() { m_readingHead = false; }

    void ArmHeadTimer(std::chrono::milliseconds after) {
        m_readingHead = true;
        m_headTimedOut = false;
        m_headDue = Deadlines::Clock::now() + after;
    }

    void ResetRequest() {
        m_reqParser.reset();
        m_resParser.reset();
        m_upReqSr.reset();
        m_outSr.reset();
        std::string().swap(m_answer);
        std::string().swap(m_body);
        m_record = RequestRecord();
        m_record.client = m_clientName;
        m_inRequest = false;
        m_closeAfter = false;
        m_clientKeepAlive = false;
        m_retried = false;
        m_websocket = false;
        m_expectContinue = false;
        m_hadBody = false;
        m_passThrough = false;
        m_upstreamReusable = false;
        m_target = Target();
        m_kind = Kind::kForward;
        m_namesProxy = false;
    }

    void BeginRequest() {
        if (m_inRequest) return;
        m_inRequest = true;
        m_began = std::chrono::steady_clock::now();
        m_server.Stats().requests++;
    }

    void Log() {
        if (!m_inRequest) return;
        m_inRequest = false;
        if (m_record.decision.empty()) m_record.decision = "passed";
        m_record.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - m_began)
                                    .count();
        m_server.Log().Write(m_record);
    }

    void Prepare(unsigned status, const std::string& reason, bool close) {
        m_closeAfter = m_closeAfter || close;
        m_answer = ErrorResponse(status, reason, m_closeAfter || !m_clientKeepAlive);
        HeadOnlyForHead();
        m_record.status = status;
        m_record.decision = "refused: " + reason;
        m_upstreamReusable = false;
        m_server.Stats().refused++;
    }

    // A HEAD request gets the head of the proxy's own answer alone (its Content-Length still the
    // body's); body bytes would be read as the start of the next response.
    void HeadOnlyForHead() {
        if (m_reqParser && m_reqParser->get().method() == boost::beast::http::verb::head)
            m_answer.erase(m_answer.find("\r\n\r\n") + 4);
    }

    // The methods sent again when a reused upstream connection closed without answering: the
    // upstream may have acted on the request before it closed, and only these are safe to repeat.
    bool Idempotent() const {
        namespace http = boost::beast::http;
        const http::verb m = m_reqParser->get().method();
        return m == http::verb::get || m == http::verb::head || m == http::verb::options || m == http::verb::trace ||
               m == http::verb::put || m == http::verb::delete_;
    }

    // A request body the proxy has not read: the connection cannot go on after an early answer.
    bool BodyUnread() const { return m_reqParser && !m_reqParser->is_done(); }

    static bool IsParseError(const boost::beast::error_code& ec) {
        return ec.category() == boost::beast::http::make_error_code(boost::beast::http::error::bad_chunk).category();
    }

    static std::string Leftover(boost::beast::flat_buffer& b) {
        std::string s(static_cast<const char*>(b.data().data()), b.size());
        b.consume(b.size());
        return s;
    }

    std::string PathOnly() const { return m_target.path.substr(0, m_target.path.find('?')); }

    bool Route() {
        namespace http = boost::beast::http;
        auto& req = m_reqParser->get();
        std::string target(req.target());
        m_record.method = std::string(req.method_string());
        m_record.url = target;
        m_clientKeepAlive = req.keep_alive();
        std::string why;
        if (unsigned status = CheckRequestFraming(req.base(), req.version(), &why)) {
            Prepare(status, why, true);
            return false;
        }
        if (req.method() == http::verb::connect) {
            if (!ParseAuthority(target, 0, &m_target) || m_target.port == 0) {
                Prepare(400, "CONNECT wants host:port", true);
                return false;
            }
            m_target.scheme = "https";
            m_kind = Kind::kConnect;
            return true;
        }
        if (!target.empty() && target[0] == '/') {
            if (m_origin) {
                std::string path = target;
                m_target = *m_origin;
                m_target.path = path;
                m_record.url = m_target.Url();
                return true;
            }
            m_target.path = target;
            m_kind = Kind::kSelf;
            Target host;
            auto field = req.find(http::field::host);
            m_namesProxy = field != req.end() && ParseAuthority(std::string(field->value()), 80, &host) &&
                           m_server.IsSelf(host);
            return true;
        }
        if (!ParseAbsoluteTarget(target, &m_target)) {
            Prepare(400, "the request target is not an absolute http URL", true);
            return false;
        }
        if (m_target.scheme != "http") {
            Prepare(400, "https URLs go through CONNECT", BodyUnread());
            return false;
        }
        m_record.url = m_target.Url();
        m_kind = m_server.IsSelf(m_target) ? Kind::kSelf : Kind::kForward;
        m_namesProxy = m_kind == Kind::kSelf;
        return true;
    }

    // The module's request filter. True when it answered (the answer is in m_answer).
    bool FilterRequest() {
        auto& req = m_reqParser->get();
        host::ProxyRequest request(host::RequestHostField(m_target.host), m_target.path, std::string(req.method_string()));
        // An allowed site's requests pass unfiltered.
        const bool allowed = SiteFeaturesFor(m_target.host).empty();
        request.Options().SetOption(REQUEST_FEATURE_ID, Opt().blockImages && !allowed ? 1 : 0);
        host::ProxyConnection connection;
        int32_t decision = m_server.Module().Requests()->FilterRequest(&connection, 0, &request);
        std::string rule;
        for (const host::RequestReport& r : request.Reports()) rule = r.pattern;
        if (decision != FILTER_ANSWERED) return false;
        m_answer = connection.Writer().Bytes();
        m_closeAfter = true;  // the module answers HTTP/1.0 without keep-alive
        m_record.status = ResponseStatus(m_answer);
        m_record.decision = "answered by the module" + (rule.empty() ? std::string() : " rule \"" + rule + "\"");
        m_server.Stats().blockedImages++;
        return true;
    }

    static unsigned ResponseStatus(const std::string& bytes) {
        if (bytes.size() < 12 || bytes.compare(0, 5, "HTTP/") != 0) return 0;
        size_t sp = bytes.find(' ');
        return sp == std::string::npos ? 0 : static_cast<unsigned>(std::atoi(bytes.c_str() + sp + 1));
    }

    // Names under .invalid never resolve (RFC 6761 §6.4): answered without asking DNS.
    static bool IsInvalidName(const std::string& host) {
        const std::string tld = ".invalid";
        return host == "invalid" ||
               (host.size() > tld.size() && host.compare(host.size() - tld.size(), tld.size(), tld) == 0);
    }

    // Endpoints known without DNS; false leaves the name to the resolver. With a route, the route
    // alone decides (no endpoint: unknown host).
    bool MappedEndpoint() {
        if (Opt().route) {
            tcp::endpoint endpoint;
            if (Opt().route(m_target.host, m_target.port, &endpoint)) m_endpoints.push_back(endpoint);
            return true;
        }
        auto it = Opt().resolve.find(m_target.Key());
        if (it == Opt().resolve.end()) {
            boost::beast::error_code bad;
            auto address = boost::asio::ip::make_address(m_target.host, bad);
            if (bad) return false;
            m_endpoints.emplace_back(address, m_target.port);
            return true;
        }
        m_endpoints.emplace_back(boost::asio::ip::make_address(it->second), m_target.port);
        return true;
    }

    void BuildUpstreamRequest() {
        namespace http = boost::beast::http;
        auto& req = m_reqParser->get();
        m_upReq = http::request<http::buffer_body>();
        if (req.method() == http::verb::unknown)
            m_upReq.method_string(req.method_string());
        else
            m_upReq.method(req.method());
        m_upReq.target(m_target.path);
        m_upReq.version(11);
        for (const auto& f : req.base()) m_upReq.insert(f.name_string(), f.value());
        m_websocket = IsWebSocketUpgrade(req.base());
        RemoveHopFields(m_upReq.base(), m_websocket);
        if (m_websocket) m_upReq.set(http::field::connection, "Upgrade");
        m_upReq.set(http::field::host, m_target.authority);
        std::string offered = OfferedEncodings(std::string(req[http::field::accept_encoding]));
        if (offered.empty())
            m_upReq.erase(http::field::accept_encoding);
        else
            m_upReq.set(http::field::accept_encoding, offered);
        std::string expect(req[http::field::expect]);
        ToLowerAscii(expect);
        m_expectContinue = expect == "100-continue";
        m_upReq.erase(http::field::expect);
        m_hadBody = false;
        if (auto length = m_reqParser->content_length()) {
            m_upReq.content_length(*length);
            m_hadBody = *length > 0;
        } else if (m_reqParser->chunked()) {
            m_upReq.chunked(true);
            m_hadBody = true;
        }
        m_upReq.body().data = nullptr;
        m_upReq.body().size = 0;
        m_upReq.body().more = !m_reqParser->is_done();
        m_upReqSr.emplace(m_upReq);
    }

    void ChoosePath() {
        namespace http = boost::beast::http;
        auto& res = m_resParser->get();
        const bool bodyless = m_reqParser->get().method() == http::verb::head || m_status == 204 || m_status == 304 ||
                              (m_resParser->content_length() && *m_resParser->content_length() == 0);
        std::string type(res[http::field::content_type]);
        if (bodyless)
            m_path = Path::kBodyless;
        else if (m_status == 200 && (IsHtmlType(type) || IsScriptType(type)))
            m_path = Path::kBuffered;
        else
            m_path = Path::kStream;
        // A small body goes out with its head in one write.
        m_passThrough = m_path == Path::kStream && m_resParser->content_length() &&
                        *m_resParser->content_length() <= m_piece.size();
        if (m_passThrough) m_path = Path::kBuffered;
        m_upstreamReusable = m_resParser->keep_alive();
    }

    // The head going to the client: the upstream's fields without hop-by-hop ones, framed by us.
    boost::beast::http::response<boost::beast::http::buffer_body> OutHead(bool withBody) {
        namespace http = boost::beast::http;
        auto& res = m_resParser->get();
        http::response<http::buffer_body> out;
        out.result(res.result_int());
        out.reason(res.reason());
        out.version(11);
        for (const auto& f : res.base()) out.insert(f.name_string(), f.value());
        RemoveHopFields(out.base());
        if (!withBody) {
            // A HEAD answer keeps the length the GET would have, and has none when the GET's body
            // would be chunked: a length of 0 would be wrong, and a HEAD answer never has a body.
            if (m_reqParser->get().method() == http::verb::head) {
                if (res.count(http::field::content_length))
                    out.set(http::field::content_length, res[http::field::content_length]);
            } else if (m_status != 204 && m_status != 304) {
                out.content_length(0);
            }
        } else if (auto length = m_resParser->content_length()) {
            out.content_length(*length);
        } else if (m_reqParser->get().version() >= 11) {
            out.chunked(true);
        } else {
            m_closeAfter = true;  // an HTTP/1.0 client reads to the end of the connection
        }
        out.keep_alive(m_clientKeepAlive && !m_closeAfter);
        out.body().data = nullptr;
        out.body().size = 0;
        out.body().more = withBody;
        return out;
    }

    // A whole page or script from upstream, in m_body: decoded, filtered or scanned, and put in
    // m_answer with a new length; or, when that cannot be done, passed on as it came.
    void ProcessBuffered() {
        namespace http = boost::beast::http;
        auto& res = m_resParser->get();
        std::string type(res[http::field::content_type]);
        Coding coding = CodingOf(std::string(res[http::field::content_encoding]));
        std::string decoded, note, output;
        bool replaced = false;
        if (m_passThrough) {
        } else if (coding == Coding::kUnknown) {
            note = "content coding '" + std::string(res[http::field::content_encoding]) + "' not decoded";
        } else {
            DecodeResult r = DecodeBody(coding, m_body, Opt().htmlBound, &decoded);
            if (r == DecodeResult::kTooLarge)
                note = "decoded body larger than the " + std::to_string(Opt().htmlBound) + "-byte bound";
            else if (r == DecodeResult::kCorrupt)
                note = "body could not be decoded";
        }
        if (m_passThrough) {
        } else if (note.empty() && IsHtmlType(type)) {
            std::string charset = UnreadableCharset(type, decoded);
            if (!charset.empty()) {
                note = "charset " + charset + " is not filtered";
            } else {
                host::PageLimits limits;
                limits.maxBytes = Opt().htmlBound;
                PageOutcome page = FilterHtmlPage(m_server.Module(), m_target.Url(), decoded, Opt().removeAdScripts, limits);
                if (!page.filtered) {
                    note = page.note;
                } else {
                    output = std::move(page.output);
                    replaced = true;
                    m_server.Stats().removedElements += page.removed;
                    m_server.Stats().scriptsFound += page.scriptsFound;
                    std::string d = page.reports.empty() && page.scriptsFound == 0
                                        ? "passed (page filtered, nothing found)"
                                        : std::to_string(page.removed) + " element(s) removed";
                    for (const host::BlockedItem& item : page.reports)
                        d += "; [" + std::to_string(item.feature) + "] " + item.description;
                    if (page.scriptsFound)
                        d += "; " + std::to_string(page.scriptsFound) + " script(s) found" +
                             (page.scriptsRemoved ? " and removed" : "");
                    for (const std::string& s : page.scriptNotes) d += "; script " + s;
                    m_record.decision = d;
                }
            }
        } else if (note.empty()) {
            std::string referer(m_reqParser->get()[http::field::referer]);
            Target page;
            std::string pageUrl = ParseAbsoluteTarget(referer, &page) ? page.Url() : m_target.Url();
            host::ScriptVerdict v = ScanExternalScript(m_server.Module(), pageUrl, decoded);
            if (v.found) {
                m_server.Stats().scriptsFound++;
                m_record.decision = "script found [" + std::to_string(v.feature) + "] " + v.text;
                if (Opt().removeAdScripts) {
                    m_record.decision += "; answered empty";
                    output.clear();
                    replaced = true;
                }
            } else {
                m_record.decision = "passed (script scanned)";
            }
        }
        if (!note.empty()) m_record.decision = "passed unfiltered: " + note;
        http::response<http::buffer_body> head = OutHead(true);
        head.chunked(false);
        if (replaced) head.erase(http::field::content_encoding);
        const std::string& body = replaced ? output : m_body;
        head.content_length(body.size());
        m_answer = HeadText(head.base()) + body;
        m_record.bytes = body.size();
    }

    void AnswerSelf() {
        namespace http = boost::beast::http;
        const auto method = m_reqParser->get().method();
        const std::string path = PathOnly();
        if (!m_reqParser->is_done()) m_closeAfter = true;
        m_record.url = "(proxy) " + m_target.path;
        bool close = m_closeAfter || !m_clientKeepAlive;
        if (method == http::verb::post && path == "/reload") {
            std::string token = FormValue(m_body, "token");
            if (!m_server.TokenMatches(token)) {
                Prepare(403, "the reload form's token is not this proxy's", false);
                return;
            }
            m_server.Reload();
            m_answer = SimpleResponse(303, "text/plain; charset=utf-8", "reloaded\n", close, "Location: /\r\n");
            m_record.status = 303;
            m_record.decision = "reload: " + m_server.Rules().result;
            return;
        }
        if (method != http::verb::get && method != http::verb::head) {
            Prepare(405, "the proxy's own pages take GET (and POST /reload)", close);
            return;
        }
        if (path == "/" || path.empty()) {
            m_answer = SimpleResponse(200, "text/html; charset=utf-8", m_server.StatusPage(), close);
        } else if (path == "/proxy.pac") {
            m_answer = SimpleResponse(200, "application/x-ns-proxy-autoconfig", m_server.PacFile(), close);
        } else {
            Prepare(404, "the proxy has no page " + path, false);
            return;
        }
        HeadOnlyForHead();
        m_record.status = 200;
        m_record.decision = "proxy page";
    }

    // Whether a kept-alive upstream connection holds nothing unread: bytes its last response's
    // framing did not account for (a body on a HEAD answer, a 204 or 304, more than its length)
    // would be read as the next response.
    bool UpstreamQuiet() {
        if (m_upBuf.size() > 0) return false;
        if constexpr (kInspected) {
            // Over TLS, bytes may also wait decrypted in the session or still encrypted in its input.
            SSL* ssl = m_upstream->native_handle();
            if (SSL_pending(ssl) > 0 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0) return false;
        }
        boost::beast::error_code ec;
        const size_t waiting = UpLayer().socket().available(ec);
        return !ec && waiting == 0;
    }

    void DropUpstream() {
        if (m_upstream) {
            boost::beast::error_code ignored;
            UpLayer().socket().shutdown(tcp::socket::shutdown_both, ignored);
            UpLayer().close();
        }
        m_upstream.reset();
        m_upBuf.consume(m_upBuf.size());
        m_upKey.clear();
        m_upstreamReusable = false;
    }

    void CloseAll() {
        Unwatch();
        DropUpstream();
        boost::beast::error_code ignored;
        ClientLayer().socket().close(ignored);
    }

    ClientStream m_client;
    std::string m_clientName;
    unsigned m_refuseStatus;
    std::optional<Target> m_origin;
    tcp::resolver m_resolver;
    Side m_dueSide = Side::kNone;
    Deadlines::Clock::time_point m_dueAt;
    Deadlines::Clock::time_point m_headDue;
    Deadlines::Clock::time_point m_lingerUntil;
    bool m_timedOut = false;
    bool m_watchDone = false;
    bool m_headTimedOut = false;
    bool m_readingHead = false;
    boost::beast::flat_buffer m_clientBuf;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> m_reqParser;
    std::optional<Upstream> m_upstream;
    std::string m_upKey;
    boost::beast::flat_buffer m_upBuf;
    std::vector<tcp::endpoint> m_endpoints;
    boost::beast::http::request<boost::beast::http::buffer_body> m_upReq;
    std::optional<boost::beast::http::request_serializer<boost::beast::http::buffer_body>> m_upReqSr;
    std::optional<boost::beast::http::response_parser<boost::beast::http::buffer_body>> m_resParser;
    boost::beast::http::response<boost::beast::http::buffer_body> m_outRes;
    std::optional<boost::beast::http::response_serializer<boost::beast::http::buffer_body>> m_outSr;
    std::string m_answer;
    std::string m_interim;
    std::string m_body;
    std::array<char, 65536> m_piece;
    boost::asio::coroutine m_pumpCo;
    PumpEnd m_pumpEnd = PumpEnd::kDone;
    size_t m_n = 0;

    Target m_target;
    Kind m_kind = Kind::kForward;
    Path m_path = Path::kStream;
    RequestRecord m_record;
    std::chrono::steady_clock::time_point m_began;
    HeadScan m_scan = HeadScan::kIncomplete;
    size_t m_headSize = 0;
    unsigned m_status = 0;
    std::string m_reason;
    unsigned m_served = 0;
    bool m_idle = false;
    bool m_inRequest = false;
    bool m_clientKeepAlive = false;
    bool m_closeAfter = false;
    bool m_reused = false;
    bool m_retried = false;
    bool m_websocket = false;
    bool m_expectContinue = false;
    bool m_hadBody = false;
    bool m_passThrough = false;
    bool m_namesProxy = false;  // the request names the proxy itself (its target or its Host field)  // buffered only to send head and body together, not filtered
    bool m_upstreamReusable = false;
};

}  // namespace proxy
}  // namespace vantrel

#endif
