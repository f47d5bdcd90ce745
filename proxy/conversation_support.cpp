#include "conversation_support.h"


#include <boost/beast/http/status.hpp>
#include <boost/beast/http/write.hpp>

#include "upstream_tls.h"

namespace vantrel {
namespace proxy {

namespace http = boost::beast::http;

// The TLS pages (the 502 of a failed origin certificate, the status section) escape the same way.
std::string HtmlEscape(const std::string& s) { return tls::HtmlEscape(s); }

std::string SimpleResponse(unsigned status, const std::string& contentType, const std::string& body, bool close,
                           const std::string& extraFields) {
    std::string reason(http::obsolete_reason(static_cast<http::status>(status)));
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    // No page may frame the proxy's own (clickjacking of the reload button, say): the older field
    // for browsers that do not know the CSP one.
    out += "X-Frame-Options: DENY\r\n";
    out += "Content-Security-Policy: frame-ancestors 'none'\r\n";
    out += extraFields;
    out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    return out + body;
}

std::string ErrorResponse(unsigned status, const std::string& reason, bool close) {
    std::string title = std::to_string(status) + " " +
                        std::string(http::obsolete_reason(static_cast<http::status>(status)));
    std::string body = "<!DOCTYPE html>\n<html><head><title>" + HtmlEscape(title) + "</title></head><body>\n<h1>" +
                       HtmlEscape(title) + "</h1>\n<p>vantrel proxy: " + HtmlEscape(reason) + "</p>\n</body></html>\n";
    return SimpleResponse(status, "text/html; charset=utf-8", body, close);
}

// What Beast's operator<< writes, without a string stream per response.
std::string HeadText(const http::response_header<>& head) {
    std::string out;
    out.reserve(512);
    const unsigned version = head.version();
    out += "HTTP/";
    out += static_cast<char>('0' + version / 10 % 10);
    out += '.';
    out += static_cast<char>('0' + version % 10);
    out += ' ';
    out += std::to_string(head.result_int());
    out += ' ';
    const auto reason = head.reason();
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (const auto& f : head) {
        out.append(f.name_string().data(), f.name_string().size());
        out += ": ";
        out.append(f.value().data(), f.value().size());
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

std::string FormValue(const std::string& body, const std::string& name) {
    size_t pos = 0;
    while (pos <= body.size()) {
        size_t amp = body.find('&', pos);
        if (amp == std::string::npos) amp = body.size();
        std::string pair = body.substr(pos, amp - pos);
        size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size()) return pair.substr(eq + 1);
        pos = amp + 1;
    }
    return std::string();
}

}  // namespace proxy
}  // namespace vantrel
