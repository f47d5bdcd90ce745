// The target of a request as the proxy routes it.
#ifndef VANTREL_PROXY_REQUEST_TARGET_H
#define VANTREL_PROXY_REQUEST_TARGET_H

#include <cstdint>
#include <string>

namespace vantrel {
namespace proxy {

struct Target {
    std::string scheme;     // "http" or "https"
    std::string host;       // lower-cased, without brackets around an IPv6 address
    uint16_t port = 0;
    std::string authority;  // as the Host field gives it: host, [v6] host, with ":port" unless default
    std::string path;       // origin-form: "/" at least, query kept, fragment dropped
    std::string Url() const { return scheme + "://" + authority + path; }
    std::string Key() const { return host + ":" + std::to_string(port); }
};

// "http://Host:8080/p?q" (absolute form); false for other schemes, no host, a bad port, user info.
bool ParseAbsoluteTarget(const std::string& text, Target* target);
// "host:port" of CONNECT, or a Host field with defaultPort; false when malformed.
bool ParseAuthority(const std::string& text, uint16_t defaultPort, Target* target);

}  // namespace proxy
}  // namespace vantrel

#endif
