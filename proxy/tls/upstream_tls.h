// The TLS the proxy speaks towards an origin when it inspects a tunnel, verified as a browser would:
// the system trust store plus any --upstream-ca anchors, the host name (or IP address) checked, SNI
// sent, TLS 1.2 or later. There is no way to turn verification off. Safe to share between threads
// once the anchors are added.
#pragma once

#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

namespace vantrel::tls {

// Key exchange groups in browsers' order. The machine's OpenSSL configuration may put P-384 first,
// whose key share costs a millisecond of arithmetic per handshake where X25519 costs a tenth.
constexpr const char* kKeyExchangeGroups = "X25519:P-256:P-384:P-521";

// Points ctx at the system's trust anchors. Where the system keeps them in a hashed directory (as
// Debian does, beside its bundle file) each is read only when a chain needs it, and true is
// returned; else OpenSSL's defaults, which parse the whole bundle at once (about 150 certificates,
// over 1 MB held for the life of the proxy, that may never open a tunnel). SSL_CERT_FILE and
// SSL_CERT_DIR, when set, are OpenSSL's to follow as always.
bool UseSystemTrustStore(SSL_CTX* ctx, const std::string& hashed_dir);

class UpstreamTls {
public:
    UpstreamTls();

    // Adds the certificates of a PEM file as trust anchors. False with *error set.
    bool AddTrustAnchors(const std::string& pem_file, std::string* error);
    boost::asio::ssl::context& context() { return context_; }

    // Call on each upstream connection's SSL before its handshake.
    static bool Prepare(SSL* ssl, const std::string& host, std::string* error);

private:
    boost::asio::ssl::context context_;
};

// Why an upstream handshake failed, in words for the error page and the log: "the certificate has
// expired", "... is not valid for HOST", "... is self-signed", "... is signed by an unknown issuer",
// or the TLS error when verification was not the cause.
std::string UpstreamFailureReason(SSL* ssl, const boost::system::error_code& ec, const std::string& host);
std::string VerifyErrorReason(long verify_result, const std::string& host);

std::string HtmlEscape(const std::string& text);
// The body of the 502 page for an origin whose TLS failed, naming the host and the reason.
std::string UpstreamTlsErrorPage(const std::string& host, const std::string& reason);

}  // namespace vantrel::tls
