/*
 * Carries one request through the proxy's decisions and builds what goes upstream and back to the
 * client. Route reads the request line into target and kind, and the steps after it depend on
 * those: JudgeRequest may answer in the proxy's place, and BuildUpstreamRequest makes the message
 * to forward. Once a response head is there, ChoosePath settles how its body travels, and OutHead
 * and FilterBody make the client's version. Along the way the methods fill record, which Log hands
 * to the server, and raise closeAfter, which decides whether the client's connection may go on.
 */
#include "exchange.h"


#include <cstdlib>
#include <optional>

#include "base/ascii.h"
#include "body_decoding.h"
#include "conversation_support.h"
#include "csp_rewrite.h"
#include "framing.h"
#include "own_pages.h"
#include "page_filter.h"
#include "request_kind.h"
#include "request_subject.h"
#include "upstream_tls.h"

namespace vantrel {
namespace proxy {

namespace http = boost::beast::http;

namespace {

// Reads the number after the first space: "HTTP/1.0 200 OK" gives 200, as atoi stops at the next
// space. Bytes too short to hold a version and a three-digit status, or that do not start with
// "HTTP/", give 0.
unsigned ResponseStatus(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 5, "HTTP/") != 0) return 0;
    size_t sp = bytes.find(' ');
    return sp == std::string::npos ? 0 : static_cast<unsigned>(std::atoi(bytes.c_str() + sp + 1));
}

}  // namespace

Exchange::Exchange(ProxyServer& server, const std::string& clientName, const std::optional<Target>& origin)
    : m_server(server), m_origin(origin) {
    request.header_limit(static_cast<std::uint32_t>(Opt().head.maxHead + 1));
    // Beast's request parser refuses bodies over 1 MB by default; boost::none lifts that, so a
    // long upload is not cut off by the parser.
    request.body_limit(boost::none);
    record.client = clientName;
}

// Counts the request and starts its clock once, however often it is called, until Log closes the
// entry.
void Exchange::Begin() {
    if (m_begun) return;
    m_begun = true;
    m_began = std::chrono::steady_clock::now();
    m_server.Stats().requests++;
}

// Writes one record for each Begin: clearing m_begun makes a second call do nothing, so several
// ways of ending an exchange may call it. A decision nobody filled in is logged as "passed".
void Exchange::Log() {
    if (!m_begun) return;
    m_begun = false;
    if (record.decision.empty()) record.decision = "passed";
    record.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_began).count();
    m_server.Record(record);
}

void Exchange::Refuse(unsigned status, const std::string& reason, bool close) {
    // Settled before the answer is built, since the answer tells the client whether the connection
    // closes. The flag is only raised here: an earlier need to close outlasts a refusal that has
    // none of its own.
    closeAfter = closeAfter || close;
    answer = ErrorResponse(status, reason, closeAfter || !clientKeepAlive);
    HeadOnlyForHead();
    record.status = status;
    record.decision = "refused: " + reason;
    // An upstream connection, if there is one, may be in the middle of an answer, so it must not
    // serve another request.
    upstreamReusable = false;
    m_server.Stats().refused++;
}

// Like Refuse, but with a page of its own that names the host and the reason, and with the
// connection closed in every case.
void Exchange::RefuseTlsFailure(const std::string& reason) {
    closeAfter = true;
    answer = SimpleResponse(502, "text/html; charset=utf-8", tls::UpstreamTlsErrorPage(target.host, reason), true);
    HeadOnlyForHead();
    record.status = 502;
    record.decision = "refused: the certificate of " + target.host + " failed: " + reason;
    upstreamReusable = false;
    m_server.Stats().refused++;
}

// A HEAD request gets the head of the proxy's own answer alone (its Content-Length still the
// body's); body bytes would be read as the start of the next response.
void Exchange::HeadOnlyForHead() {
    // A refusal can come before a byte of the request was parsed; there is no method to ask for
    // then, and the answer stays whole.
    if (request.got_some() && IsHead()) answer.erase(answer.find("\r\n\r\n") + 4);
}

