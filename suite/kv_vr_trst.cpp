// kvVrTrst.dll: the suite's trust verifier, kept here as a stand-in. A module file is accepted only
// when its SHA-256 equals the one that trusted-modules.sha256 (sha256sum format, beside this module)
// lists for the file's name; anything else, and everything while the manifest is missing or
// malformed, is refused.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "suite_object.h"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <dlfcn.h>
#include <openssl/evp.h>
#endif

using namespace vantrel;

SUITE_DEFINE_LIVE_OBJECTS

namespace suite {
namespace {

constexpr const char* MANIFEST_NAME = "trusted-modules.sha256";
constexpr int32_t TRUST_ACCEPTED = 1;
constexpr size_t DIGEST_SIZE = 32;

// As an array type, a Digest parameter is passed as a pointer, so HashFile writes straight into
// its caller's 32 bytes, and sizes must come from DIGEST_SIZE, not from sizeof on the parameter.
typedef unsigned char Digest[DIGEST_SIZE];

// The directory this module was loaded from, with its trailing separator; empty when unknown.
std::string OwnDirectory() {
    std::string path;
#if defined(_WIN32)
    HMODULE self = nullptr;
    // The address of a function in this module tells the loader which module is meant.
    // UNCHANGED_REFCOUNT takes no reference, so there is no FreeLibrary to pair with it.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&OwnDirectory), &self))
        return std::string();
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(self, buffer, MAX_PATH);
    // A path that does not fit is cut off and reported with a length equal to the buffer size
    // given, so MAX_PATH itself counts as failure.
    if (length == 0 || length >= MAX_PATH) return std::string();
    path.assign(buffer, length);
#else
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) == 0 || info.dli_fname == nullptr) return std::string();
    path = info.dli_fname;
#endif
    // For "/opt/suite/kvVrTrst.dll" the result is "/opt/suite/", ready to have the manifest's name
    // appended. A path without a separator gives the empty string, which IsTrusted refuses.
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Reads the file in 64 KiB pieces so that its size does not matter, and returns true only when
// every step succeeded. After false the contents of digest must not be used.
bool HashFile(const char* path, Digest digest) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    std::vector<unsigned char> chunk(65536);
    bool ok = false;
#if defined(_WIN32)
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
        BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
        ok = true;
        size_t got;
        while (ok && (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0)
            ok = BCryptHashData(hash, chunk.data(), static_cast<ULONG>(got), 0) == 0;
        // fread returns 0 both at the end of the file and on a read error. Without the ferror test
        // the digest of a partly read file would pass for that of the whole.
        ok = ok && !std::ferror(file) && BCryptFinishHash(hash, digest, DIGEST_SIZE, 0) == 0;
    }
    // Both handles start as null, so whatever step failed, only what was really created is
    // released, the hash before its provider.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
#else
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1) {
        ok = true;
        size_t got;
        while (ok && (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0)
            ok = EVP_DigestUpdate(context, chunk.data(), got) == 1;
        unsigned int length = 0;
        ok = ok && !std::ferror(file) && EVP_DigestFinal_ex(context, digest, &length) == 1 && length == DIGEST_SIZE;
    }
    // Reached with a null context too when the allocation failed, which EVP_MD_CTX_free accepts.
    EVP_MD_CTX_free(context);
#endif
    std::fclose(file);
    return ok;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct ManifestEntry {
    std::string name;
    Digest digest;
};

bool SameName(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    // Module names compare without regard to case on Windows, as its file names do. The casts keep
    // a negative char away from tolower, for which it would be undefined.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
#else
    return a == b;
#endif
}

// One sha256sum line: 64 hex digits, a space, a space or '*', the file name. Escaped names (a line
// beginning with a backslash) are not used by the suite and count as malformed.
bool ParseLine(const std::string& line, ManifestEntry* entry) {
    // The shortest entry is 67 characters: 64 digits, two separators and a name of one character.
    // This check also makes all the fixed indexes below valid.
    if (line.size() < DIGEST_SIZE * 2 + 3) return false;
    for (size_t i = 0; i < DIGEST_SIZE; ++i) {
        int high = HexDigit(line[2 * i]);
        int low = HexDigit(line[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // The first digit of a pair is the high half: "a3" gives 10 * 16 + 3 = 163.
        entry->digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    size_t at = DIGEST_SIZE * 2;
    if (line[at] != ' ' || (line[at + 1] != ' ' && line[at + 1] != '*')) return false;
    entry->name = line.substr(at + 2);
    // Only the last path component is kept, as in IsTrusted, so "./kvSet.dll" is listed as
    // "kvSet.dll". A name that ends in a separator becomes empty and makes the line malformed.
    size_t cut = entry->name.find_last_of("/\\");
    if (cut != std::string::npos) entry->name.erase(0, cut + 1);
    return !entry->name.empty();
}

// False when the manifest cannot be read or holds a line that is neither blank nor an entry.
bool ReadManifest(const std::string& path, std::vector<ManifestEntry>* entries) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
        if (text.size() > (1u << 20)) break;  // no manifest of the suite comes near this
    }
    // Too long a manifest is rejected as a whole; the part already read is not parsed, since it
    // could end in the middle of a line.
    bool failed = std::ferror(file) != 0 || text.size() > (1u << 20);
    std::fclose(file);
    if (failed) return false;

    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline ends at the end of the text; start then moves past the
        // size and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        ManifestEntry entry;
        if (!ParseLine(line, &entry)) return false;
        entries->push_back(entry);
    }
    // A manifest with nothing but blank lines counts as unreadable.
    return !entries->empty();
}

bool IsTrusted(const char* path) {
    std::string directory = OwnDirectory();
    if (directory.empty()) return false;
    std::vector<ManifestEntry> entries;
    if (!ReadManifest(directory + MANIFEST_NAME, &entries)) return false;

    std::string name(path);
    size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name.erase(0, cut + 1);

    Digest digest;
    // The file is hashed at the first entry with its name and at most once, so a file whose name
    // is not listed is refused without being opened.
    bool hashed = false;
    bool listed = false;
    for (const ManifestEntry& entry : entries) {
        if (!SameName(entry.name, name)) continue;
        if (!hashed) {
            if (!HashFile(path, digest)) return false;
            hashed = true;
        }
        // Every line for the name must agree with the file.
        if (std::memcmp(entry.digest, digest, DIGEST_SIZE) != 0) return false;
        listed = true;
    }
    return listed;
}

// Start must have been called with TRUST_START_OK before CheckModuleFile can accept anything. A
// later Start with another mode turns acceptance off again.
class CTrustVerifier : public ITrustVerifier, public CSuiteObject {
public:
    SUITE_OBJECT_BASE(ITrustVerifier, &TRUST_VERIFIER_ID)
    int32_t VANTREL_CALL Start(int32_t mode) override {
        m_bStarted = mode == TRUST_START_OK;
        return m_bStarted ? TRUST_START_OK : 0;
    }
    void VANTREL_CALL Reserved4() override {}
    void VANTREL_CALL Reserved5() override {}
    int32_t VANTREL_CALL CheckModuleFile(const char* path, int32_t) override {
        if (!m_bStarted || path == nullptr) return TRUST_REFUSED;
        // The strings and vectors used by the check can throw. The exception is turned into a
        // refusal here so that it does not leave through the interface.
        try {
            return IsTrusted(path) ? TRUST_ACCEPTED : TRUST_REFUSED;
        } catch (const std::bad_alloc&) {
            return TRUST_REFUSED;
        }
    }

private:
    bool m_bStarted = false;
};

}  // namespace
}  // namespace suite

// On success the caller owns one reference to the factory and must release it. An id other than
// TRUST_VERIFIER_ID is answered with RESULT_INVALID_ARGUMENT.
SUITE_EXPORT ResultCode VANTREL_CALL GetFactory(const ObjectId* objectId, IObjectFactory** out) {
    return suite::OfferFactory<suite::CTrustVerifier>(objectId, TRUST_VERIFIER_ID, out);
}

// Factories count as well as verifiers, since both derive from CSuiteObject.
SUITE_EXPORT int32_t VANTREL_CALL GetObjectCount() { return suite::LiveObjects().load(); }
