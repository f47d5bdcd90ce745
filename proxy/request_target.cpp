#include "request_target.h"

#include "base/ascii.h"

namespace vantrel {
namespace proxy {

namespace {

std::string Lower(std::string s) {
    ToLowerAscii(s);
    return s;
}

bool HostCharsOk(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool ParseAuthority(const std::string& text, uint16_t defaultPort, Target* t) {
    std::string a = Lower(text);
    if (a.empty()) return false;
    std::string host, port;
    if (!a.empty() && a[0] == '[') {
        size_t close = a.find(']');
        if (close == std::string::npos) return false;
        host = a.substr(1, close - 1);
        if (host.empty() || host.find_first_not_of("0123456789abcdef:.") != std::string::npos) return false;
        std::string rest = a.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
        }
    } else {
        size_t colon = a.find(':');
        host = a.substr(0, colon);
        if (colon != std::string::npos) port = a.substr(colon + 1);
        if (!HostCharsOk(host)) return false;
    }
    unsigned long p = defaultPort;
    if (!port.empty() || a.find(':', a[0] == '[' ? a.find(']') : 0) != std::string::npos) {
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        p = std::stoul(port);
        if (p == 0 || p > 65535) return false;
    }
    t->host = host;
    t->port = static_cast<uint16_t>(p);
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    t->authority = p == defaultPort ? shown : shown + ":" + std::to_string(p);
    return true;
}

bool ParseAbsoluteTarget(const std::string& text, Target* t) {
    std::string head = Lower(text.substr(0, 8));
    size_t start;
    if (head.compare(0, 7, "http://") == 0) {
        t->scheme = "http";
        start = 7;
    } else if (head.compare(0, 8, "https://") == 0) {
        t->scheme = "https";
        start = 8;
    } else {
        return false;
    }
    size_t end = text.find_first_of("/?#", start);
    std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (authority.find('@') != std::string::npos) return false;
    if (!ParseAuthority(authority, t->scheme == "https" ? 443 : 80, t)) return false;
    std::string rest = end == std::string::npos ? std::string() : text.substr(end);
    size_t hash = rest.find('#');
    if (hash != std::string::npos) rest.erase(hash);
    if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
    t->path = rest;
    return true;
}

}  // namespace proxy
}  // namespace vantrel
