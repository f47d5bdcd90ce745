/*
 * Records the process id in a file named after the listen address and port, inside a directory
 * that must belong to this user alone. Write fills a temporary file and renames it into place;
 * only then does the object remember the path that its destructor removes.
 */
#include "pid_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rules_install.h"
#include "user_dirs.h"

namespace vantrel {
namespace proxy {

PidFile::~PidFile() {
    if (!m_path.empty()) unlink(m_path.c_str());
}

bool PidFile::Write(const std::string& address, unsigned port, std::string* error) {
    std::string dir = host::UserRuntimeDir();
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    // In /tmp the directory may be someone else's: use it only when it is ours and private.
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        *error = dir + " is not a private directory of this user";
        return false;
    }
    std::string path = host::ProxyPidFile(address, port);
    std::string tmp = path + ".tmp";
    // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
    const ssize_t put = write(fd, text.data(), text.size());
    // A short write sets no errno, so it is reported as ENOSPC. The first failure is the one kept.
    int failure = put < 0 ? errno : put != static_cast<ssize_t>(text.size()) ? ENOSPC : 0;
    if (close(fd) != 0 && failure == 0) failure = errno;
    // The rename replaces an older file in one step, so a reader never sees half a number.
    if (failure == 0 && rename(tmp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        unlink(tmp.c_str());
        *error = "cannot write " + path + ": " + std::strerror(failure);
        return false;
    }
    m_path = path;
    return true;
}

}  // namespace proxy
}  // namespace vantrel
