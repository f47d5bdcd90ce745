// kvSet.dll: the suite's settings module, kept here as a stand-in. Its store is the registry under
// HKEY_LOCAL_MACHINE\Software\Quorvane\Settings; names are listed in the registry's own order.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kv_set_results.h"
#include "platform/os.h"
#include "suite_object.h"

using namespace vantrel;

// Gives read-only access to registry settings through component interfaces. A caller gets the
// manager from GetFactory, then opens either a key, to read numbers and list its value names, or a
// list of the subkeys under a path. Lists copy the names while they are being created, so later
// registry changes do not show in them and they need no open handle, whereas a key object keeps
// its handle until it is destroyed. Work that may throw while opening, reading or listing is
// caught and answered with a result code.
SUITE_DEFINE_LIVE_OBJECTS

namespace suite {
namespace {

// Registry names are at most 16383 characters.
constexpr uint32_t MAX_NAME = 16384;

// A null or empty path gives the root key itself, with no trailing backslash; any other path is
// appended after one backslash.
std::string FullPath(const char* path) {
    std::string full(SETTINGS_ROOT_KEY);
    if (path != nullptr && *path != '\0') {
        full += '\\';
        full += path;
    }
    return full;
}

// Names as a key listed them: back to back in one text, each with its terminator, so that a list
// of tens of thousands of values costs two allocations, not one per name.
class CNames {
public:
    void Add(const char* name, uint32_t length) {
        // Taken before the append, so it is the offset of the new name's first byte.
        m_starts.push_back(static_cast<uint32_t>(m_text.size()));
        m_text.append(name, length);
        m_text.push_back('\0');
    }
    size_t size() const { return m_starts.size(); }
    const char* At(uint32_t index) const { return m_text.data() + m_starts[index]; }
    // The length follows from where the next name starts, or from the end of the text for the last
    // one, less the terminator. With "ab" and "c" stored, the text has 5 bytes and the starts are
    // 0 and 3, giving 3 - 0 - 1 = 2 and 5 - 3 - 1 = 1. The index must be below size().
    uint32_t LengthAt(uint32_t index) const {
        const size_t end = index + 1 < m_starts.size() ? m_starts[index + 1] : m_text.size();
        return static_cast<uint32_t>(end - m_starts[index] - 1);
    }

private:
    std::string m_text;
    std::vector<uint32_t> m_starts;
};

// On entry *length is the buffer's capacity including the terminator; on success it becomes the
// name's length without it. For a 5-character name, a capacity of 5 fails, copies nothing and sets
// *length to 6, the capacity to retry with; a capacity of 6 copies 6 bytes and sets it to 5.
ResultCode CopyName(const CNames& names, uint32_t index, char* buffer, uint32_t* length) {
    if (buffer == nullptr || length == nullptr) return RESULT_INVALID_ARGUMENT;
    if (index >= names.size()) return SETTINGS_NO_MORE_ITEMS;
    const uint32_t size = names.LengthAt(index);
    if (size + 1 > *length) {
        *length = size + 1;
        return SETTINGS_NAME_TOO_LONG;
    }
    std::memcpy(buffer, names.At(index), size + 1);
    *length = size;
    return RESULT_OK;
}

// The names as the key lists them at the time of the call.
typedef int32_t (*EnumFn)(os::RegKey, uint32_t, char*, uint32_t*);
// Any result other than success or ERR_MORE_DATA ends the listing; the names gathered so far stay
// and no error is reported.
void ListNames(os::RegKey key, EnumFn enumerate, CNames* names) {
    char buffer[MAX_NAME];
    for (uint32_t i = 0;; ++i) {
        uint32_t length = MAX_NAME;
        // The length goes in as the buffer's capacity and comes back as the name's length, so it
        // has to be set anew for every index.
        int32_t r = enumerate(key, i, buffer, &length);
        if (r == os::ERR_MORE_DATA) continue;  // a name no registry call could read back
        if (r != os::ERR_SUCCESS || i == UINT32_MAX) break;
        names->Add(buffer, length);
    }
}

// This and EnumValues give the two registry calls one signature, so that ListNames can serve
// subkeys and values alike.
int32_t EnumKeys(os::RegKey key, uint32_t index, char* name, uint32_t* length) {
    return os::RegEnumKey(key, index, name, length);
}
int32_t EnumValues(os::RegKey key, uint32_t index, char* name, uint32_t* length) {
    return os::RegEnumValue(key, index, name, length);
}

// Owns one registry handle and closes it on destruction. Copying is deleted because two owners
// would close the same handle twice.
class COpenKey {
public:
    explicit COpenKey(os::RegKey key) : m_hKey(key) {}
    ~COpenKey() {
        if (m_hKey != nullptr) os::RegCloseKey(m_hKey);
    }
    COpenKey(const COpenKey&) = delete;
    COpenKey& operator=(const COpenKey&) = delete;
    os::RegKey get() const { return m_hKey; }

private:
    os::RegKey m_hKey;
};

// On success the caller owns the handle in *out and must close it; on every failure *out is null.
ResultCode OpenRegistryKey(const char* path, os::RegKey* out) {
    *out = nullptr;
    int32_t r;
    // Building the full path allocates and may throw.
    try {
        std::string full = FullPath(path);
        r = os::RegOpenKey(os::HkeyLocalMachine(), full.c_str(), os::KEY_READ_ACCESS, out);
    } catch (...) {
        return RESULT_OUT_OF_MEMORY;
    }
    // Every failed open gets the same answer, whatever the registry's reason was.
    if (r != os::ERR_SUCCESS || *out == nullptr) {
        *out = nullptr;
        return SETTINGS_KEY_NOT_FOUND;
    }
    return RESULT_OK;
}

// What the key and value lists share: the names as listed when the list was made.
template <class Interface>
class CNameList : public Interface, public CSuiteObject {
public:
    explicit CNameList(CNames names) : m_names(std::move(names)) {}

