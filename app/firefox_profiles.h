// The Firefox profiles of a user, from ~/.mozilla/firefox/profiles.ini, for `vantrel setup`.
#ifndef VANTREL_APP_FIREFOX_PROFILES_H
#define VANTREL_APP_FIREFOX_PROFILES_H

#include <string>
#include <vector>

namespace vantrel {
namespace app {

struct FirefoxProfiles {
    std::vector<std::string> dirs;     // existing profile directories under the root
    std::vector<std::string> refused;  // "Path=... (reason)" of the entries not used
};

// Reads ROOT/profiles.ini (ROOT is ~/.mozilla/firefox). Setup writes into each profile it answers,
// so a profile must lie under ROOT: a relative Path= with a ".." part, and an absolute one
// (IsRelative=0) or a link that leads outside ROOT, is refused rather than followed. A missing
// file answers no profiles.
FirefoxProfiles ReadFirefoxProfiles(const std::string& root);

}  // namespace app
}  // namespace vantrel

#endif
