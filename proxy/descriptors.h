// The proxy's share of file descriptors: the process limit raised as far as it may go, the
// connection bound that the limit allows, and a descriptor held in reserve so that a client can
// still be told "503" when the limit is reached.
#ifndef VANTREL_PROXY_DESCRIPTORS_H
#define VANTREL_PROXY_DESCRIPTORS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {
namespace proxy {

// A connection holds its client socket and at most one more: its upstream socket, or, before that
// exists, the resolver's socket for its name (the upstream is closed before a new name is looked
// up, and endpoints are tried one after another).
constexpr size_t kDescriptorsPerConnection = 2;

// The soft limit on open descriptors; UINT64_MAX when there is none.
uint64_t DescriptorLimit();
// Raises the soft limit to the hard one. *before and *after are the soft limit before and after;
// false with *error when it could not be raised (the limit is then as it was).
bool RaiseDescriptorLimit(uint64_t* before, uint64_t* after, std::string* error);
// Descriptors kept for everything but connections with `threads` worker threads: the standard
// streams, the log, the listener, the reserve, each event loop's own (epoll, its wake-up and timer
// descriptors), the signal pipe, and the files a reload, a name lookup or a certificate check opens
// for a moment.
size_t DescriptorsKept(int threads);
// How many connections `limit` descriptors allow with `threads` worker threads; 0 when none.
size_t ConnectionsWithin(uint64_t limit, int threads);

// Sends a short answer on a freshly accepted socket as far as it goes at once, after reading what
// the client already sent (closing over unread bytes resets the connection, and the client might
// never see the answer). The caller closes the socket.
void AnswerAtOnce(int socket, const std::string& answer);

// One descriptor (of /dev/null) held back: given up for a moment, it lets a client that the limit
// would leave in the listen queue be accepted and answered.
class ReserveDescriptor {
public:
    ReserveDescriptor();
    ~ReserveDescriptor();
    ReserveDescriptor(const ReserveDescriptor&) = delete;
    ReserveDescriptor& operator=(const ReserveDescriptor&) = delete;
    bool Held() const { return m_fd >= 0; }
    // Closes the reserve, accepts up to `most` waiting clients on the non-blocking listener, sends
    // each `answer` (as much as the socket takes at once) and closes it, then takes the reserve
    // again. Returns how many were answered.
    size_t AnswerWaiting(int listener, const std::string& answer, size_t most);

private:
    int m_fd = -1;
};

}  // namespace proxy
}  // namespace vantrel

#endif
