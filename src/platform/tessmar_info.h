// Directories of the Tessmar family, its products and the system, as the registry and the system
// name them. Every routine answers false, with a trace line where the lookup itself fails; nothing
// is cached, so a change of the registry is seen at the next call. The Linux registry emulation
// allocates, so there std::bad_alloc may pass through.
#ifndef VANTREL_PLATFORM_TESSMAR_INFO_H
#define VANTREL_PLATFORM_TESSMAR_INFO_H

#include <cstdint>

namespace vantrel {

// Under HKEY_LOCAL_MACHINE: one string value per product, named after it, holding its directory.
constexpr const char* INSTALLED_APPS_KEY = "Software\\Quorvane\\InstalledApps";

constexpr uint32_t INFO_TESSMAR_DIR = 0;
constexpr uint32_t INFO_ZEV_DIR = 1;
constexpr uint32_t INFO_WARDLINE_DIR = 2;
constexpr uint32_t INFO_WINDOWS_DIR = 3;
constexpr uint32_t INFO_SYSTEM_DIR = 4;
constexpr uint32_t INFO_PROCESS_DIR = 5;  // short form of the executable's directory, with separator

class CTessmarInfo {
public:
    virtual ~CTessmarInfo();

    // The product's directory without a trailing separator (a root keeps its own). *capacity holds
    // the buffer's size on entry; afterwards what the registry read left there (bytes stored, or the
    // size needed when the directory did not fit).
    static bool GetInstalledAppsDir(const char* productName, char* buffer, uint32_t* capacity);

    bool GetTessmarDir(char* buffer, uint32_t* capacity);
    bool GetZevDir(char* buffer, uint32_t* capacity);
    bool GetWardlineDir(char* buffer, uint32_t* capacity);  // "Orlane Wardline", else "Wardline"
    bool GetWindowsDir(char* buffer, uint32_t* capacity);
    bool GetSystemDir(char* buffer, uint32_t* capacity);
    // Copies directory only when *capacity holds it with its terminator.
    bool GetProcessDir(const char* directory, char* buffer, uint32_t* capacity);
};

// The directory of the given kind (INFO_*) into buffer; *capacity as for GetInstalledAppsDir for
// kinds 0 to 2 and unchanged for the others. An unknown kind answers false and leaves the buffer.
bool GetTessmarInfo(uint32_t kind, char* buffer, uint32_t* capacity);

}  // namespace vantrel

#endif
