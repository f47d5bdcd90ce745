#include "client_facing_tls.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "certificate_builder.h"
#include "upstream_tls.h"

namespace vantrel::tls {

namespace {

struct HandshakeNames {
    std::string connect_host;
    std::string minted;
    std::string error;
};

void FreeNames(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<HandshakeNames*>(ptr); }

int NamesIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeNames);
    return index;
}

HandshakeNames* Names(SSL* ssl, bool create) {
    auto* names = static_cast<HandshakeNames*>(SSL_get_ex_data(ssl, NamesIndex()));
    if (names == nullptr && create) {
        names = new HandshakeNames;
        if (SSL_set_ex_data(ssl, NamesIndex(), names) != 1) {
            delete names;
            return nullptr;
        }
    }
    return names;
}

int OnServerName(SSL* ssl, int* alert, void* arg) {
    auto* minter = static_cast<LeafMinter*>(arg);
    HandshakeNames* names = Names(ssl, true);
    if (names == nullptr) {
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    const bool named = sni != nullptr && sni[0] != '\0';
    // The leaf is only ever for the host of the CONNECT: that host is the one the inspection policy
    // was decided for and the one the requests inside go to. A server name for another host would
    // get a certificate for a host that was never checked, one left unopened included.
    if (named && OPENSSL_strcasecmp(sni, names->connect_host.c_str()) != 0) {
        names->error = "the client's server name is not the host it asked to connect to";
        *alert = SSL_AD_UNRECOGNIZED_NAME;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    std::string name = named ? sni : names->connect_host;
    if (!IsMintableName(name)) {
        names->error = name.empty() ? "no server name and no CONNECT host" : "the client asked for an unusable name";
        *alert = SSL_AD_UNRECOGNIZED_NAME;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    std::shared_ptr<const MintedLeaf> leaf = minter->Leaf(name, &names->error);
    if (!leaf || SSL_use_certificate(ssl, leaf->cert.get()) != 1) {
        if (names->error.empty()) names->error = "cannot use the minted certificate: " + TakeOpenSslError();
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    names->minted = name;
    return SSL_TLSEXT_ERR_OK;
}

int OnAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
           void*) {
    static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outlen, kHttp11, sizeof kHttp11, in, inlen) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;  // no ALPN answer: the client falls back to HTTP/1.1
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

ClientFacingTls::ClientFacingTls(std::shared_ptr<LeafMinter> minter)
    : minter_(std::move(minter)), context_(boost::asio::ssl::context::tls_server) {
    if (!minter_ || !minter_->ok()) {
        error_ = minter_ ? minter_->error() : "no certificate minter";
        return;
    }
    SSL_CTX* ctx = context_.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // TLS 1.2 with forward secrecy and AEAD only, as the current intermediate profiles have it: the
    // CBC suites' padding checks are what LUCKY13 times. TLS 1.3 keeps OpenSSL's (all AEAD) suites.
    if (SSL_CTX_set_cipher_list(ctx, kClientFacingTls12Ciphers) != 1) {
        error_ = "cannot set the TLS 1.2 cipher suites: " + TakeOpenSslError();
        return;
    }
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set1_groups_list(ctx, kKeyExchangeGroups);
    // Every leaf shares the one key; the callback only sets the certificate.
    if (SSL_CTX_use_PrivateKey(ctx, minter_->leaf_key()) != 1) {
        error_ = "cannot use the leaf key: " + TakeOpenSslError();
        return;
    }
    static const unsigned char kSessionContext[] = "vantrel-inspect";
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_tlsext_servername_callback(ctx, OnServerName);
    SSL_CTX_set_tlsext_servername_arg(ctx, minter_.get());
    SSL_CTX_set_alpn_select_cb(ctx, OnAlpn, nullptr);
}

bool ClientFacingTls::Prepare(SSL* ssl, const std::string& connect_host) {
    HandshakeNames* names = Names(ssl, true);
    if (names == nullptr) return false;
    names->connect_host = connect_host;
    return true;
}

std::string ClientFacingTls::MintedName(SSL* ssl) {
    HandshakeNames* names = Names(ssl, false);
    return names != nullptr ? names->minted : std::string();
}

std::string ClientFacingTls::MintError(SSL* ssl) {
    HandshakeNames* names = Names(ssl, false);
    return names != nullptr ? names->error : std::string();
}

bool ClientRefusedCertificate(SSL* ssl, const boost::system::error_code& ec) {
    if (ec.category() == boost::asio::error::get_ssl_category()) {
        switch (ERR_GET_REASON(static_cast<unsigned long>(ec.value()))) {
            case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
            case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
            case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
            case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
            case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
            case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
            case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
                return true;
            default:
                break;
        }
    }
    bool dropped = ec == boost::asio::ssl::error::stream_truncated || ec == boost::asio::error::eof ||
                   ec == boost::asio::error::connection_reset;
    // A peer that drops the line after it saw our certificate: pinning, or a client without the CA
    // that does not say why.
    return dropped && ssl != nullptr && !ClientFacingTls::MintedName(ssl).empty();
}

std::string TlsErrorText(const boost::system::error_code& ec) {
    if (ec == boost::asio::ssl::error::stream_truncated || ec == boost::asio::error::eof)
        return "the peer closed the connection during the handshake";
    if (ec == boost::asio::error::operation_aborted || ec == boost::asio::error::timed_out ||
        ec == boost::beast::error::timeout)
        return "the handshake timed out";
    if (ec.category() == boost::asio::error::get_ssl_category()) {
        const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
        return std::string("TLS error: ") + (reason != nullptr ? reason : ec.message().c_str());
    }
    return ec.message();
}

}  // namespace vantrel::tls
