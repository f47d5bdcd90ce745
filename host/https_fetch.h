// Fetching a filter list over HTTPS with the server's certificate verified (Linux: Boost.Beast over
// OpenSSL).
#ifndef VANTREL_HOST_HTTPS_FETCH_H
#define VANTREL_HOST_HTTPS_FETCH_H

#include <cstddef>
#include <string>

namespace vantrel {
namespace host {

struct FetchOptions {
    std::string caFile;             // trust only these certificates; empty: the system's store
    int timeoutSeconds = 60;        // for the whole fetch, redirects included
    size_t maxBytes = 64u << 20;    // a larger body is refused
    int maxRedirects = 5;
};

// GETs an https:// URL: TLS 1.2 or later, the certificate chain verified against the trust store
// and the name (or IP address) of the URL's host checked against the certificate, SNI sent for
// names. Follows redirects to https:// addresses only. False with *error set on any failure,
// including a status other than 200.
bool FetchHttps(const std::string& url, const FetchOptions& options, std::string* body, std::string* error);

// A conditional GET: the validators of the copy held (either may be empty) go out as If-None-Match
// and If-Modified-Since. A 304 answers true with notModified set and the body empty.
struct FetchConditions {
    std::string etag;
    std::string lastModified;
};
struct FetchResult {
    bool notModified = false;
    std::string body;
    // From the final answer's head, as sent (empty when absent).
    std::string etag, lastModified, expires, date;
};
bool FetchHttps(const std::string& url, const FetchOptions& options, const FetchConditions& conditions,
                FetchResult* result, std::string* error);

}  // namespace host
}  // namespace vantrel

#endif
