/*
 * Answers a numbered query for a directory by writing it to the caller's buffer. GetTessmarInfo
 * checks the pointers and picks a method by kind; product directories all go through one registry
 * lookup, the Windows and system ones come from the system, and the process directory is copied
 * from a CSplitPath made for the call. The methods share no state and dereference buffer sizes
 * unchecked, so direct callers must pass valid pointers.
 */
#include "platform/tessmar_info.h"

#include <cstring>

#include "base/log_sink.h"
#include "platform/os.h"
#include "platform/registry.h"
#include "platform/split_path.h"

namespace vantrel {

CTessmarInfo::~CTessmarInfo() = default;

bool CTessmarInfo::GetInstalledAppsDir(const char* productName, char* buffer, uint32_t* capacity) {
    CRegistry reg;
    if (!reg.Open(os::HkeyLocalMachine(), INSTALLED_APPS_KEY, os::KEY_READ_ACCESS, false)) {
        DebugTrace("CTessmarInfo::GetInstalledAppsDir() : reg.Open() == FALSE\n");
        return false;
    }
    if (!reg.GetString(productName, buffer, capacity)) {
        DebugTrace("CTessmarInfo::GetInstalledAppsDir() : reg.GetString() == FALSE\n");
        return false;
    }
    // Done in place after the read, so *capacity is not adjusted for a backslash removed here.
    os::PathRemoveBackslash(buffer);
    return true;
}

bool CTessmarInfo::GetTessmarDir(char* buffer, uint32_t* capacity) {
    return GetInstalledAppsDir("Tessmar", buffer, capacity);
}

bool CTessmarInfo::GetZevDir(char* buffer, uint32_t* capacity) {
    return GetInstalledAppsDir("ZEV", buffer, capacity);
}

bool CTessmarInfo::GetWardlineDir(char* buffer, uint32_t* capacity) {
    const uint32_t room = *capacity;
    // Any failure of the first name leads to the second attempt, not just a missing value.
    if (GetInstalledAppsDir("Orlane Wardline", buffer, capacity)) return true;
    // A first name too long for the buffer leaves the size it needed in *capacity; the second
    // attempt must still be bounded by the buffer's real size.
    *capacity = room;
    return GetInstalledAppsDir("Wardline", buffer, capacity);
}

bool CTessmarInfo::GetWindowsDir(char* buffer, uint32_t* capacity) {
    uint32_t length = os::GetWindowsDirectory(buffer, *capacity);
    // Zero counts as failure and a length above *capacity as a directory that did not fit.
    // *capacity itself is only read.
    return length != 0 && length <= *capacity;
}

bool CTessmarInfo::GetSystemDir(char* buffer, uint32_t* capacity) {
    uint32_t length = os::GetSystemDirectory(buffer, *capacity);
    return length != 0 && length <= *capacity;
}

bool CTessmarInfo::GetProcessDir(const char* directory, char* buffer, uint32_t* capacity) {
    size_t length = std::strlen(directory);
    // The extra byte is for the terminator: ten characters need a capacity of 11, and an empty
    // directory needs 1.
    if (length + 1 > *capacity) return false;
    std::memcpy(buffer, directory, length + 1);
    return true;
}

bool GetTessmarInfo(uint32_t kind, char* buffer, uint32_t* capacity) {
    if (buffer == nullptr || capacity == nullptr) return false;
    CTessmarInfo info;
    // With no argument this splits the executable's path. GetShortDirectory points into this
    // object, so it must live until GetProcessDir has copied the text.
    CSplitPath process;
    switch (kind) {
        case INFO_TESSMAR_DIR: return info.GetTessmarDir(buffer, capacity);
        case INFO_ZEV_DIR: return info.GetZevDir(buffer, capacity);
        case INFO_WARDLINE_DIR: return info.GetWardlineDir(buffer, capacity);
        case INFO_WINDOWS_DIR: return info.GetWindowsDir(buffer, capacity);
        case INFO_SYSTEM_DIR: return info.GetSystemDir(buffer, capacity);
        case INFO_PROCESS_DIR: return info.GetProcessDir(process.GetShortDirectory(), buffer, capacity);
        default: return false;
    }
}

}  // namespace vantrel
