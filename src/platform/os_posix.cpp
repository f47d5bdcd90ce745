// The platform layer on Linux: Win32-shaped calls over POSIX, with the registry kept in a text file
// in the registry export format.
#include "platform/os.h"
#include "platform/registry_text.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {
namespace os {

namespace {

// Copies text into a Win32-style buffer: answers the length stored, or the size needed (terminator
// included) when it does not fit, leaving the buffer untouched.
uint32_t CopyOut(const std::string& text, char* buffer, uint32_t capacity) {
    if (buffer == nullptr || text.size() + 1 > capacity) return static_cast<uint32_t>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<uint32_t>(text.size());
}

// scheme://[user[:password]@]host[:port][/...]: the host of an absolute URL with an authority. A
// one-letter scheme is a drive letter, not a scheme.
bool ExtractUrlHost(const char* url, std::string* host) {
    const char* p = url;
    if (!std::isalpha(static_cast<unsigned char>(*p))) return false;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.') ++p;
    if (*p != ':' || p - url < 2) return false;
    ++p;
    if ((p[0] != '/' && p[0] != '\\') || (p[1] != '/' && p[1] != '\\')) return false;
    p += 2;
    const char* end = p;
    while (*end != '\0' && *end != '/' && *end != '\\' && *end != '?' && *end != '#') ++end;
    const char* start = p;
    for (const char* q = p; q < end; ++q) {
        if (*q == '@') start = q + 1;
    }
    const char* stop = start;
    if (*start == '[') {
        while (stop < end && *stop != ']') ++stop;
        if (stop < end) ++stop;
    } else {
        while (stop < end && *stop != ':') ++stop;
    }
    host->assign(start, stop);
    return true;
}

std::string EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? std::string(value) : std::string(fallback);
}

}  // namespace

// Registry --------------------------------------------------------------------------------------

struct RegKeyOpaque {
    static constexpr uint32_t MAGIC = 0x5245474Bu;  // "REGK"
    // What an open key saw when it was opened. One parse of a key is shared by every handle opened
    // on the same version of the file, and never changes once built.
    struct Shared {
        std::atomic<int32_t> references{1};
        regtext::KeySnapshot snapshot;
        static void Release(Shared* shared) {
            if (shared != nullptr && shared->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared;
        }
    };

    uint32_t magic = MAGIC;
    bool predefined = false;
    uint32_t access = 0;
    std::string path;  // "HKEY_LOCAL_MACHINE\Software\...", case as in the store
    Shared* shared = nullptr;  // null for a predefined key
    std::atomic<uint32_t> nextQuery{0};  // the value after the last one queried, tried first
    ~RegKeyOpaque() { Shared::Release(shared); }
};

namespace {

typedef RegKeyOpaque::Shared SharedSnapshot;

std::string RegistryFilePath() { return EnvOr("QUORVANE_REGISTRY", "/etc/quorvane/registry.reg"); }

// Serialises this process's read-modify-write cycles of the file; readers need no lock because a
// writer replaces the file by rename.
std::mutex& RegistryWriteMutex() {
    static std::mutex mutex;
    return mutex;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
    text->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Read straight into a buffer of the file's size; a file that grows meanwhile is read on in chunks.
    struct stat st;
    size_t expected = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) expected = static_cast<size_t>(st.st_size);
    size_t have = 0;
    try {
        text->resize(expected + 1);
        for (;;) {
            if (have == text->size()) text->resize(text->size() + 65536);
            ssize_t got = ::read(fd, &(*text)[have], text->size() - have);
            if (got < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                ::close(fd);
                text->clear();
                errno = error;
                return false;
            }
            if (got == 0) break;
            have += static_cast<size_t>(got);
        }
    } catch (...) {
        ::close(fd);
        text->clear();
        throw;
    }
    ::close(fd);
    text->resize(have);
    return true;
}

// Reads the file for a change to it. A file that is there but cannot be read, or that is not a
// registry export, is refused rather than replaced by what little the change would write.
bool ReadForChange(const std::string& path, regtext::Document* doc) {
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        const bool missing = errno == ENOENT;
        *doc = regtext::Document();
        return missing;
    }
    if (regtext::Parse(text, doc)) return true;
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%u", static_cast<long>(::getpid()), counter.fetch_add(1));
    std::string temp = path + suffix;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);  // the rename keeps no mode
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(put);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Built on first use: the debug log reads the registry during static construction, possibly before
// this file's own statics are initialised.
RegKeyOpaque& Hklm() {
    struct Predefined : RegKeyOpaque {
        Predefined() {
            predefined = true;
            access = KEY_ALL_ACCESS_MASK;
            path = "HKEY_LOCAL_MACHINE";
        }
    };
    static Predefined key;
    return key;
}

