// Whether a client connection comes from a process of the user the proxy runs as. Loopback TCP
// carries no credentials, but the kernel's socket table (/proc/net/tcp, tcp6) names the owner of
// the client's end. The proxy's controls and the list of what its user browsed are for that user
// alone: another account on the same machine may use the proxy, not steer it or read its traffic.
#ifndef VANTREL_PROXY_PEER_USER_H
#define VANTREL_PROXY_PEER_USER_H

#include <boost/asio/ip/tcp.hpp>

namespace vantrel {
namespace proxy {

// `client` is the connection's far end (the client's address and port), `local` the proxy's end.
// False when the client's socket is not found (a client on another machine) or is another user's.
bool ConnectionOfThisUser(const boost::asio::ip::tcp::endpoint& client, const boost::asio::ip::tcp::endpoint& local);

}  // namespace proxy
}  // namespace vantrel

#endif
