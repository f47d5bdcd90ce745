// Leaf certificates for the sites the proxy opens, signed by the local CA. One leaf key serves the
// whole process, so a new name costs one signature; minted leaves are kept in a bounded LRU cache.
// Every member may be called from any thread.
#pragma once

#include <cstddef>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "certificate_builder.h"
#include "local_ca.h"
#include "openssl_ptr.h"

namespace vantrel::tls {

struct MintedLeaf {
    CertPtr cert;
    std::time_t not_after = 0;
};

struct LeafCacheStatus {
    size_t cached = 0;
    size_t capacity = 0;
    size_t minted = 0;           // signatures made since start
    std::time_t earliest_expiry = 0;  // of the cached leaves; 0 when none
    std::string earliest_name;
};

class LeafMinter {
public:
    static constexpr size_t kDefaultCapacity = 1024;
    static constexpr std::time_t kMaxLifetime = 397L * 24 * 3600;
    static constexpr std::time_t kBackdate = 3600;

    // Takes the CA; makes the leaf key. Check ok() (and error()) before use.
    LeafMinter(LocalCa ca, size_t capacity = kDefaultCapacity);

    bool ok() const { return static_cast<bool>(leaf_key_); }
    const std::string& error() const { return error_; }
    X509* ca_cert() const { return ca_.cert.get(); }
    EVP_PKEY* leaf_key() const { return leaf_key_.get(); }

    // The leaf for a DNS name or IP literal (case-insensitive), from the cache or freshly signed.
    // Null with *error set for a name IsMintableName refuses or when the CA cannot sign (expired).
    std::shared_ptr<const MintedLeaf> Leaf(const std::string& name, std::string* error);

    LeafCacheStatus Status() const;

private:
    std::shared_ptr<const MintedLeaf> Mint(const std::string& name, std::string* error);
    CertificateSpec LeafSpec(const std::string& name, std::time_t now) const;

    LocalCa ca_;
    KeyPtr leaf_key_;
    std::string error_;
    const size_t capacity_;

    mutable std::mutex mutex_;
    using Entry = std::pair<std::string, std::shared_ptr<const MintedLeaf>>;
    std::list<Entry> lru_;  // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    size_t minted_ = 0;
};

}  // namespace vantrel::tls
