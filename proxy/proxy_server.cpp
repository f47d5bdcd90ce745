/*
 * Takes clients in for the proxy, hands them to worker threads and reports on it all. One
 * io_context with one thread accepts, checks the client's address against loopback and the allowed
 * networks, and gives the socket to one of several single-threaded worker contexts, where a
 * conversation is made for it. Conversations are listed under a lock and counted; at the
 * connection bound, quiet ones are asked to close for newcomers. Start must succeed before
 * anything runs, Stop only begins the end, and Wait joins the threads. The status page, its JSON
 * form and the PAC file are built from the same options and counters.
 */
#include "proxy_server.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <boost/json.hpp>

#include "conversation.h"
#include "conversation_support.h"
#include "page_filter.h"
#include "site_switches.h"
#include "descriptors.h"

namespace vantrel {
namespace proxy {

using tcp = boost::asio::ip::tcp;

namespace {

// WatchStop looks at the count of open conversations this often, so a stop can end up to about
// this much after the last one has closed.
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// At the bound: how many of the quietest connections one look through the list keeps, and for how
// long they stay worth asking (a new quieter one may appear meanwhile).
constexpr size_t kCandidates = 16;
constexpr auto kCandidatesLife = std::chrono::milliseconds(250);
// At most this share of the bound admitted ahead of the connections closing to make room for them.
constexpr size_t kEvictingShare = 16;
// A tunnel that has carried bytes may be in the middle of an exchange the proxy cannot see (an
// origin thinking over an answer); only after this much silence is it taken for idle.
constexpr auto kUsedTunnelIdle = std::chrono::seconds(5);
// A quiet mark is one 64-bit value: the kind from bit kQuietKindShift up, the time in nanoseconds
// below it. This mask cuts out the time. FindQuietest puts a flag of its own at bit 62 beside that
// time, so the time must stay below bit 62.
constexpr uint64_t kQuietTimeMask = (uint64_t(1) << ConversationBase::kQuietKindShift) - 1;
// How long the proxy must see no new connection, request or close before it returns freed memory.
constexpr auto kQuietTick = std::chrono::seconds(2);
// Out of descriptors: how long accepting pauses, and how many waiting clients each pause answers.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr size_t kAnsweredAtOnce = 64;
// At the bound, while connections asked to make room are closing: how long a newcomer waits for
// them at a time, and how often, before it is told 503.
constexpr auto kRoomWait = std::chrono::milliseconds(5);
// 40 waits of 5 ms hold a newcomer, and accepting with it, for about 200 ms in all.
constexpr int kRoomWaits = 40;

// Eight draws of 32 bits, each written as eight hex digits, give 64 characters. Within a byte the
// low half comes first, so 0x12 becomes "21"; that does no harm, as the token is only compared
// with itself and not read back as a number.
std::string RandomToken() {
    std::random_device device;
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 8; ++i) {
        unsigned v = device();
        for (int k = 0; k < 4; ++k) {
            token += hex[v & 15];
            token += hex[(v >> 4) & 15];
            v >>= 8;
        }
    }
    return token;
}

// One decimal is kept: 1500 ms reads "1.5 s" and 30 seconds "30.0 s".
std::string Seconds(std::chrono::milliseconds ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
    return buf;
}

// A v4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it carries.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

// Whether an address is one of this machine's interfaces'.
bool IsLocalAddress(const boost::asio::ip::address& a) {
    // Asks the system anew on each call, so addresses that come and go are followed. When the list
    // cannot be had, the address counts as not local.
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        // An interface without an address is listed with a null pointer here.
        if (i->ifa_addr == nullptr) continue;
        if (i->ifa_addr->sa_family == AF_INET && a.is_v4()) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            // The socket structure holds the address in network byte order and to_uint gives host
            // order, hence ntohl. The IPv6 case below compares bytes, which are in network order
            // on both sides.
            found = ntohl(in->sin_addr.s_addr) == a.to_v4().to_uint();
        } else if (i->ifa_addr->sa_family == AF_INET6 && a.is_v6()) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            found = std::memcmp(in6->sin6_addr.s6_addr, a.to_v6().to_bytes().data(), 16) == 0;
        }
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

// Compares the leading bits byte by byte. A prefix of 0 compares nothing and so holds each address
// of the network's family.
bool Network::Contains(const boost::asio::ip::address& a) const {
    auto bytesOf = [](const boost::asio::ip::address& x) {
        std::vector<unsigned char> b;
        if (x.is_v4()) {
            auto v = x.to_v4().to_bytes();
            b.assign(v.begin(), v.end());
        } else {
            auto v = x.to_v6().to_bytes();
            b.assign(v.begin(), v.end());
        }
        return b;
    };
    const boost::asio::ip::address probe = address.is_v4() ? Unmapped(a) : a;
    if (probe.is_v4() != address.is_v4()) return false;
    std::vector<unsigned char> x = bytesOf(probe), y = bytesOf(address);
    unsigned bits = prefix;
    for (size_t i = 0; i < x.size() && bits > 0; ++i) {
        unsigned take = bits >= 8 ? 8 : bits;
        unsigned char mask = static_cast<unsigned char>(0xFF << (8 - take));
        if ((x[i] & mask) != (y[i] & mask)) return false;
        bits -= take;
    }
    return true;
}

// The cores this process may run on. Started under taskset, in a cpuset or beside pinned work, a
// thread for every core of the machine would only take turns with the others on the few it has.
static unsigned UsableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails only where the kernel's mask is wider than cpu_set_t (over 1,024 CPUs).
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
#endif
    // Reached on other platforms and where the affinity call gave nothing usable. It may itself
    // return 0 for unknown, which DefaultThreads turns into 4.
    return std::thread::hardware_concurrency();
}

