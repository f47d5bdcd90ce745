// The running proxy's process id, where `vantrel rules install` looks for proxies to reload: one
// file per listen address, host::ProxyPidFile (rules_install.h), in the user's runtime folder
// (mode 0700), so that two proxies of one user do not take each other's file.
#ifndef VANTREL_PROXY_PID_FILE_H
#define VANTREL_PROXY_PID_FILE_H

#include <string>

namespace vantrel {
namespace proxy {

// Writes the file for the life of the object and removes it at the end.
class PidFile {
public:
    PidFile() = default;
    ~PidFile();
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;
    // False with *error when the directory cannot be made private or the file written.
    bool Write(const std::string& address, unsigned port, std::string* error);

private:
    std::string m_path;
};

}  // namespace proxy
}  // namespace vantrel

#endif
