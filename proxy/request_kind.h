// Judging a request of any kind by the module's rules: what kind of request it is and which page
// it belongs to, read from its headers, and the answer that stands in for a blocked one so that
// the page neither hangs nor breaks. Pure functions of their arguments except JudgeByKind, which
// asks the module and the per-site switches; any thread.
#ifndef VANTREL_PROXY_REQUEST_KIND_H
#define VANTREL_PROXY_REQUEST_KIND_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "filter_module.h"

namespace vantrel {
namespace proxy {

// What a request says about itself. Views into the request; empty when a field is absent.
struct RequestFacts {
    std::string_view method;
    std::string_view host;  // the request's host, without port
    std::string_view path;  // with its query
    std::string_view secFetchDest, secFetchMode, secFetchSite;
    std::string_view accept, contentType, referer, origin;
};

// The fields above of a parsed request head (the first of each); host and path from its target.
RequestFacts FactsOf(const boost::beast::http::request_header<>& head, std::string_view host, std::string_view path);

struct RequestClass {
    int32_t kind = REQUEST_KIND_OTHER;  // REQUEST_KIND_*
    // The host of the page the request belongs to (Referer, else Origin; lower case), whose site
    // rules and per-site switch apply; empty when neither names one.
    std::string pageHost;
    bool thirdParty = true;   // leaves the page's site (Sec-Fetch-Site, else the hosts' sites); unknown: true
    bool navigation = false;  // a top-level page: never blocked by address rules
};

// The kind comes from Sec-Fetch-Dest (Chromium and Firefox send it), else from Accept, else from
// the path's extension. Bounded work for any input: long or malformed fields are read as absent.
RequestClass ClassifyRequest(const RequestFacts& facts);

// The answer for a blocked request: images the module's GIF, scripts an empty script, styles an
// empty stylesheet, frames a blank page, XHR and fetch an empty body (JSON "{}" where JSON is
// accepted) that cross-origin page code may read, pings and beacons 204, the rest 204.
struct BlockedAnswer {
    unsigned status = 204;
    std::string contentType;  // empty: no Content-Type
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // further fields
};
BlockedAnswer AnswerForBlocked(const RequestClass& request, const RequestFacts& facts, const std::string& blockedImage);

// The answer as a response to a request of this HTTP version (11 for 1.1), kept alive or not,
// its length set; without a body for HEAD.
boost::beast::http::response<boost::beast::http::string_body> BlockedResponse(const BlockedAnswer& answer,
                                                                                unsigned version, bool keepAlive,
                                                                                bool head);

// The whole question for one request: classified, asked of the module unless it is a navigation,
// its page's site or its own host is switched off, or the module has no request question; the
// verdict (its rule for the log) and the answer to send when a block entry decided. Nothing when
// the request is to go out.
struct KindVerdict {
    RequestClass request;
    host::RequestVerdict verdict;
    BlockedAnswer answer;
};
std::optional<KindVerdict> JudgeByKind(const host::FilterModule& module, const RequestFacts& facts);

}  // namespace proxy
}  // namespace vantrel

#endif
