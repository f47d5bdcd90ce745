// Installing a rule set as the installation's rules, finding the installation's registry file, and
// telling a running proxy to reload.
#ifndef VANTREL_HOST_RULES_INSTALL_H
#define VANTREL_HOST_RULES_INSTALL_H

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel {
namespace host {

constexpr const char* kDefaultRulesUrl = "https://easylist.to/easylist/easylist.txt";

// Linux: the registry file the installation uses. $QUORVANE_REGISTRY when set; else, for an
// installed command (PREFIX/bin/vantrel), PREFIX/registry.reg, which scripts/install-linux.sh
// writes for a prefix of its own (a user install in ~/.local, say); else /etc/quorvane/registry.reg,
// where it writes for /usr and /usr/local. `tried` lists every place looked at.
struct RegistryLocation {
    std::string path;  // empty when none of the places holds a file
    std::vector<std::string> tried;
    bool fromEnvironment = false;
};
RegistryLocation FindRegistryFile();
// Points this process (and the module it loads) at the found file when the environment names none.
// Answers the lookup, for messages. Does nothing on Windows, where the registry is the system's.
RegistryLocation UseInstalledRegistry();
// "looked for the registry in: $QUORVANE_REGISTRY (not set), A, B".
std::string DescribeLookup(const RegistryLocation& where);

// Checks registry text meant as a rule set: a registry export whose keys all lie under the sites
// key, with DWORD values of printable ASCII names only, and a (Defaults) site with patterns.
// Answers the normalised text of its sections (CR LF, no header) or false with *error set.
bool ValidateRulesText(const std::string& regText, std::string* sections, size_t* patterns, std::string* error);

// Replaces every key under the sites key of the registry file with the given sections and, when
// url is not empty, records it as the rules' source; everything else in the file stays. The file
// is replaced whole (temporary file and rename) or not at all.
bool InstallRules(const std::string& registryFile, const std::string& sections, const std::string& url,
                  std::string* error);
// The recorded source of the installed rules; empty when none was recorded.
std::string InstalledRulesUrl(const std::string& registryFile);
// The number of patterns of every site in the registry file.
size_t InstalledPatternCount(const std::string& registryFile);

// The pid file of the proxy listening on address:port, one per listen address, in the user's
// runtime folder (user_dirs.h): proxy-127.0.0.1-8118.pid.
std::string ProxyPidFile(const std::string& address, unsigned port);
// The user's running proxies: those whose pid file (of that folder, the user's own) names a live
// "vantrel proxy" process of the user's, with the address and port the file is named after. When
// there is none, *why says so, with the reasons when pid files were there.
struct RunningProxy {
    long pid = 0;
    std::string address;  // empty for a proxy from before one pid file per listen address
    unsigned port = 0;
};
std::vector<RunningProxy> RunningProxies(std::string* why);
// Sends SIGHUP to every proxy named by a pid file of that folder when the file is the user's own
// and the process is the user's "vantrel proxy". Answers what was done, for the user: "reloaded
// the running proxy (pid N)", "reloaded the running proxies (pids N, M)" or "no running proxy"
// (with the reason when a pid file was there).
std::string ReloadRunningProxy();

}  // namespace host
}  // namespace vantrel

#endif