// 8 usable cores give 8 threads, 64 give 32, and an unknown count gives 4.
int DefaultThreads() {
    const unsigned cores = UsableCores();
    return cores == 0 ? 4 : std::min(static_cast<int>(cores), kMaxDefaultThreads);
}

// Writes to *network only when the whole text is good, so a false return leaves the caller's value
// as it was. Without a slash, substr takes the whole text and the prefix is the full width, 32 or
// 128: a single host.
bool ParseNetwork(const std::string& text, Network* network) {
    size_t slash = text.find('/');
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(text.substr(0, slash), ec);
    if (ec) return false;
    unsigned max = address.is_v4() ? 32 : 128;
    unsigned prefix = max;
    if (slash != std::string::npos) {
        std::string p = text.substr(slash + 1);
        // At most three digits and nothing else, so stoul below can neither throw nor overflow,
        // and signs and spaces are turned down. A value such as 999 gets through here and fails
        // against the width of the address family.
        if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos) return false;
        prefix = static_cast<unsigned>(std::stoul(p));
        if (prefix > max) return false;
    }
    network->address = address;
    network->prefix = prefix;
    return true;
}

// ---------------------------------------------------------------------------------------------

ConversationBase::ConversationBase(ProxyServer& server) : m_server(server), m_id(0) {}

// Undoes what the conversation still holds in the server. An id of 0 means it was not registered,
// and the exchange takes it off the evicting count only if it is still on it. The count of active
// ones, raised in StartConversation, falls last: WatchStop reads zero as no conversation having
// anything left to do with the list.
ConversationBase::~ConversationBase() {
    if (m_id) m_server.Unregister(m_id);
    if (m_evicting.exchange(false)) m_server.m_evicting--;
    m_server.m_active--;
}

void ConversationBase::MarkQuiet(Quiet kind, std::chrono::steady_clock::time_point since) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
    // Never 0: that is busy.
    const uint64_t time = (static_cast<uint64_t>(ns) & kQuietTimeMask) | 1;
    // Kind and time go into one atomic value, so a reader on another thread cannot pair the kind
    // of one moment with the time of another. Setting the lowest bit shifts the time by at most
    // one nanosecond.
    m_quiet.store((static_cast<uint64_t>(kind) << kQuietKindShift) | time, std::memory_order_relaxed);
}

// Asks this conversation to close if it is still in the very quiet spell the caller saw. One that
// has worked since and gone quiet again carries another time in its mark and is left alone. The
// exchange lets one request through at a time, and the server's count rises before the request is
// posted, so the answer to it finds the count already raised.
bool ConversationBase::Evict(uint64_t mark) {
    if (mark == 0 || QuietMark() != mark || m_evicting.exchange(true)) return false;
    m_server.m_evicting++;
    PostEviction(mark);
    return true;
}

// Takes back the count that Evict added, after which the conversation can be asked again. The
// exchange here and in the destructor makes each successful Evict count down once, whichever of
// the two comes first.
void ConversationBase::EvictionDeclined() {
    if (m_evicting.exchange(false)) m_server.m_evicting--;
}

// The acceptor and all the timers belong to m_ioc, which a single thread runs. Their handlers
// therefore run one at a time, and what only they use, such as the eviction candidates and the
// count of shed clients, needs no lock.
ProxyServer::ProxyServer(host::FilterModule& module, ProxyOptions options, RequestLog& log)
    : m_module(module), m_options(std::move(options)), m_log(log), m_token(RandomToken()),
      m_started(std::chrono::steady_clock::now()), m_acceptor(m_ioc), m_acceptPause(m_ioc), m_roomWait(m_ioc), m_stopTimer(m_ioc),
      m_quietTimer(m_ioc) {}

// Both calls also work when Start failed or was not called: what Stop posts is then not run, and
// there is no thread to join.
ProxyServer::~ProxyServer() {
    Stop();
    Wait();
    SetFilteringPaused(false);  // the switch is the process's; it goes with this server
}

