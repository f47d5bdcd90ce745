// The test site: an https origin on 127.0.0.1 that answers for every host of
// tests/data/testsite/hosts.tsv with one certificate, serving each host's folder of that tree (files
// under _all/ for every host), the ad libraries of ad-libraries.tsv, images it makes up where a
// folder has none, and what ad and tracker servers answer their scripts' calls with. It counts each request by host and keeps the reports
// that the pages' own report script posts. Nothing here reaches any other address.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tls_test_support.h"

namespace vantrel::testing {

struct SiteHost {
    std::string name;
    std::string role;  // first-party, ad, tracker, content
};

// The hosts of the site, in the order of hosts.tsv.
std::vector<SiteHost> ReadSiteHosts(const std::string& root);

class SiteOrigin {
public:
    // `root` is the site's folder; the certificate names every host of its hosts.tsv, signed by `ca`.
    SiteOrigin(const std::string& root, const tls::LocalCa& ca);
    unsigned short port() const { return server_.port(); }
    const std::vector<SiteHost>& hosts() const { return hosts_; }
    // Requests that reached the origin for a host, and for every host of a role.
    int Hits(const std::string& host);
    int HitsOfRole(const std::string& role);
    // "host target" of every request that reached a host of the role, in order.
    std::vector<std::string> RequestsOfRole(const std::string& role);
    // The last report that a page of the host posted, empty when none came.
    std::string Report(const std::string& host);
    void Reset();

private:
    void Serve(TlsStream& stream);

    std::string root_;
    std::vector<SiteHost> hosts_;
    std::map<std::string, std::string> roles_;
    static std::string AdLibrary(const std::string& name, const std::string& slot);

    std::map<std::string, std::vector<std::string>> extraHeaders_;  // "host path" -> "Name: value"
    std::map<std::string, std::string> adLibraries_;                 // "host path" -> the script
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> requests_;  // host, target
    std::map<std::string, std::string> reports_;
    TlsTestServer server_;  // last: its threads stop before the members they use go
};

}  // namespace vantrel::testing
