// Which CONNECT hosts the proxy opens: all, except those the user listed with --no-inspect (host
// suffix match: "bank.example" covers "bank.example" and "www.bank.example", not "mybank.example")
// and those whose clients refused our certificate too often during this run. Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantrel::tls {

class InspectionPolicy {
public:
    static constexpr int kDefaultRefusalLimit = 3;
    // Hosts remembered; past this the oldest counts are dropped (a bounded table against clients
    // that try many names).
    static constexpr size_t kMaxRememberedHosts = 4096;

    explicit InspectionPolicy(int refusal_limit = kDefaultRefusalLimit);

    // A pattern such as "bank.example", ".bank.example" or "*.bank.example". False for one that is no host name or address.
    bool AddNoInspect(const std::string& pattern);

    enum class Decision { kInspect, kListed, kRefusedBefore };
    Decision Decide(const std::string& host) const;

    // A client refused our certificate for `host`; true when this refusal reached the limit, so the
    // host is tunnelled from now on.
    bool RecordRefusal(const std::string& host);

    const std::vector<std::string>& patterns() const { return patterns_; }
    int refusal_limit() const { return limit_; }
    std::vector<std::string> TunnelledAfterRefusals() const;

private:
    const int limit_;
    std::vector<std::string> patterns_;  // lower case, no leading dot; fixed before traffic starts
    mutable std::mutex mutex_;
    std::unordered_map<std::string, int> refusals_;
};

const char* DecisionText(InspectionPolicy::Decision decision);

}  // namespace vantrel::tls
