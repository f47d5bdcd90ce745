// The proxy: a listener on a control thread, a fixed pool of worker threads each running its own
// io_context, and one conversation per client connection, on the worker it was given (one context
// per thread: a single shared context serialises every thread on its scheduler's lock). The filter
// module object is shared by all of them.
#ifndef VANTREL_PROXY_PROXY_SERVER_H
#define VANTREL_PROXY_PROXY_SERVER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "descriptors.h"
#include "filter_module.h"
#include "memory_release.h"
#include "proxy_options.h"
#include "recent_decisions.h"
#include "request_log.h"
#include "request_target.h"

namespace boost::asio::ssl {
class context;
}

namespace vantrel {
namespace proxy {

// A statistics counter that many worker threads bump: spread over cache lines, each thread mostly
// on a line of its own, so that counting does not make the threads wait on one another. Read
// rarely (the status page) by summing.
class Counter {
public:
    void operator++(int) { Add(1); }
    Counter& operator+=(uint64_t n) {
        Add(n);
        return *this;
    }
    uint64_t load() const {
        uint64_t sum = 0;
        for (const Slot& s : m_slots) sum += s.value.load(std::memory_order_relaxed);
        return sum;
    }

private:
    static constexpr size_t kSlots = 16;
    struct alignas(64) Slot {
        std::atomic<uint64_t> value{0};
    };
    void Add(uint64_t n) { m_slots[SlotOfThread()].value.fetch_add(n, std::memory_order_relaxed); }
    static size_t SlotOfThread() {
        static std::atomic<size_t> next{0};
        thread_local size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
        return slot;
    }
    Slot m_slots[kSlots];
};

struct ProxyStats {
    Counter connections;
    Counter requests;
    Counter blockedImages;
    Counter blockedRequests;  // of every other kind: scripts, frames, XHR and fetch, beacons, ...
    Counter removedElements;
    Counter scriptsFound;
    Counter bytesToClients;
    Counter refused;  // requests answered with a 4xx or 5xx of the proxy's own
    Counter evicted;  // quiet connections and tunnels closed to make room for a new one at the bound
    Counter slowHeads;  // heads cut for coming too slowly while the proxy was busy
};

struct RulesSummary {
    size_t sites = 0;
    size_t patterns = 0;
    size_t sizes = 0;
    std::string time;    // of the last reload, empty before the first
    std::string result;  // "ok", or what went wrong
};

class ProxyServer;

// What the status page and `vantrel stats` say of a host tunnelled after refused handshakes: why,
// and how to fix it.
std::string TunnelWarningText(const std::string& host);

// What every conversation shares: its place in the server's list (for a graceful stop) and its
// share of the connection bound, held until the last of its objects (tunnels too) is gone.
class ConversationBase {
public:
    explicit ConversationBase(ProxyServer& server);
    virtual ~ConversationBase();
    ConversationBase(const ConversationBase&) = delete;
    ConversationBase& operator=(const ConversationBase&) = delete;
    // Called from any thread when the server stops: a conversation waiting for its client's next
    // request ends; one in the middle of a request finishes it first.
    virtual void StopIfIdle() = 0;

    // What the connection could give up to make room at the bound, and since when it has been
    // quiet. Written on the connection's thread (by its conversation, or by the tunnel it became),
    // read by the listener. The first three go before the others: they have never carried a
    // request (a new connection that has sent nothing, a head still arriving, a tunnel that has
    // carried no byte), while a kept-alive connection or a used tunnel is a client's own load.
    enum class Quiet : uint64_t { kBusy = 0, kFresh = 1, kHead = 2, kUnusedTunnel = 3, kKeptAlive = 4, kTunnel = 5 };
    void MarkQuiet(Quiet kind, std::chrono::steady_clock::time_point since);
    void MarkBusy() { m_quiet.store(0, std::memory_order_relaxed); }
    // 0 when busy; else the kind in the top bits and the time below. Any thread.
    uint64_t QuietMark() const { return m_quiet.load(std::memory_order_relaxed); }
    static constexpr int kQuietKindShift = 60;
    // From the listener: asks the connection's own thread to close it if it is then still as quiet
    // as the mark says. False when the mark has changed or an eviction is already under way.
    bool Evict(uint64_t mark);

protected:
    // On the connection's thread, some time after Evict: close the connection if QuietMark() is
    // still `mark` (and count it), else call EvictionDeclined().
    virtual void PostEviction(uint64_t mark) = 0;
    void EvictionDeclined();

