#include "ca_command.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "certificate_builder.h"
#include "interception_status.h"
#include "local_ca.h"

namespace vantrel::tls {

namespace {

const char* const kCaHelp =
    "usage: vantrel ca init [--force] | show | export\n"
    "\n"
    "The local certificate authority with which 'vantrel proxy --inspect-tls' signs the certificates\n"
    "of the https sites it filters. It lives in $XDG_DATA_HOME/vantrel/ (else ~/.local/share/vantrel/):\n"
    "ca.pem, and the private key ca-key.pem that only you can read.\n"
    "  init [--force]  make the CA (EC P-256, ten years); an existing one is kept unless --force\n"
    "  show            the certificate's path, SHA-256 fingerprint and dates\n"
    "  export          the certificate in PEM, to import into a browser or the system store\n"
    "Exit codes: 0 done, 1 usage, 2 no CA or a file error, 6 a CA exists already.\n";

enum { kOk = 0, kUsage = 1, kFile = 2, kExists = 6 };

int Usage(const std::string& message) {
    std::fprintf(stderr, "vantrel ca: %s\n\n%s", message.c_str(), kCaHelp);
    return kUsage;
}

int Error(const std::string& message) {
    std::fprintf(stderr, "vantrel ca: %s\n", message.c_str());
    return kFile;
}

}  // namespace

int CaCommand(int argc, char** argv) {
    if (argc < 3) return Usage("which: init, show or export?");
    const std::string action = argv[2];
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kCaHelp, stdout);
            return kOk;
        }
    bool force = false;
    for (int i = 3; i < argc; ++i) {
        if (action == "init" && std::strcmp(argv[i], "--force") == 0)
            force = true;
        else
            return Usage(std::string("unknown argument for ") + action + ": " + argv[i]);
    }
    const std::string dir = DefaultCaDirectory();
    if (dir.empty()) return Error("no data directory: set XDG_DATA_HOME or HOME");
    std::string error;
    if (action == "init") {
        switch (InitLocalCa(dir, force, &error)) {
            case CaInitResult::kExists:
                std::fprintf(stderr,
                             "vantrel ca: a CA already exists in %s; it is kept. 'vantrel ca init --force' "
                             "replaces it (browsers that trust the old one must then be given the new one).\n",
                             dir.c_str());
                return kExists;
            case CaInitResult::kFailed:
                return Error(error);
            case CaInitResult::kMade:
                break;
        }
        std::printf("made a new CA: %s\n", CaCertificatePath(dir).c_str());
    } else if (action != "show" && action != "export") {
        return Usage("no such action: " + action);
    }
    CertPtr cert = LoadCaCertificate(dir, &error);
    if (!cert) return Error(error + "\n'vantrel ca init' makes a CA.");
    if (action == "export") {
        std::fputs(CertificatePem(cert.get()).c_str(), stdout);
        return kOk;
    }
    char subject[512];
    X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
    std::printf("certificate: %s\nsubject: %s\nSHA-256 fingerprint: %s\nnot before: %s\nnot after: %s\n",
                CaCertificatePath(dir).c_str(), subject, Sha256Fingerprint(cert.get()).c_str(),
                FormatUtc(CertificateNotBefore(cert.get())).c_str(),
                FormatUtc(CertificateNotAfter(cert.get())).c_str());
    const std::time_t now = std::time(nullptr), end = CertificateNotAfter(cert.get());
    if (end - now <= kExpiryWarning)
        std::fprintf(stderr,
                     "vantrel ca: warning: the CA expires %s (%s). 'vantrel ca init --force' makes a new one, "
                     "which browsers must then trust in place of the old.\n",
                     ExpiryText(now, end).c_str(), FormatUtc(end).c_str());
    const std::string key = CaKeyFault(dir);
    if (!key.empty()) std::fprintf(stderr, "vantrel ca: warning: %s; 'vantrel proxy --inspect-tls' refuses it until then.\n", key.c_str());
    return kOk;
}

}  // namespace vantrel::tls
