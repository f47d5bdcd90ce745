/*
 * Builds throwaway installation directories and registry export text for tests, and looks up file
 * hashes, mapped modules and registry names. A manifest is computed from the files as they lie in
 * the temporary directory, so modules have to be copied in before it is written. The steps that
 * lay out a directory throw std::runtime_error on failure, while the lookups answer with an empty
 * result or false. Registry text is put together from small pieces: quoted values go into
 * sections, and sections follow one header.
 */
#include "installation_fixture.h"

#include "platform/os.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
// Our platform layer's names, not the ANSI macros.
#undef RegOpenKey
#undef RegEnumKey
#undef RegEnumValue
#else
#include <openssl/evp.h>
#endif

namespace vantrel {
namespace testing {

namespace {
const char* const SETTINGS_SITES = "HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites";
}

// An empty file still yields 64 digits, so an empty result means that the read or the hash call
// failed.
std::string Sha256OfFile(const std::string& path) {
    std::string content;
    if (!ReadWholeFile(path, &content)) return std::string();
    unsigned char digest[32] = {};
#if defined(_WIN32)
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return std::string();
    // The input parameter is not const, hence &content[0]. For an empty file that is the string's
    // terminator, passed with a length of 0.
    NTSTATUS status = BCryptHash(algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(&content[0]),
                                 static_cast<ULONG>(content.size()), digest, sizeof digest);
    // Closed before the status is checked, so that a failed hash does not leak the handle.
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (status != 0) return std::string();
#else
    unsigned int length = 0;
    if (EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr) != 1) return std::string();
#endif
    std::string hex;
    char byte[3];
    for (unsigned char b : digest) {
        // Two digits per byte keep leading zeros: 0x0a becomes "0a", not "a".
        std::snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    return hex;
}

bool IsModuleMapped(const std::string& path) {
#if defined(_WIN32)
    // GetModuleHandleA adds no reference, so asking does not keep the module loaded.
    return GetModuleHandleA(path.c_str()) != nullptr;
#else
    std::string maps = ReadWholeFile("/proc/self/maps");
    std::error_code error;
    // The kernel lists resolved paths, so symbolic links must be resolved before comparing. The
    // error_code overload keeps a missing file from throwing; the path is then searched for as
    // given.
    std::string real = std::filesystem::canonical(path, error).string();
    if (error) real = path;
    // Lines end with the mapped file's path.
    return maps.find(" " + real + "\n") != std::string::npos;
#endif
}

TestInstallation::TestInstallation(bool standard) {
    if (!standard) return;
    Copy("kvSet.dll", "kvSet.dll");
    Copy("kvVrTrst.dll", "kvVrTrst.dll");
    WriteManifest({"kvSet.dll", "kvVrTrst.dll"});
}

void TestInstallation::Copy(const std::string& builtName, const std::string& installedName) {
    std::string content;
    if (!ReadWholeFile(BuiltModulePath(builtName), &content)) throw std::runtime_error("not built: " + builtName);
    if (!WriteWholeFile(File(installedName), content)) throw std::runtime_error("cannot write " + installedName);
}

void TestInstallation::WriteManifest(const std::vector<std::string>& names) {
    std::string text;
    // This is the line format of sha256sum: hash, two spaces, name. A name that is not in the
    // directory gets an empty hash and raises no exception.
    for (const std::string& name : names) text += Sha256OfFile(File(name)) + "  " + name + "\n";
    WriteManifestText(text);
}

void TestInstallation::WriteManifestText(const std::string& text) {
    if (!WriteWholeFile(File("trusted-modules.sha256"), text)) throw std::runtime_error("cannot write manifest");
}

std::string TestInstallation::InstalledAppsSection() const {
    return RegistrySection("HKEY_LOCAL_MACHINE\\Software\\Quorvane\\InstalledApps",
                           {{"Tessmar", RegQuoted(Directory())}});
}

std::vector<std::string> RegistryNames(const std::string& path, bool values) {
    std::vector<std::string> names;
    os::RegKey key = nullptr;
    // A key that cannot be opened gives the same empty list as a key without entries.
    if (os::RegOpenKey(os::HkeyLocalMachine(), path.c_str(), os::KEY_READ_ACCESS, &key) != os::ERR_SUCCESS) return names;
    std::vector<char> name(16384);
    for (uint32_t i = 0;; ++i) {
        // The call replaces the capacity with the length of the name, so it is set anew on each
        // pass. Otherwise a three-letter name would leave room for only three characters in the
        // next one.
        uint32_t length = static_cast<uint32_t>(name.size());
        int32_t r = values ? os::RegEnumValue(key, i, name.data(), &length) : os::RegEnumKey(key, i, name.data(), &length);
        if (r != os::ERR_SUCCESS) break;
        names.emplace_back(name.data(), length);
    }
    os::RegCloseKey(key);
    return names;
}

std::string RegistryHeader() { return "Windows Registry Editor Version 5.00\r\n\r\n"; }

// A backslash goes before each backslash or quote, so C:\a is written as "C:\\a" with its quotes.
std::string RegQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Only the value names are quoted here; a string value must already have gone through RegQuoted.
// The closing blank line lets sections be joined directly.
std::string RegistrySection(const std::string& key, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text = "[" + key + "]\r\n";
    for (const auto& value : values) text += RegQuoted(value.first) + "=" + value.second + "\r\n";
    return text + "\r\n";
}

std::string SiteSection(const std::string& site, const std::string& kind,
                        const std::vector<std::pair<std::string, std::string>>& values) {
    return RegistrySection(std::string(SETTINGS_SITES) + "\\" + site + "\\Ads\\" + kind, values);
}

std::string SitesKeySection() { return RegistrySection(SETTINGS_SITES, {}); }

std::string Dword(uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(value));
    return text;
}

}  // namespace testing
}  // namespace vantrel
