#include "framing.h"

#include <cstring>
#include <vector>

#include "base/ascii.h"

namespace vantrel {
namespace proxy {

namespace http = boost::beast::http;

namespace {

std::string Lower(boost::beast::string_view s) {
    std::string out(s.data(), s.size());
    ToLowerAscii(out);
    return out;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Comma-separated list elements of every instance of a field, trimmed and lower-cased.
std::vector<std::string> ListOf(const http::fields& fields, http::field name) {
    std::vector<std::string> items;
    auto range = fields.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        std::string value = Lower(it->value());
        size_t start = 0;
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos) comma = value.size();
            std::string item = Trim(value.substr(start, comma - start));
            if (!item.empty()) items.push_back(item);
            start = comma + 1;
        }
    }
    return items;
}

bool AllDigits(const std::string& s) {
    if (s.empty() || s.size() > 18) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Shared by requests and responses: 0 when sound, else a request status.
unsigned CheckFraming(const http::fields& fields, unsigned version, std::string* reason) {
    const bool hasTe = fields.count(http::field::transfer_encoding) > 0;
    const bool hasCl = fields.count(http::field::content_length) > 0;
    if (hasTe && hasCl) {
        *reason = "Content-Length together with Transfer-Encoding";
        return 400;
    }
    if (hasTe) {
        if (version < 11) {
            *reason = "Transfer-Encoding on HTTP/1.0";
            return 400;
        }
        std::vector<std::string> codings = ListOf(fields, http::field::transfer_encoding);
        if (codings.empty() || codings.back() != "chunked") {
            *reason = "Transfer-Encoding whose last coding is not chunked";
            return 400;
        }
        if (codings.size() > 1) {
            *reason = "transfer codings other than chunked";
            return 501;
        }
    }
    if (hasCl) {
        std::string first;
        for (const std::string& v : ListOf(fields, http::field::content_length)) {
            if (!AllDigits(v)) {
                *reason = "malformed Content-Length";
                return 400;
            }
            // Leading zeros do not make another length; compare as numbers.
            std::string n = v.substr(std::min(v.find_first_not_of('0'), v.size() - 1));
            if (first.empty()) first = n;
            if (n != first) {
                *reason = "differing Content-Lengths";
                return 400;
            }
        }
        if (first.empty()) {
            *reason = "empty Content-Length";
            return 400;
        }
    }
    return 0;
}

// The major version of a start line ending in " HTTP/D.D", -1 when it does not end so.
int VersionMajor(const char* line, size_t size) {
    static const char kForm[] = " HTTP/";
    const size_t tail = sizeof kForm - 1 + 3;
    if (size < tail) return -1;
    const char* v = line + size - tail;
    if (std::memcmp(v, kForm, sizeof kForm - 1) != 0) return -1;
    v += sizeof kForm - 1;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(v[0]) || v[1] != '.' || !digit(v[2])) return -1;
    return v[0] - '0';
}

}  // namespace

void ReadLaterMinorAsHttp11(char* data, size_t headSize) {
    const size_t start = LeadingEmptyLines(data, headSize);
    const void* cr = std::memchr(data + start, '\r', headSize - start);
    if (cr == nullptr) return;
    const size_t size = static_cast<size_t>(static_cast<const char*>(cr) - data) - start;
    if (VersionMajor(data + start, size) != 1) return;
    char& minor = data[start + size - 1];
    if (minor > '1') minor = '1';
}

size_t LeadingEmptyLines(const char* data, size_t size) {
    size_t pos = 0;
    while (pos + 1 < size && data[pos] == '\r' && data[pos + 1] == '\n') pos += 2;
    return pos;
}

