/*
 * Cuts a path into drive, directory, file name and extension by scanning the string alone, then
 * asks the system for short forms. SplitPathParts keeps no state and writes to the caller's
 * buffers. CSplitPath works on its own copy: SplitPath clears the members, stores the given path
 * or the executable's, splits that copy, joins drive and directory again, and looks up both short
 * forms last, so a failed lookup still leaves the long parts filled.
 */
#include "platform/split_path.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "base/log_sink.h"
#include "platform/os.h"

namespace vantrel {

namespace {

// Letter, colon and terminator.
constexpr size_t DRIVE_BUFFER_SIZE = 3;
constexpr size_t PART_BUFFER_SIZE = 256;
constexpr bool WINDOWS_PATHS = os::PATH_SEPARATOR == '\\';

bool IsSeparator(char c) { return c == '/' || c == os::PATH_SEPARATOR; }

// Copies [from, to) and terminates it, cutting to capacity - 1 bytes: 300 characters into 256
// bytes keep the first 255. A null out skips the part.
void CopyPart(char* out, size_t capacity, const char* from, const char* to) {
    if (out == nullptr) return;
    assert(capacity > 0 && to >= from);
    size_t length = static_cast<size_t>(to - from);
    if (length > capacity - 1) length = capacity - 1;
    std::memcpy(out, from, length);
    out[length] = '\0';
}

}  // namespace

void SplitPathParts(const char* path, char* drive, char* dir, char* fileName, char* extension) {
    // Emptied first, so that a null path or a missing drive leaves empty strings rather than old
    // contents.
    CopyPart(drive, DRIVE_BUFFER_SIZE, "", "");
    CopyPart(dir, PART_BUFFER_SIZE, "", "");
    CopyPart(fileName, PART_BUFFER_SIZE, "", "");
    CopyPart(extension, PART_BUFFER_SIZE, "", "");
    if (path == nullptr) return;
    const char* p = path;
    // p[0] is tested first so that p[1] is never read past the terminator of an empty path.
    if (WINDOWS_PATHS && p[0] != '\0' && p[1] == ':') {
        CopyPart(drive, DRIVE_BUFFER_SIZE, p, p + 2);
        p += 2;
    }
    const char* end = p + std::strlen(p);
    const char* nameStart = p;
    for (const char* q = p; q < end; ++q) {
        if (IsSeparator(*q)) nameStart = q + 1;
    }
    const char* nameEnd = end;
    // The search runs backwards and stops at nameStart, so a dot in a directory does not count:
    // "/a.b/c" has no extension, "x.tar.gz" gives "x.tar" and ".gz", and ".profile" is all
    // extension.
    for (const char* q = end; q > nameStart;) {
        if (*--q == '.') {
            nameEnd = q;
            break;
        }
    }
    CopyPart(dir, PART_BUFFER_SIZE, p, nameStart);
    CopyPart(fileName, PART_BUFFER_SIZE, nameStart, nameEnd);
    CopyPart(extension, PART_BUFFER_SIZE, nameEnd, end);
}

CSplitPath::CSplitPath(const char* path) { SplitPath(path); }

CSplitPath::~CSplitPath() = default;

bool CSplitPath::SplitPath(const char* path) {
    // The constructor relies on this clearing, as the members have no initializers. It happens
    // before path is read, so path must not point into this object's buffers.
    std::memset(m_szFullPath, 0, sizeof m_szFullPath);
    std::memset(m_szShortFullPath, 0, sizeof m_szShortFullPath);
    std::memset(m_szDirectory, 0, sizeof m_szDirectory);
    std::memset(m_szShortDirectory, 0, sizeof m_szShortDirectory);
    std::memset(m_szDrive, 0, sizeof m_szDrive);
    std::memset(m_szDir, 0, sizeof m_szDir);
    std::memset(m_szFileName, 0, sizeof m_szFileName);
    std::memset(m_szExtension, 0, sizeof m_szExtension);

    if (path != nullptr && *path != '\0') {
        size_t length = std::strlen(path);
        if (length > sizeof m_szFullPath - 1) {
            DebugTrace("CSplitPath::SplitPath() : lstrlen(szFullPath) > KVDIMOF(m_szFullPath) - 1\n");
            return false;
        }
        std::memcpy(m_szFullPath, path, length + 1);
    } else if (os::GetModuleFileName(m_szFullPath, sizeof m_szFullPath - 1) == 0) {
        DebugTrace("CSplitPath::SplitPath() : GetModuleFileName() == 0\n");
        return false;
    }

    SplitPathParts(m_szFullPath, m_szDrive, m_szDir, m_szFileName, m_szExtension);
    // At most 2 + 255 characters and the terminator, which fits the 260 bytes.
    std::snprintf(m_szDirectory, sizeof m_szDirectory, "%s%s", m_szDrive, m_szDir);

    // The directory is not looked up once the full path has failed, so m_szShortDirectory then
    // stays empty.
    if (os::GetShortPathName(m_szFullPath, m_szShortFullPath, sizeof m_szShortFullPath - 1) == 0 ||
        os::GetShortPathName(m_szDirectory, m_szShortDirectory, sizeof m_szShortDirectory - 1) == 0) {
        DebugTrace("CSplitPath::SplitPath() : GetShortPathName() == 0\n");
        return false;
    }
    return true;
}

}  // namespace vantrel
