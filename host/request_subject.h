// How the host hands a request's host to the module's request filter (field 1001).
#ifndef VANTREL_HOST_REQUEST_SUBJECT_H
#define VANTREL_HOST_REQUEST_SUBJECT_H

#include <string>

namespace vantrel {
namespace host {

// The host with a leading dot. The module matches patterns anywhere in host + path, so imported
// host rules are written ".host/" (and "://host/" for the absolute URLs of a page): with the dot a
// request to the host itself matches, and one to a host that merely ends in the name
// ("a.visualrevenue.com" for "revenue.com") does not. Site selection tries the host with the dot,
// then without it, so the site rules are found as before.
inline std::string RequestHostField(const std::string& host) {
    return host.empty() || host[0] == '.' ? host : "." + host;
}

}  // namespace host
}  // namespace vantrel

#endif
