// The proxy's switches for HTTPS inspection, parsed into settings the inspector is made from.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vantrel::tls {

struct InspectionSettings {
    bool enabled = false;                  // --inspect-tls
    std::vector<std::string> upstream_ca;  // --upstream-ca FILE...
    std::vector<std::string> no_inspect;   // --no-inspect PATTERN...
    std::string ca_directory;              // empty: the user's data directory
};

// Lines for the proxy's usage text.
extern const char* const kInspectionUsage;

// True when `option` is one of the inspection switches; its value, if it takes one, comes from
// `value`. *error is set for a value that cannot be used.
bool ParseInspectionOption(const std::string& option, const std::function<std::string()>& value,
                           InspectionSettings* settings, std::string* error);

}  // namespace vantrel::tls
