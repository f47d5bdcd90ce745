// The platform layer on Windows: the Win32 calls themselves. The only file that sees <windows.h>.
#include "platform/os.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

// <windows.h> maps these names to their A/W forms; here they name our own calls.
#undef RegOpenKey
#undef RegCreateKey
#undef RegQueryValue
#undef RegEnumKey
#undef RegEnumValue
#undef RegSetValue
#undef FreeModule
#undef GetFileAttributes
#undef GetModuleFileName
#undef GetShortPathName
#undef GetWindowsDirectory
#undef GetSystemDirectory
#undef PathAddBackslash
#undef PathRemoveBackslash
#undef CharUpper
#undef OutputDebugString

namespace vantrel {
namespace os {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(LockStorage::bytes), "critical section storage");

namespace {
HKEY AsHkey(RegKey key) { return reinterpret_cast<HKEY>(key); }
LPDWORD AsDword(uint32_t* value) { return reinterpret_cast<LPDWORD>(value); }
static_assert(sizeof(DWORD) == sizeof(uint32_t), "DWORD is 32 bits");
}  // namespace

// Registry --------------------------------------------------------------------------------------

RegKey HkeyLocalMachine() { return reinterpret_cast<RegKey>(HKEY_LOCAL_MACHINE); }

int32_t RegOpenKey(RegKey parent, const char* subkey, uint32_t access, RegKey* out) {
    if (out == nullptr) return ERR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LONG result = ::RegOpenKeyExA(AsHkey(parent), subkey, 0, access, &key);
    *out = result == ERROR_SUCCESS ? reinterpret_cast<RegKey>(key) : nullptr;
    return result;
}

int32_t RegCreateKey(RegKey parent, const char* subkey, uint32_t access, RegKey* out) {
    if (out == nullptr) return ERR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LONG result = ::RegCreateKeyExA(AsHkey(parent), subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                                    &key, nullptr);
    *out = result == ERROR_SUCCESS ? reinterpret_cast<RegKey>(key) : nullptr;
    return result;
}

int32_t RegQueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
    if (data != nullptr && size == nullptr) return ERR_INVALID_PARAMETER;
    return ::RegQueryValueExA(AsHkey(key), name, nullptr, AsDword(type), data, AsDword(size));
}

int32_t RegEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) {
    if (name == nullptr || nameLength == nullptr) return ERR_INVALID_PARAMETER;
    return ::RegEnumKeyExA(AsHkey(key), index, name, AsDword(nameLength), nullptr, nullptr, nullptr, nullptr);
}

int32_t RegEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength) {
    if (name == nullptr || nameLength == nullptr) return ERR_INVALID_PARAMETER;
    return ::RegEnumValueA(AsHkey(key), index, name, AsDword(nameLength), nullptr, nullptr, nullptr, nullptr);
}

int32_t RegSetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) {
    if (data == nullptr && size != 0) return ERR_INVALID_PARAMETER;
    return ::RegSetValueExA(AsHkey(key), name, 0, type, data, size);
}

int32_t RegCloseKey(RegKey key) { return ::RegCloseKey(AsHkey(key)); }

void RegReleaseCache() {}

// Modules ---------------------------------------------------------------------------------------