// True for methods whose repetition has the same effect as sending them once. POST, PATCH and
// methods Beast does not know give false.
bool Exchange::Idempotent() const {
    const http::verb m = request.get().method();
    return m == http::verb::get || m == http::verb::head || m == http::verb::options || m == http::verb::trace ||
           m == http::verb::put || m == http::verb::delete_;
}

// Fills target, kind and the record's method and URL from the request line. On false the refusal
// is already in answer and nothing may be forwarded.
bool Exchange::Route() {
    auto& req = request.get();
    std::string text(req.target());
    record.method = std::string(req.method_string());
    record.url = text;
    clientKeepAlive = req.keep_alive();
    std::string why;
    // Checked before the target is looked at, for CONNECT too. If it is in doubt where the request
    // ends, the bytes after it cannot be read as a next request, so the refusal closes the
    // connection.
    if (unsigned refusal = CheckRequestFraming(req.base(), req.version(), &why)) {
        Refuse(refusal, why, true);
        return false;
    }
    if (req.method() == http::verb::connect) {
        // A default port of 0 makes a missing port recognizable: a bare host is refused, while
        // host:443 passes.
        if (!ParseAuthority(text, 0, &target) || target.port == 0) {
            Refuse(400, "CONNECT wants host:port", true);
            return false;
        }
        target.scheme = "https";
        kind = Kind::kConnect;
        return true;
    }
    if (!text.empty() && text[0] == '/') {
        // With a fixed origin a bare path is the usual form. Scheme, host and port come from the
        // origin and not from the Host field, and kind keeps its initial value.
        if (m_origin) {
            target = *m_origin;
            target.path = text;
            record.url = target.Url();
            return true;
        }
        target.path = text;
        kind = Kind::kSelf;
        Target named;
        auto field = req.find(http::field::host);
        // A missing or unreadable Host field leaves namesProxy false; the request still counts as
        // one for the proxy itself.
        namesProxy = field != req.end() && ParseAuthority(std::string(field->value()), 80, &named) &&
                     m_server.IsSelf(named);
        return true;
    }
    if (!ParseAbsoluteTarget(text, &target)) {
        Refuse(400, "the request target is not an absolute http URL", true);
        return false;
    }
    if (target.scheme != "http") {
        // The framing was found sound above, so the connection may go on unless body bytes are
        // still to come.
        Refuse(400, "https URLs go through CONNECT", BodyUnread());
        return false;
    }
    record.url = target.Url();
    kind = m_server.IsSelf(target) ? Kind::kSelf : Kind::kForward;
    namesProxy = kind == Kind::kSelf;
    return true;
}

// The module's image filter goes first, and the rules by kind see only what it left alone. True
// means answer is complete and the request is not to go upstream.
bool Exchange::JudgeRequest() { return AnswerAdImage() || JudgeByItsKind(); }

// The module's own answer to an ad image (its transparent GIF, with its HTTP/1.0 head).
bool Exchange::AnswerAdImage() {
    auto& req = request.get();
    const RequestClass kind = ClassifyRequest(FactsOf(req.base(), target.host, target.path));
    if (kind.navigation) return false;  // a page the user opens is no ad by its address
    host::ProxyRequest subject(host::RequestHostField(target.host), target.path, std::string(req.method_string()));
    // An allowed site's requests pass unfiltered, and so do those of an allowed site's pages.
    const bool allowed =
        SiteFeaturesFor(target.host).empty() || (!kind.pageHost.empty() && SiteFeaturesFor(kind.pageHost).empty());
    // For an allowed site the module is still asked, but with the image feature switched off for
    // this request.
    subject.Options().SetOption(REQUEST_FEATURE_ID, Opt().blockImages && !allowed ? 1 : 0);
    host::ProxyConnection connection;
    int32_t decision = m_server.Module().Requests()->FilterRequest(&connection, 0, &subject);
    std::string rule;
    // With several reports the last one's pattern is kept as the rule.
    for (const host::RequestReport& r : subject.Reports()) rule = r.pattern;
    if (decision != FILTER_ANSWERED) return false;
    answer = connection.Writer().Bytes();
    closeAfter = true;  // the module answers HTTP/1.0 without keep-alive
    record.status = ResponseStatus(answer);
    record.decision = "answered by the module" + (rule.empty() ? std::string() : " rule \"" + rule + "\"");
    record.rule = rule;
    m_server.Stats().blockedImages++;
    return true;
}

