// The proxy's CONNECT inspector: answers 200, accepts TLS from the client with a leaf minted for the
// name it asks for, and runs the proxy's own conversation inside, towards the origin over verified
// TLS. Hosts listed with --no-inspect, and hosts whose clients keep refusing our certificate, are
// left to the plain tunnel.
#pragma once

#include <memory>
#include <string>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "client_facing_tls.h"
#include "inspection_options.h"
#include "inspection_policy.h"
#include "leaf_minter.h"
#include "upstream_tls.h"

namespace vantrel::proxy {
class ProxyServer;
struct ConnectRequest;
}  // namespace vantrel::proxy

namespace vantrel::tls {

// Both sides of an inspected tunnel.
using InspectedStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

class TlsInspector;

// What `vantrel proxy` calls before Start: with --inspect-tls, makes the inspector and installs it
// (*inspector); without, only the status section saying inspection is off. False with *error set.
bool SetUpInspection(proxy::ProxyServer& server, const InspectionSettings& settings,
                     std::unique_ptr<TlsInspector>* inspector, std::string* error);

class TlsInspector {
public:
    // Loads the CA and sets up both TLS sides; null with *error set (no CA, unreadable anchors).
    static std::unique_ptr<TlsInspector> Make(proxy::ProxyServer& server, const InspectionSettings& settings,
                                              std::string* error);

    // Becomes the server's CONNECT inspector, origin TLS and status section. Before Start.
    void Install();

    // The ConnectInspector: true when it took the connection.
    bool Take(proxy::ConnectRequest& request);
    std::string StatusHtml() const;

    UpstreamTls& upstream() { return upstream_; }
    LeafMinter& minter() { return *minter_; }
    InspectionPolicy& policy() { return policy_; }

private:
    TlsInspector(proxy::ProxyServer& server, std::shared_ptr<LeafMinter> minter);
    friend class ClientHandshake;

    proxy::ProxyServer& server_;
    std::shared_ptr<LeafMinter> minter_;
    ClientFacingTls client_;
    UpstreamTls upstream_;
    InspectionPolicy policy_;
};

}  // namespace vantrel::tls