ModuleHandle LoadModule(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    return reinterpret_cast<ModuleHandle>(::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

void LastModuleError(const char* path, char* text, uint32_t size) {
    (void)path;  // the system's text does not name the file
    if (text == nullptr || size == 0) return;
    text[0] = '\0';
    const DWORD code = ::GetLastError();
    if (code == 0) return;
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                               size, nullptr);
    if (n == 0) {
        snprintf(text, size, "Windows error %lu", static_cast<unsigned long>(code));
        return;
    }
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.' || text[n - 1] == ' ')) text[--n] = '\0';
    // Some texts keep a "%1" for the file's name, which the message around this one gives.
    for (char* mark = strstr(text, "%1"); mark != nullptr; mark = strstr(mark + 2, "%1")) {
        mark[0] = 'i';
        mark[1] = 't';
    }
}

void* GetSymbol(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

void FreeModule(ModuleHandle module) {
    if (module != nullptr) ::FreeLibrary(reinterpret_cast<HMODULE>(module));
}

// Files -----------------------------------------------------------------------------------------

FileHandle OpenForAppend(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    HANDLE file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    ::SetFilePointer(file, 0, nullptr, FILE_END);
    return reinterpret_cast<FileHandle>(file);
}

bool WriteFile(FileHandle file, const void* data, uint32_t length) {
    if (file == nullptr) return false;
    if (length == 0) return true;
    if (data == nullptr) return false;
    DWORD written = 0;
    return ::WriteFile(reinterpret_cast<HANDLE>(file), data, length, &written, nullptr) && written == length;
}

void CloseFile(FileHandle file) {
    if (file != nullptr) ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

uint32_t GetFileAttributes(const char* path) {
    if (path == nullptr) return INVALID_ATTRIBUTES;
    return ::GetFileAttributesA(path);
}

// Paths -----------------------------------------------------------------------------------------

uint32_t GetModuleFileName(char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    DWORD length = ::GetModuleFileNameA(nullptr, buffer, capacity);
    // Older systems (and Wine) leave a cut path without its terminator.
    if (length >= capacity) buffer[capacity - 1] = '\0';
    return length;
}

uint32_t GetShortPathName(const char* path, char* buffer, uint32_t capacity) {
    if (path == nullptr) return 0;
    return ::GetShortPathNameA(path, buffer, capacity);
}

uint32_t GetWindowsDirectory(char* buffer, uint32_t capacity) { return ::GetWindowsDirectoryA(buffer, capacity); }

uint32_t GetSystemDirectory(char* buffer, uint32_t capacity) { return ::GetSystemDirectoryA(buffer, capacity); }

char* PathAddBackslash(char* path) {
    if (path == nullptr) return nullptr;
    // PathAddBackslashA grows a 259-character path to 260 characters, one byte past a MAX_PATH
    // buffer; refuse that as the Linux side does.
    size_t length = strlen(path);
    if (length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/')) return path + length;
    if (length + 2 > MAX_PATH_LENGTH) return nullptr;
    return ::PathAddBackslashA(path);
}

bool PathRemoveBackslash(char* path) {
    if (path == nullptr) return false;
    size_t before = strlen(path);
    ::PathRemoveBackslashA(path);
    return strlen(path) != before;
}

// Text ------------------------------------------------------------------------------------------

char* CharUpper(char* text) {
    if (text == nullptr) return nullptr;
    return ::CharUpperA(text);
}

int FormatV(char* buffer, const char* format, va_list args) {
    if (buffer == nullptr) return 0;
    if (format == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    int length = ::wvsprintfA(buffer, format, args);
    if (length < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // A cut text keeps 1023 characters, but some versions answer 1024 for it.
    if (length > 1023) {
        length = 1023;
        buffer[1023] = '\0';
    }
    return length;
}

int32_t UrlGetHostPart(const char* url, char* buffer, uint32_t* size) {
    if (url == nullptr || size == nullptr) return HRESULT_E_INVALIDARG;
    return ::UrlGetPartA(url, buffer, AsDword(size), URL_PART_HOSTNAME, 0);
}

// Diagnostics and identity ----------------------------------------------------------------------

void OutputDebugString(const char* text) {
    if (text != nullptr) ::OutputDebugStringA(text);
}

uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }

uint32_t GetCurrentThreadId() { return ::GetCurrentThreadId(); }

void GetTimeAndDate(char* timeText, char* dateText) {
    if (timeText != nullptr) _strtime(timeText);
    if (dateText != nullptr) _strdate(dateText);
}

// Locks -----------------------------------------------------------------------------------------

namespace {
CRITICAL_SECTION* AsSection(LockStorage* lock) { return reinterpret_cast<CRITICAL_SECTION*>(lock->bytes); }
}  // namespace

void InitCriticalSection(LockStorage* lock) { ::InitializeCriticalSection(AsSection(lock)); }
void EnterCriticalSection(LockStorage* lock) { ::EnterCriticalSection(AsSection(lock)); }
void LeaveCriticalSection(LockStorage* lock) { ::LeaveCriticalSection(AsSection(lock)); }
void DeleteCriticalSection(LockStorage* lock) { ::DeleteCriticalSection(AsSection(lock)); }

// COM -------------------------------------------------------------------------------------------

int32_t CoInitializeMultithreaded() { return ::CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
void CoUninitialize() { ::CoUninitialize(); }

}  // namespace os
}  // namespace vantrel
