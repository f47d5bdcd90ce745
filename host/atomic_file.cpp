/*
 * Replaces files whole, holds locks between processes and creates parent directories, with
 * separate Windows and POSIX code for the first two. A write runs create, write, flush, close and
 * rename in that order, and the first error stops the rename and removes the temporary file.
 * Acquire polls the lock through TryUntil and stores the handle or descriptor in the object only
 * once the lock is held, so the destructor has nothing to undo after a failed attempt.
 * WriteFileAtomically takes no lock itself: a caller that reads, changes and writes back must hold
 * a FileLock across all three steps.
 */
#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

namespace vantrel {
namespace host {

#if defined(_WIN32)

// ": " and the system's text for a Windows error.
std::string Reason(DWORD code) {
    char text[256] = {};
    // Inserts are ignored because no arguments are passed for a message's %1. The loop below then
    // cuts the trailing line end and full stop, so that the text fits inside a longer message.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) text[--n] = '\0';
    return n > 0 ? std::string(": ") + text : ": Windows error " + std::to_string(code);
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp.%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    const std::string temp = path + suffix;
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot create " + temp + Reason(GetLastError());
        return false;
    }
    size_t done = 0;
    DWORD failure = 0;
    while (failure == 0 && done < content.size()) {
        DWORD put = 0;
        // WriteFile counts in a DWORD, so larger content goes in pieces of at most 1 GiB: 2.5 GiB
        // takes pieces of 1, 1 and 0.5.
        DWORD chunk = static_cast<DWORD>(content.size() - done > (1u << 30) ? (1u << 30) : content.size() - done);
        if (!WriteFile(file, content.data() + done, chunk, &put, nullptr)) failure = GetLastError();
        else if (put == 0) failure = ERROR_DISK_FULL;
        done += put;
    }
    if (!FlushFileBuffers(file) && failure == 0) failure = GetLastError();
    // The call stands first in the condition so that the handle is closed after an earlier failure
    // too, whose code is kept. The file was opened without sharing, so it must be closed before
    // the move.
    if (!CloseHandle(file) && failure == 0) failure = GetLastError();
    if (failure == 0 &&
        !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        failure = GetLastError();
    if (failure != 0) {
        DeleteFileA(temp.c_str());
        *error = "cannot write " + path + Reason(failure);
    }
    return failure == 0;
}

#else

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp.%ld", static_cast<long>(::getpid()));
    const std::string temp = path + suffix;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    struct stat existing;
    // The mode given to open applies to new files and is cut by the umask, so an existing target's
    // permission bits are copied over; the mask drops the file type, turning 0100640 into 0640.
    if (::stat(path.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
    size_t done = 0;
    int failure = 0;
    while (done < content.size()) {
        ssize_t put = ::write(fd, content.data() + done, content.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that returns 0 sets no errno; it is reported as a full disk instead of being
            // tried forever.
            failure = put < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(put);
    }
    // Flushed before the rename, or a crash could leave the target's name on content that never
    // reached the disk.
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temp.c_str());
        *error = "cannot write " + path + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

#endif

namespace {

// Tries again every 10 ms until the deadline: neither system call can wait with a time limit.
template <typename TryOnce>
bool TryUntil(int waitMs, TryOnce tryOnce) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // Tried before the clock is read, so a wait of 0 still makes one attempt. With 25 ms the
        // attempts come at about 0, 10, 20 and 30 ms, the last one just past the deadline.
        if (tryOnce()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

#if defined(_WIN32)

FileLock::~FileLock() {
    if (m_handle == nullptr) return;
    OVERLAPPED whole = {};
    UnlockFileEx(static_cast<HANDLE>(m_handle), 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(static_cast<HANDLE>(m_handle));
}

bool FileLock::Acquire(const std::string& lockPath, int waitMs, std::string* error) {
    if (m_handle != nullptr) return true;
    // Sharing lets other programs open the file too, so that they wait at the lock instead of
    // failing at the open.
    HANDLE file = CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot open " + lockPath + Reason(GetLastError());
        return false;
    }
    const bool held = TryUntil(waitMs, [file] {
        OVERLAPPED whole = {};
        return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    });
    if (!held) {
        CloseHandle(file);
        *error = "another program holds " + lockPath;
        return false;
    }
    m_handle = file;
    return true;
}

#else

FileLock::~FileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing the only descriptor of the open file lets the lock go
}

bool FileLock::Acquire(const std::string& lockPath, int waitMs, std::string* error) {
    if (m_fd >= 0) return true;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot open " + lockPath + ": " + std::strerror(errno);
        return false;
    }
    int failure = 0;
    const bool held = TryUntil(waitMs, [fd, &failure] {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) failure = errno;
        // True ends the polling, here for an error that waiting will not cure; held is then true
        // without a lock, which is why failure is tested as well below.
        return failure != 0;
    });
    if (!held || failure != 0) {
        ::close(fd);
        *error = failure != 0 ? "cannot lock " + lockPath + ": " + std::strerror(failure)
                              : "another program holds " + lockPath;
        return false;
    }
    m_fd = fd;
    return true;
}

#endif

bool MakeParentDirectories(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos || cut == 0) return true;
    const std::string dir = path.substr(0, cut);
    // Works from the top down, as a directory needs its parent first: /a/b/c.txt makes /a, then
    // /a/b. Starting at 1 keeps a leading separator from giving an empty name.
    for (size_t p = 1; p <= dir.size(); ++p) {
        if (p != dir.size() && dir[p] != '/' && dir[p] != '\\') continue;
        const std::string part = dir.substr(0, p);
        if (part.size() == 2 && part[1] == ':') continue;  // a drive letter
#if defined(_WIN32)
        if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
#else
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
#endif
    }
    return true;
}

}  // namespace host
}  // namespace vantrel
