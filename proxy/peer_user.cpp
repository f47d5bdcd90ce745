#include "peer_user.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace vantrel {
namespace proxy {

namespace {

// An address:port as /proc/net/tcp writes it: the address's bytes in the kernel's order, read as
// 32-bit words printed in hex (so each word's bytes appear reversed on a little-endian machine),
// then the port in hex.
std::string KernelForm(const boost::asio::ip::tcp::endpoint& e) {
    std::string out;
    char word[16];
    auto words = [&](const unsigned char* bytes, size_t n) {
        for (size_t i = 0; i < n; i += 4) {
            uint32_t w;
            std::memcpy(&w, bytes + i, 4);
            std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(w));
            out += word;
        }
    };
    if (e.address().is_v4()) {
        auto b = e.address().to_v4().to_bytes();
        words(b.data(), b.size());
    } else {
        auto b = e.address().to_v6().to_bytes();
        words(b.data(), b.size());
    }
    std::snprintf(word, sizeof word, ":%04X", static_cast<unsigned>(e.port()));
    return out + word;
}

// The uid of the socket whose local end is `mine` and remote end `theirs`; false when none is.
bool OwnerOf(const char* table, const std::string& mine, const std::string& theirs, unsigned long* uid) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        char local[64], remote[64];
        unsigned state = 0;
        unsigned long owner = 0;
        // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid ..."
        if (std::sscanf(line.c_str(), " %*s %63s %63s %x %*s %*s %*s %lu", local, remote, &state, &owner) != 4) continue;
        if (mine == local && theirs == remote) {
            *uid = owner;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ConnectionOfThisUser(const boost::asio::ip::tcp::endpoint& client, const boost::asio::ip::tcp::endpoint& local) {
    const std::string mine = KernelForm(client), theirs = KernelForm(local);
    unsigned long uid = 0;
    const char* table = client.address().is_v4() ? "/proc/net/tcp" : "/proc/net/tcp6";
    if (!OwnerOf(table, mine, theirs, &uid)) return false;
    return uid == static_cast<unsigned long>(::getuid());
}

}  // namespace proxy
}  // namespace vantrel