// Opens the listener, fits the connection bound to the descriptor limit, loads the rules, and only
// then starts the threads. False comes with the reason in *error, and by then no thread has been
// started.
bool ProxyServer::Start(std::string* error) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(m_options.listenAddress, ec);
    if (ec) {
        *error = "not an IP address: " + m_options.listenAddress;
        return false;
    }
    tcp::endpoint endpoint(address, m_options.listenPort);
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec) m_acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
    if (!ec) m_acceptor.bind(endpoint, ec);
    if (!ec) m_acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = "cannot listen on " + m_options.listenAddress + ":" + std::to_string(m_options.listenPort) + ": " +
                 ec.message();
        return false;
    }
    // With a listenPort of 0 the system has chosen the port, so the real one is read back. The PAC
    // file, the status output and the checks for requests to the proxy itself use this value.
    m_port = m_acceptor.local_endpoint().port();
    // The accept loop's own answers to clients the descriptor limit leaves waiting must never block.
    m_acceptor.non_blocking(true, ec);
    const int threads = m_options.threads < 1 ? 1 : m_options.threads;
    const uint64_t descriptors = DescriptorLimit();
    // The count of connections the descriptor limit has room for after what the threads and the
    // rest need. Zero is an error; a count below the bound asked for only lowers the bound, with a
    // warning.
    const size_t fits = ConnectionsWithin(descriptors, threads);
    if (fits == 0) {
        *error = "the descriptor limit of " + std::to_string(descriptors) + " leaves nothing for connections; at least " +
                 std::to_string(DescriptorsKept(threads) + kDescriptorsPerConnection) + " are needed with " +
                 std::to_string(threads) + " thread(s) (ulimit -n)";
        m_acceptor.close(ec);
        return false;
    }
    const std::string limitText =
        descriptors == UINT64_MAX ? "no descriptor limit" : "descriptor limit " + std::to_string(descriptors);
    if (m_options.maxConnections > fits) {
        m_log.Note("warning: at most " + std::to_string(fits) + " connections at once, not the " +
                   std::to_string(m_options.maxConnections) + " asked for: the " + limitText + " allows no more (" +
                   std::to_string(kDescriptorsPerConnection) + " a connection, " +
                   std::to_string(DescriptorsKept(threads)) + " kept for the rest; raise it with ulimit -n)");
        // Written back into the options, so that admission, the share allowed for evictions and
        // the status page work with the lowered bound.
        m_options.maxConnections = fits;
    } else {
        m_log.Note("at most " + std::to_string(m_options.maxConnections) + " connections at once (" + limitText +
                   ", room for " + std::to_string(fits) + ")");
    }
    // Both answers are built once here, so that refusing a client takes no more than sending a
    // ready string. This must come before Accept, whose handlers use them.
    m_busyAnswer = ErrorResponse(503, "too many connections; try again", true);
    m_forbiddenAnswer = ErrorResponse(403, "this client may not use the proxy", true);
    if (!address.is_loopback())
        m_log.Note("warning: listening on " + m_options.listenAddress +
                   ", beyond loopback; only loopback clients and --allow networks are served");
    // The rules are read before the first accept is started; clients that connect meanwhile wait
    // in the listen queue.
    Reload();
    for (int i = 0; i < threads; ++i) {
        // The argument tells the context that one thread will run it. A context's run returns once
        // it has no work, so the entry added to m_keepWorking is there to hold a worker that has
        // no client yet.
        m_workers.emplace_back(new boost::asio::io_context(1));
        m_keepWorking.emplace_back(m_workers.back()->get_executor());
    }
    // Both are set going before the threads exist: m_ioc then has work when its run begins, and no
    // other thread can yet touch the state they set up.
    Accept();
    WatchQuiet();
    for (auto& worker : m_workers) {
        boost::asio::io_context* context = worker.get();
        m_threads.emplace_back([context] { context->run(); });
    }
    // The accepting thread comes on top of the workers, so 4 worker threads make 5 in all.
    m_threads.emplace_back([this] { m_ioc.run(); });
    m_log.Note("listening on " + m_options.listenAddress + ":" + std::to_string(m_port) + " with " +
               std::to_string(threads) + " thread(s)");
    return true;
}

// One accept is outstanding at a time. Each way out of the handler must lead to exactly one
// further call, at once or after a timer, unless the server is stopping: with none the proxy would
// stop taking clients, and with two the loops would multiply.
void ProxyServer::Accept() {
    // The worker's own executor, no strand: one thread runs each context, and a strand would only
    // add a lock and a hop to every handler.
    auto worker = m_workers[m_nextWorker++ % m_workers.size()]->get_executor();
    // Workers are taken in turn. The new socket is bound to the worker's context, while this
    // handler runs on the acceptor's own, so the steps up to the post in StartConversation happen
    // on the accepting thread.
    m_acceptor.async_accept(worker, [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == boost::asio::error::operation_aborted || !m_acceptor.is_open()) return;
            return AcceptFailed(ec);
        }
        // The first accept that works after a shortage ends it: the total is logged once and the
        // state cleared, so that a later shortage is warned about again.
        if (m_shed > 0 || m_starved) {
            m_log.Note("descriptors free again; " + std::to_string(m_shed) +
                       " client(s) were answered 503 while there were none");
            m_shed = 0;
            m_starved = false;
        }
        boost::system::error_code ignored;
        tcp::endpoint peer = socket.remote_endpoint(ignored);
        socket.set_option(tcp::no_delay(true), ignored);
        bool allowed = Unmapped(peer.address()).is_loopback();
        for (const Network& n : m_options.allow) allowed = allowed || n.Contains(peer.address());
        // Counted before the decision, so refused clients are in the total too.
        m_stats.connections++;
        if (!allowed) {
            Refuse(std::move(socket), m_forbiddenAnswer);
            return Accept();
        }
        Admit(std::move(socket), peer, kRoomWaits);
    });
}

// Answered here and closed at once: a refused client that held its descriptor until a worker got
// to it would take one the bound does not count.
void ProxyServer::Refuse(tcp::socket socket, const std::string& answer) {
    boost::system::error_code ignored;
    AnswerAtOnce(socket.native_handle(), answer);
    socket.close(ignored);
}