    ProxyServer& m_server;

private:
    uint64_t m_id;
    std::atomic<uint64_t> m_quiet{0};
    std::atomic<bool> m_evicting{false};
    friend class ProxyServer;
};

// A CONNECT the proxy accepted (port allowed, target parsed), before anything was answered. An
// inspector that takes it moves the client stream and the bytes already read out of it, answers
// the client itself and keeps owner alive for as long as it uses the connection.
struct ConnectRequest {
    boost::beast::tcp_stream& client;
    boost::beast::flat_buffer& buffered;
    Target target;
    std::string clientName;
    std::shared_ptr<ConversationBase> owner;
};
// True when the inspector took the connection; false leaves it to the plain tunnel.
using ConnectInspector = std::function<bool(ConnectRequest&)>;

class ProxyServer {
public:
    ProxyServer(host::FilterModule& module, ProxyOptions options, RequestLog& log);
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // Binds and listens, reloads the rules, starts the threads. The connection bound is lowered to
    // what the descriptor limit allows, and the bound in force is logged. False with *error on failure.
    bool Start(std::string* error);
    uint16_t Port() const { return m_port; }
    // Stops accepting, ends idle conversations, and lets those in flight finish for at most the
    // stop wait. Returns at once; any thread. Wait() joins the threads.
    void Stop();
    void Wait();
    bool Stopping() const { return m_stopping.load(); }
    // Reloads the rules through the module and rereads what is installed. Any thread; one at a time.
    void Reload();
    // The control context (listener, signals, stop); any thread may post to it.
    boost::asio::io_context& Context() { return m_ioc; }

    // For conversations.
    const ProxyOptions& Options() const { return m_options; }
    host::FilterModule& Module() { return m_module; }
    RequestLog& Log() { return m_log; }
    // A request done: into the log and the status page's recent decisions.
    void Record(const RequestRecord& record) {
        m_log.Write(record);
        m_recent.Record(record);
    }
    const RecentDecisions& Recent() const { return m_recent; }
    ProxyStats& Stats() { return m_stats; }
    // The pause switch of the status page (page_filter.h): every request passes unfiltered while
    // it is on. Survives reloads; not kept across a restart.
    void SetPaused(bool paused);
    bool Paused() const;
    RulesSummary Rules() const;
    // Whether a target (or a Host field) names the proxy: its reserved name, or its listen address,
    // localhost, a loopback or the unspecified address (v4-mapped ones too) with its port.
    bool IsSelf(const Target& target) const;
    // Whether a connection to the endpoint would reach the proxy: on its port, the unspecified
    // address, its listen address or loopback beside a loopback one, and, when it listens on every
    // address, loopback and this machine's own addresses.
    bool IsSelfEndpoint(const boost::asio::ip::tcp::endpoint& endpoint) const;
    // The status page. The controls (reload, pause, per-site switches), which carry the token, and
    // the recent decisions, which show what the user browsed, only when forThisUser.
    std::string StatusPage(bool forThisUser) const;
    // The same as JSON (`vantrel stats`), decisions included.
    std::string StatusJson() const;
    std::string PacFile() const;
    bool TokenMatches(const std::string& token) const;
    void SetConnectInspector(ConnectInspector inspector) { m_inspector = std::move(inspector); }
    // HTTPS inspection: the TLS context towards origins, and its part of the status page. Before Start.
    void SetUpstreamTls(boost::asio::ssl::context* context) { m_upstreamTls = context; }
    boost::asio::ssl::context* UpstreamTls() const { return m_upstreamTls; }
    void SetStatusSection(std::function<std::string()> section) { m_statusSection = std::move(section); }
    // HTTPS inspection: the hosts tunnelled unopened after clients refused our certificate.
    void SetTunnelledHosts(std::function<std::vector<std::string>()> hosts) { m_tunnelledHosts = std::move(hosts); }
    std::vector<std::string> TunnelledHosts() const {
        return m_tunnelledHosts ? m_tunnelledHosts() : std::vector<std::string>();
    }
    // A conversation made outside the listener (an inspected tunnel's): counted and listed like the
    // ones it accepts.
    void Adopt(const std::shared_ptr<ConversationBase>& conversation) {
        m_active++;
        Register(conversation);
    }
    const ConnectInspector& Inspector() const { return m_inspector; }
    size_t ActiveConnections() const { return m_active.load(); }
    // More than half the connection bound in use: heads must come quicker and tunnels close
    // sooner when silent (ProxyOptions' busy limits). Any thread.
    bool Busy() const { return m_active.load(std::memory_order_relaxed) * 2 > m_options.maxConnections; }

