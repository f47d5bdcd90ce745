#include "inspection_policy.h"

#include "certificate_builder.h"

namespace vantrel::tls {

namespace {

std::string Normal(std::string host) {
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!host.empty() && host.back() == '.') host.pop_back();  // "example.com." is the same host
    return host;
}

}  // namespace

InspectionPolicy::InspectionPolicy(int refusal_limit) : limit_(refusal_limit < 1 ? 1 : refusal_limit) {}

bool InspectionPolicy::AddNoInspect(const std::string& pattern) {
    std::string p = pattern;
    if (p.compare(0, 2, "*.") == 0) p.erase(0, 2);
    while (!p.empty() && p[0] == '.') p.erase(0, 1);
    p = Normal(p);
    if (!IsMintableName(p)) return false;
    patterns_.push_back(p);
    return true;
}

InspectionPolicy::Decision InspectionPolicy::Decide(const std::string& host) const {
    const std::string h = Normal(host);
    for (const std::string& p : patterns_) {
        if (h.size() < p.size() || h.compare(h.size() - p.size(), p.size(), p) != 0) continue;
        if (h.size() == p.size() || h[h.size() - p.size() - 1] == '.') return Decision::kListed;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = refusals_.find(h);
    return it != refusals_.end() && it->second >= limit_ ? Decision::kRefusedBefore : Decision::kInspect;
}

bool InspectionPolicy::RecordRefusal(const std::string& host) {
    const std::string h = Normal(host);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = refusals_.find(h);
    if (it == refusals_.end()) {
        if (refusals_.size() >= kMaxRememberedHosts) {
            // Keep the hosts already tunnelled; forget one that is still being counted.
            for (auto victim = refusals_.begin(); victim != refusals_.end(); ++victim)
                if (victim->second < limit_) {
                    refusals_.erase(victim);
                    break;
                }
            if (refusals_.size() >= kMaxRememberedHosts) return false;
        }
        it = refusals_.emplace(h, 0).first;
    }
    if (it->second >= limit_) return false;
    return ++it->second == limit_;
}

std::vector<std::string> InspectionPolicy::TunnelledAfterRefusals() const {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [host, count] : refusals_)
        if (count >= limit_) out.push_back(host);
    return out;
}

const char* DecisionText(InspectionPolicy::Decision decision) {
    switch (decision) {
        case InspectionPolicy::Decision::kInspect: return "inspected";
        case InspectionPolicy::Decision::kListed: return "tunnelled (--no-inspect)";
        case InspectionPolicy::Decision::kRefusedBefore: return "tunnelled (the client refused our certificate before)";
    }
    return "";
}

}  // namespace vantrel::tls
