#include "platform/split_path.h"

#include <cstdio>
#include <cstring>

#include "diag/debug_log.h"
#include "platform/os.h"

namespace vantrel {

CSplitPath::CSplitPath(const char* path) { SplitPath(path); }

CSplitPath::~CSplitPath() = default;

bool CSplitPath::SplitPath(const char* path) {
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

    os::SplitPath(m_szFullPath, m_szDrive, m_szDir, m_szFileName, m_szExtension);
    std::snprintf(m_szDirectory, sizeof m_szDirectory, "%s%s", m_szDrive, m_szDir);

    if (os::GetShortPathName(m_szFullPath, m_szShortFullPath, sizeof m_szShortFullPath - 1) == 0 ||
        os::GetShortPathName(m_szDirectory, m_szShortDirectory, sizeof m_szShortDirectory - 1) == 0) {
        DebugTrace("CSplitPath::SplitPath() : GetShortPathName() == 0\n");
        return false;
    }
    return true;
}

}  // namespace vantrel