// Below the bound, or where a quiet connection makes room, the client gets a conversation. While
// the connections asked to make room are still closing, it waits a moment for them (accepting
// waits with it) before it is told 503.
void ProxyServer::Admit(tcp::socket socket, tcp::endpoint peer, int waits) {
    // MakeRoom asks somebody else's connection to close, so it must be tried only at the bound;
    // the order of the two conditions sees to that.
    if (Served() < m_options.maxConnections || MakeRoom()) {
        StartConversation(std::move(socket), peer);
        return Accept();
    }
    if (waits > 0 && m_evicting.load() > 0 && !m_stopping) {
        m_roomWait.expires_after(kRoomWait);
        // The socket lives in the handler while it waits. Each round goes through Admit again with
        // one wait fewer, so a place that has come free, or a connection that has gone quiet
        // meanwhile, is found. When no eviction is pending any more, the next round refuses
        // without using up the waits.
        m_roomWait.async_wait([this, socket = std::move(socket), peer, waits](boost::system::error_code ec) mutable {
            if (ec || m_stopping) return;  // stopping: the socket closes with the handler
            Admit(std::move(socket), peer, waits - 1);
        });
        return;
    }
    Refuse(std::move(socket), m_busyAnswer);
    Accept();
}

void ProxyServer::StartConversation(tcp::socket socket, tcp::endpoint peer) {
    // Counted here and not on the worker, so that the next client admitted already finds this one
    // in the count even if the worker has not got to it. The destructor of the conversation takes
    // it off again.
    m_active++;
    // The conversation is made on its worker, so that its memory comes from that thread's heap
    // and goes back there. Made here, it would lie between the small records that the workers'
    // reactors keep for every socket they were ever given (accepted sockets are registered from
    // this thread): freed, it could then not be returned to the system whole.
    auto executor = socket.get_executor();
    boost::asio::post(executor, [this, socket = std::move(socket), peer]() mutable {
        std::string name = peer.address().to_string() + ":" + std::to_string(peer.port());
        auto conversation = std::make_shared<Conversation<boost::beast::tcp_stream>>(
            *this, boost::beast::tcp_stream(std::move(socket)), name);
        Register(conversation);
        conversation->Start();
        // Stop sets the flag before it walks the list. A conversation registered after that walk
        // therefore sees the flag here, and one registered before it is found in the list, so
        // neither is missed. One may be told twice.
        if (m_stopping) conversation->StopIfIdle();
    });
}

// Asks quiet connections in turn until one agrees to be evicted. With a bound of 1024 up to 64
// evictions may be pending (1024 / 16); with a bound below 32 it is one. True means only that the
// closing has been asked for, not that the descriptor is free.
bool ProxyServer::MakeRoom() {
    // Each one admitted while its room is still being made holds a descriptor beyond the bound's:
    // a few at a time, well within what is kept aside for the rest.
    if (m_evicting.load() >= std::max<size_t>(1, m_options.maxConnections / kEvictingShare)) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_candidatesUntil) m_candidates.clear();
    // What is left from the last look is used first; when it runs out, the list is walked once
    // more and those found are tried, and then the search gives up. The walk covers all
    // connections under the lock, so it is not repeated for each newcomer.
    for (bool looked = false;; looked = true) {
        while (!m_candidates.empty()) {
            Candidate c = std::move(m_candidates.back());
            m_candidates.pop_back();
            // The candidates are held weakly, so one may have closed since the look, and its mark
            // may have changed. Either way the next one is tried.
            auto conversation = c.conversation.lock();
            if (conversation && conversation->Evict(c.mark)) return true;
        }
        if (looked) return false;
        FindQuietest(now);
    }
}

// Quiet kinds in their order of going: what never carried a request first, then a client's own
// idle load; the longest quiet first within each.
void ProxyServer::FindQuietest(std::chrono::steady_clock::time_point now) {
    using Quiet = ConversationBase::Quiet;
    // Cut with the same mask as the times in the marks, so that the two can be compared.
    const uint64_t nowNs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()) & kQuietTimeMask;
    const uint64_t usedTunnelIdle =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(kUsedTunnelIdle).count());
    struct Found {
        uint64_t order;
        uint64_t mark;
        uint64_t id;
    };
    std::vector<Found> found;
    // Held to the end of the function. A conversation leaves the list in its base destructor under
    // this lock, so each raw pointer below stays valid. Taking a shared_ptr instead could make
    // this the last owner, and the destructor would then wait for the lock held here.
    std::lock_guard<std::mutex> hold(m_listLock);
    found.reserve(m_list.size());
    for (const auto& [id, listed] : m_list) {
        const uint64_t mark = listed.raw->QuietMark();
        // One already asked keeps its mark until its thread gets to it: asking again cannot help.
        if (mark == 0 || listed.raw->m_evicting.load()) continue;
        const auto kind = static_cast<Quiet>(mark >> ConversationBase::kQuietKindShift);
        const uint64_t since = mark & kQuietTimeMask;
        // A mark set just after now was read lies ahead of it, and the unsigned difference would
        // wrap to a huge silence. Such a tunnel is as fresh as can be, so it is passed over along
        // with those silent for less than 5 seconds.
        if (kind == Quiet::kTunnel && (nowNs < since || nowNs - since < usedTunnelIdle)) continue;
        // Bit 62 outweighs any time, so it splits the order in two groups, and within a group the
        // smaller time, the longer quiet, goes first. A connection that has sent no request and is
        // quiet for 1 second goes before a kept-alive one quiet for 50.
        const uint64_t clientsOwn = kind == Quiet::kKeptAlive || kind == Quiet::kTunnel ? 1 : 0;
        found.push_back({(clientsOwn << 62) | since, mark, id});
    }
    // Only the first 16 need sorting; with none found, keep is 0 and nothing is sorted or stored.
    const size_t keep = std::min(kCandidates, found.size());
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(),
                      [](const Found& a, const Found& b) { return a.order < b.order; });
    m_candidates.clear();
    // Stored in reverse, because MakeRoom takes from the back and the quietest must come first.
    // The lookup by id finds its entry, as the lock has been held since the ids were read.
    for (size_t i = keep; i-- > 0;) m_candidates.push_back({found[i].mark, m_list[found[i].id].weak});
    m_candidatesUntil = now + kCandidatesLife;
}