// Requests of every kind, images the module's request filter left alone included (other image
// types, extensionless ones), by the rules of the page they belong to.
bool Exchange::JudgeByItsKind() {
    auto& req = request.get();
    if (m_server.Module().Judge() == nullptr) return false;
    const RequestFacts facts = FactsOf(req.base(), target.host, target.path);
    std::optional<KindVerdict> judged = JudgeByKind(m_server.Module(), facts);
    // The kind rules may also catch images; with image blocking switched off such a verdict is
    // dropped and the request goes on.
    if (!judged || (judged->request.kind == REQUEST_KIND_IMAGE && !Opt().blockImages)) return false;
    // A body the client sends after the head is not read: the connection cannot go on after it.
    closeAfter = closeAfter || BodyUnread();
    // Built after closeAfter is settled, because the answer states whether the connection is kept.
    const auto res = BlockedResponse(judged->answer, req.version(), clientKeepAlive && !closeAfter,
                                     req.method() == http::verb::head);
    answer = HeadText(res.base()) + res.body();
    const std::string kindName = host::RequestKindName(judged->request.kind);
    record.status = judged->answer.status;
    record.kind = kindName;
    record.rule = judged->verdict.rule;
    record.decision = "blocked (" + kindName + ")" +
                      (judged->verdict.rule.empty() ? std::string() : " rule \"" + judged->verdict.rule + "\"");
    if (judged->request.kind == REQUEST_KIND_IMAGE)
        m_server.Stats().blockedImages++;
    else
        m_server.Stats().blockedRequests++;
    return true;
}

// Makes the request to forward in a fixed order: copy the client's fields, strip those that
// concern only its own connection, then set the ones the proxy decides. Setting them before the
// copy would leave the client's values beside them, since insert adds and does not replace.
void Exchange::BuildUpstreamRequest() {
    auto& req = request.get();
    upRequest = http::request<Body>();
    // Beast's method() throws when given verb::unknown, so a method it has no name for is passed
    // on as text.
    if (req.method() == http::verb::unknown)
        upRequest.method_string(req.method_string());
    else
        upRequest.method(req.method());
    upRequest.target(target.path);
    upRequest.version(11);
    for (const auto& f : req.base()) upRequest.insert(f.name_string(), f.value());
    // Found out from the client's fields before the hop fields are stripped, since an upgrade
    // shows in those very fields; Connection is then put back for a WebSocket.
    websocket = IsWebSocketUpgrade(req.base());
    RemoveHopFields(upRequest.base(), websocket);
    if (websocket) upRequest.set(http::field::connection, "Upgrade");
    // The host that was judged, not whatever the client wrote in its Host field.
    upRequest.set(http::field::host, target.authority);
    std::string offered = OfferedEncodings(std::string(req[http::field::accept_encoding]));
    // With no coding left to offer, the field goes away and is not sent empty.
    if (offered.empty())
        upRequest.erase(http::field::accept_encoding);
    else
        upRequest.set(http::field::accept_encoding, offered);
    std::string expect(req[http::field::expect]);
    ToLowerAscii(expect);
    // Only the flag remembers the client's wish; the field itself is taken out, so the upstream is
    // not asked for a 100 answer.
    expectContinue = expect == "100-continue";
    upRequest.erase(http::field::expect);
    hadBody = false;
    // The body's framing is set anew from what the parser found. A length of 0 is still sent but
    // counts as no body; with neither a length nor chunks there is none.
    if (auto length = request.content_length()) {
        upRequest.content_length(*length);
        hadBody = *length > 0;
    } else if (request.chunked()) {
        upRequest.chunked(true);
        hadBody = true;
    }
    upRequest.body().data = nullptr;
    upRequest.body().size = 0;
    // A null buffer with more set makes Beast's serializer send the head and then ask for data, so
    // the body can follow in pieces as the client sends it.
    upRequest.body().more = !request.is_done();
    // The serializer refers to upRequest and does not copy it, so upRequest must stay in place
    // while it is in use.
    upSerializer.emplace(upRequest);
}

