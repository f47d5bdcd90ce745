// Keys and X.509 certificates made and read with OpenSSL: the local CA, the leaves minted for the
// sites the proxy opens, and the certificates of tests.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "openssl_ptr.h"

namespace vantrel::tls {

struct CertificateSpec {
    std::string common_name;   // left out when empty or longer than X.509 allows (64)
    std::string organization;  // left out when empty
    X509* issuer = nullptr;    // null: self-signed, signed with subject_key
    EVP_PKEY* issuer_key = nullptr;
    EVP_PKEY* subject_key = nullptr;
    std::time_t not_before = 0;
    std::time_t not_after = 0;
    bool is_ca = false;        // CA:TRUE pathlen 0, keyCertSign and cRLSign; else CA:FALSE, serverAuth
    std::vector<std::string> dns_names;
    std::vector<std::string> ip_addresses;  // text form, IPv4 or IPv6
};

// A fresh EC P-256 key; null with *error set on failure.
KeyPtr MakeEcKey(std::string* error);
// The same, held in OpenSSL's older key form, for a key that goes into many certificates: OpenSSL
// 3.0 puts a provider key into a certificate through its encoder and decoder framework, some 300
// microseconds each time, and an older-form key in a few.
KeyPtr MakeLeafKey(std::string* error);

// A certificate with a random 128-bit serial, signed with SHA-256; null with *error set on failure.
CertPtr MakeCertificate(const CertificateSpec& spec, std::string* error);

// OpenSSL fills a certificate's decoded extensions on first use, and two threads doing that at once
// race. Certificates made or read here have it done before they are handed out; this does it for
// one from elsewhere.
void PrepareForSharing(X509* cert);

std::string CertificatePem(X509* cert);
std::string PrivateKeyPem(EVP_PKEY* key);
CertPtr ReadCertificatePem(const std::string& pem);
KeyPtr ReadPrivateKeyPem(const std::string& pem);

// "AB:CD:...", 32 pairs.
std::string Sha256Fingerprint(X509* cert);
std::time_t CertificateNotBefore(X509* cert);
std::time_t CertificateNotAfter(X509* cert);
// "2026-12-31 09:00:00 UTC".
std::string FormatUtc(std::time_t when);

// True for an IPv4 or IPv6 address literal (no brackets).
bool IsIpAddress(const std::string& name);
// True for a name a leaf may be minted for: a DNS name of letters, digits, '-' and '_' in labels
// of at most 63, 253 in all, or an IP address literal.
bool IsMintableName(const std::string& name);

}  // namespace vantrel::tls
