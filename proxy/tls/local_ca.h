// The local certificate authority: made once per user by `vantrel ca init`, loaded by the proxy to
// sign the leaves of the sites it opens. It lives in $XDG_DATA_HOME/vantrel/ (else
// ~/.local/share/vantrel/): ca.pem (0644) and ca-key.pem (0600) in a 0700 directory.
#pragma once

#include <ctime>
#include <string>

#include "openssl_ptr.h"

namespace vantrel::tls {

// The CA directory for this user; empty when neither XDG_DATA_HOME nor HOME is set.
std::string DefaultCaDirectory();
std::string CaCertificatePath(const std::string& directory);
std::string CaKeyPath(const std::string& directory);

struct LocalCa {
    CertPtr cert;
    KeyPtr key;
};

enum class CaInitResult { kMade, kExists, kFailed };

// Makes a new CA (EC P-256, 10 years) in `directory`, creating it (0700) as needed. An existing CA
// is left untouched (kExists) unless `force`. The key file is created 0600 under a temporary name
// and renamed into place, so no reader ever sees it wider or half written. *error never holds key
// material.
CaInitResult InitLocalCa(const std::string& directory, bool force, std::string* error);

// Reads the CA and checks that key and certificate belong together. A key file that its owner's
// group or others may read or write is refused, with the chmod that mends it in *error. False with
// *error set.
bool LoadLocalCa(const std::string& directory, LocalCa* ca, std::string* error);
// What is wrong with the mode of the CA key file (the text LoadLocalCa refuses it with), or empty
// when it is its owner's alone or cannot be examined.
std::string CaKeyFault(const std::string& directory);
// The certificate alone (for show and export).
CertPtr LoadCaCertificate(const std::string& directory, std::string* error);

}  // namespace vantrel::tls