// Only a complete answer, status 200, is filtered: HTML under 206 is a fragment and is streamed
// like an image. With a pieceSize of 8192, an image of 3000 bytes is buffered with passThrough
// set, which keeps FilterBody from looking into it; one of 9000 bytes, or of unknown length, is
// streamed.
void Exchange::ChoosePath(size_t pieceSize) {
    auto& res = response->get();
    const bool bodyless = IsHead() || status == 204 || status == 304 ||
                          (response->content_length() && *response->content_length() == 0);
    std::string type(res[http::field::content_type]);
    if (bodyless)
        path = Path::kBodyless;
    else if (status == 200 && (IsHtmlType(type) || IsScriptType(type)))
        path = Path::kBuffered;
    else
        path = Path::kStream;
    // A small body goes out with its head in one write.
    passThrough = path == Path::kStream && response->content_length() && *response->content_length() <= pieceSize;
    if (passThrough) path = Path::kBuffered;
    upstreamReusable = response->keep_alive();
}

// Builds the client's head from the upstream's, with the proxy's own framing. The body is left as
// an empty buffer with more set when one is to follow.
http::response<Exchange::Body> Exchange::OutHead(bool withBody) {
    auto& res = response->get();
    http::response<Body> head;
    head.result(res.result_int());
    head.reason(res.reason());
    head.version(11);
    // Insert keeps repeated fields apart, which Set-Cookie needs.
    for (const auto& f : res.base()) head.insert(f.name_string(), f.value());
    RemoveHopFields(head.base());
    if (!withBody) {
        // A HEAD answer keeps the length the GET would have, and has none when the GET's body
        // would be chunked: a length of 0 would be wrong, and a HEAD answer never has a body.
        if (IsHead()) {
            if (res.count(http::field::content_length))
                head.set(http::field::content_length, res[http::field::content_length]);
        } else if (status != 204 && status != 304) {
            head.content_length(0);
        }
    } else if (auto length = response->content_length()) {
        head.content_length(*length);
    } else if (request.get().version() >= 11) {
        // Of unknown length: chunks mark the end for a client that speaks HTTP/1.1.
        head.chunked(true);
    } else {
        closeAfter = true;  // an HTTP/1.0 client reads to the end of the connection
    }
    // Comes after the framing, because the branch for HTTP/1.0 clients may just have set
    // closeAfter.
    head.keep_alive(clientKeepAlive && !closeAfter);
    head.body().data = nullptr;
    head.body().size = 0;
    head.body().more = withBody;
    return head;
}

