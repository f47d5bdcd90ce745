// vantrel::os in front of the real layer (os_real.cpp: vantrel::os_real), failing the chosen call.
// The declarations of both namespaces come from platform/os.h, read twice: once as os_real, once as
// itself, so the compiler checks every signature against the header.
#define os os_real
#include "platform/os.h"
#undef os
#undef VANTREL_PLATFORM_OS_H
#include "platform/os.h"

#include <atomic>
#include <mutex>
#include <string>

#include "os_fault_injection.h"

namespace vantrel {
namespace testing {
namespace {

std::atomic<int> g_armedAt{-1};  // -1: not counting; 0: counting only; n: fail the nth
// Fails adds one before it compares, so the first call after arming is number 1. Once disarmed the
// count stands still, which lets Calls() be read after the FailOsCallAt object has died.
std::atomic<int> g_calls{0};
std::atomic<bool> g_happened{false};
// Successful opens in the wrappers below add to these and closes subtract. Arming does not reset
// them, so a test takes Balance() before and after a run and compares the two.
std::atomic<int> g_keys{0}, g_modules{0}, g_files{0}, g_com{0}, g_badUninit{0};

// This mutex guards the three strings below. They are function-local statics, built at first use,
// so an OS call made while another source file's globals are being initialised still finds them
// ready.
std::mutex& TextMutex() {
    static std::mutex m;
    return m;
}
std::string& FailedName() {
    static std::string s;
    return s;
}
std::string& TraceText() {
    static std::string s;
    return s;
}
std::string& DebugText() {
    static std::string s;
    return s;
}

// Whether this call is the one to fail.
bool Fails(const char* name) {
    // An unarmed call leaves here before it is counted or traced, so fixture work done outside a
    // FailOsCallAt does not shift the numbering.
    const int armed = g_armedAt.load();
    if (armed < 0) return false;
    // With armed at 2, the first call gets n = 1 and passes, the second gets n = 2 and fails, and
    // the third gets n = 3 and passes again. One arming therefore fails at most one call. With
    // armed at 0 the calls are just counted and traced.
    const int n = ++g_calls;
    std::lock_guard<std::mutex> lock(TextMutex());
    TraceText() += name;
    TraceText() += '\n';
    if (armed == 0 || n != armed) return false;
    g_happened = true;
    FailedName() = name;
    return true;
}

}  // namespace

FailOsCallAt::FailOsCallAt(int n) {
    {
        std::lock_guard<std::mutex> lock(TextMutex());
        FailedName().clear();
        TraceText().clear();
    }
    g_calls = 0;
    g_happened = false;
    // Arming comes last, so that the counter, the flag and the texts are already reset when Fails
    // begins to count.
    g_armedAt = n;
}
// Disarming leaves the count, the flag, the failed name and the trace as they are until the next
// arming, so they can still be read.
FailOsCallAt::~FailOsCallAt() { g_armedAt = -1; }
int FailOsCallAt::Calls() { return g_calls.load(); }
bool FailOsCallAt::Happened() { return g_happened.load(); }
std::string FailOsCallAt::FailedCall() {
    std::lock_guard<std::mutex> lock(TextMutex());
    return FailedName();
}
std::string FailOsCallAt::Trace() {
    std::lock_guard<std::mutex> lock(TextMutex());
    return TraceText();
}

// The counters are loaded one after another, so the result is a true snapshot just when no other
// thread is opening or closing anything.
OsBalance Balance() {
    OsBalance b;
    b.keys = g_keys.load();
    b.modules = g_modules.load();
    b.files = g_files.load();
    b.com = g_com.load();
    b.unbalancedComUninit = g_badUninit.load();
    return b;
}

std::string ToString(const OsBalance& b) {
    return "keys " + std::to_string(b.keys) + ", modules " + std::to_string(b.modules) + ", files " +
           std::to_string(b.files) + ", COM " + std::to_string(b.com) + ", unbalanced CoUninitialize " +
           std::to_string(b.unbalancedComUninit);
}

std::string DebuggerOutput() {
    std::lock_guard<std::mutex> lock(TextMutex());
    return DebugText();
}
void ClearDebuggerOutput() {
    std::lock_guard<std::mutex> lock(TextMutex());
    DebugText().clear();
}

}  // namespace testing

namespace os {

using testing::Fails;
using testing::g_com;
using testing::g_files;
using testing::g_keys;
using testing::g_modules;

namespace {
// Reading the header twice gives each handle type a twin in os_real that the compiler treats as
// unrelated. These casts change the type and keep the handle's value.
os_real::RegKey Real(RegKey k) { return reinterpret_cast<os_real::RegKey>(k); }
RegKey Ours(os_real::RegKey k) { return reinterpret_cast<RegKey>(k); }
os_real::ModuleHandle Real(ModuleHandle m) { return reinterpret_cast<os_real::ModuleHandle>(m); }
os_real::FileHandle Real(FileHandle f) { return reinterpret_cast<os_real::FileHandle>(f); }
os_real::LockStorage* Real(LockStorage* l) { return reinterpret_cast<os_real::LockStorage*>(l); }
// The lock functions below let the real layer work directly in the caller's LockStorage, so the
// two types must agree in size.
static_assert(sizeof(LockStorage) == sizeof(os_real::LockStorage), "one lock layout");

// Windows' errors for the injected failures.
constexpr uint32_t RPC_E_CHANGED_MODE = 0x80010106u;
}  // namespace

RegKey HkeyLocalMachine() { return Ours(os_real::HkeyLocalMachine()); }

// An injected failure returns before the real call: no key is opened, g_keys stays as it was and
// the caller's handle is null.
int32_t RegOpenKey(RegKey parent, const char* subkey, uint32_t access, RegKey* out) {
    if (Fails("RegOpenKey")) {
        if (out != nullptr) *out = nullptr;
        return ERR_ACCESS_DENIED;
    }
    // The real function needs a pointer to its own handle type, so the key lands in a local and is
    // converted afterwards. A null out is passed on as null, and key then stays null and is not
    // counted.
    os_real::RegKey key = nullptr;
    const int32_t r = os_real::RegOpenKey(Real(parent), subkey, access, out ? &key : nullptr);
    if (out != nullptr) *out = Ours(key);
    if (r == ERR_SUCCESS && key != nullptr) ++g_keys;
    return r;
}

// Works like RegOpenKey, and since the injected failure comes before the real call, the registry
// does not gain the key. Opening an existing key this way also counts, as it too hands out a
// handle to close.
int32_t RegCreateKey(RegKey parent, const char* subkey, uint32_t access, RegKey* out) {
    if (Fails("RegCreateKey")) {
        if (out != nullptr) *out = nullptr;
        return ERR_ACCESS_DENIED;
    }
    os_real::RegKey key = nullptr;
    const int32_t r = os_real::RegCreateKey(Real(parent), subkey, access, out ? &key : nullptr);
    if (out != nullptr) *out = Ours(key);
    if (r == ERR_SUCCESS && key != nullptr) ++g_keys;
    return r;
}

// On an injected failure type, data and size keep what the caller put there.
int32_t RegQueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
    if (Fails("RegQueryValue")) return ERR_NOT_ENOUGH_MEMORY;
    return os_real::RegQueryValue(Real(key), name, type, data, size);
}

int32_t RegEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) {
    // This differs from Windows' end-of-list answer, so a test can show whether a caller takes a
    // broken enumeration for a finished one.
    if (Fails("RegEnumKey")) return ERR_NOT_ENOUGH_MEMORY;
    return os_real::RegEnumKey(Real(key), index, name, nameLength);
}