    SUITE_OBJECT_BASE(Interface, nullptr)
    ResultCode VANTREL_CALL GetCount(uint32_t* count) override {
        if (count == nullptr) return RESULT_INVALID_ARGUMENT;
        *count = static_cast<uint32_t>(m_names.size());
        return RESULT_OK;
    }
    void VANTREL_CALL Reserved4() override {}

protected:
    ResultCode NameAt(uint32_t index, char* buffer, uint32_t* length) const {
        return CopyName(m_names, index, buffer, length);
    }

private:
    CNames m_names;
};

class CKeyList : public CNameList<ISettingsKeyList> {
public:
    using CNameList::CNameList;
    ResultCode VANTREL_CALL GetNameAt(uint32_t index, char* buffer, uint32_t* length) override {
        return NameAt(index, buffer, length);
    }
};

class CValueList : public CNameList<ISettingsValueList> {
public:
    using CNameList::CNameList;
    // The last argument is ignored and never written, so a caller learns nothing from it.
    ResultCode VANTREL_CALL GetNameAt(uint32_t index, char* buffer, uint32_t* length, uint32_t*) override {
        return NameAt(index, buffer, length);
    }
};

class CKey : public ISettingsKey, public CSuiteObject {
public:
    // Takes over the handle, which m_key closes when the object goes.
    explicit CKey(os::RegKey key) : m_key(key) {}

