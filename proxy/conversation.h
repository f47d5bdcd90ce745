// One client connection: requests read one after another (keep-alive), each checked, judged by the
// request filter, forwarded upstream with its body streamed, and its response streamed back,
// filtered (pages, scripts) or answered by the proxy itself.
//
// One C++20 coroutine per connection (Run), a function per phase of an exchange; all of it runs on
// the client stream's executor (one worker thread), which the upstream stream shares. Written over
// the client's stream type, so that the same conversation runs over a plain TCP stream and over
// the TLS stream an inspector of CONNECT tunnels has set up (conversation.cpp instantiates both).
#ifndef VANTREL_PROXY_CONVERSATION_H
#define VANTREL_PROXY_CONVERSATION_H

#include <array>
#include <functional>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "conversation_support.h"
#include "deadlines.h"
#include "exchange.h"
#include "proxy_server.h"
#include "request_target.h"
#include "tls_interceptor.h"

namespace vantrel {
namespace proxy {

template <class ClientStream>
class Conversation : public ConversationBase,
                     public Deadlines::Watched,
                     public std::enable_shared_from_this<Conversation<ClientStream>> {
public:
    // refuseStatus other than 0: answer that (403 for a client not allowed, 503 over the bound)
    // and close. origin: the origin of an inspected tunnel; origin-form requests go there (with its
    // scheme) instead of to the proxy's own pages.
    Conversation(ProxyServer& server, ClientStream stream, std::string clientName, unsigned refuseStatus = 0,
                 std::optional<Target> origin = std::nullopt);

    // Starts the coroutine on the stream's executor; from any thread.
    void Start();
    bool CheckDeadline(Deadlines::Clock::time_point now) override;
    void StopIfIdle() override;

    // Where the connection is, and since when; read on its executor. The server sees it as the
    // quiet mark (ConversationBase), from any thread.
    enum class Phase { kStarting, kIdle, kReadingHead, kInRequest, kClosing, kHandedOn };
    Phase CurrentPhase() const { return m_phase; }
    Deadlines::Clock::time_point PhaseSince() const { return m_phaseSince; }

private:
    using tcp = boost::asio::ip::tcp;
    using error_code = boost::beast::error_code;
    template <class T>
    using awaitable = boost::asio::awaitable<T>;
    using Kind = Exchange::Kind;
    using Path = Exchange::Path;

    // An inspected tunnel reaches its origin over TLS as well.
    static constexpr bool kInspected = std::is_same_v<ClientStream, tls::InspectedStream>;
    using Upstream = std::conditional_t<kInspected, tls::InspectedStream, boost::beast::tcp_stream>;

    enum class Side { kNone, kClient, kUpstream };
    // How the connection goes on after one exchange.
    enum class After { kNextRequest, kClosed, kHandedOn };
    // What a phase left to do: send exchange.answer, nothing (the response went out), or close
    // (the client or upstream failed), or nothing ever (the streams went to a tunnel or inspector).
    enum class Done { kAnswer, kSent, kClose, kHandedOn };
    // A head parsed; one refused (the answer prepared); or no request (the client left).
    enum class Head { kRead, kRefused, kGone };
    // An upstream connection; an answer prepared instead; or the target is the proxy itself.
    enum class Open { kOpen, kAnswer, kSelf };
    // Of sending the request and reading its response: go on, send it again on a new connection,
    // answer, close.
    enum class Step { kOn, kRetry, kAnswer, kClose };
    // Which side of a body's pump failed: the read, a piece's write, the last write (end).
    enum class PumpEnd { kDone, kReadFailed, kWriteFailed, kEndFailed };
    struct PumpTimes {
        Side from;
        std::chrono::milliseconds read;
        Side to;
        std::chrono::milliseconds write;
    };

    awaitable<void> Run(std::shared_ptr<Conversation> self);
    awaitable<void> RefuseClient();
    awaitable<After> Serve();
    // The phases of an exchange, in order.
    awaitable<Head> ReadHead(Exchange& x);
    awaitable<Done> Dispatch(Exchange& x);
    awaitable<Done> OwnPages(Exchange& x);
    awaitable<Done> Tunnel(Exchange& x);
    awaitable<Done> Forward(Exchange& x);
    awaitable<Open> OpenUpstream(Exchange& x, bool* reused);
    awaitable<bool> HandshakeUpstream(const std::string& host, std::string* reason);
    awaitable<Step> SendRequest(Exchange& x, bool reused);
    awaitable<Step> ReadResponseHead(Exchange& x, bool reused);
    awaitable<Done> Upgrade(Exchange& x);
    awaitable<Done> TunnelAfter(Exchange& x, std::string answer, unsigned status, const char* decision);
    awaitable<Done> Respond(Exchange& x);
    // Reads what the upstream has of the body into [into, into + room); false when it closed
    // early, and the answer is then a 502.
    awaitable<bool> ReadBodyInto(Exchange& x, char* into, size_t room);
    awaitable<Done> StreamResponse(Exchange& x);
    awaitable<bool> SendAnswer(Exchange& x);
    awaitable<void> Linger();

    template <class Source, class Parser, class Sink, class Message, class Serializer>
    awaitable<std::pair<PumpEnd, error_code>> Pump(Source& source, boost::beast::flat_buffer& sourceBuffer,
                                                   Parser& parser, Sink& sink, Message& out, Serializer& serializer,
                                                   PumpTimes times, RequestRecord* toClient);
    // Runs the operation (initiate(token)) with a deadline: the sweep cancels it when it is late,
    // and it then completes with a timeout.
    template <class Initiate>
    awaitable<std::tuple<error_code, size_t>> Timed(Side side, std::chrono::milliseconds within, Initiate initiate);
    template <class Initiate>
    awaitable<std::tuple<error_code, size_t>> TimedUntil(Side side, Deadlines::Clock::time_point due,
                                                         Initiate initiate);

    // A write tried at once on the plain socket underneath (ImmediateWriter); write(writer, ec) is
    // a synchronous Beast or Asio write. True when nothing is left for an asynchronous write (all
    // sent, or the body's next piece wanted, or *ec a failure); false (always, over TLS) when the
    // rest must wait for the socket.
    template <class Write>
    bool WroteAtOnce(Side side, Write write, error_code* ec);
    // A write at once where the socket takes it all, else what is left asynchronously with a
    // deadline: now(writer, ec) the synchronous form, later(token) the asynchronous one (for the
    // rest: a serializer knows what it sent; a plain buffer's caller keeps count in now).
    template <class Now, class Later>
    awaitable<error_code> WriteSoon(Side side, std::chrono::milliseconds within, Now now, Later later);
    // What the buffer already holds, parsed at once: true with *ec the outcome when the parser got
    // as far as those bytes take it, false when it needs more from the stream.
    template <class Parser>
    static bool ParsedAtOnce(Parser& parser, boost::beast::flat_buffer& buffer, error_code* ec);

    void PostEviction(uint64_t mark) override;
    void SetPhase(Phase phase);
    // While the proxy is busy: whether the head being waited for is too late or too slow.
    bool HeadTooSlow(Deadlines::Clock::time_point now) const;
    bool MappedEndpoint(const Target& target, std::vector<tcp::endpoint>* endpoints) const;
    bool UpstreamQuiet();
    void DropUpstream();
    void HandOn();
    void CloseAll();
    auto& ClientLayer() { return boost::beast::get_lowest_layer(m_client); }
    auto& UpLayer() { return boost::beast::get_lowest_layer(*m_upstream); }
    const ProxyOptions& Opt() const { return m_server.Options(); }

    ClientStream m_client;
    std::string m_clientName;
    unsigned m_refuseStatus;
    std::optional<Target> m_origin;
    tcp::resolver m_resolver;
    boost::beast::flat_buffer m_clientBuf;
    std::optional<Upstream> m_upstream;
    std::string m_upKey;  // host:port of m_upstream
    boost::beast::flat_buffer m_upBuf;
    PieceBuffer m_piece;  // each body piece on its way through, held only while a body needs it
    static constexpr size_t kClientBufferBytes = 16384;
    unsigned m_served = 0;

    Deadlines::Clock::time_point m_created;
    Phase m_phase = Phase::kStarting;
    Deadlines::Clock::time_point m_phaseSince;
    // The deadline of the operation in progress, for the sweep.
    Side m_dueSide = Side::kNone;
    Deadlines::Clock::time_point m_dueAt;
    bool m_timedOut = false;
    bool m_watchDone = false;
    bool m_evicted = false;  // the wait for a head was cancelled to make room
    bool m_shed = false;     // the head was cut for coming too slowly while busy
    std::function<void()> m_endTunnel;  // ends the tunnel the streams went to, if it still runs
};

extern template class Conversation<boost::beast::tcp_stream>;
extern template class Conversation<tls::InspectedStream>;

}  // namespace proxy
}  // namespace vantrel

#endif
