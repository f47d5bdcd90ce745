// Where vantrel keeps its files, in one place for every command and the proxy. On Linux this is
// the XDG base directory layout: data (registry, lists, the CA) in $XDG_DATA_HOME/vantrel, else
// ~/.local/share/vantrel; configuration (sites.conf, the user's own rules, subscriptions) in
// $XDG_CONFIG_HOME/vantrel, else ~/.config/vantrel; the running proxy's files in
// $XDG_RUNTIME_DIR/vantrel, else /tmp/vantrel-UID. A relative XDG_* value is ignored, as the XDG
// rules ask. A system install keeps the same files in /usr/share/vantrel and /etc/vantrel. On
// Windows: %LOCALAPPDATA%\vantrel and %APPDATA%\vantrel.
#ifndef VANTREL_HOST_USER_DIRS_H
#define VANTREL_HOST_USER_DIRS_H

#include <string>

namespace vantrel {
namespace host {

// An environment variable's value; empty when it is not set.
std::string Env(const char* name);

// Each answers the directory without a trailing separator, or "" when neither its XDG variable
// nor HOME (on Windows its variable) is set. Nothing is created.
std::string UserDataDir();
std::string UserConfigDir();
std::string UserRuntimeDir();

// The system install's equivalents.
std::string SystemDataDir();
std::string SystemConfigDir();

}  // namespace host
}  // namespace vantrel

#endif
