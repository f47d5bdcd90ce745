#include "local_ca.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "certificate_builder.h"
#include "user_dirs.h"

namespace vantrel::tls {

namespace {

constexpr std::time_t kCaLifetime = 10L * 365 * 24 * 3600 + 2 * 24 * 3600;  // ten years with leap days

std::string ErrnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// mkdir -p, every missing level 0700 as the XDG base directory rules ask.
bool MakeDirectories(const std::string& path, std::string* error) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = ErrnoText("cannot create", part);
            return false;
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "not a directory: " + path;
        return false;
    }
    if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0) {
        *error = ErrnoText("cannot restrict", path);
        return false;
    }
    return true;
}

// Writes `content` to a fresh file beside `path` created with `mode` (O_EXCL: never an existing
// file, never through a link), then renames it over `path`. The temporary name is returned so that
// a later failure can remove it.
bool WriteNewFile(const std::string& path, const std::string& content, mode_t mode, std::string* temp,
                  std::string* error) {
    *temp = path + ".new." + std::to_string(getpid());
    unlink(temp->c_str());
    int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = ErrnoText("cannot create", *temp);
        temp->clear();
        return false;
    }
    bool ok = fchmod(fd, mode) == 0;  // the umask may have narrowed the certificate's mode
    size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    if (!ok) *error = ErrnoText("cannot write", *temp);
    close(fd);
    return ok;
}

// Why a key file of this mode is not private, or empty when it is: anyone who can read the key
// can make certificates the user's browsers accept, and anyone who can write it can swap it.
std::string KeyModeFault(mode_t mode) {
    if ((mode & 077) == 0) return {};
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    const char* what = (mode & 044) != 0 ? "readable by" : (mode & 022) != 0 ? "writable by" : "open to";
    return std::string("is ") + what + " others (mode " + octal + ")";
}

std::string KeyFault(const std::string& path, mode_t mode) {
    const std::string fault = KeyModeFault(mode);
    return fault.empty() ? fault : "the CA key " + path + " " + fault + "; make it yours alone: chmod 600 " + path;
}

// privateKey: refused unless the file is its owner's alone (checked on the open file).
bool ReadFile(const std::string& path, std::string* content, std::string* error, bool privateKey = false) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = ErrnoText("cannot open", path);
        return false;
    }
    if (privateKey) {
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            *error = ErrnoText("cannot examine", path);
            close(fd);
            return false;
        }
        *error = KeyFault(path, st.st_mode);
        if (!error->empty()) {
            close(fd);
            return false;
        }
    }
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) content->append(buffer, static_cast<size_t>(n));
        if (content->size() > (1 << 20)) break;
    }
    bool ok = n == 0;
    if (!ok) *error = content->size() > (1 << 20) ? "too large: " + path : ErrnoText("cannot read", path);
    close(fd);
    return ok;
}

std::string MachineName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this machine";
    return name;
}

}  // namespace

std::string DefaultCaDirectory() {
    return host::UserDataDir();
}

std::string CaCertificatePath(const std::string& directory) { return directory + "/ca.pem"; }
std::string CaKeyPath(const std::string& directory) { return directory + "/ca-key.pem"; }

CaInitResult InitLocalCa(const std::string& directory, bool force, std::string* error) {
    if (directory.empty()) {
        *error = "no data directory: set XDG_DATA_HOME or HOME";
        return CaInitResult::kFailed;
    }
    if (!MakeDirectories(directory, error)) return CaInitResult::kFailed;
    const std::string cert_path = CaCertificatePath(directory), key_path = CaKeyPath(directory);
    struct stat st {};
    if (!force && (lstat(cert_path.c_str(), &st) == 0 || lstat(key_path.c_str(), &st) == 0)) {
        *error = "a CA already exists in " + directory;
        return CaInitResult::kExists;
    }
    KeyPtr key = MakeEcKey(error);
    if (!key) return CaInitResult::kFailed;
    std::time_t now = std::time(nullptr);
    CertificateFields fields;
    fields.organization = "Vantrel local filtering proxy";
    fields.common_name = "Vantrel filtering proxy CA on " + MachineName();
    if (fields.common_name.size() > 64) fields.common_name = "Vantrel filtering proxy CA";
    fields.subject_key = key.get();
    fields.not_before = now - 3600;
    fields.not_after = now + kCaLifetime;
    fields.is_ca = true;
    CertPtr cert = MakeCertificate(fields, error);
    if (!cert) return CaInitResult::kFailed;
    std::string key_pem = PrivateKeyPem(key.get()), cert_pem = CertificatePem(cert.get());
    if (key_pem.empty() || cert_pem.empty()) {
        *error = "cannot encode the new CA";
        return CaInitResult::kFailed;
    }
    std::string key_temp, cert_temp;
    bool ok = WriteNewFile(key_path, key_pem, 0600, &key_temp, error) &&
              WriteNewFile(cert_path, cert_pem, 0644, &cert_temp, error);
    if (ok && rename(key_temp.c_str(), key_path.c_str()) != 0) {
        *error = ErrnoText("cannot rename to", key_path);
        ok = false;
    }
    if (ok && rename(cert_temp.c_str(), cert_path.c_str()) != 0) {
        *error = ErrnoText("cannot rename to", cert_path);
        ok = false;
    }
    // Key bytes in freed memory are not left for a later reader of the heap.
    OPENSSL_cleanse(key_pem.data(), key_pem.size());
    if (!ok) {
        if (!key_temp.empty()) unlink(key_temp.c_str());
        if (!cert_temp.empty()) unlink(cert_temp.c_str());
        return CaInitResult::kFailed;
    }
    return CaInitResult::kMade;
}

std::string CaKeyFault(const std::string& directory) {
    struct stat st {};
    const std::string path = CaKeyPath(directory);
    return stat(path.c_str(), &st) == 0 ? KeyFault(path, st.st_mode) : std::string();
}

CertPtr LoadCaCertificate(const std::string& directory, std::string* error) {
    std::string pem;
    const std::string path = CaCertificatePath(directory);
    if (!ReadFile(path, &pem, error)) return nullptr;
    CertPtr cert = ReadCertificatePem(pem);
    if (!cert) *error = "not a PEM certificate: " + path;
    return cert;
}

bool LoadLocalCa(const std::string& directory, LocalCa* ca, std::string* error) {
    CertPtr cert = LoadCaCertificate(directory, error);
    if (!cert) return false;
    std::string pem;
    const std::string key_path = CaKeyPath(directory);
    if (!ReadFile(key_path, &pem, error, /*privateKey=*/true)) return false;
    KeyPtr key = ReadPrivateKeyPem(pem);
    OPENSSL_cleanse(pem.data(), pem.size());
    ERR_clear_error();
    if (!key) {
        *error = "not a readable private key: " + key_path;
        return false;
    }
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        *error = "the CA key does not belong to " + CaCertificatePath(directory);
        return false;
    }
    ca->cert = std::move(cert);
    ca->key = std::move(key);
    return true;
}

}  // namespace vantrel::tls
