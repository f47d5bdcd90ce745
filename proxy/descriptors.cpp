/*
 * Works out how many connections fit under the process's descriptor limit, and answers clients
 * when no descriptor is left. RaiseDescriptorLimit lifts the soft limit, ConnectionsWithin turns a
 * limit into a number of connections after taking off DescriptorsKept, and ReserveDescriptor frees
 * its own descriptor to accept waiting clients and answer them through AnswerAtOnce.
 */
#include "descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel {
namespace proxy {

namespace {

constexpr size_t kKeptFixed = 32;      // streams, log, listener, reserve, signal pipe, a reload's files
constexpr size_t kKeptPerContext = 3;  // epoll, its eventfd, its timerfd
constexpr size_t kKeptPerWorker = 2;   // a lookup's /etc/hosts, a certificate or switches file

uint64_t Value(rlim_t v) { return v == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(v); }

}  // namespace

uint64_t DescriptorLimit() {
    rlimit rl{};
    // A limit that cannot be read counts as none.
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return UINT64_MAX;
    return Value(rl.rlim_cur);
}

bool RaiseDescriptorLimit(uint64_t* before, uint64_t* after, std::string* error) {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
        *before = *after = UINT64_MAX;
        *error = std::string("cannot read the descriptor limit: ") + std::strerror(errno);
        return false;
    }
    *before = *after = Value(rl.rlim_cur);
    if (rl.rlim_cur == rl.rlim_max) return true;
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        *error = std::string("cannot raise the descriptor limit to ") + std::to_string(Value(rl.rlim_max)) + ": " +
                 std::strerror(errno);
        return false;
    }
    *after = Value(raised.rlim_cur);
    return true;
}

size_t DescriptorsKept(int threads) {
    const size_t workers = threads < 1 ? 1 : static_cast<size_t>(threads);
    // One event loop more than there are workers is counted: 4 threads keep 32 + 3 * 5 + 2 * 4 =
    // 55 descriptors.
    return kKeptFixed + kKeptPerContext * (workers + 1) + kKeptPerWorker * workers;
}

size_t ConnectionsWithin(uint64_t limit, int threads) {
    const uint64_t kept = DescriptorsKept(threads);
    if (limit <= kept) return 0;
    // With a limit of 1024 and 4 threads, (1024 - 55) / 2 gives 484 connections.
    const uint64_t n = (limit - kept) / kDescriptorsPerConnection;
    return n > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(n);
}

void AnswerAtOnce(int socket, const std::string& answer) {
    char sink[4096];
    // At most 4 reads, 16 KiB in all, so a client that keeps sending cannot hold the thread here.
    for (int i = 0; i < 4 && recv(socket, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    // Without MSG_NOSIGNAL a client already gone could raise SIGPIPE, which ends the process by
    // default.
    ssize_t ignored = send(socket, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
}

ReserveDescriptor::ReserveDescriptor() : m_fd(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

ReserveDescriptor::~ReserveDescriptor() {
    if (m_fd >= 0) close(m_fd);
}

size_t ReserveDescriptor::AnswerWaiting(int listener, const std::string& answer, size_t most) {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    size_t answered = 0;
    while (answered < most) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Neither error means the queue is empty, so the next client is tried.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;  // none waiting, or another thread took the freed descriptor
        }
        AnswerAtOnce(fd, answer);
        close(fd);
        ++answered;
    }
    // This fails if the freed descriptor was taken meanwhile; Held() is then false, and the next
    // call tries again.
    m_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return answered;
}

}  // namespace proxy
}  // namespace vantrel
