#include "request_kind.h"

#include <cstring>

#include "base/ascii.h"
#include "base/site_of_host.h"
#include "page_filter.h"

namespace vantrel {
namespace proxy {

namespace {

namespace http = boost::beast::http;

// Fields longer than this say nothing a browser sends; they are read as absent.
constexpr size_t kMaxTokenField = 64;
constexpr size_t kMaxUrlField = 8192;
constexpr size_t kMaxHostName = 253;

std::string_view Trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

bool Is(std::string_view value, const char* word) {
    const size_t n = std::strlen(word);
    return value.size() == n && PrefixNoCase(value.data(), word, n);
}

// A short token field, trimmed; empty when it is too long to be one.
std::string_view Token(std::string_view v) {
    v = Trim(v);
    return v.size() > kMaxTokenField ? std::string_view() : v;
}

bool ContainsNoCase(std::string_view text, const char* needle) {
    const size_t n = std::strlen(needle);
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (PrefixNoCase(text.data() + i, needle, n)) return true;
    return false;
}

// A host name or address as the rules may be asked about it, lower case; empty when it is none.
std::string PlainHost(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostName) return std::string();
    std::string plain(host);
    for (char& c : plain) {
        c = ToLowerAscii(c);
        const bool ok = (c >= 'a' && c <= 'z') || IsDigitAscii(c) || c == '.' || c == '-' || c == '_' ||
                        c == '[' || c == ']' || c == ':';
        if (!ok) return std::string();
    }
    return plain;
}

// The host of an http(s) URL or origin, lower case; empty when it has none or one that is no
// plain host name or address.
std::string HostOfUrl(std::string_view url) {
    url = Trim(url);
    if (url.size() > kMaxUrlField) return std::string();
    size_t skip = 0;
    if (url.size() >= 7 && PrefixNoCase(url.data(), "http://", 7))
        skip = 7;
    else if (url.size() >= 8 && PrefixNoCase(url.data(), "https://", 8))
        skip = 8;
    else
        return std::string();
    std::string_view rest = url.substr(skip);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::string();
        rest = rest.substr(0, close + 1);
    } else {
        rest = rest.substr(0, rest.find(':'));
    }
    return PlainHost(rest);
}

// The path's extension, lower case, without the query; empty when its last segment has none.
std::string Extension(std::string_view path) {
    path = path.substr(0, path.find_first_of("?#"));
    const size_t slash = path.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = segment.rfind('.');
    if (dot == std::string_view::npos || segment.size() - dot > 8) return std::string();
    std::string ext(segment.substr(dot + 1));
    for (char& c : ext) c = ToLowerAscii(c);
    return ext;
}

bool OneOf(const std::string& s, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (s == w) return true;
    return false;
}

int32_t KindOfExtension(const std::string& ext) {
    if (OneOf(ext, {"js", "mjs"})) return REQUEST_KIND_SCRIPT;
    if (ext == "css") return REQUEST_KIND_STYLESHEET;
    if (OneOf(ext, {"gif", "png", "jpg", "jpeg", "webp", "avif", "svg", "ico", "bmp", "apng", "jxl"})) return REQUEST_KIND_IMAGE;
    if (OneOf(ext, {"woff", "woff2", "ttf", "otf", "eot"})) return REQUEST_KIND_FONT;
    if (OneOf(ext, {"mp4", "webm", "mp3", "m4a", "m4v", "ogg", "oga", "ogv", "wav", "flac", "m3u8", "mpd", "vtt"}))
        return REQUEST_KIND_MEDIA;
    if (OneOf(ext, {"swf", "jar", "class"})) return REQUEST_KIND_OBJECT;
    return -1;
}

// Sec-Fetch-Dest's values; -1 for one of no kind.
int32_t KindOfDestination(std::string_view dest, const RequestFacts& facts) {
    if (Is(dest, "image")) return REQUEST_KIND_IMAGE;
    if (Is(dest, "script") || Is(dest, "worker") || Is(dest, "sharedworker") || Is(dest, "serviceworker") ||
        Is(dest, "audioworklet") || Is(dest, "paintworklet") || Is(dest, "xslt"))
        return REQUEST_KIND_SCRIPT;
    if (Is(dest, "style")) return REQUEST_KIND_STYLESHEET;
    if (Is(dest, "iframe") || Is(dest, "frame") || Is(dest, "fencedframe")) return REQUEST_KIND_SUBDOCUMENT;
    if (Is(dest, "font")) return REQUEST_KIND_FONT;
    if (Is(dest, "audio") || Is(dest, "video") || Is(dest, "track")) return REQUEST_KIND_MEDIA;
    if (Is(dest, "object") || Is(dest, "embed")) return REQUEST_KIND_OBJECT;
    if (Is(dest, "document")) return REQUEST_KIND_DOCUMENT;
    if (Is(dest, "report")) return REQUEST_KIND_PING;
    if (Is(dest, "empty")) {
        // fetch, XMLHttpRequest, sendBeacon and <a ping> alike: a ping names itself, a beacon is a
        // POST that page code cannot read the answer of.
        if (Is(Token(facts.contentType), "text/ping")) return REQUEST_KIND_PING;
        if (Is(facts.method, "POST") && Is(Token(facts.secFetchMode), "no-cors")) return REQUEST_KIND_PING;
        return REQUEST_KIND_XMLHTTPREQUEST;
    }
    return -1;
}

}  // namespace

