#include "interception_status.h"

#include "certificate_builder.h"
#include "upstream_tls.h"

namespace vantrel::tls {

std::string ExpiryText(std::time_t from, std::time_t to) {
    long days = static_cast<long>((to - from) / (24 * 3600));
    return to <= from ? "expired" : days == 0 ? "within a day" : "in " + std::to_string(days) + " days";
}

std::string InspectionStatusHtml(const LeafMinter* minter, const InspectionPolicy* policy, std::time_t now) {
    std::string out = "<h2>HTTPS inspection</h2>\n";
    if (minter == nullptr) return out + "<p>HTTPS inspection: off (CONNECT tunnels pass unopened).</p>\n";
    X509* ca = minter->ca_cert();
    const std::time_t ca_end = CertificateNotAfter(ca);
    out += "<p>HTTPS inspection: on</p>\n<table>\n<tr><th>CA fingerprint (SHA-256)</th><td>" +
           Sha256Fingerprint(ca) + "</td></tr>\n<tr><th>CA expires</th><td>" + FormatUtc(ca_end) + " (" +
           ExpiryText(now, ca_end) + ")</td></tr>\n";
    LeafCacheStatus leaves = minter->Status();
    out += "<tr><th>Leaf certificates cached</th><td>" + std::to_string(leaves.cached) + " of " +
           std::to_string(leaves.capacity) + " (" + std::to_string(leaves.minted) + " minted)</td></tr>\n";
    if (policy != nullptr) {
        std::string listed;
        for (const std::string& p : policy->patterns()) listed += (listed.empty() ? "" : ", ") + HtmlEscape(p);
        std::string refused;
        for (const std::string& h : policy->TunnelledAfterRefusals())
            refused += (refused.empty() ? "" : ", ") + HtmlEscape(h);
        out += "<tr><th>Not inspected (--no-inspect)</th><td>" + (listed.empty() ? "none" : listed) + "</td></tr>\n";
        out += "<tr><th>Tunnelled after " + std::to_string(policy->refusal_limit()) +
               " refusals of our certificate</th><td>" + (refused.empty() ? "none" : refused) + "</td></tr>\n";
    }
    out += "</table>\n";
    if (ca_end - now <= kExpiryWarning)
        out += "<p class=\"warning\">Warning: the local CA expires " + ExpiryText(now, ca_end) + " (" + FormatUtc(ca_end) +
               "). Make a new one with 'vantrel ca init --force' and trust it in place of the old.</p>\n";
    if (leaves.cached > 0 && leaves.earliest_expiry - now <= kExpiryWarning)
        out += "<p class=\"warning\">Warning: the cached certificate for " + HtmlEscape(leaves.earliest_name) +
               " expires " + ExpiryText(now, leaves.earliest_expiry) + " (" + FormatUtc(leaves.earliest_expiry) + ").</p>\n";
    return out;
}

}  // namespace vantrel::tls