// Turns the buffered response into answer and answerBody. A non-empty note means the body could
// not be examined; it then goes out just as it came, coding included, and the note explains this
// in the log. Only when replaced is set does output take its place.
void Exchange::FilterBody() {
    auto& res = response->get();
    std::string type(res[http::field::content_type]);
    Coding coding = CodingOf(std::string(res[http::field::content_encoding]));
    std::string decoded, note, output;
    // An identity body is read where it lies, not copied.
    const std::string* text = &decoded;
    bool replaced = false;
    InjectedElements injected;  // the page's element-hiding style and script, for its policy
    if (passThrough) {
    } else if (coding == Coding::kUnknown) {
        note = "content coding '" + std::string(res[http::field::content_encoding]) + "' not decoded";
    } else if (coding == Coding::kIdentity && body.size() <= Opt().htmlBound) {
        // An identity body over the bound goes to DecodeBody instead, which is given the same
        // bound.
        text = &body;
    } else {
        DecodeResult r = DecodeBody(coding, body, Opt().htmlBound, &decoded);
        if (r == DecodeResult::kTooLarge)
            note = "decoded body larger than the " + std::to_string(Opt().htmlBound) + "-byte bound";
        else if (r == DecodeResult::kCorrupt)
            note = "body could not be decoded";
    }
    if (passThrough) {
    } else if (note.empty() && IsHtmlType(type)) {
        std::string charset = UnreadableCharset(type, *text);
        if (!charset.empty()) {
            note = "charset " + charset + " is not filtered";
        } else {
            host::PageLimits limits;
            limits.maxBytes = Opt().htmlBound;
            PageOutcome page = FilterHtmlPage(m_server.Module(), target.Url(), *text, Opt().removeAdScripts, limits);
            if (!page.filtered) {
                note = page.note;
            } else {
                output = std::move(page.output);
                replaced = true;
                injected = page.injected;
                m_server.Stats().removedElements += page.removed;
                m_server.Stats().scriptsFound += page.scriptsFound;
                // Whether anything was found is judged by the reports and scripts, not by the
                // removed count. Two elements and one removed script, without reports or notes,
                // read "2 element(s) removed; 1 script(s) found and removed".
                std::string d = page.reports.empty() && page.scriptsFound == 0
                                    ? "passed (page filtered, nothing found)"
                                    : std::to_string(page.removed) + " element(s) removed";
                for (const host::BlockedItem& item : page.reports)
                    d += "; [" + std::to_string(item.feature) + "] " + item.description;
                if (page.scriptsFound)
                    d += "; " + std::to_string(page.scriptsFound) + " script(s) found" +
                         (page.scriptsRemoved ? " and removed" : "");
                for (const std::string& s : page.scriptNotes) d += "; script " + s;
                record.decision = d;
                record.kind = "page";
                record.rule = DecidingRules(page);
            }
        }
    } else if (note.empty()) {
        std::string referer(request.get()[http::field::referer]);
        Target page;
        // A script is judged by the page that loads it, which the Referer names; without a
        // readable one the script's own URL stands in.
        std::string pageUrl = ParseAbsoluteTarget(referer, &page) ? page.Url() : target.Url();
        host::ScriptVerdict v = ScanExternalScript(m_server.Module(), pageUrl, *text);
        if (v.found) {
            m_server.Stats().scriptsFound++;
            record.decision = "script found [" + std::to_string(v.feature) + "] " + v.text;
            record.kind = "script";
            record.rule = v.text;
            if (Opt().removeAdScripts) {
                record.decision += "; answered empty";
                // The client gets a valid but empty script with the upstream's status, not an
                // error.
                output.clear();
                replaced = true;
            }
        } else {
            record.decision = "passed (script scanned)";
        }
    }
    if (!note.empty()) record.decision = "passed unfiltered: " + note;
    http::response<Body> head = OutHead(true);
    // The whole body is in hand, so an exact length replaces the chunks OutHead may have chosen.
    head.chunked(false);
    // The output is plain text made from the decoded body; the old coding field would make the
    // client decode it again. An unreplaced body is still coded and keeps the field.
    if (replaced) head.erase(http::field::content_encoding);
    // A policy that forbids inline styles or scripts lets the injected ones in by their hashes.
    if (replaced && !injected.Empty()) RewriteCspFields(head.base(), injected);
    std::string& sent = replaced ? output : body;
    head.content_length(sent.size());
    answer = HeadText(head.base());
    // Taken before the move below, which leaves the string it came from without its contents.
    record.bytes = sent.size();
    answerBody = std::move(sent);
}

// Serves a page of the proxy itself. What was read of the request's body must be in body by now,
// as it is handed on from there; if the request is not finished, the connection closes after the
// answer.
void Exchange::AnswerOwnPage() {
    if (!request.is_done()) closeAfter = true;
    record.url = "(proxy) " + target.path;
    OwnPageRequest in;
    in.method = std::string(request.get().method_string());
    in.path = PathOnly();
    in.accept = std::string(request.get()[http::field::accept]);
    in.body = body;
    in.forThisUser = forThisUser;
    // The qualifier is needed: inside the class the plain name finds this method and hides the
    // function.
    OwnPageAnswer out = proxy::AnswerOwnPage(m_server, in);
    if (out.error) {
        // An error adds no reason to close, but a closeAfter set above still holds in Refuse.
        Refuse(out.status, out.body, false);
        return;
    }
    answer = SimpleResponse(out.status, out.contentType, out.body, closeAfter || !clientKeepAlive, out.extraFields);
    HeadOnlyForHead();
    record.status = out.status;
    record.decision = out.decision;
}

}  // namespace proxy
}  // namespace vantrel
