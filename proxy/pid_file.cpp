#include "pid_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {
namespace proxy {

namespace {

std::string Directory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/vantrel";
    return "/tmp/vantrel-" + std::to_string(static_cast<unsigned long>(getuid()));
}

}  // namespace

std::string PidFilePath() { return Directory() + "/proxy.pid"; }

namespace {

bool WriteSmallFile(const std::string& path, const std::string& text, std::string* error) {
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

PidFile::~PidFile() {
    if (!m_path.empty()) unlink(m_path.c_str());
    if (!m_listenPath.empty()) unlink(m_listenPath.c_str());
}

bool PidFile::Write(const std::string& listenAddress, unsigned port, std::string* error) {
    std::string dir = Directory();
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
    std::string path = dir + "/proxy.pid";
    if (!WriteSmallFile(path, std::to_string(static_cast<long>(getpid())) + "\n", error)) return false;
    m_path = path;
    std::string listen = dir + "/proxy.listen";
    if (!WriteSmallFile(listen, listenAddress + " " + std::to_string(port) + "\n", error)) return false;
    m_listenPath = listen;
    return true;
}

}  // namespace proxy
}  // namespace vantrel
