// The parts of a client conversation that do not depend on the stream type.
#ifndef VANTREL_PROXY_CONVERSATION_SUPPORT_H
#define VANTREL_PROXY_CONVERSATION_SUPPORT_H

#include <string>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

namespace vantrel {
namespace proxy {

// A complete small response of the proxy's own: status line, Content-Type text/html, Content-Length,
// Connection: close when close (keep-alive otherwise), and a page saying what happened. Every one
// (SimpleResponse's too) forbids framing: X-Frame-Options DENY, CSP frame-ancestors 'none'.
std::string ErrorResponse(unsigned status, const std::string& reason, bool close);
// A complete response with the given type and body.
std::string SimpleResponse(unsigned status, const std::string& contentType, const std::string& body, bool close,
                           const std::string& extraFields = std::string());
// The bytes of a response head as it goes on the wire.
std::string HeadText(const boost::beast::http::response_header<>& head);
// Text for HTML: < > & " as character references.
std::string HtmlEscape(const std::string& text);
// The value of name=... in a form body (application/x-www-form-urlencoded), undecoded.
std::string FormValue(const std::string& body, const std::string& name);

}  // namespace proxy
}  // namespace vantrel

#endif
