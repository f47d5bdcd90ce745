// An installation directory of the Tessmar family laid out for one test, and the registry text that
// names it, so that each case runs against real stand-in modules in a fresh state.
#ifndef VANTREL_TESTS_INSTALLATION_FIXTURE_H
#define VANTREL_TESTS_INSTALLATION_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "test_support.h"
#include "vantrel/abi.h"

namespace vantrel {
namespace testing {

// Lower-case hex SHA-256 of a file (OpenSSL on Linux, BCrypt on Windows); empty when unreadable.
std::string Sha256OfFile(const std::string& path);

// Whether the process has the module file mapped (Linux: /proc/self/maps; Windows: the module list).
bool IsModuleMapped(const std::string& path);

class TestInstallation {
public:
    // With standard set, copies kvSet.dll and kvVrTrst.dll and lists both in the manifest.
    explicit TestInstallation(bool standard = true);

    const std::string& Directory() const { return m_dir.path(); }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    // Copies a module built beside the test program into the directory under another name.
    void Copy(const std::string& builtName, const std::string& installedName);
    // Writes trusted-modules.sha256 with the current hashes of the named files in the directory.
    void WriteManifest(const std::vector<std::string>& names);
    void WriteManifestText(const std::string& text);
    // The registry section that makes this directory the family's installation directory.
    std::string InstalledAppsSection() const;

private:
    TempDirectory m_dir;
};

// The names a key under HKEY_LOCAL_MACHINE lists (its values, or its subkeys), read straight from
// the registry: the store's own order, which on Windows need not be the order they were written in.
std::vector<std::string> RegistryNames(const std::string& path, bool values);

// Registry export text pieces. Values are given as the part after '=' ("dword:00000001", "\"x\"").
std::string RegistryHeader();
std::string RegistrySection(const std::string& key, const std::vector<std::pair<std::string, std::string>>& values);
// [HKLM\Software\Quorvane\Settings\Tessmar\kvProxy\Protocols\HTTP\Sites\<site>\Ads\<kind>]
std::string SiteSection(const std::string& site, const std::string& kind,
                        const std::vector<std::pair<std::string, std::string>>& values);
std::string SitesKeySection();  // the Sites key itself, with no site under it
std::string Dword(uint32_t value);
std::string RegQuoted(const std::string& text);  // "text" with \ and " escaped

// A second handle on a module file, held by the test: the module's object count stays readable
// whatever the code under test loads or unloads.
class ModuleProbe {
public:
    explicit ModuleProbe(const std::string& path) : m_handle(os::LoadModule(path.c_str())) {
        if (m_handle != nullptr)
            m_count = reinterpret_cast<GetObjectCountFn>(os::GetSymbol(m_handle, "GetObjectCount"));
    }
    ~ModuleProbe() {
        if (m_handle != nullptr) os::FreeModule(m_handle);
    }
    bool ok() const { return m_count != nullptr; }
    int32_t Objects() const { return m_count(); }

private:
    os::ModuleHandle m_handle;
    GetObjectCountFn m_count = nullptr;
};

}  // namespace testing
}  // namespace vantrel

#endif