void ProxyServer::AcceptFailed(const boost::system::error_code& ec) {
    // The first is the limit of this process, ENFILE that of the whole system. Both leave the
    // client waiting in the listen queue, where it can still be answered.
    const bool noDescriptors = ec == boost::asio::error::no_descriptors || ec.value() == ENFILE;
    const bool noMemory = ec == boost::asio::error::no_buffer_space || ec == boost::asio::error::no_memory;
    // Anything else (a connection reset before it was taken, say) was that one connection's.
    if (!noDescriptors && !noMemory) return Accept();
    // Warned once for each shortage and not at each pause, which would be up to 20 lines a second.
    if (!m_starved) {
        m_starved = true;
        m_log.Note("warning: cannot accept (" + ec.message() + "); accepting pauses for " +
                   std::to_string(kAcceptPause.count()) + " ms at a time until it can" +
                   (noDescriptors ? ", and waiting clients get 503" : ""));
    }
    if (noDescriptors) {
        // Up to 64 waiting clients are told 503 before each pause. They do not pass through the
        // accept handler, so they are added to the connection and refusal counts here.
        const size_t answered = m_reserve.AnswerWaiting(m_acceptor.native_handle(), m_busyAnswer, kAnsweredAtOnce);
        m_shed += answered;
        m_stats.connections += answered;
        m_stats.refused += answered;
    }
    // The listener stays ready while the queue is full: accepting again at once would spin.
    m_acceptPause.expires_after(kAcceptPause);
    m_acceptPause.async_wait([this](boost::system::error_code wait) {
        // Stop cancels the timer, but one that had already expired still arrives without an error,
        // so the other two conditions are needed as well.
        if (!wait && m_acceptor.is_open() && !m_stopping) Accept();
    });
}

// Returns 0 if the conversation is already gone. The destructor reads an id of 0 as not
// registered, so 0 must not be given out as a real id.
uint64_t ProxyServer::Register(std::weak_ptr<ConversationBase> conversation) {
    // Declared before the lock so that it is released after it: were this the last reference, the
    // destructor would call Unregister, which takes the same lock.
    auto strong = conversation.lock();
    if (!strong) return 0;
    std::lock_guard<std::mutex> hold(m_listLock);
    uint64_t id = m_nextId++;
    m_list.emplace(id, Listed{strong.get(), conversation});
    // Written under the lock that Unregister takes, so no destructor sees it half set.
    strong->m_id = id;
    return id;
}

void ProxyServer::Unregister(uint64_t id) {
    std::lock_guard<std::mutex> hold(m_listLock);
    m_list.erase(id);
}

// Can be called from any thread and more than once; only the first call acts, and it returns
// without waiting. The work is posted to m_ioc because the acceptor and the timers may be used by
// its thread alone.
void ProxyServer::Stop() {
    if (m_stopping.exchange(true)) return;
    boost::asio::post(m_ioc, [this] {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        m_quietTimer.cancel();
        m_acceptPause.cancel();
        m_roomWait.cancel();
        // Kept outside the block that holds the lock. Dropping the last reference to a
        // conversation runs its destructor, which needs that lock, so the references must outlive
        // the block.
        std::vector<std::shared_ptr<ConversationBase>> live;
        {
            std::lock_guard<std::mutex> hold(m_listLock);
            for (auto& entry : m_list)
                if (auto c = entry.second.weak.lock()) live.push_back(c);
        }
        for (auto& c : live) c->StopIfIdle();
        // The wait for busy conversations starts here, once the others have been told, and not
        // when Stop was called.
        m_stopDeadline = std::chrono::steady_clock::now() + m_options.stopWait;
        WatchStop();
    });
}

// Looks every 50 ms until no conversation is left or stopWait is over, then stops the workers and
// its own context, which lets Wait return. At the deadline, conversations still open are cut off
// wherever they are.
void ProxyServer::WatchStop() {
    if (m_active.load() == 0 || std::chrono::steady_clock::now() >= m_stopDeadline) {
        for (auto& worker : m_workers) worker->stop();
        m_ioc.stop();
        return;
    }
    m_stopTimer.expires_after(kStopPoll);
    m_stopTimer.async_wait([this](boost::system::error_code) { WatchStop(); });
}