RequestFacts FactsOf(const http::request_header<>& head, std::string_view host, std::string_view path) {
    RequestFacts f;
    f.method = head.method_string();
    f.host = host;
    f.path = path;
    auto field = [&](const char* name) {
        auto it = head.find(name);
        return it == head.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size());
    };
    f.secFetchDest = field("Sec-Fetch-Dest");
    f.secFetchMode = field("Sec-Fetch-Mode");
    f.secFetchSite = field("Sec-Fetch-Site");
    f.accept = field("Accept");
    f.contentType = field("Content-Type");
    f.referer = field("Referer");
    f.origin = field("Origin");
    return f;
}

RequestClass ClassifyRequest(const RequestFacts& facts) {
    RequestClass c;
    const std::string_view dest = Token(facts.secFetchDest);
    const std::string_view mode = Token(facts.secFetchMode);
    const std::string_view accept = facts.accept.size() > kMaxUrlField ? std::string_view() : facts.accept;
    int32_t kind = dest.empty() ? -1 : KindOfDestination(dest, facts);
    if (dest.empty()) {
        // Without the browser's word: a page is what accepts HTML first, then the Accept's own
        // type, then the extension.
        const std::string_view first = Trim(accept.substr(0, accept.find(',')));
        if (Is(mode, "navigate") || ContainsNoCase(first, "text/html") || ContainsNoCase(first, "application/xhtml"))
            kind = REQUEST_KIND_DOCUMENT;
        else if (first.size() >= 6 && PrefixNoCase(first.data(), "image/", 6))
            kind = REQUEST_KIND_IMAGE;
        else if (ContainsNoCase(first, "text/css"))
            kind = REQUEST_KIND_STYLESHEET;
        if (kind < 0) kind = KindOfExtension(Extension(facts.path));
        if (kind < 0 && (ContainsNoCase(first, "application/json") || ContainsNoCase(first, "javascript")))
            kind = ContainsNoCase(first, "javascript") ? REQUEST_KIND_SCRIPT : REQUEST_KIND_XMLHTTPREQUEST;
    }
    c.kind = kind < 0 ? REQUEST_KIND_OTHER : kind;
    c.navigation = c.kind == REQUEST_KIND_DOCUMENT;

    c.pageHost = HostOfUrl(facts.referer);
    if (c.pageHost.empty() && !Is(Trim(facts.origin), "null")) c.pageHost = HostOfUrl(facts.origin);
    const std::string_view site = Token(facts.secFetchSite);
    // A request host of no plain name is no page either.
    const std::string requestHost = PlainHost(facts.host);
    if (Is(site, "same-origin") || Is(site, "same-site") || Is(site, "none")) {
        c.thirdParty = false;
        // The page of a request of its own site that names no page: its own host stands in.
        if (c.pageHost.empty() && !Is(site, "none")) c.pageHost = requestHost;
    } else if (Is(site, "cross-site")) {
        c.thirdParty = true;
    } else {
        c.thirdParty = c.pageHost.empty() || ThirdPartyHosts(requestHost, c.pageHost);
    }
    return c;
}