HeadScan ScanHead(const char* data, size_t size, const HeadLimits& limits, bool forResponse, size_t* headSize,
                  unsigned* status, std::string* reason) {
    auto fault = [&](unsigned requestStatus, const char* why) {
        *status = forResponse ? 502 : requestStatus;
        *reason = why;
        return HeadScan::kFault;
    };
    // Empty lines before the start line are allowed (RFC 9112 §2.2).
    size_t pos = LeadingEmptyLines(data, size);
    size_t lineStart = pos;
    size_t fields = 0;
    bool startLine = true;
    for (size_t i = pos; i < size; ++i) {
        char c = data[i];
        if (c == '\r') {
            if (i + 1 >= size) break;  // the LF may be on its way
            if (data[i + 1] != '\n') return fault(400, "bare CR in the head");
            continue;
        }
        if (c != '\n') continue;
        if (i == lineStart || data[i - 1] != '\r') return fault(400, "bare LF in the head");
        size_t lineEnd = i - 1;  // at the CR
        if (lineEnd == lineStart) {
            if (startLine) return fault(400, "empty start line");
            *headSize = i + 1;
            if (*headSize > limits.maxHead) return fault(431, "head too large");
            return HeadScan::kComplete;
        }
        if (startLine) {
            if (lineEnd - lineStart > limits.maxRequestLine) return fault(414, "request line too long");
            if (!forResponse) {
                // Beast takes bytes above 0x7F in a target (obs-text), which only ASCII may spell
                // (RFC 9112 §3.2); forwarded, they would reach the origin as another path than the
                // one the rules and the log saw.
                for (size_t k = lineStart; k < lineEnd; ++k)
                    if (static_cast<unsigned char>(data[k]) >= 0x80)
                        return fault(400, "a byte outside ASCII in the request line");
                const int major = VersionMajor(data + lineStart, lineEnd - lineStart);
                if (major >= 0 && major != 1) return fault(505, "only HTTP/1 is served");
            }
            startLine = false;
        } else {
            if (data[lineStart] == ' ' || data[lineStart] == '\t') return fault(400, "obsolete line folding");
            const void* colon = std::memchr(data + lineStart, ':', lineEnd - lineStart);
            if (colon == nullptr) return fault(400, "field line without a colon");
            size_t c = static_cast<size_t>(static_cast<const char*>(colon) - data);
            if (c == lineStart) return fault(400, "empty field name");
            if (data[c - 1] == ' ' || data[c - 1] == '\t') return fault(400, "white space before a field's colon");
            if (++fields > limits.maxFields) return fault(431, "too many fields");
        }
        lineStart = i + 1;
        if (lineStart > limits.maxHead) return fault(431, "head too large");
    }
    if (startLine && size - lineStart > limits.maxRequestLine) return fault(414, "request line too long");
    if (size > limits.maxHead) return fault(431, "head too large");
    return HeadScan::kIncomplete;
}

unsigned CheckRequestFraming(const http::fields& fields, unsigned version, std::string* reason) {
    return CheckFraming(fields, version, reason);
}

bool ResponseFramingSound(const http::fields& fields, unsigned version, std::string* reason) {
    return CheckFraming(fields, version, reason) == 0;
}

bool ConnectionHas(const http::fields& fields, const char* token) {
    for (const std::string& t : ListOf(fields, http::field::connection))
        if (t == token) return true;
    return false;
}

bool IsWebSocketUpgrade(const http::fields& fields) {
    bool websocket = false;
    for (const std::string& t : ListOf(fields, http::field::upgrade))
        if (t == "websocket") websocket = true;
    return websocket && ConnectionHas(fields, "upgrade");
}

void RemoveHopFields(http::fields& fields, bool keepUpgrade) {
    for (const std::string& named : ListOf(fields, http::field::connection)) {
        if (keepUpgrade && named == "upgrade") continue;
        fields.erase(boost::beast::string_view(named));
    }
    for (http::field f : {http::field::connection, http::field::keep_alive, http::field::proxy_connection,
                          http::field::proxy_authorization, http::field::proxy_authenticate, http::field::te,
                          http::field::trailer, http::field::transfer_encoding, http::field::content_length})
        fields.erase(f);
    if (!keepUpgrade) fields.erase(http::field::upgrade);
}

std::string OfferedEncodings(const std::string& clientAcceptEncoding) {
    std::string out;
    size_t start = 0;
    const std::string& v = clientAcceptEncoding;
    while (start <= v.size()) {
        size_t comma = v.find(',', start);
        if (comma == std::string::npos) comma = v.size();
        std::string item = Trim(v.substr(start, comma - start));
        start = comma + 1;
        size_t semi = item.find(';');
        std::string coding = Lower(Trim(item.substr(0, semi)));
        if (coding != "gzip" && coding != "deflate" && coding != "br") continue;
        if (semi != std::string::npos) {
            std::string params = Trim(item.substr(semi + 1));
            // q=0 means "not acceptable".
            if (params.size() >= 3 && ToLowerAscii(params[0]) == 'q' && params[1] == '=' &&
                params.find_first_not_of("0.", 2) == std::string::npos)
                continue;
        }
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

}  // namespace proxy
}  // namespace vantrel