// The last registry file read, so that opening many keys of one big file (a reload opens two per
// site) neither reads nor parses it each time: the file's keys are found once, each key's values
// are parsed when it is first opened and then shared by every handle opened on it. The file's
// identity, size and times say whether it changed. A write within the file system's time
// granularity of our read could leave them all as they were ("racy"), so until the file's times
// lie a margin behind the time of a read, its bytes are compared as well.
class ParsedRegistryCache {
public:
    ~ParsedRegistryCache() { Drop(); }

    // The key at path as the file holds it now, with a reference for the caller; null when there is
    // no such key.
    SharedSnapshot* Open(const std::string& file, const std::string& path) {
        struct stat st;
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (Refresh(file, st)) {
                const int at = m_text->Find(path);
                if (at < 0) return nullptr;
                SharedSnapshot*& built = m_keys[static_cast<size_t>(at)];
                if (built == nullptr) {
                    std::unique_ptr<SharedSnapshot> fresh(new SharedSnapshot);
                    m_text->Snapshot(at, &fresh->snapshot);
                    built = fresh.release();
                }
                built->references.fetch_add(1, std::memory_order_relaxed);
                return built;
            }
        }
        std::string text;
        ReadWholeFile(file, &text);
        std::unique_ptr<SharedSnapshot> fresh(new SharedSnapshot);
        if (!regtext::SnapshotKey(text, path, &fresh->snapshot)) return nullptr;
        return fresh.release();
    }

    void Release() {
        std::lock_guard<std::mutex> hold(m_mutex);
        Drop();
    }

private:
    static int64_t Nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

    // How far behind a read the file's times must lie before they alone can be trusted. File
    // systems with whole-second (or two-second, or 10 ms) times leave those digits zero; the others
    // stamp from the kernel's coarse clock, a tick or so behind the real time.
    static int64_t Margin(const struct stat& st) {
        const int64_t step = 10000000;
        const bool fine = st.st_mtim.tv_nsec % step != 0 || st.st_ctim.tv_nsec % step != 0;
        return fine ? 2 * step : 2000000000;
    }

    void Drop() {
        for (SharedSnapshot* key : m_keys) SharedSnapshot::Release(key);
        std::vector<SharedSnapshot*>().swap(m_keys);
        m_text.reset();
    }

    // With m_mutex held: brings the cache up to the file's state; false when unreadable. The cache
    // is whole whatever this throws: the old state, or none.
    bool Refresh(const std::string& file, const struct stat& st) {
        const bool same = m_text && m_file == file && m_dev == st.st_dev && m_ino == st.st_ino &&
                          m_size == st.st_size && m_mtime == Nanoseconds(st.st_mtim) &&
                          m_ctime == Nanoseconds(st.st_ctim);
        if (same && std::max(m_mtime, m_ctime) + Margin(st) < m_readAt) return true;
        struct timespec now;
#if defined(CLOCK_REALTIME_COARSE)
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);  // never ahead of what the file system stamps
#else
        ::clock_gettime(CLOCK_REALTIME, &now);
#endif
        std::string text;
        if (!ReadWholeFile(file, &text)) return false;
        if (!same || text != m_text->raw()) {
            // No shared_ptr here: its type tag is a unique symbol, which would keep the settings
            // module (which links this file) mapped after it is unloaded.
            std::unique_ptr<regtext::KeyedText> parsed(new regtext::KeyedText);
            parsed->Load(std::move(text));
            std::vector<SharedSnapshot*> keys;
            keys.resize(static_cast<size_t>(parsed->KeyCount()), nullptr);
            Drop();
            m_text = std::move(parsed);
            m_keys.swap(keys);
        }
        m_file = file;
        m_dev = st.st_dev;
        m_ino = st.st_ino;
        m_size = st.st_size;
        m_mtime = Nanoseconds(st.st_mtim);
        m_ctime = Nanoseconds(st.st_ctim);
        m_readAt = Nanoseconds(now);
        return true;
    }

    std::mutex m_mutex;
    std::unique_ptr<regtext::KeyedText> m_text;
    std::vector<SharedSnapshot*> m_keys;  // per key of m_text: its parse, once built (one reference)
    std::string m_file;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    off_t m_size = 0;
    int64_t m_mtime = 0, m_ctime = 0, m_readAt = 0;
};

