// The leaf key is made with the EC_KEY calls that OpenSSL 3 deprecates (see MakeLeafKey).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "certificate_builder.h"

#include <arpa/inet.h>

#include <cstdio>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace vantrel::tls {

std::string TakeOpenSslError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

namespace {

bool Failed(std::string* error, const char* what) {
    if (error != nullptr) *error = std::string(what) + ": " + TakeOpenSslError();
    return false;
}

bool SetRandomSerial(X509* cert) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;  // positive
    bytes[0] |= 0x40;  // and never zero or short
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (bn == nullptr) return false;
    bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    return ok;
}

bool SetName(X509_NAME* name, const CertificateSpec& spec) {
    auto add = [name](const char* field, const std::string& value) {
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.data()),
                                          static_cast<int>(value.size()), -1, 0) == 1;
    };
    if (!spec.organization.empty() && !add("O", spec.organization)) return false;
    if (!spec.common_name.empty() && spec.common_name.size() <= 64 && !add("CN", spec.common_name)) return false;
    return true;
}

bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (ext == nullptr) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Built from values, not from a configuration string, so that no name can add entries of its own.
bool AddSubjectAltNames(X509* cert, const CertificateSpec& spec) {
    if (spec.dns_names.empty() && spec.ip_addresses.empty()) return true;
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    if (names == nullptr) return false;
    bool ok = true;
    for (const std::string& dns : spec.dns_names) {
        GENERAL_NAME* gn = GENERAL_NAME_new();
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        if (gn == nullptr || text == nullptr || ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
            GENERAL_NAME_free(gn);
            ASN1_IA5STRING_free(text);
            ok = false;
            break;
        }
        GENERAL_NAME_set0_value(gn, GEN_DNS, text);
        sk_GENERAL_NAME_push(names, gn);
    }
    for (const std::string& ip : spec.ip_addresses) {
        if (!ok) break;
        ASN1_OCTET_STRING* bytes = a2i_IPADDRESS(ip.c_str());
        GENERAL_NAME* gn = bytes != nullptr ? GENERAL_NAME_new() : nullptr;
        if (gn == nullptr) {
            ASN1_OCTET_STRING_free(bytes);
            ok = false;
            break;
        }
        GENERAL_NAME_set0_value(gn, GEN_IPADD, bytes);
        sk_GENERAL_NAME_push(names, gn);
    }
    ok = ok && X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
    GENERAL_NAMES_free(names);
    return ok;
}

std::time_t AsnTime(const ASN1_TIME* t) {
    struct tm tm {};
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    return timegm(&tm);
}

}  // namespace

KeyPtr MakeEcKey(std::string* error) {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) Failed(error, "EC key generation failed");
    return key;
}

KeyPtr MakeLeafKey(std::string* error) {
    EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    KeyPtr key(EVP_PKEY_new());
    bool ok = ec != nullptr && key && EC_KEY_generate_key(ec) == 1 && EVP_PKEY_set1_EC_KEY(key.get(), ec) == 1;
    EC_KEY_free(ec);
    if (!ok) {
        Failed(error, "EC key generation failed");
        key.reset();
    }
    return key;
}

namespace {

bool SetVariableParts(X509* cert, const CertificateSpec& spec) {
    X509_NAME* name = X509_NAME_new();
    bool ok = name != nullptr && SetName(name, spec) && X509_set_subject_name(cert, name) == 1;
    X509_NAME_free(name);
    return ok && SetRandomSerial(cert) && ASN1_TIME_set(X509_getm_notBefore(cert), spec.not_before) != nullptr &&
           ASN1_TIME_set(X509_getm_notAfter(cert), spec.not_after) != nullptr && AddSubjectAltNames(cert, spec);
}

}  // namespace

CertPtr MakeCertificate(const CertificateSpec& spec, std::string* error) {
    CertPtr cert(X509_new());
    if (!cert || spec.subject_key == nullptr) return Failed(error, "no certificate or key"), nullptr;
    X509* issuer = spec.issuer != nullptr ? spec.issuer : cert.get();
    EVP_PKEY* signer = spec.issuer != nullptr ? spec.issuer_key : spec.subject_key;
    if (signer == nullptr) return Failed(error, "no signing key"), nullptr;
    if (X509_set_version(cert.get(), X509_VERSION_3) != 1 || !SetVariableParts(cert.get(), spec) ||
        X509_set_pubkey(cert.get(), spec.subject_key) != 1 ||
        X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) != 1)
        return Failed(error, "certificate fields"), nullptr;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert.get(), nullptr, nullptr, 0);
    bool ok;
    if (spec.is_ca) {
        ok = AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
             AddExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign") &&
             AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    } else {
        ok = AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
             AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature") &&
             AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") &&
             AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    }
    if (ok && spec.issuer != nullptr) ok = AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    if (!ok) return Failed(error, "certificate extensions"), nullptr;
    if (X509_sign(cert.get(), signer, EVP_sha256()) <= 0) return Failed(error, "signing failed"), nullptr;
    PrepareForSharing(cert.get());
    return cert;
}

namespace {

std::string BioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string CertificatePem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
    return BioText(bio.get());
}

std::string PrivateKeyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
    return BioText(bio.get());
}

CertPtr ReadCertificatePem(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (cert) PrepareForSharing(cert.get());
    return cert;
}

void PrepareForSharing(X509* cert) {
    X509_check_purpose(cert, -1, 0);
    ERR_clear_error();
}

KeyPtr ReadPrivateKeyPem(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    // No passphrase callback: an encrypted key fails instead of prompting.
    return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
}

std::string Sha256Fingerprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(cert, EVP_sha256(), md, &n) != 1) return {};
    std::string out;
    char pair[4];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, i + 1 < n ? "%02X:" : "%02X", md[i]);
        out += pair;
    }
    return out;
}

std::time_t CertificateNotBefore(X509* cert) { return AsnTime(X509_get0_notBefore(cert)); }
std::time_t CertificateNotAfter(X509* cert) { return AsnTime(X509_get0_notAfter(cert)); }

std::string FormatUtc(std::time_t when) {
    struct tm tm {};
    gmtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

bool IsIpAddress(const std::string& name) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

bool IsMintableName(const std::string& name) {
    if (name.find('\0') != std::string::npos) return false;
    if (IsIpAddress(name)) return true;
    if (name.empty() || name.size() > 253) return false;
    size_t label = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok || ++label > 63) return false;
    }
    return label > 0;
}

}  // namespace vantrel::tls
