// One request and its response as a conversation carries them: what the client sent, where it
// goes, what the proxy answers, and the log record. The steps here judge and rewrite without any
// I/O, in the order the conversation calls them:
//
//   Route          the target: forwarded, the proxy's own pages, or a CONNECT
//   JudgeRequest   the module's request filter, before any upstream work
//   BuildUpstreamRequest, ChoosePath, OutHead
//                  the request as it goes upstream; how the response travels back; its head as
//                  it goes to the client
//   FilterBody     a whole page or script through the module
//   AnswerOwnPage  the status page, the PAC file, the reload, the pause and per-site switches
//
// An Exchange lives for one request, on the conversation's thread; it holds no stream.
#ifndef VANTREL_PROXY_EXCHANGE_H
#define VANTREL_PROXY_EXCHANGE_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>

#include "proxy_server.h"
#include "request_log.h"
#include "request_target.h"

namespace vantrel {
namespace proxy {

class Exchange {
public:
    enum class Kind { kForward, kSelf, kConnect };
    // How the response goes to the client: streamed piece by piece, read whole first (pages and
    // scripts to filter, small bodies sent with their head), or a head alone.
    enum class Path { kStream, kBuffered, kBodyless };
    using Body = boost::beast::http::buffer_body;

    // origin: the origin of an inspected tunnel (origin-form requests go there), or none. Both
    // must outlive the exchange.
    Exchange(ProxyServer& server, const std::string& clientName, const std::optional<Target>& origin);
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Counts the request and starts its clock, once; Log writes its record, once, if it began.
    void Begin();
    void Log();

    // An answer of the proxy's own in `answer` (status, reason in the page and the log); close:
    // the connection ends after it (it stays so once set).
    void Refuse(unsigned status, const std::string& reason, bool close);
    // The page that says why the origin's certificate failed (an inspected tunnel's).
    void RefuseTlsFailure(const std::string& reason);

    // Sets kind, target and the record's fields from the parsed head; false with an answer
    // prepared when the request cannot go on.
    bool Route();
    // The request judged before any upstream work: true when it is answered here (in `answer`),
    // by the module's own answer to an ad image or, for a request of any kind, by its rules.
    bool JudgeRequest();
    bool AnswerAdImage();
    bool JudgeByItsKind();
    // The request for upstream (upRequest, upSerializer): a new head, the body re-framed by us.
    void BuildUpstreamRequest();
    // After a final response head: the path, and whether the upstream connection may serve again.
    void ChoosePath(size_t pieceSize);
    // The head going to the client: the upstream's fields without hop-by-hop ones, framed by us.
    boost::beast::http::response<Body> OutHead(bool withBody);
    // A whole page or script from upstream, in `body`: decoded, filtered or scanned, and put in
    // `answer` with a new length; or, when that cannot be done, passed on as it came.
    void FilterBody();
    // The proxy's own pages (a reload form's body in `body`); the answer in `answer`.
    void AnswerOwnPage();

    // The methods sent again when a reused upstream connection closed without answering: the
    // upstream may have acted on the request before it closed, and only these are safe to repeat.
    bool Idempotent() const;
    // A request body the proxy has not read: the connection cannot go on after an early answer.
    bool BodyUnread() const { return request.got_some() && !request.is_done(); }
    bool IsHead() const { return request.get().method() == boost::beast::http::verb::head; }
    std::string PathOnly() const { return target.path.substr(0, target.path.find('?')); }

    boost::beast::http::request_parser<Body> request;
    Kind kind = Kind::kForward;
    Target target;
    bool namesProxy = false;  // the request names the proxy itself (its target or its Host field)
    RequestRecord record;
    std::string answer;  // a whole response of the proxy's own, or a filtered one's head
    std::string answerBody;  // sent after answer: a filtered or buffered body, kept apart from its head
    std::string body;    // a form of the proxy's own pages, or the upstream body read whole
    bool forThisUser = false;  // the client's socket is the proxy's own user's (the own pages' controls)
    bool closeAfter = false;
    bool clientKeepAlive = false;
    bool retried = false;  // sent again once already
    bool websocket = false;
    bool expectContinue = false;
    bool hadBody = false;
    bool passThrough = false;  // buffered only to send head and body together, not filtered
    bool upstreamReusable = false;
    unsigned status = 0;  // the upstream's
    Path path = Path::kStream;

    boost::beast::http::request<Body> upRequest;
    std::optional<boost::beast::http::request_serializer<Body>> upSerializer;
    std::optional<boost::beast::http::response_parser<Body>> response;
    boost::beast::http::response<Body> out;
    std::optional<boost::beast::http::response_serializer<Body>> outSerializer;

private:
    void HeadOnlyForHead();
    const ProxyOptions& Opt() const { return m_server.Options(); }

    ProxyServer& m_server;
    const std::optional<Target>& m_origin;
    std::chrono::steady_clock::time_point m_began;
    bool m_begun = false;
};

}  // namespace proxy
}  // namespace vantrel

#endif