    uint64_t Register(std::weak_ptr<ConversationBase> conversation);
    void Unregister(uint64_t id);

private:
    void Accept();
    void Refuse(boost::asio::ip::tcp::socket socket, const std::string& answer);
    void Admit(boost::asio::ip::tcp::socket socket, boost::asio::ip::tcp::endpoint peer, int waits);
    void StartConversation(boost::asio::ip::tcp::socket socket, boost::asio::ip::tcp::endpoint peer);
    void AcceptFailed(const boost::system::error_code& ec);
    void WatchStop();
    // At the bound, on the listener's thread: asks the quietest connection to close so that a new
    // one can be served. False when none may be closed.
    bool MakeRoom();
    // The connections that count against the bound: those not already asked to make room.
    size_t Served() const {
        const size_t active = m_active.load(), evicting = m_evicting.load();
        return active > evicting ? active - evicting : 0;
    }
    void FindQuietest(std::chrono::steady_clock::time_point now);
    // On the control context: every tick, freed memory goes back to the system once the proxy has
    // been quiet for a tick after some activity.
    void WatchQuiet();

    host::FilterModule& m_module;
    ProxyOptions m_options;
    RequestLog& m_log;
    ProxyStats m_stats;
    std::string m_token;
    std::chrono::steady_clock::time_point m_started;
    ConnectInspector m_inspector;
    boost::asio::ssl::context* m_upstreamTls = nullptr;
    std::function<std::string()> m_statusSection;
    std::function<std::vector<std::string>()> m_tunnelledHosts;
    RecentDecisions m_recent;
    std::atomic<bool> m_stopping{false};
    std::atomic<size_t> m_active{0};
    std::atomic<size_t> m_evicting{0};  // of m_active, asked to close to make room and not yet gone

    mutable std::mutex m_rulesLock;
    RulesSummary m_rules;
    std::mutex m_reloadLock;

    std::mutex m_listLock;
    uint64_t m_nextId = 1;
    // The pointer is read only under m_listLock: a conversation leaves the list (under the lock)
    // before any member of its ConversationBase is destroyed.
    struct Listed {
        ConversationBase* raw;
        std::weak_ptr<ConversationBase> weak;
    };
    std::unordered_map<uint64_t, Listed> m_list;
    // The quietest connections found by the last look through the list, quietest last, so that a
    // flood of new connections at the bound does not walk the whole list for each. The listener's
    // thread only.
    struct Candidate {
        uint64_t mark;
        std::weak_ptr<ConversationBase> conversation;
    };
    std::vector<Candidate> m_candidates;
    std::chrono::steady_clock::time_point m_candidatesUntil;

    // Destroyed before the members above: handlers they still hold may end conversations. The
    // control context goes first, since its pending accept holds a socket of a worker context.
    std::vector<std::unique_ptr<boost::asio::io_context>> m_workers;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_keepWorking;
    boost::asio::io_context m_ioc;
    size_t m_nextWorker = 0;
    boost::asio::ip::tcp::acceptor m_acceptor;
    // Accepting pauses while descriptors (or memory) run out; the reserve answers waiting clients.
    // Clients over the bound, or not allowed, are answered by the listener itself. All on the
    // control thread.
    boost::asio::steady_timer m_acceptPause;
    boost::asio::steady_timer m_roomWait;  // a newcomer at the bound waiting for room being made
    ReserveDescriptor m_reserve;
    std::string m_busyAnswer;
    std::string m_forbiddenAnswer;
    bool m_starved = false;
    size_t m_shed = 0;
    boost::asio::steady_timer m_stopTimer;
    boost::asio::steady_timer m_quietTimer;
    QuietWatch m_quiet;
    std::chrono::steady_clock::time_point m_stopDeadline;
    std::vector<std::thread> m_threads;
    uint16_t m_port = 0;

    friend class ConversationBase;
};

}  // namespace proxy
}  // namespace vantrel

#endif
