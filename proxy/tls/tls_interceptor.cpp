#include "tls_interceptor.h"

#include <unistd.h>

#include <cerrno>

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "conversation.h"
#include "interception_status.h"
#include "local_ca.h"
#include "proxy_server.h"

namespace vantrel::tls {

namespace asio = boost::asio;

// One client's handshake, from the 200 to the conversation that takes over.
class ClientHandshake : public std::enable_shared_from_this<ClientHandshake> {
public:
    ClientHandshake(TlsInspector& inspector, proxy::ConnectRequest& request)
        : inspector_(inspector), stream_(std::move(request.client), inspector.client_.context()),
          early_(boost::beast::buffers_to_string(request.buffered.data())), target_(request.target),
          client_name_(request.clientName), owner_(request.owner) {
        request.buffered.consume(request.buffered.size());
    }

    void Start() {
        boost::beast::get_lowest_layer(stream_).expires_after(inspector_.server_.Options().headerTimeout);
        static const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
        asio::async_write(stream_.next_layer(), asio::buffer(kEstablished),
                          [self = shared_from_this()](boost::beast::error_code ec, size_t) {
                              if (ec) return self->Close();
                              self->Handshake();
                          });
    }

private:
    void Handshake() {
        if (!ClientFacingTls::Prepare(stream_.native_handle(), target_.host)) return Close();
        // Beast 1.81 checks this overload's handler against the one-argument signature (a C++20
        // concept), though it calls it with two: the handler takes both.
        stream_.async_handshake(asio::ssl::stream_base::server, asio::buffer(early_),
                                [self = shared_from_this()](boost::beast::error_code ec, size_t = 0) { self->Done(ec); });
    }

    void Done(boost::beast::error_code ec) {
        proxy::RequestLog& log = inspector_.server_.Log();
        const std::string where = "CONNECT " + target_.Key() + " from " + client_name_ + ": ";
        SSL* ssl = stream_.native_handle();
        if (ec) {
            if (ClientRefusedCertificate(ssl, ec)) {
                bool now_tunnelled = inspector_.policy_.RecordRefusal(target_.host);
                log.Note(where + "the client refused our certificate (" + TlsErrorText(ec) +
                         "); it may pin its certificate, or it does not trust the local CA ('vantrel ca show', "
                         "proxy/tls/README.md)" +
                         (now_tunnelled ? "; warning: " + proxy::TunnelWarningText(target_.host) : ""));
            } else {
                std::string mint = ClientFacingTls::MintError(ssl);
                log.Note(where + "TLS handshake with the client failed: " + TlsErrorText(ec) +
                         (mint.empty() ? "" : " (" + mint + ")"));
            }
            return Close();
        }
        proxy::Target origin = target_;
        origin.scheme = "https";
        origin.path = "/";
        bool v6 = origin.host.find(':') != std::string::npos;
        origin.authority = (v6 ? "[" + origin.host + "]" : origin.host) +
                           (origin.port == 443 ? "" : ":" + std::to_string(origin.port));
        auto conversation = std::make_shared<proxy::Conversation<InspectedStream>>(
            inspector_.server_, std::move(stream_), client_name_, 0, origin);
        inspector_.server_.Adopt(conversation);
        conversation->Start();
        if (inspector_.server_.Stopping()) conversation->StopIfIdle();
    }

    void Close() {
        boost::beast::error_code ignored;
        boost::beast::get_lowest_layer(stream_).socket().close(ignored);
    }

    TlsInspector& inspector_;
    InspectedStream stream_;
    std::string early_;
    proxy::Target target_;
    std::string client_name_;
    std::shared_ptr<proxy::ConversationBase> owner_;  // holds the connection's place until the handshake ends
};

TlsInspector::TlsInspector(proxy::ProxyServer& server, std::shared_ptr<LeafMinter> minter)
    : server_(server), minter_(minter), client_(minter) {}

std::unique_ptr<TlsInspector> TlsInspector::Make(proxy::ProxyServer& server, const InspectionSettings& settings,
                                                 std::string* error) {
    const std::string dir = settings.ca_directory.empty() ? DefaultCaDirectory() : settings.ca_directory;
    LocalCa ca;
    if (!LoadLocalCa(dir, &ca, error)) {
        const bool none = access(CaCertificatePath(dir).c_str(), F_OK) != 0 && errno == ENOENT;
        *error = "HTTPS inspection needs the local CA: " + *error + (none ? " ('vantrel ca init' makes it)" : "");
        return nullptr;
    }
    auto minter = std::make_shared<LeafMinter>(std::move(ca));
    std::unique_ptr<TlsInspector> inspector(new TlsInspector(server, minter));
    if (!inspector->client_.ok()) {
        *error = inspector->client_.error();
        return nullptr;
    }
    for (const std::string& file : settings.upstream_ca)
        if (!inspector->upstream_.AddTrustAnchors(file, error)) return nullptr;
    for (const std::string& pattern : settings.no_inspect) inspector->policy_.AddNoInspect(pattern);
    return inspector;
}

void TlsInspector::Install() {
    server_.SetConnectInspector([this](proxy::ConnectRequest& request) { return Take(request); });
    server_.SetUpstreamTls(&upstream_.context());
    server_.SetStatusSection([this] { return StatusHtml(); });
    server_.SetTunnelledHosts([this] { return policy_.TunnelledAfterRefusals(); });
}

bool TlsInspector::Take(proxy::ConnectRequest& request) {
    InspectionPolicy::Decision decision = policy_.Decide(request.target.host);
    if (decision != InspectionPolicy::Decision::kInspect) {
        server_.Log().Note("CONNECT " + request.target.Key() + ": " + DecisionText(decision));
        return false;
    }
    std::make_shared<ClientHandshake>(*this, request)->Start();
    return true;
}

bool SetUpInspection(proxy::ProxyServer& server, const InspectionSettings& settings,
                     std::unique_ptr<TlsInspector>* inspector, std::string* error) {
    if (!settings.enabled) {
        server.SetStatusSection([] { return InspectionStatusHtml(nullptr, nullptr, std::time(nullptr)); });
        return true;
    }
    *inspector = TlsInspector::Make(server, settings, error);
    if (!*inspector) return false;
    (*inspector)->Install();
    return true;
}

std::string TlsInspector::StatusHtml() const { return InspectionStatusHtml(minter_.get(), &policy_, std::time(nullptr)); }

}  // namespace vantrel::tls