ParsedRegistryCache& RegistryCache() {
    static ParsedRegistryCache cache;
    return cache;
}

bool IsValid(RegKey key) { return key != nullptr && key->magic == RegKeyOpaque::MAGIC; }

// What the key sees, handed to use(snapshot). A predefined key has no snapshot of its own: it sees
// the file as it is now.
template <class Use>
int32_t WithSnapshot(RegKey key, Use use) {
    if (!key->predefined) return use(key->shared->snapshot);
    regtext::KeySnapshot fresh;
    std::string text;
    ReadWholeFile(RegistryFilePath(), &text);
    regtext::SnapshotKey(text, key->path, &fresh);
    return use(fresh);
}

// A snapshot of a document's key, held by nobody else yet.
SharedSnapshot* SnapshotOfNode(const regtext::Document& doc, const regtext::Node& node) {
    std::unique_ptr<SharedSnapshot> shared(new SharedSnapshot);
    doc.Snapshot(node, &shared->snapshot);
    return shared.release();
}

int32_t OpenOrCreate(RegKey parent, const char* subkey, uint32_t access, RegKey* out, bool create) {
    if (out == nullptr) return ERR_INVALID_PARAMETER;
    *out = nullptr;
    if (!IsValid(parent)) return ERR_INVALID_HANDLE;
    std::string path = regtext::JoinPath(parent->path, subkey != nullptr ? subkey : "");
    std::unique_ptr<RegKeyOpaque> key(new (std::nothrow) RegKeyOpaque);
    if (!key) return ERR_NOT_ENOUGH_MEMORY;
    key->access = access;
    const std::string file = RegistryFilePath();
    if (create) {
        std::lock_guard<std::mutex> hold(RegistryWriteMutex());
        regtext::Document doc;
        if (!ReadForChange(file, &doc)) return ERR_ACCESS_DENIED;
        if (!doc.Find(path)) {
            doc.Ensure(path);
            if (!WriteFileAtomically(file, regtext::Serialize(doc))) return ERR_ACCESS_DENIED;
        }
        const regtext::Node* node = doc.Find(path);
        key->path = node->fullPath;
        key->shared = SnapshotOfNode(doc, *node);
    } else {
        key->shared = RegistryCache().Open(file, path);
        if (key->shared == nullptr) return ERR_FILE_NOT_FOUND;
        key->path = key->shared->snapshot.fullPath;
    }
    *out = key.release();
    return ERR_SUCCESS;
}

}  // namespace

RegKey HkeyLocalMachine() { return &Hklm(); }

int32_t RegOpenKey(RegKey parent, const char* subkey, uint32_t access, RegKey* out) {
    return OpenOrCreate(parent, subkey, access, out, false);
}

int32_t RegCreateKey(RegKey parent, const char* subkey, uint32_t access, RegKey* out) {
    return OpenOrCreate(parent, subkey, access, out, true);
}

int32_t RegQueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
    if (!IsValid(key)) return ERR_INVALID_HANDLE;
    if (data != nullptr && size == nullptr) return ERR_INVALID_PARAMETER;
    if (name == nullptr) name = "";
    return WithSnapshot(key, [&](const regtext::KeySnapshot& snap) -> int32_t {
        const size_t at = snap.values.Find(name, std::strlen(name), key->nextQuery.load(std::memory_order_relaxed));
        if (at == regtext::NameIndex::NOT_FOUND) return ERR_FILE_NOT_FOUND;
        key->nextQuery.store(static_cast<uint32_t>(at + 1), std::memory_order_relaxed);
        if (type != nullptr) *type = snap.values.Type(at);
        const uint32_t needed = snap.values.DataLength(at);
        if (size == nullptr) return ERR_SUCCESS;
        if (data == nullptr) {
            *size = needed;
            return ERR_SUCCESS;
        }
        if (*size < needed) {
            *size = needed;
            return ERR_MORE_DATA;
        }
        if (needed != 0) std::memcpy(data, snap.values.Data(at), needed);
        *size = needed;
        return ERR_SUCCESS;
    });
}

