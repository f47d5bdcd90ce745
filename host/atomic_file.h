// Replacing a file so that readers see the old content or the new, never a part: the new content
// goes to a temporary file beside the target, is flushed to disk and renamed over the target.
#ifndef VANTREL_HOST_ATOMIC_FILE_H
#define VANTREL_HOST_ATOMIC_FILE_H

#include <string>

namespace vantrel {
namespace host {

// False with *error set when any step fails; the target is then as it was, and the temporary
// file is gone. A new file gets mode 0644 (less the umask); a replaced one keeps its mode.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error);

// An exclusive lock between processes on a file of its own (created when missing), held until the
// object goes: read-change-write edits of a shared file take it so that two programs editing at
// once (the proxy's status page and `vantrel allow`, a timer's `rules update` and `rules add`) do
// not each write over the other's change. Advisory: only writers that take it are kept apart.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    // Waits up to waitMs for the lock; false with *error set when the lock file cannot be opened
    // or another holder keeps it longer.
    bool Acquire(const std::string& lockPath, int waitMs, std::string* error);

private:
#if defined(_WIN32)
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// Creates the directory that holds path, and its parents, as needed (mode 0700 for new ones).
bool MakeParentDirectories(const std::string& path);

}  // namespace host
}  // namespace vantrel

#endif