int32_t RegEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength) {
    if (Fails("RegEnumValue")) return ERR_NOT_ENOUGH_MEMORY;
    return os_real::RegEnumValue(Real(key), index, name, nameLength);
}

int32_t RegSetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) {
    // The stored value keeps its old content, since the real write is not attempted.
    if (Fails("RegSetValue")) return ERR_ACCESS_DENIED;
    return os_real::RegSetValue(Real(key), name, type, data, size);
}

int32_t RegCloseKey(RegKey key) {
    // Fails is asked first to give the close its number in the sequence, but the real close runs
    // whatever it answers. An injected failure here therefore leaves no key behind in the balance.
    const bool fail = Fails("RegCloseKey");
    const bool predefined = key == HkeyLocalMachine();
    // The handle is gone either way; only the answer says otherwise.
    const int32_t r = os_real::RegCloseKey(Real(key));
    // The predefined root was not counted when HkeyLocalMachine() handed it out, so closing it
    // must not subtract from the count.
    if (r == ERR_SUCCESS && !predefined) --g_keys;
    return fail ? ERR_INVALID_HANDLE : r;
}

// Cannot fail: it only frees memory.
void RegReleaseCache() { os_real::RegReleaseCache(); }

ModuleHandle LoadModule(const char* path) {
    // The module is not loaded at all in this case, so none of its start-up code runs.
    if (Fails("LoadModule")) return nullptr;  // ERROR_MOD_NOT_FOUND
    os_real::ModuleHandle m = os_real::LoadModule(path);
    if (m != nullptr) ++g_modules;
    return reinterpret_cast<ModuleHandle>(m);
}

// Cannot fail: it only reads the loader's last words.
void LastModuleError(const char* path, char* text, uint32_t size) { os_real::LastModuleError(path, text, size); }

void* GetSymbol(ModuleHandle module, const char* name) {
    // The module stays loaded and counted, so a caller that gives up here without FreeModule shows
    // up in Balance().modules.
    if (Fails("GetSymbol")) return nullptr;  // ERROR_PROC_NOT_FOUND
    return os_real::GetSymbol(Real(module), name);
}