void ProxyServer::WatchQuiet() {
    m_quietTimer.expires_after(kQuietTick);
    m_quietTimer.async_wait([this](boost::system::error_code ec) {
        if (ec || m_stopping) return;
        QuietWatch::Activity now;
        // The open count alone would miss a connection that opened and closed between two ticks;
        // the accepted total shows it. A close by itself shows only in the open count, and work on
        // a connection kept open only in the requests.
        now.accepted = m_stats.connections.load();
        now.requests = m_stats.requests.load();
        now.open = m_active.load();
        if (m_quiet.Tick(now)) ReturnFreedMemory();
        WatchQuiet();
    });
}

// Blocks until the threads have ended, which takes a Stop from somewhere. It must not be called on
// one of those threads, as a thread cannot join itself. A second call finds the list empty and
// returns at once.
void ProxyServer::Wait() {
    for (std::thread& t : m_threads)
        if (t.joinable()) t.join();
    m_threads.clear();
}

// Reloads run one after another under m_reloadLock. The summary has its own lock, held just for
// the copy, so that a status page does not wait while the rules are being read.
void ProxyServer::Reload() {
    std::lock_guard<std::mutex> one(m_reloadLock);
    m_module.Control()->Reload();
    RereadSiteSwitches();
    std::string dir, error;
    RulesSummary summary;
    summary.time = TimeStamp();
    host::RulesCount count;
    if (host::CountInstalledRules(&count, &dir, &error)) {
        summary.sites = count.sites;
        summary.patterns = count.patterns;
        summary.sizes = count.sizes;
        // Sites do not count towards this: a set with sites but neither patterns nor sizes still
        // gives the warning.
        summary.result = summary.patterns + summary.sizes == 0 ? "warning: the reload left no rules" : "ok";
    } else {
        summary.result = "warning: " + error;
    }
    {
        std::lock_guard<std::mutex> hold(m_rulesLock);
        m_rules = summary;
    }
    // The set before and what the reading parsed are freed now; most of it would stay resident.
    ReturnFreedMemory();
    m_log.Note("rules reloaded: " + std::to_string(summary.sites) + " site(s), " + std::to_string(summary.patterns) +
               " pattern(s), " + std::to_string(summary.sizes) + " size(s): " + summary.result);
}

RulesSummary ProxyServer::Rules() const {
    std::lock_guard<std::mutex> hold(m_rulesLock);
    return m_rules;
}

// Judges by the host as written in the request, without DNS. The reserved name is the proxy at any
// port; anything else must name the port it listens on.
bool ProxyServer::IsSelf(const Target& target) const {
    if (target.host == kReservedName) return true;
    if (target.port != m_port) return false;
    if (target.host == m_options.listenAddress || target.host == "localhost") return true;
    boost::system::error_code ec;
    auto address = Unmapped(boost::asio::ip::make_address(target.host, ec));
    // A connection to the unspecified address reaches this machine.
    return !ec && (address.is_loopback() || address.is_unspecified());
}

// The same question for an address about to be connected to, which also covers a name that
// resolves to this machine. Without it the proxy could connect to itself.
bool ProxyServer::IsSelfEndpoint(const tcp::endpoint& endpoint) const {
    if (endpoint.port() != m_port) return false;
    boost::system::error_code ec;
    auto listen = Unmapped(boost::asio::ip::make_address(m_options.listenAddress, ec));
    if (ec) return false;
    auto address = Unmapped(endpoint.address());
    if (address.is_unspecified()) return true;
    // Listening on every address is listening on this machine's own ones, not on other hosts'.
    if (listen.is_unspecified()) return address.is_loopback() || IsLocalAddress(address);
    return address == listen || (listen.is_loopback() && address.is_loopback());
}

