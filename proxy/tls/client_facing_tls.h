// The TLS the proxy speaks towards its client when it opens a CONNECT tunnel: a server context whose
// name callback mints (or takes from the cache) the leaf for the name the client asks for, or for
// the CONNECT host when the client sends none. ALPN offers only http/1.1. Safe to share between
// threads once made.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include "leaf_minter.h"

namespace vantrel::tls {

// The TLS 1.2 suites offered to clients: ECDHE key exchange with AES-GCM or ChaCha20-Poly1305.
inline constexpr const char* kClientFacingTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20";

class ClientFacingTls {
public:
    explicit ClientFacingTls(std::shared_ptr<LeafMinter> minter);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    boost::asio::ssl::context& context() { return context_; }
    LeafMinter& minter() { return *minter_; }

    // Call on each new connection's SSL before its handshake: the name to mint for when the client
    // sends no server name.
    static bool Prepare(SSL* ssl, const std::string& connect_host);
    // After the handshake (or its failure): the name the leaf was minted for, empty when none was,
    // and why none could be.
    static std::string MintedName(SSL* ssl);
    static std::string MintError(SSL* ssl);

private:
    std::shared_ptr<LeafMinter> minter_;
    boost::asio::ssl::context context_;
    std::string error_;
};

// Whether a failed client handshake looks like the client refusing our certificate (an alert about
// the certificate, or the connection dropped after our certificate went out) rather than a broken
// or hostile peer. Such refusals feed the failure memory.
bool ClientRefusedCertificate(SSL* ssl, const boost::system::error_code& ec);

// A short text for a failed handshake or read, for the log.
std::string TlsErrorText(const boost::system::error_code& ec);

}  // namespace vantrel::tls
