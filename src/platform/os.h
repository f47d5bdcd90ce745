// The only door to the operating system. Everything above this header is portable; exactly one of
// os_win32.cpp (the real Win32 calls) and os_posix.cpp (their emulation on Linux) is compiled.
//
// The calls are Win32-shaped: they take and answer what the Win32 calls of the same name do, with
// Win32's error numbers where a call answers one, so the layers above need not know the OS. On
// Linux the registry is a text file in the registry export format (QUORVANE_REGISTRY, else
// /etc/quorvane/registry.reg; a missing file is an empty registry), seen as it is at every key open;
// the directory separator is '/' where Win32 uses a backslash. The file's format is that of
// platform/registry_text.h: without its header line it is an empty registry, and a line that cannot
// be read is skipped. An open key keeps what it saw when it was opened; RegCreateKey and RegSetValue
// rewrite the file (temporary file and rename). Keys and values enumerate in the file's order (Wine's
// registry enumerates both sorted by name).
//
// All calls may be made from any thread. Handles are opaque and owned by the caller, who closes
// them with the matching call.
#ifndef VANTREL_PLATFORM_OS_H
#define VANTREL_PLATFORM_OS_H

#include <cstddef>
#include <cstdint>
#include <cstdarg>

// <windows.h> defines most of these names as macros (RegOpenKey -> RegOpenKeyA, FreeModule ->
// FreeLibrary). They are set aside while this header declares the calls, and the forms the macros
// produce are declared too (end of this header), so that a file may include both headers in any order.
#if defined(_WIN32)
#pragma push_macro("RegOpenKey")
#undef RegOpenKey
#pragma push_macro("RegCreateKey")
#undef RegCreateKey
#pragma push_macro("RegQueryValue")
#undef RegQueryValue
#pragma push_macro("RegEnumKey")
#undef RegEnumKey
#pragma push_macro("RegEnumValue")
#undef RegEnumValue
#pragma push_macro("RegSetValue")
#undef RegSetValue
#pragma push_macro("FreeModule")
#undef FreeModule
#pragma push_macro("GetFileAttributes")
#undef GetFileAttributes
#pragma push_macro("GetModuleFileName")
#undef GetModuleFileName
#pragma push_macro("GetShortPathName")
#undef GetShortPathName
#pragma push_macro("GetWindowsDirectory")
#undef GetWindowsDirectory
#pragma push_macro("GetSystemDirectory")
#undef GetSystemDirectory
#pragma push_macro("PathAddBackslash")
#undef PathAddBackslash
#pragma push_macro("PathRemoveBackslash")
#undef PathRemoveBackslash
#pragma push_macro("CharUpper")
#undef CharUpper
#pragma push_macro("OutputDebugString")
#undef OutputDebugString
#endif

namespace vantrel {
namespace os {

// Win32 error numbers the registry calls answer.
constexpr int32_t ERR_SUCCESS = 0;
constexpr int32_t ERR_FILE_NOT_FOUND = 2;
constexpr int32_t ERR_ACCESS_DENIED = 5;
constexpr int32_t ERR_INVALID_HANDLE = 6;
constexpr int32_t ERR_NOT_ENOUGH_MEMORY = 8;
constexpr int32_t ERR_INVALID_PARAMETER = 87;
constexpr int32_t ERR_MORE_DATA = 234;
constexpr int32_t ERR_NO_MORE_ITEMS = 259;

// Registry value types.
constexpr uint32_t REG_TYPE_NONE = 0;
constexpr uint32_t REG_TYPE_SZ = 1;
constexpr uint32_t REG_TYPE_BINARY = 3;
constexpr uint32_t REG_TYPE_DWORD = 4;

constexpr uint32_t KEY_READ_ACCESS = 0x20019;
constexpr uint32_t KEY_ALL_ACCESS_MASK = 0xF003F;
constexpr uint32_t KEY_SET_VALUE_RIGHT = 0x0002;  // RegSetValue needs it in the key's access mask

// Registry --------------------------------------------------------------------------------------
typedef struct RegKeyOpaque* RegKey;
RegKey HkeyLocalMachine();

int32_t RegOpenKey(RegKey parent, const char* subkey, uint32_t access, RegKey* out);   // RegOpenKeyExA
int32_t RegCreateKey(RegKey parent, const char* subkey, uint32_t access, RegKey* out);  // RegCreateKeyExA
// RegQueryValueExA: type may be null; data may be null to ask the size. *size is in/out as in Win32:
// on ERR_MORE_DATA it holds the size needed.
int32_t RegQueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size);
// RegEnumKeyExA / RegEnumValueA in the store's order; *nameLength in characters, in/out as in Win32
// (on success the length without the terminator; ERR_MORE_DATA when the name and its terminator do
// not fit, *nameLength then unspecified). ERR_NO_MORE_ITEMS past the end.
int32_t RegEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength);
int32_t RegEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength);
int32_t RegSetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data, uint32_t size);
int32_t RegCloseKey(RegKey key);
// Lets go of what this module keeps to make the next key opens cheap (on Linux, the registry file
// last read and its parse, which for a large rules file is megabytes); keys already open keep what
// they saw. The next open reads the file again. Nothing to do on Windows.
void RegReleaseCache();