// Goes through all the characters and gathers the differences, so the time taken does not tell how
// many of the first ones were right. The early return gives away only the length, which is fixed.
bool ProxyServer::TokenMatches(const std::string& token) const {
    if (token.size() != m_token.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(token[i] ^ m_token[i]);
    return diff == 0;
}

void ProxyServer::SetPaused(bool paused) {
    if (FilteringPaused() == paused) return;
    SetFilteringPaused(paused);
    m_log.Note(paused ? "filtering paused: every request passes unfiltered" : "filtering resumed");
}

bool ProxyServer::Paused() const { return FilteringPaused(); }

// Plain text, with the host put in as it is: the status page escapes the result, and the JSON form
// takes it unchanged.
std::string TunnelWarningText(const std::string& host) {
    return "Clients refused the proxy's certificate for " + host +
           ", so it is tunnelled unopened (and unfiltered) until the proxy restarts. If your browser refused it, "
           "the browser does not trust the local CA: trust the CA that 'vantrel ca show' names "
           "(proxy/tls/README.md) and restart the proxy. If the site or its app pins its own certificate, "
           "start the proxy with --no-inspect " + host + " so that it is never opened.";
}

// Without forThisUser the page has no forms, and so no token, and neither the site switches nor
// the recent decisions. The counters are read one by one while the workers go on, so the figures
// may be a moment apart.
std::string ProxyServer::StatusPage(bool forThisUser) const {
    RulesSummary rules = Rules();
    auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_started).count();
    auto row = [](const std::string& name, const std::string& value) {
        return "<tr><th>" + HtmlEscape(name) + "</th><td>" + HtmlEscape(value) + "</td></tr>\n";
    };
    // Unlike row, this escapes nothing: its arguments go in as HTML, so a caller must escape the
    // values it puts into them, as the site forms below do. It also puts the token into the page,
    // so it is used only under forThisUser.
    auto form = [this](const std::string& action, const std::string& fields, const std::string& button) {
        return "<form method=\"post\" action=\"" + action + "\"><input type=\"hidden\" name=\"token\" value=\"" +
               m_token + "\">" + fields + "<button type=\"submit\">" + button + "</button></form>\n";
    };
    const bool paused = Paused();
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>vantrel proxy</title></head><body>\n"
                       "<h1>vantrel proxy</h1>\n";
    if (paused) page += "<p class=\"warning\"><strong>Filtering is paused: every request passes unfiltered.</strong></p>\n";
    for (const std::string& host : TunnelledHosts())
        page += "<p class=\"warning\"><strong>Warning:</strong> " + HtmlEscape(TunnelWarningText(host)) + "</p>\n";
    // The hidden field carries the state to change to, not the present one: 0 while paused, 1
    // while filtering.
    if (forThisUser)
        page += form("/pause", std::string("<input type=\"hidden\" name=\"paused\" value=\"") + (paused ? "0" : "1") + "\">",
                     paused ? "Resume filtering" : "Pause filtering");
    page += "<table>\n";
    page += row("filtering", paused ? "paused" : "on");
    page += row("requests", std::to_string(m_stats.requests.load()));
    page += row("connections", std::to_string(m_stats.connections.load()) + " (" + std::to_string(m_active.load()) +
                                   " open)");
    page += row("blocked images", std::to_string(m_stats.blockedImages.load()));
    page += row("blocked requests of other kinds", std::to_string(m_stats.blockedRequests.load()));
    page += row("removed elements", std::to_string(m_stats.removedElements.load()));
    page += row("scripts found", std::to_string(m_stats.scriptsFound.load()));
    page += row("bytes to clients", std::to_string(m_stats.bytesToClients.load()));
    page += row("answered by the proxy (errors)", std::to_string(m_stats.refused.load()));
    page += row("quiet connections closed to make room", std::to_string(m_stats.evicted.load()));
    page += row("slow heads cut while busy", std::to_string(m_stats.slowHeads.load()));
    page += row("uptime", std::to_string(uptime) + " s");
    page += "</table>\n<h2>Rules</h2>\n<table>\n";
    page += row("sites", std::to_string(rules.sites));
    page += row("patterns", std::to_string(rules.patterns));
    page += row("sizes", std::to_string(rules.sizes));
    page += row("last reload", rules.time.empty() ? "never" : rules.time);
    page += row("result", rules.result);
    page += "</table>\n";
    if (rules.patterns + rules.sizes == 0) page += "<p><strong>Warning: no rules are loaded; nothing is filtered.</strong></p>\n";
    if (forThisUser) {
        page += form("/reload", "", "Reload the rules");
        page += "<h2>Sites</h2>\n";
        std::vector<host::SiteSwitchEntry> sites;
        std::string error;
        // Read from the file for each page, so a change made on the command line shows at the next
        // load.
        if (!host::ReadSiteSwitches(host::SiteSwitchesPath(), &sites, &error))
            page += "<p class=\"warning\">" + HtmlEscape(error) + "</p>\n";
        page += "<table>\n";
        if (sites.empty()) page += "<tr><td>Every site is filtered.</td></tr>\n";
        for (const host::SiteSwitchEntry& e : sites)
            page += "<tr><th>" + HtmlEscape(e.site) + "</th><td>" +
                    (e.value == host::SiteSwitch::Off ? "not filtered" : "no removal by size") + "</td><td>" +
                    form("/site", "<input type=\"hidden\" name=\"site\" value=\"" + HtmlEscape(e.site) +
                                      "\"><input type=\"hidden\" name=\"switch\" value=\"on\">",
                         "Filter again") +
                    "</td></tr>\n";
        page += "</table>\n" +
                form("/site",
                     "<input name=\"site\" placeholder=\"example.com\"> <select name=\"switch\"><option value=\"off\">"
                     "no filtering</option><option value=\"no-sizes\">no removal by size</option></select> ",
                     "Set") +
                "<p>The same switches as 'vantrel allow'; they hold for the site and its subdomains.</p>\n";
        page += "<h2>Recent decisions</h2>\n<table>\n<tr><th>time</th><th>what</th><th>address</th><th>decision</th>"
                "<th>rule</th><th>status</th></tr>\n";
        for (const Decision& d : m_recent.Newest())
            page += "<tr><td>" + HtmlEscape(d.time) + "</td><td>" + HtmlEscape(d.kind) + "</td><td>" +
                    HtmlEscape(d.method + " " + d.url) + "</td><td>" + HtmlEscape(d.decision) + "</td><td>" +
                    HtmlEscape(d.rule) + "</td><td>" + std::to_string(d.status) + "</td></tr>\n";
        page += "</table>\n";
    } else {
        page += "<p>The proxy's controls and its recent decisions are shown to the user it runs as only.</p>\n";
    }
    // An optional hook whose text is added as HTML, unescaped, for either kind of reader.
    if (m_statusSection) page += m_statusSection();
    page += "<h2>Settings</h2>\n<table>\n";
    page += row("listen", m_options.listenAddress + ":" + std::to_string(m_port));
    page += row("threads", std::to_string(m_options.threads));
    page += row("max connections", std::to_string(m_options.maxConnections));
    page += row("request line limit", std::to_string(m_options.head.maxRequestLine) + " bytes");
    page += row("head limit", std::to_string(m_options.head.maxHead) + " bytes, " +
                                  std::to_string(m_options.head.maxFields) + " fields");
    page += row("HTML bound", std::to_string(m_options.htmlBound) + " bytes");
    page += row("header timeout", Seconds(m_options.headerTimeout));
    page += row("connect timeout", Seconds(m_options.connectTimeout));
    page += row("upstream idle timeout", Seconds(m_options.upstreamIdleTimeout));
    page += row("client idle timeout", Seconds(m_options.clientIdleTimeout));
    page += row("tunnel idle timeout", Seconds(m_options.tunnelIdleTimeout));
    page += row("when over half the connections are in use",
                "header timeout " + Seconds(m_options.busyHeaderTimeout) + ", heads at " +
                    std::to_string(m_options.minHeadRate) + " bytes/s at least, tunnel idle timeout " +
                    Seconds(m_options.busyTunnelTimeout));
    page += row("image blocking", m_options.blockImages ? "on" : "off");
    page += row("ad scripts", m_options.removeAdScripts ? "removed" : "logged");
    std::string ports;
    // The ports come from a set, so they are listed in ascending order: 443 and 8443 give "443
    // 8443".
    for (uint16_t p : m_options.connectPorts) ports += (ports.empty() ? "" : " ") + std::to_string(p);
    page += row("CONNECT ports", ports);
    page += "</table>\n<p><a href=\"/proxy.pac\">proxy.pac</a> <a href=\"/status.json\">status.json</a></p>\n</body></html>\n";
    return page;
}

