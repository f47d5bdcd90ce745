/*
 * Builds the folders vantrel uses from environment variables, with one set of functions for
 * Windows and another for other systems. The paths are only put together, not created or checked
 * on disk. Callers have to expect an empty string from the user folders when no base is set.
 */
#include "user_dirs.h"

#include <cstdlib>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace vantrel {
namespace host {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to nothing and one not set look the same to callers.
    return v != nullptr ? std::string(v) : std::string();
}

namespace {

#if !defined(_WIN32)
// $VARIABLE/vantrel when it is absolute, else $HOME/FALLBACK/vantrel.
std::string XdgDir(const char* variable, const char* fallback) {
    std::string base = Env(variable);
    if (!base.empty() && base[0] == '/') return base + "/vantrel";
    std::string home = Env("HOME");
    if (home.empty()) return std::string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // HOME "/home/u/" with the fallback "/.config" gives "/home/u/.config/vantrel".
    return home + fallback + "/vantrel";
}
#endif

}  // namespace

#if defined(_WIN32)
std::string UserDataDir() {
    std::string base = Env("LOCALAPPDATA");
    return base.empty() ? std::string() : base + "\\vantrel";
}
std::string UserConfigDir() {
    std::string base = Env("APPDATA");
    return base.empty() ? std::string() : base + "\\vantrel";
}
std::string UserRuntimeDir() {
    std::string base = Env("TEMP");
    return base.empty() ? std::string() : base + "\\vantrel";
}
std::string SystemDataDir() {
    std::string base = Env("ProgramData");
    return (base.empty() ? std::string("C:\\ProgramData") : base) + "\\vantrel";
}
// On Windows data and configuration of a system install share one folder.
std::string SystemConfigDir() { return SystemDataDir(); }
#else
std::string UserDataDir() { return XdgDir("XDG_DATA_HOME", "/.local/share"); }
std::string UserConfigDir() { return XdgDir("XDG_CONFIG_HOME", "/.config"); }
std::string UserRuntimeDir() {
    std::string runtime = Env("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime[0] == '/') return runtime + "/vantrel";
    // The user id keeps the folders of different users apart in the shared /tmp.
    return "/tmp/vantrel-" + std::to_string(static_cast<unsigned long>(::getuid()));
}
std::string SystemDataDir() { return "/usr/share/vantrel"; }
std::string SystemConfigDir() { return "/etc/vantrel"; }
#endif

}  // namespace host
}  // namespace vantrel
