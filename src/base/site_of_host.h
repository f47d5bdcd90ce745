// The site a host belongs to, for telling third-party requests from a page's own: the registrable
// part of the name, taken without a public suffix list as its last two labels, or three where the
// last is a two-letter country code under a common second level ("news.bbc.co.uk" is "bbc.co.uk").
// An address in digits, or a name of one label, is its own site.
#ifndef VANTREL_BASE_SITE_OF_HOST_H
#define VANTREL_BASE_SITE_OF_HOST_H

#include <cstddef>
#include <string_view>

#include "base/ascii.h"

namespace vantrel {

inline std::string_view SiteOfHost(std::string_view host) {
    while (!host.empty() && host.front() == '.') host.remove_prefix(1);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.front() == '[' || IsDigitAscii(host.back())) return host;
    const size_t last = host.rfind('.');
    if (last == std::string_view::npos) return host;
    const size_t second = last == 0 ? std::string_view::npos : host.rfind('.', last - 1);
    if (second == std::string_view::npos) return host;
    const std::string_view tld = host.substr(last + 1);
    const std::string_view level = host.substr(second + 1, last - second - 1);
    static const char* const SECOND_LEVELS[] = {"co", "com", "net", "org", "gov", "edu", "ac", "ne", "or", "go", "ltd", "plc", "mil", "gob"};
    bool under = false;
    if (tld.size() == 2) {
        for (const char* s : SECOND_LEVELS) {
            const std::string_view name(s);
            if (level.size() == name.size() && PrefixNoCase(level.data(), s, name.size())) under = true;
        }
    }
    if (!under) return host.substr(second + 1);
    const size_t third = second == 0 ? std::string_view::npos : host.rfind('.', second - 1);
    return third == std::string_view::npos ? host : host.substr(third + 1);
}

// True when the two hosts belong to different sites (letter case aside).
inline bool ThirdPartyHosts(std::string_view requestHost, std::string_view pageHost) {
    const std::string_view a = SiteOfHost(requestHost);
    const std::string_view b = SiteOfHost(pageHost);
    return a.size() != b.size() || !PrefixNoCase(a.data(), b.data(), a.size());
}

}  // namespace vantrel

#endif