// Modules ---------------------------------------------------------------------------------------
typedef struct ModuleOpaque* ModuleHandle;
// LoadLibraryExA(path, null, LOAD_WITH_ALTERED_SEARCH_PATH) / dlopen(RTLD_NOW | RTLD_LOCAL).
ModuleHandle LoadModule(const char* path);
// The loader's own words for why this thread's last LoadModule failed (dlerror; the system's text
// for GetLastError on Windows), without the path when the loader starts with it; "" when it gave
// none. At most size - 1 bytes, always terminated.
void LastModuleError(const char* path, char* text, uint32_t size);
void* GetSymbol(ModuleHandle module, const char* name);
void FreeModule(ModuleHandle module);

// Files -----------------------------------------------------------------------------------------
typedef struct FileOpaque* FileHandle;
constexpr uint32_t INVALID_ATTRIBUTES = 0xFFFFFFFFu;
constexpr uint32_t FILE_ATTRIBUTE_READONLY_BIT = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY_BIT = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL_BIT = 0x80;
// Opens for writing, shared for reading, created when missing, positioned at the end. Null on failure.
FileHandle OpenForAppend(const char* path);
bool WriteFile(FileHandle file, const void* data, uint32_t length);
void CloseFile(FileHandle file);
uint32_t GetFileAttributes(const char* path);  // INVALID_ATTRIBUTES when the file does not exist

// Paths -----------------------------------------------------------------------------------------
constexpr uint32_t MAX_PATH_LENGTH = 260;  // MAX_PATH: bytes of a path buffer, terminator included
constexpr char PATH_SEPARATOR =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif
// Path of the process's executable (GetModuleFileNameA(NULL, ...)); answers the length, 0 on failure.
uint32_t GetModuleFileName(char* buffer, uint32_t capacity);
// GetShortPathNameA: answers the length stored, or the size needed when it does not fit, 0 when the
// path does not exist. On Linux the short form is the path itself.
uint32_t GetShortPathName(const char* path, char* buffer, uint32_t capacity);
// GetWindowsDirectoryA / GetSystemDirectoryA; on Linux VANTREL_WINDOWS_DIR / VANTREL_SYSTEM_DIR,
// defaulting to "/" and "/usr/lib".
uint32_t GetWindowsDirectory(char* buffer, uint32_t capacity);
uint32_t GetSystemDirectory(char* buffer, uint32_t capacity);
char* PathAddBackslash(char* path);   // PathAddBackslashA: adds PATH_SEPARATOR unless present
bool PathRemoveBackslash(char* path);  // PathRemoveBackslashA: a root keeps its separator

// Text ------------------------------------------------------------------------------------------
char* CharUpper(char* text);  // CharUpperA on a zero-terminated text, in place
// wvsprintfA: writes at most 1024 bytes into buffer, terminator included (so at most 1023
// characters; the buffer holds 1024 bytes or more); answers the length written.
int FormatV(char* buffer, const char* format, va_list args);
// The host part of a URL, with the two-call protocol of UrlGetPartA(URL_PART_HOSTNAME, flags 0):
// when *size is too small, answers RESULT_E_POINTER and sets *size to the size needed (terminator
// included); on success answers 0 and sets *size to the length without the terminator.
constexpr int32_t HRESULT_S_OK = 0;
constexpr int32_t HRESULT_E_POINTER = static_cast<int32_t>(0x80004003u);
constexpr int32_t HRESULT_E_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr int32_t HRESULT_E_FAIL = static_cast<int32_t>(0x80004005u);
int32_t UrlGetHostPart(const char* url, char* buffer, uint32_t* size);