namespace {
int32_t EnumName(bool found, const char* text, size_t length, char* name, uint32_t* nameLength) {
    if (!found) return ERR_NO_MORE_ITEMS;
    if (name == nullptr || nameLength == nullptr) return ERR_INVALID_PARAMETER;
    if (length + 1 > *nameLength) return ERR_MORE_DATA;
    std::memcpy(name, text, length);
    name[length] = '\0';
    *nameLength = static_cast<uint32_t>(length);
    return ERR_SUCCESS;
}
}  // namespace

int32_t RegEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) {
    if (!IsValid(key)) return ERR_INVALID_HANDLE;
    return WithSnapshot(key, [&](const regtext::KeySnapshot& snap) {
        if (index >= snap.subkeys.size()) return EnumName(false, nullptr, 0, name, nameLength);
        const std::string& found = snap.subkeys[index];
        return EnumName(true, found.data(), found.size(), name, nameLength);
    });
}

int32_t RegEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength) {
    if (!IsValid(key)) return ERR_INVALID_HANDLE;
    return WithSnapshot(key, [&](const regtext::KeySnapshot& snap) {
        if (index >= snap.values.Count()) return EnumName(false, nullptr, 0, name, nameLength);
        const std::string_view found = snap.values.Name(index);
        return EnumName(true, found.data(), found.size(), name, nameLength);
    });
}

int32_t RegSetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) {
    if (!IsValid(key)) return ERR_INVALID_HANDLE;
    if (data == nullptr && size != 0) return ERR_INVALID_PARAMETER;
    if ((key->access & KEY_SET_VALUE_RIGHT) == 0) return ERR_ACCESS_DENIED;
    regtext::Value value;
    value.name = name != nullptr ? name : "";
    value.type = type;
    value.data.assign(data, data + size);
    const std::string file = RegistryFilePath();
    std::lock_guard<std::mutex> hold(RegistryWriteMutex());
    regtext::Document doc;
    if (!ReadForChange(file, &doc)) return ERR_ACCESS_DENIED;
    regtext::Node* node = doc.Ensure(key->path);
    doc.SetValue(node, value);
    if (!WriteFileAtomically(file, regtext::Serialize(doc))) return ERR_ACCESS_DENIED;
    if (!key->predefined) {
        SharedSnapshot* updated = SnapshotOfNode(doc, *node);
        SharedSnapshot::Release(key->shared);
        key->shared = updated;
    }
    return ERR_SUCCESS;
}

int32_t RegCloseKey(RegKey key) {
    if (!IsValid(key)) return ERR_INVALID_HANDLE;
    if (key->predefined) return ERR_SUCCESS;
    key->magic = 0;
    delete key;
    return ERR_SUCCESS;
}

void RegReleaseCache() { RegistryCache().Release(); }

// Modules ---------------------------------------------------------------------------------------

ModuleHandle LoadModule(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    return reinterpret_cast<ModuleHandle>(::dlopen(path, RTLD_NOW | RTLD_LOCAL));
}

void LastModuleError(const char* path, char* text, uint32_t size) {
    if (text == nullptr || size == 0) return;
    const char* said = ::dlerror();
    if (said == nullptr) said = "";
    const size_t pathLength = path != nullptr ? std::strlen(path) : 0;
    if (pathLength > 0 && std::strncmp(said, path, pathLength) == 0 && std::strncmp(said + pathLength, ": ", 2) == 0)
        said += pathLength + 2;
    std::snprintf(text, size, "%s", said);
}

void* GetSymbol(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return ::dlsym(reinterpret_cast<void*>(module), name);
}

void FreeModule(ModuleHandle module) {
    if (module != nullptr) ::dlclose(reinterpret_cast<void*>(module));
}

// Files -----------------------------------------------------------------------------------------

FileHandle OpenForAppend(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    // fd + 1 so that descriptor 0 is not mistaken for the null handle.
    return reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd) + 1);
}

bool WriteFile(FileHandle file, const void* data, uint32_t length) {
    if (file == nullptr) return false;
    if (length == 0) return true;
    if (data == nullptr) return false;
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(file) - 1);
    const char* bytes = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < length) {
        ssize_t put = ::write(fd, bytes + done, length - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<uint32_t>(put);
    }
    return true;
}

void CloseFile(FileHandle file) {
    if (file != nullptr) ::close(static_cast<int>(reinterpret_cast<intptr_t>(file) - 1));
}

uint32_t GetFileAttributes(const char* path) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) return INVALID_ATTRIBUTES;
    uint32_t attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY_BIT : FILE_ATTRIBUTE_NORMAL_BIT;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY_BIT;
    return attributes;
}

