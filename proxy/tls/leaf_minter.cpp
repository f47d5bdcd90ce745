#include "leaf_minter.h"

#include <algorithm>

#include "certificate_builder.h"

namespace vantrel::tls {

namespace {

// A cached leaf this close to its end is minted again rather than handed out.
constexpr std::time_t kRenewBefore = 24 * 3600;

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

LeafMinter::LeafMinter(LocalCa ca, size_t capacity) : ca_(std::move(ca)), capacity_(std::max<size_t>(capacity, 1)) {
    if (!ca_.cert || !ca_.key) {
        error_ = "no CA";
        return;
    }
    leaf_key_ = MakeLeafKey(&error_);
}

CertificateSpec LeafMinter::LeafSpec(const std::string& name, std::time_t now) const {
    CertificateSpec spec;
    spec.common_name = name;
    spec.organization = "Vantrel local filtering proxy";
    spec.issuer = ca_.cert.get();
    spec.issuer_key = ca_.key.get();
    spec.subject_key = leaf_key_.get();
    spec.not_before = now - kBackdate;
    spec.not_after = std::min(spec.not_before + kMaxLifetime, CertificateNotAfter(ca_.cert.get()));
    if (IsIpAddress(name))
        spec.ip_addresses.push_back(name);
    else
        spec.dns_names.push_back(name);
    return spec;
}

std::shared_ptr<const MintedLeaf> LeafMinter::Leaf(const std::string& name, std::string* error) {
    if (!IsMintableName(name)) {
        *error = "not a host name or address";
        return nullptr;
    }
    const std::string key = Lower(name);
    const std::time_t now = std::time(nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = index_.find(key);
        if (it != index_.end()) {
            if (it->second->second->not_after - kRenewBefore > now) {
                lru_.splice(lru_.begin(), lru_, it->second);
                return it->second->second;
            }
            lru_.erase(it->second);
            index_.erase(it);
        }
    }
    // Signing happens outside the lock; two threads minting the same new name both sign, and the
    // later one's leaf is kept. Both leaves are valid.
    std::shared_ptr<const MintedLeaf> leaf = Mint(key, error);
    if (!leaf) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    ++minted_;
    auto it = index_.find(key);
    if (it != index_.end()) {
        it->second->second = leaf;
        lru_.splice(lru_.begin(), lru_, it->second);
    } else {
        lru_.emplace_front(key, leaf);
        index_[key] = lru_.begin();
        if (lru_.size() > capacity_) {
            index_.erase(lru_.back().first);
            lru_.pop_back();
        }
    }
    return leaf;
}

std::shared_ptr<const MintedLeaf> LeafMinter::Mint(const std::string& name, std::string* error) {
    if (!ok()) {
        *error = error_;
        return nullptr;
    }
    const std::time_t now = std::time(nullptr);
    CertificateSpec spec = LeafSpec(name, now);
    if (spec.not_after <= now) {
        *error = "the local CA has expired (" + FormatUtc(spec.not_after) +
                 "); 'vantrel ca init --force' makes a new one";
        return nullptr;
    }
    auto leaf = std::make_shared<MintedLeaf>();
    leaf->cert = MakeCertificate(spec, error);
    if (!leaf->cert) return nullptr;
    leaf->not_after = spec.not_after;
    return leaf;
}

LeafCacheStatus LeafMinter::Status() const {
    LeafCacheStatus status;
    std::lock_guard<std::mutex> lock(mutex_);
    status.cached = lru_.size();
    status.capacity = capacity_;
    status.minted = minted_;
    for (const Entry& e : lru_) {
        if (status.earliest_expiry == 0 || e.second->not_after < status.earliest_expiry) {
            status.earliest_expiry = e.second->not_after;
            status.earliest_name = e.first;
        }
    }
    return status;
}

}  // namespace vantrel::tls