BlockedAnswer AnswerForBlocked(const RequestClass& request, const RequestFacts& facts, const std::string& blockedImage) {
    BlockedAnswer a;
    a.status = 200;
    switch (request.kind) {
    case REQUEST_KIND_IMAGE:
        a.contentType = "image/gif";
        a.body = blockedImage;
        break;
    case REQUEST_KIND_SCRIPT:
        a.contentType = "application/javascript";
        break;
    case REQUEST_KIND_STYLESHEET:
        a.contentType = "text/css";
        break;
    case REQUEST_KIND_SUBDOCUMENT:
        a.contentType = "text/html; charset=utf-8";
        a.body = "<!DOCTYPE html><html><head><title></title></head><body></body></html>";
        break;
    case REQUEST_KIND_XMLHTTPREQUEST: {
        const std::string_view accept = facts.accept.size() > kMaxUrlField ? std::string_view() : facts.accept;
        if (ContainsNoCase(accept, "json")) {
            a.contentType = "application/json";
            a.body = "{}";
        } else {
            a.contentType = "text/plain";
        }
        // Page code reads a cross-origin answer only when it is allowed to: this one holds nothing.
        const std::string_view origin = Trim(facts.origin);
        bool plain = !origin.empty() && origin.size() <= kMaxUrlField && !HostOfUrl(origin).empty();
        for (char ch : origin) plain = plain && ch > ' ' && ch < 0x7F;
        if (plain) {
            a.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
            a.headers.emplace_back("Access-Control-Allow-Credentials", "true");
            a.headers.emplace_back("Vary", "Origin");
        }
        break;
    }
    default:
        a.status = 204;
        break;
    }
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
}

http::response<http::string_body> BlockedResponse(const BlockedAnswer& answer, unsigned version, bool keepAlive,
                                                  bool head) {
    http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
    if (!answer.contentType.empty()) res.set(http::field::content_type, answer.contentType);
    for (const auto& f : answer.headers) res.set(f.first, f.second);
    if (answer.status != 204) {
        res.body() = head ? std::string() : answer.body;
        res.content_length(answer.body.size());
    }
    res.keep_alive(keepAlive);
    return res;
}

std::optional<KindVerdict> JudgeByKind(const host::FilterModule& module, const RequestFacts& facts) {
    KindVerdict v;
    v.request = ClassifyRequest(facts);
    if (v.request.navigation || module.Judge() == nullptr) return std::nullopt;
    // A page whose site is switched off makes requests that pass unfiltered, as the page itself;
    // requests to such a site pass as its pages do.
    if (!v.request.pageHost.empty() && SiteFeaturesFor(v.request.pageHost).empty()) return std::nullopt;
    if (SiteFeaturesFor(std::string(facts.host)).empty()) return std::nullopt;
    v.verdict = module.JudgeRequest(std::string(facts.host), std::string(facts.path), v.request.kind, v.request.pageHost,
                                    v.request.thirdParty);
    if (!v.verdict.Blocked()) return std::nullopt;
    v.answer = AnswerForBlocked(v.request, facts, module.BlockedImage());
    return v;
}

}  // namespace proxy
}  // namespace vantrel
