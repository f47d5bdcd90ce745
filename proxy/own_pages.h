// The proxy's own pages and switches, as answers to requests that name the proxy itself:
//   GET  /              the status page (the controls and recent decisions for the proxy's user)
//   GET  /status.json   the same as JSON, for `vantrel stats`; the proxy's user only
//   GET  /proxy.pac     the PAC file
//   POST /reload        reload the rules
//   POST /pause         paused=1 pauses filtering, paused=0 resumes it
//   POST /site          site=NAME&switch=off|no-sizes|on: the site's switch in sites.conf
// Every POST needs the page's token (so that no other web page can post it through the browser)
// and a client of the proxy's own user (so that other accounts on the machine cannot steer it).
// A POST is answered with a redirect to the status page, or with JSON when the request accepts
// application/json. GETs change nothing.
#ifndef VANTREL_PROXY_OWN_PAGES_H
#define VANTREL_PROXY_OWN_PAGES_H

#include <string>

namespace vantrel {
namespace proxy {

class ProxyServer;

struct OwnPageRequest {
    std::string method;  // as sent: "GET", "HEAD", "POST", ...
    std::string path;    // without the query
    std::string accept;  // the Accept field
    std::string body;    // a POST's form (application/x-www-form-urlencoded)
    bool forThisUser = false;
};

struct OwnPageAnswer {
    unsigned status = 200;
    bool error = false;  // an error answer: body is the reason, for the proxy's error page
    std::string contentType;
    std::string body;
    std::string extraFields;  // whole field lines, CR LF after each
    std::string decision;     // for the log
};

// Whether a POST to this path is one of the switches (its form body is read first).
bool IsOwnPostRoute(const std::string& path);
// The largest form body a switch takes.
constexpr size_t kMaxOwnFormBytes = 4096;

// Any worker thread.
OwnPageAnswer AnswerOwnPage(ProxyServer& server, const OwnPageRequest& request);

}  // namespace proxy
}  // namespace vantrel

#endif
