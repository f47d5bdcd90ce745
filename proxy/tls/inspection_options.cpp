#include "inspection_options.h"

#include "inspection_policy.h"

namespace vantrel::tls {

const char* const kInspectionUsage =
    "  --inspect-tls           open CONNECT tunnels and filter https like http, with certificates\n"
    "                          from the local CA ('vantrel ca init'; see proxy/tls/README.md)\n"
    "  --no-inspect PATTERN    tunnel hosts ending in PATTERN unopened (bank.example), repeatable\n"
    "  --upstream-ca FILE      trust the CA certificates of FILE (PEM) for sites, besides the system's\n";

bool ParseInspectionOption(const std::string& option, const std::function<std::string()>& value,
                           InspectionSettings* settings, std::string* error) {
    if (option == "--inspect-tls") {
        settings->enabled = true;
    } else if (option == "--upstream-ca") {
        settings->upstream_ca.push_back(value());
    } else if (option == "--no-inspect") {
        std::string pattern = value();
        if (!InspectionPolicy().AddNoInspect(pattern)) *error = "--no-inspect wants a host name, not '" + pattern + "'";
        settings->no_inspect.push_back(pattern);
    } else {
        return false;
    }
    return true;
}

}  // namespace vantrel::tls