    SUITE_OBJECT_BASE(ISettingsKey, nullptr)
    void VANTREL_CALL Reserved3() override {}
    // Writes *value only on success. A missing value has its own result code, while any other
    // query failure, another type or another size is reported as not a number.
    ResultCode VANTREL_CALL GetDword(const char* name, uint32_t* value) override {
        if (name == nullptr || value == nullptr) return RESULT_INVALID_ARGUMENT;
        uint32_t type = os::REG_TYPE_NONE;
        uint8_t data[8] = {};
        uint32_t size = sizeof data;
        int32_t r;
        try {
            r = os::RegQueryValue(m_key.get(), name, &type, data, &size);
        } catch (...) {
            return RESULT_OUT_OF_MEMORY;  // nothing may leave the module
        }
        if (r == os::ERR_FILE_NOT_FOUND) return SETTINGS_VALUE_NOT_FOUND;
        // The type is checked as well as the size, since four bytes of another type would
        // otherwise pass for a number.
        if (r != os::ERR_SUCCESS || type != os::REG_TYPE_DWORD || size != 4) return SETTINGS_NOT_A_NUMBER;
        std::memcpy(value, data, 4);
        return RESULT_OK;
    }
    void VANTREL_CALL Reserved5() override {}
    void VANTREL_CALL Reserved6() override {}
    void VANTREL_CALL Reserved7() override {}
    void VANTREL_CALL Reserved8() override {}
    void VANTREL_CALL Reserved9() override {}
    void VANTREL_CALL Reserved10() override {}
    void VANTREL_CALL Reserved11() override {}
    void VANTREL_CALL Reserved12() override {}
    void VANTREL_CALL Reserved13() override {}
    void VANTREL_CALL Reserved14() override {}
    void VANTREL_CALL Reserved15() override {}
    void VANTREL_CALL Reserved16() override {}
    ResultCode VANTREL_CALL GetValueList(ISettingsValueList** out) override {
        if (out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        // Both gathering the names and creating the list may throw when memory runs out.
        try {
            CNames names;
            ListNames(m_key.get(), EnumValues, &names);
            return HandOut(new CValueList(std::move(names)), &IID_IObjectBase, reinterpret_cast<void**>(out));
        } catch (...) {
            return RESULT_OUT_OF_MEMORY;
        }
    }

private:
    COpenKey m_key;
};

class CSettingsManager : public ISettingsManager, public CSuiteObject {
public:
    SUITE_OBJECT_BASE(ISettingsManager, &SETTINGS_MANAGER_INTERFACE_ID)
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    void VANTREL_CALL Reserved5() override {}
    ResultCode VANTREL_CALL OpenKey(const char* path, ISettingsKey** out) override {
        if (out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        os::RegKey key = nullptr;
        ResultCode result = OpenRegistryKey(path, &key);
        if (result != RESULT_OK) return result;
        CKey* object = new (std::nothrow) CKey(key);
        if (object == nullptr) {
            // Without a CKey no destructor will close the handle, so it is closed by hand here.
            os::RegCloseKey(key);
            return RESULT_OUT_OF_MEMORY;
        }
        return HandOut(object, &IID_IObjectBase, reinterpret_cast<void**>(out));
    }
    void VANTREL_CALL Reserved7() override {}
    void VANTREL_CALL Reserved8() override {}
    ResultCode VANTREL_CALL OpenKeyList(const char* path, ISettingsKeyList** out) override {
        if (out == nullptr) return RESULT_INVALID_ARGUMENT;
        *out = nullptr;
        os::RegKey key = nullptr;
        ResultCode result = OpenRegistryKey(path, &key);
        if (result != RESULT_OK) return result;
        // Closes the handle on every way out, exceptions included; the list returned holds its own
        // copy of the names.
        COpenKey open(key);
        try {
            CNames names;
            ListNames(open.get(), EnumKeys, &names);
            return HandOut(new CKeyList(std::move(names)), &IID_IObjectBase, reinterpret_cast<void**>(out));
        } catch (...) {
            return RESULT_OUT_OF_MEMORY;
        }
    }
};

}  // namespace
}  // namespace suite

SUITE_EXPORT ResultCode VANTREL_CALL GetFactory(const ObjectId* objectId, IObjectFactory** out) {
    return suite::OfferFactory<suite::CSettingsManager>(objectId, SETTINGS_MANAGER_OBJECT_ID, out);
}

// A snapshot of the counter, which other threads may change right after it is read.
SUITE_EXPORT int32_t VANTREL_CALL GetObjectCount() { return suite::LiveObjects().load(); }