// There is no result through which a failure could be told, so this is not an injection point. A
// null handle is passed on without being counted.
void FreeModule(ModuleHandle module) {
    if (module != nullptr) --g_modules;
    os_real::FreeModule(Real(module));
}

FileHandle OpenForAppend(const char* path) {
    if (Fails("OpenForAppend")) return nullptr;  // ERROR_SHARING_VIOLATION
    os_real::FileHandle f = os_real::OpenForAppend(path);
    if (f != nullptr) ++g_files;
    return reinterpret_cast<FileHandle>(f);
}

bool WriteFile(FileHandle file, const void* data, uint32_t length) {
    // Nothing reaches the file, and the handle stays open and counted: the caller still owes a
    // CloseFile.
    if (Fails("WriteFile")) return false;  // ERROR_DISK_FULL
    return os_real::WriteFile(Real(file), data, length);
}

void CloseFile(FileHandle file) {
    if (file != nullptr) --g_files;
    os_real::CloseFile(Real(file));
}

uint32_t GetFileAttributes(const char* path) {
    if (Fails("GetFileAttributes")) return INVALID_ATTRIBUTES;  // ERROR_ACCESS_DENIED
    return os_real::GetFileAttributes(path);
}

uint32_t GetModuleFileName(char* buffer, uint32_t capacity) {
    // The buffer is not written, so a caller must look at the returned 0 before it reads the text.
    // The three path functions below do the same.
    if (Fails("GetModuleFileName")) return 0;
    return os_real::GetModuleFileName(buffer, capacity);
}

uint32_t GetShortPathName(const char* path, char* buffer, uint32_t capacity) {
    if (Fails("GetShortPathName")) return 0;
    return os_real::GetShortPathName(path, buffer, capacity);
}

uint32_t GetWindowsDirectory(char* buffer, uint32_t capacity) {
    if (Fails("GetWindowsDirectory")) return 0;
    return os_real::GetWindowsDirectory(buffer, capacity);
}

uint32_t GetSystemDirectory(char* buffer, uint32_t capacity) {
    if (Fails("GetSystemDirectory")) return 0;
    return os_real::GetSystemDirectory(buffer, capacity);
}

// These four go straight through and take no number, so their use does not move the injection
// points around them.
char* PathAddBackslash(char* path) { return os_real::PathAddBackslash(path); }
bool PathRemoveBackslash(char* path) { return os_real::PathRemoveBackslash(path); }
char* CharUpper(char* text) { return os_real::CharUpper(text); }
int FormatV(char* buffer, const char* format, va_list args) { return os_real::FormatV(buffer, format, args); }

int32_t UrlGetHostPart(const char* url, char* buffer, uint32_t* size) {
    if (Fails("UrlGetHostPart")) return HRESULT_E_FAIL;
    return os_real::UrlGetHostPart(url, buffer, size);
}

// The text is appended to the kept output and not forwarded. A null pointer adds nothing.
void OutputDebugString(const char* text) {
    std::lock_guard<std::mutex> lock(testing::TextMutex());
    testing::DebugText() += text ? text : "";
}
uint32_t GetCurrentProcessId() { return os_real::GetCurrentProcessId(); }
uint32_t GetCurrentThreadId() { return os_real::GetCurrentThreadId(); }
void GetTimeAndDate(char* time, char* date) { os_real::GetTimeAndDate(time, date); }

void InitCriticalSection(LockStorage* lock) { os_real::InitCriticalSection(Real(lock)); }
void EnterCriticalSection(LockStorage* lock) { os_real::EnterCriticalSection(Real(lock)); }
void LeaveCriticalSection(LockStorage* lock) { os_real::LeaveCriticalSection(Real(lock)); }
void DeleteCriticalSection(LockStorage* lock) { os_real::DeleteCriticalSection(Real(lock)); }

// The injected code has its top bit set, so as an int32_t it is negative, the form of a failed
// HRESULT. The real call is skipped and g_com stays unchanged.
int32_t CoInitializeMultithreaded() {
    // A thread the host has already put in a single-threaded apartment.
    if (Fails("CoInitialize")) return static_cast<int32_t>(RPC_E_CHANGED_MODE);
    const int32_t r = os_real::CoInitializeMultithreaded();
    // Any non-negative result counts, S_FALSE included: COM answers that when the thread was
    // already initialised, and it too must be matched by a CoUninitialize.
    if (r >= 0) ++g_com;
    return r;
}

void CoUninitialize() {
    // Take a caller that ignores a failed initialisation and uninitialises anyway: g_com is 0, so
    // g_badUninit goes to 1 and g_com does not drop below zero.
    if (g_com.load() <= 0) {
        ++testing::g_badUninit;
        return;  // the real one would tear down an apartment this code never set up
    }
    --g_com;
    os_real::CoUninitialize();
}

}  // namespace os
}  // namespace vantrel
