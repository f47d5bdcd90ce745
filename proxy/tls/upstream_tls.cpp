#include "upstream_tls.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "certificate_builder.h"
#include "client_facing_tls.h"

namespace vantrel::tls {

UpstreamTls::UpstreamTls() : context_(boost::asio::ssl::context::tls_client) {
    SSL_CTX* ctx = context_.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set1_groups_list(ctx, kKeyExchangeGroups);
    UseSystemTrustStore(ctx, X509_get_default_cert_dir());
    ERR_clear_error();  // a machine without a system store is not an error here
    static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_CTX_set_alpn_protos(ctx, kHttp11, sizeof kHttp11);
}

namespace {

// "5ad8a5d6.0": the names under which a hashed directory holds its certificates.
bool HoldsHashedCertificates(const std::string& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == 10 && name[8] == '.' && std::isdigit(static_cast<unsigned char>(name[9])) &&
            name.find_first_not_of("0123456789abcdef") == 8)
            return true;
    }
    return false;
}

}  // namespace

bool UseSystemTrustStore(SSL_CTX* ctx, const std::string& hashed_dir) {
    const bool chosen = std::getenv(X509_get_default_cert_file_env()) != nullptr ||
                        std::getenv(X509_get_default_cert_dir_env()) != nullptr;
    if (!chosen && HoldsHashedCertificates(hashed_dir) && SSL_CTX_load_verify_dir(ctx, hashed_dir.c_str()) == 1)
        return true;
    SSL_CTX_set_default_verify_paths(ctx);
    return false;
}

bool UpstreamTls::AddTrustAnchors(const std::string& pem_file, std::string* error) {
    if (SSL_CTX_load_verify_file(context_.native_handle(), pem_file.c_str()) != 1) {
        *error = "cannot read trust anchors from " + pem_file + ": " + TakeOpenSslError();
        return false;
    }
    return true;
}

bool UpstreamTls::Prepare(SSL* ssl, const std::string& host, std::string* error) {
    bool ok;
    if (IsIpAddress(host)) {
        // No SNI for an address (RFC 6066 allows names only); the address is what is checked.
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
        // As browsers do: the names are the certificate's subject alternative names, never its
        // common name.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        ok = IsMintableName(host) && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
             SSL_set1_host(ssl, host.c_str()) == 1;
    }
    if (!ok) *error = "not a host name the origin's certificate can be checked against";
    ERR_clear_error();
    return ok;
}

std::string VerifyErrorReason(long verify_result, const std::string& host) {
    switch (verify_result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "the certificate has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "the certificate is not valid yet";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "the certificate is not valid for " + host + " (wrong name)";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return "the certificate is self-signed";
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "the certificate is signed by an unknown issuer";
        case X509_V_ERR_CERT_REVOKED:
            return "the certificate has been revoked";
        default:
            return std::string("the certificate failed verification: ") +
                   X509_verify_cert_error_string(verify_result);
    }
}

std::string UpstreamFailureReason(SSL* ssl, const boost::system::error_code& ec, const std::string& host) {
    if (ssl != nullptr) {
        long result = SSL_get_verify_result(ssl);
        if (result != X509_V_OK) return VerifyErrorReason(result, host);
    }
    return TlsErrorText(ec);
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string UpstreamTlsErrorPage(const std::string& host, const std::string& reason) {
    const std::string h = HtmlEscape(host), r = HtmlEscape(reason);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Insecure connection to " + h +
           "</title></head>\n<body><h1>The connection to " + h + " is not secure</h1>\n<p>The filtering proxy "
           "did not open " + h + " because its certificate failed verification: <strong>" + r +
           "</strong>.</p>\n<p>Nothing was received from the site. If you trust this site's certificate "
           "anyway, exclude it from inspection (<code>--no-inspect " + h + "</code>) so that your browser "
           "checks it itself.</p></body></html>\n";
}

}  // namespace vantrel::tls