// Paths -----------------------------------------------------------------------------------------

uint32_t GetModuleFileName(char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    char path[4096];
    ssize_t got = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (got <= 0) return 0;
    path[got] = '\0';
    // As Win32: a path that does not fit is cut and still terminated, and the capacity is answered.
    const uint32_t length = static_cast<uint32_t>(got);
    if (length + 1 > capacity) {
        std::memcpy(buffer, path, capacity - 1);
        buffer[capacity - 1] = '\0';
        return capacity;
    }
    std::memcpy(buffer, path, length + 1);
    return length;
}

uint32_t GetShortPathName(const char* path, char* buffer, uint32_t capacity) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) return 0;
    return CopyOut(path, buffer, capacity);
}

uint32_t GetWindowsDirectory(char* buffer, uint32_t capacity) {
    return CopyOut(EnvOr("VANTREL_WINDOWS_DIR", "/"), buffer, capacity);
}

uint32_t GetSystemDirectory(char* buffer, uint32_t capacity) {
    return CopyOut(EnvOr("VANTREL_SYSTEM_DIR", "/usr/lib"), buffer, capacity);
}

char* PathAddBackslash(char* path) {
    if (path == nullptr) return nullptr;
    size_t length = std::strlen(path);
    // Win32 works in MAX_PATH buffers and refuses to grow a path past them.
    if (length > 0 && path[length - 1] == PATH_SEPARATOR) return path + length;
    if (length + 2 > MAX_PATH_LENGTH) return nullptr;
    path[length] = PATH_SEPARATOR;
    path[length + 1] = '\0';
    return path + length + 1;
}

bool PathRemoveBackslash(char* path) {
    if (path == nullptr) return false;
    size_t length = std::strlen(path);
    if (length <= 1 || path[length - 1] != PATH_SEPARATOR) return false;
    path[length - 1] = '\0';
    return true;
}

// Text ------------------------------------------------------------------------------------------

char* CharUpper(char* text) {
    if (text == nullptr) return nullptr;
    for (char* c = text; *c != '\0'; ++c) {
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    }
    return text;
}

int FormatV(char* buffer, const char* format, va_list args) {
    if (buffer == nullptr) return 0;
    if (format == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    // wvsprintfA's limit: 1024 bytes, terminator included.
    int written = std::vsnprintf(buffer, 1024, format, args);
    if (written < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return written > 1023 ? 1023 : written;
}

int32_t UrlGetHostPart(const char* url, char* buffer, uint32_t* size) {
    if (url == nullptr || size == nullptr) return HRESULT_E_INVALIDARG;
    std::string host;
    if (!ExtractUrlHost(url, &host)) return HRESULT_E_FAIL;
    if (buffer == nullptr || *size < host.size() + 1) {
        *size = static_cast<uint32_t>(host.size() + 1);
        return HRESULT_E_POINTER;
    }
    std::memcpy(buffer, host.c_str(), host.size() + 1);
    *size = static_cast<uint32_t>(host.size());
    return HRESULT_S_OK;
}

// Diagnostics and identity ----------------------------------------------------------------------

void OutputDebugString(const char* text) {
    if (text == nullptr) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

void GetTimeAndDate(char* timeText, char* dateText) {
    time_t now = ::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
    if (timeText != nullptr) std::strftime(timeText, 9, "%H:%M:%S", &local);
    if (dateText != nullptr) std::strftime(dateText, 9, "%m/%d/%y", &local);
}

// Locks -----------------------------------------------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= sizeof(LockStorage::bytes), "critical section storage");

namespace {
pthread_mutex_t* AsMutex(LockStorage* lock) { return reinterpret_cast<pthread_mutex_t*>(lock->bytes); }
}  // namespace

void InitCriticalSection(LockStorage* lock) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(AsMutex(lock), &attributes);
    pthread_mutexattr_destroy(&attributes);
}
void EnterCriticalSection(LockStorage* lock) { pthread_mutex_lock(AsMutex(lock)); }
void LeaveCriticalSection(LockStorage* lock) { pthread_mutex_unlock(AsMutex(lock)); }
void DeleteCriticalSection(LockStorage* lock) { pthread_mutex_destroy(AsMutex(lock)); }

// COM -------------------------------------------------------------------------------------------

int32_t CoInitializeMultithreaded() { return HRESULT_S_OK; }
void CoUninitialize() {}

}  // namespace os
}  // namespace vantrel
