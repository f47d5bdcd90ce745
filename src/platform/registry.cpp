#include "platform/registry.h"

#include "base/log_sink.h"

namespace vantrel {

namespace {
constexpr uint32_t REG_TYPE_EXPAND_SZ = 2;
}

CRegistry::CRegistry() : m_hKey(nullptr), m_lLastResult(0) {}

CRegistry::~CRegistry() { Close(); }

bool CRegistry::Open(os::RegKey parent, const char* subkey, uint32_t access, bool create) {
    Close();
    m_lLastResult = os::RegOpenKey(parent, subkey, access, &m_hKey);
    if (m_lLastResult == os::ERR_SUCCESS) return m_hKey != nullptr;
    m_hKey = nullptr;
    if (!create) {
        DebugTrace("CRegistry::Open() : RegOpenKeyEx() != ERROR_SUCCESS, %s, 0x%08X\n", subkey ? subkey : "",
                   static_cast<unsigned>(m_lLastResult));
        return false;
    }
    m_lLastResult = os::RegCreateKey(parent, subkey, access, &m_hKey);
    if (m_lLastResult != os::ERR_SUCCESS) {
        m_hKey = nullptr;
        DebugTrace("CRegistry::Open() : RegCreateKeyEx() != ERROR_SUCCESS, %s, 0x%08X\n", subkey ? subkey : "",
                   static_cast<unsigned>(m_lLastResult));
        return false;
    }
    return m_hKey != nullptr;
}

bool CRegistry::GetString(const char* name, char* buffer, uint32_t* capacity) {
    if (buffer == nullptr || capacity == nullptr) {
        m_lLastResult = os::ERR_INVALID_PARAMETER;
        return false;
    }
    const uint32_t room = *capacity;
    uint32_t type = os::REG_TYPE_NONE;
    uint32_t size = room;
    m_lLastResult = os::RegQueryValue(m_hKey, name, &type, reinterpret_cast<uint8_t*>(buffer), &size);
    if (m_lLastResult != os::ERR_SUCCESS) {
        if (m_lLastResult == os::ERR_MORE_DATA) *capacity = size;
        return false;
    }
    if (type != os::REG_TYPE_SZ && type != REG_TYPE_EXPAND_SZ) {
        // The bytes read are not text; leave nothing that looks like a path behind.
        if (room > 0) buffer[0] = '\0';
        m_lLastResult = ERR_UNSUPPORTED_TYPE;
        return false;
    }
    if (size > 0 && buffer[size - 1] == '\0') {
        *capacity = size;
        return true;
    }
    // Stored without its terminator: it fits only if one more byte does.
    if (size < room) {
        buffer[size] = '\0';
        *capacity = size + 1;
        return true;
    }
    if (room > 0) buffer[0] = '\0';
    m_lLastResult = os::ERR_MORE_DATA;
    *capacity = size + 1;
    return false;
}

void CRegistry::Close() {
    if (m_hKey != nullptr) {
        m_lLastResult = os::RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
}

}  // namespace vantrel
