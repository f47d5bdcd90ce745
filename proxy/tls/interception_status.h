// The HTTPS inspection part of the proxy's status page: on or off, the CA's fingerprint and expiry,
// and a warning when the CA or a cached leaf ends within 30 days.
#pragma once

#include <ctime>
#include <string>

#include "interception_policy.h"
#include "leaf_minter.h"

namespace vantrel::tls {

constexpr std::time_t kExpiryWarning = 30L * 24 * 3600;

// "in 12 days", "within a day" or "expired", for an end seen at `now`.
std::string ExpiryText(std::time_t now, std::time_t end);

// An HTML fragment (a heading and what follows). `minter` and `policy` are null when inspection is
// off.
std::string InspectionStatusHtml(const LeafMinter* minter, const InspectionPolicy* policy, std::time_t now);

}  // namespace vantrel::tls
