// A request head's fields as the proxy reads them for a request's kind, page and party: any bytes
// that Beast parses as a request head, then ClassifyRequest and the answer for a blocked request
// of the kind found. Everything it answers must be within bounds: a kind the module knows, a page
// host of host characters only and of a host's length, a navigation only for a top-level page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "request_kind.h"

using namespace vantrel;
namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    parser.eager(false);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (!parser.is_header_done()) return 0;
    const http::request_header<>& head = parser.get().base();
    std::string_view host;
    if (auto it = head.find(http::field::host); it != head.end()) host = std::string_view(it->value().data(), it->value().size());
    host = host.substr(0, host.find(':'));
    const std::string_view target(head.target().data(), head.target().size());
    const proxy::RequestFacts facts = proxy::FactsOf(head, host, target);
    const proxy::RequestClass c = proxy::ClassifyRequest(facts);
    if (c.kind < 0 || c.kind >= REQUEST_KIND_COUNT) std::abort();
    if (c.navigation != (c.kind == REQUEST_KIND_DOCUMENT)) std::abort();
    if (c.pageHost.size() > 253) std::abort();
    for (char ch : c.pageHost) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '_' ||
                        ch == '[' || ch == ']' || ch == ':';
        if (!ok) std::abort();
    }
    const std::string gif = "GIF89a";
    const proxy::BlockedAnswer a = proxy::AnswerForBlocked(c, facts, gif);
    if (a.status != 200 && a.status != 204) std::abort();
    if (a.status == 204 && !a.body.empty()) std::abort();
    if (c.kind == REQUEST_KIND_IMAGE && a.body != gif) std::abort();
    for (const auto& f : a.headers) {
        // A field value the proxy sends on must not carry a line break.
        if (f.second.find_first_of("\r\n") != std::string::npos) std::abort();
    }
    return 0;
}