// The figures of the status page for programs to read. Strings go in without HtmlEscape, since the
// serializer does the quoting that JSON needs.
std::string ProxyServer::StatusJson() const {
    namespace json = boost::json;
    RulesSummary rules = Rules();
    json::object out;
    out["listen"] = m_options.listenAddress + ":" + std::to_string(m_port);
    out["paused"] = Paused();
    out["uptimeSeconds"] =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_started).count();
    out["requests"] = m_stats.requests.load();
    out["connections"] = m_stats.connections.load();
    out["openConnections"] = m_active.load();
    out["blockedImages"] = m_stats.blockedImages.load();
    out["blockedRequests"] = m_stats.blockedRequests.load();
    out["removedElements"] = m_stats.removedElements.load();
    out["scriptsFound"] = m_stats.scriptsFound.load();
    out["bytesToClients"] = m_stats.bytesToClients.load();
    out["refused"] = m_stats.refused.load();
    out["evictedToMakeRoom"] = m_stats.evicted.load();
    out["slowHeadsCut"] = m_stats.slowHeads.load();
    out["rules"] = {{"sites", rules.sites},
                    {"patterns", rules.patterns},
                    {"sizes", rules.sizes},
                    {"lastReload", rules.time},
                    {"result", rules.result}};
    json::array tunnelled, warnings;
    // Each host goes into both arrays: bare for a program, and within the full warning for a
    // person.
    for (const std::string& host : TunnelledHosts()) {
        tunnelled.emplace_back(host);
        warnings.emplace_back(TunnelWarningText(host));
    }
    if (Paused()) warnings.emplace_back("Filtering is paused: every request passes unfiltered.");
    if (rules.patterns + rules.sizes == 0) warnings.emplace_back("No rules are loaded; nothing is filtered.");
    out["tunnelledAfterRefusals"] = std::move(tunnelled);
    out["warnings"] = std::move(warnings);
    json::array sites;
    std::vector<host::SiteSwitchEntry> entries;
    std::string error;
    host::ReadSiteSwitches(host::SiteSwitchesPath(), &entries, &error);
    for (const host::SiteSwitchEntry& e : entries)
        sites.push_back({{"site", e.site}, {"switch", e.value == host::SiteSwitch::Off ? "off" : "no-sizes"}});
    out["sites"] = std::move(sites);
    json::array recent;
    for (const Decision& d : m_recent.Newest())
        recent.push_back({{"time", d.time},
                          {"client", d.client},
                          {"method", d.method},
                          {"url", d.url},
                          {"kind", d.kind},
                          {"decision", d.decision},
                          {"rule", d.rule},
                          {"status", d.status}});
    out["recent"] = std::move(recent);
    return json::serialize(out) + "\n";
}

std::string ProxyServer::PacFile() const {
    std::string address = m_options.listenAddress;
    // The unspecified address is one to listen on, not one to give a browser as its proxy, so
    // loopback stands in for it. The file then suits only browsers on this machine.
    if (address == "0.0.0.0" || address == "::") address = "127.0.0.1";
    // An IPv6 address needs brackets to keep its colons apart from the port: ::1 becomes
    // [::1]:8118. This comes after the replacement above, so "::" has already become an IPv4
    // address.
    if (address.find(':') != std::string::npos) address = "[" + address + "]";
    return "function FindProxyForURL(url, host) {\n"
           "  if (isPlainHostName(host) || host == \"localhost\" || shExpMatch(host, \"127.*\") || host == \"[::1]\")\n"
           "    return \"DIRECT\";\n"
           "  return \"PROXY " + address + ":" + std::to_string(m_port) + "\";\n"
           "}\n";
}

}  // namespace proxy
}  // namespace vantrel
