// The test site's origin as a program of its own, for comparing browsers and blockers side by side
// on the same pages (bench/compare-blockers.sh): makes a test CA, serves tests/data/testsite on
// 127.0.0.1 until SIGINT or SIGTERM, then writes what reached it.
//   testsite_origin SITE_DIR OUT_DIR
// writes OUT_DIR/test-ca.pem and OUT_DIR/port at start; at the end OUT_DIR/requests.tsv (host, role,
// target of every request) and OUT_DIR/report-HOST.json (the last report each page posted).
#include <signal.h>

#include <cstdio>

#include "site_origin.h"
#include "test_support.h"

using namespace vantrel;
using namespace vantrel::testing;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: testsite_origin SITE_DIR OUT_DIR\n");
        return 2;
    }
    const std::string site = argv[1], out = argv[2];
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts, so that all inherit it

    tls::LocalCa ca = MakeTestCa("test site CA");
    SiteOrigin origin(site, ca);
    if (origin.hosts().empty()) {
        std::fprintf(stderr, "testsite_origin: no hosts in %s/hosts.tsv\n", site.c_str());
        return 1;
    }
    if (!WriteWholeFile(out + "/test-ca.pem", tls::CertificatePem(ca.cert.get())) ||
        !WriteWholeFile(out + "/port", std::to_string(origin.port()) + "\n")) {
        std::fprintf(stderr, "testsite_origin: cannot write into %s\n", out.c_str());
        return 1;
    }
    int signal = 0;
    sigwait(&stop, &signal);

    std::string requests;
    for (const SiteHost& h : origin.hosts()) {
        for (const std::string& r : origin.RequestsOfRole(h.role))
            if (r.compare(0, h.name.size() + 1, h.name + " ") == 0)
                requests += h.name + "\t" + h.role + "\t" + r.substr(h.name.size() + 1) + "\n";
        const std::string report = origin.Report(h.name);
        if (!report.empty()) WriteWholeFile(out + "/report-" + h.name + ".json", report);
    }
    WriteWholeFile(out + "/requests.tsv", requests);
    return 0;
}