// Diagnostics and identity ----------------------------------------------------------------------
void OutputDebugString(const char* text);  // standard error on Linux
uint32_t GetCurrentProcessId();
uint32_t GetCurrentThreadId();
// Local time as HH:MM:SS and date as MM/DD/YY (_strtime, _strdate); each buffer holds 9 bytes.
void GetTimeAndDate(char* time, char* date);

// Locks -----------------------------------------------------------------------------------------
// Storage for a critical section (re-entrant for its owner). Not copyable; initialise before use,
// delete after.
struct LockStorage {
    alignas(16) unsigned char bytes[64];
};
void InitCriticalSection(LockStorage* lock);
void EnterCriticalSection(LockStorage* lock);
void LeaveCriticalSection(LockStorage* lock);
void DeleteCriticalSection(LockStorage* lock);

// COM -------------------------------------------------------------------------------------------
int32_t CoInitializeMultithreaded();  // CoInitializeEx(NULL, COINIT_MULTITHREADED); no-op on Linux
void CoUninitialize();

#if defined(_WIN32)
// What the <windows.h> macros turn calls of this namespace into, e.g. os::RegOpenKey(...) into
// os::RegOpenKeyA(...).
inline int32_t RegOpenKeyA(RegKey parent, const char* subkey, uint32_t access, RegKey* out) { return RegOpenKey(parent, subkey, access, out); }
inline int32_t RegCreateKeyA(RegKey parent, const char* subkey, uint32_t access, RegKey* out) { return RegCreateKey(parent, subkey, access, out); }
inline int32_t RegQueryValueA(RegKey key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) { return RegQueryValue(key, name, type, data, size); }
inline int32_t RegEnumKeyA(RegKey key, uint32_t index, char* name, uint32_t* nameLength) { return RegEnumKey(key, index, name, nameLength); }
inline int32_t RegEnumValueA(RegKey key, uint32_t index, char* name, uint32_t* nameLength) { return RegEnumValue(key, index, name, nameLength); }
inline int32_t RegSetValueA(RegKey key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) { return RegSetValue(key, name, type, data, size); }
inline void FreeLibrary(ModuleHandle module) { FreeModule(module); }
inline uint32_t GetFileAttributesA(const char* path) { return GetFileAttributes(path); }
inline uint32_t GetModuleFileNameA(char* buffer, uint32_t capacity) { return GetModuleFileName(buffer, capacity); }
inline uint32_t GetShortPathNameA(const char* path, char* buffer, uint32_t capacity) { return GetShortPathName(path, buffer, capacity); }
inline uint32_t GetWindowsDirectoryA(char* buffer, uint32_t capacity) { return GetWindowsDirectory(buffer, capacity); }
inline uint32_t GetSystemDirectoryA(char* buffer, uint32_t capacity) { return GetSystemDirectory(buffer, capacity); }
inline char* PathAddBackslashA(char* path) { return PathAddBackslash(path); }
inline bool PathRemoveBackslashA(char* path) { return PathRemoveBackslash(path); }
inline char* CharUpperA(char* text) { return CharUpper(text); }
inline void OutputDebugStringA(const char* text) { OutputDebugString(text); }
#endif

}  // namespace os
}  // namespace vantrel

#if defined(_WIN32)
#pragma pop_macro("RegOpenKey")
#pragma pop_macro("RegCreateKey")
#pragma pop_macro("RegQueryValue")
#pragma pop_macro("RegEnumKey")
#pragma pop_macro("RegEnumValue")
#pragma pop_macro("RegSetValue")
#pragma pop_macro("FreeModule")
#pragma pop_macro("GetFileAttributes")
#pragma pop_macro("GetModuleFileName")
#pragma pop_macro("GetShortPathName")
#pragma pop_macro("GetWindowsDirectory")
#pragma pop_macro("GetSystemDirectory")
#pragma pop_macro("PathAddBackslash")
#pragma pop_macro("PathRemoveBackslash")
#pragma pop_macro("CharUpper")
#pragma pop_macro("OutputDebugString")
#endif

#endif  // VANTREL_PLATFORM_OS_H
