// A registry key held open by one object; the key is closed on Close, on the next Open and on
// destruction. Failures answer false and write a trace line; m_lLastResult keeps the Win32 error
// of the last registry call made through the object.
#ifndef VANTREL_PLATFORM_REGISTRY_H
#define VANTREL_PLATFORM_REGISTRY_H

#include <cstdint>

#include "platform/os.h"

namespace vantrel {

class CRegistry {
public:
    CRegistry();
    virtual ~CRegistry();
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // Opens subkey of parent with the access mask; when it is missing and create is set, creates it.
    bool Open(os::RegKey parent, const char* subkey, uint32_t access, bool create);
    // Reads a string value into buffer. *capacity holds the buffer's size on entry; on success the
    // bytes stored, terminator included, and the buffer is always terminated. When the text does not
    // fit (a stored text without a terminator needs one more byte) it fails and *capacity holds the
    // size needed, as far as the registry tells it. A value that is not a string fails with ERROR_UNSUPPORTED_TYPE.
    bool GetString(const char* name, char* buffer, uint32_t* capacity);
    void Close();

    os::RegKey m_hKey;
    int32_t m_lLastResult;
};

// Win32's ERROR_UNSUPPORTED_TYPE: what GetString answers for a value that is not a string.
constexpr int32_t ERR_UNSUPPORTED_TYPE = 1630;

}  // namespace vantrel

#endif
