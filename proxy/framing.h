// Checks on the bytes and fields of HTTP/1.1 messages that Beast 1.81 lets through, and the field
// handling a forwarding proxy owes its peers. Beast parses; these only look at what it parsed, or
// at the raw head before it is handed to Beast.
#ifndef VANTREL_PROXY_FRAMING_H
#define VANTREL_PROXY_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

namespace vantrel {
namespace proxy {

struct HeadLimits {
    size_t maxRequestLine = 8 * 1024;
    size_t maxHead = 16 * 1024;
    size_t maxFields = 100;
};

enum class HeadScan {
    kIncomplete,  // no blank line yet and no fault seen: read more
    kComplete,    // a whole head of *headSize bytes, free of the faults below
    kFault,       // *status says how to answer
};

// Looks at the start of a message as received. Faults: a bare CR or LF (400), a start line over the
// limit (414 for requests), a request line with a byte above 0x7F (400) or of another major version
// than HTTP/1 (505), a head over its limit or with too many fields (431 for requests), a field line
// starting with white space (obs-fold, 400) or with white space before its colon (400), a field
// line without a colon (400). forResponse turns every status into 502.
HeadScan ScanHead(const char* data, size_t size, const HeadLimits& limits, bool forResponse, size_t* headSize,
                  unsigned* status, std::string* reason);
// A request of HTTP/1.x with x above 1 is read as HTTP/1.1 (RFC 9110 §2.5): its version is
// rewritten in place, within a head that ScanHead found complete, since Beast takes only 1.0 and
// 1.1. The proxy answers and forwards HTTP/1.1 in any case.
void ReadLaterMinorAsHttp11(char* data, size_t headSize);
// The bytes of the empty lines (CRLF) before a start line, which ScanHead allows and skips; they
// are to be dropped before the head is parsed.
size_t LeadingEmptyLines(const char* data, size_t size);

// Framing of a parsed request: 0 when it may be forwarded, else the status to answer (400, 501).
// Refused: Content-Length with Transfer-Encoding; Transfer-Encoding on HTTP/1.0; a Transfer-Encoding
// other than a lone chunked (last coding not chunked: 400; other codings before it: 501);
// Content-Lengths that differ or are not plain digits.
unsigned CheckRequestFraming(const boost::beast::http::fields& fields, unsigned version, std::string* reason);
// The same for an upstream response; any fault means the connection is dropped (answer 502).
bool ResponseFramingSound(const boost::beast::http::fields& fields, unsigned version, std::string* reason);

// Removes the hop-by-hop fields (Connection and every field it names, Keep-Alive, Proxy-Connection,
// Proxy-Authorization, Proxy-Authenticate, TE, Trailer, Transfer-Encoding, Upgrade) and the body's
// framing (Content-Length), which the proxy sets itself. keepUpgrade keeps Upgrade for a WebSocket
// handshake (Connection: Upgrade is set again by the caller).
void RemoveHopFields(boost::beast::http::fields& fields, bool keepUpgrade = false);

// Whether the Connection field (all of its instances) lists the token, case-insensitively.
bool ConnectionHas(const boost::beast::http::fields& fields, const char* token);
// A WebSocket handshake request: Upgrade names websocket and Connection lists upgrade.
bool IsWebSocketUpgrade(const boost::beast::http::fields& fields);

// The codings this proxy decodes, from the client's Accept-Encoding, in the client's order and
// with its weights; empty when none of gzip, deflate, br is acceptable.
std::string OfferedEncodings(const std::string& clientAcceptEncoding);

}  // namespace proxy
}  // namespace vantrel

#endif
