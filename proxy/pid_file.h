// The running proxy's process id, where `vantrel rules install` looks for a proxy to reload:
// $XDG_RUNTIME_DIR/vantrel/proxy.pid, else /tmp/vantrel-$UID/proxy.pid (directory mode 0700);
// beside it proxy.listen, "ADDRESS PORT", where `vantrel stats` asks the proxy for its status.
#ifndef VANTREL_PROXY_PID_FILE_H
#define VANTREL_PROXY_PID_FILE_H

#include <string>

namespace vantrel {
namespace proxy {

std::string PidFilePath();

// Writes the file for the life of the object and removes it at the end.
class PidFile {
public:
    PidFile() = default;
    ~PidFile();
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;
    // False with *error when the directory cannot be made private or a file written.
    bool Write(const std::string& listenAddress, unsigned port, std::string* error);

private:
    std::string m_path, m_listenPath;
};

}  // namespace proxy
}  // namespace vantrel

#endif
