/*
 * Turns the user's profiles.ini into the list of profile folders that setup may change.
 * ReadFirefoxProfiles gathers the keys of one [Profile...] section in an Entry and passes it to
 * Judge when the section ends, so the order of keys within a section does not matter. Judge tests
 * the text of the path first, then the path with its links resolved, and files the outcome in dirs
 * or refused.
 */
#include "firefox_profiles.h"

#include <climits>
#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

namespace vantrel {
namespace app {

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Compares whole parts between slashes, so "a/../b" is caught at its second part while "a..b"
// passes.
bool HasDotDot(const std::string& path) {
    for (size_t p = 0; p <= path.size();) {
        size_t slash = path.find('/', p);
        if (slash == std::string::npos) slash = path.size();
        if (path.compare(p, slash - p, "..") == 0 && slash - p == 2) return true;
        p = slash + 1;
    }
    return false;
}

struct Entry {
    std::string path;
    bool relative = true;
};

void Judge(const std::string& root, const std::string& realRoot, const Entry& e, FirefoxProfiles* out) {
    if (e.path.empty()) return;
    auto refuse = [&](const std::string& why) { out->refused.push_back("Path=" + e.path + " (" + why + ")"); };
    if (e.relative && (e.path[0] == '/' || HasDotDot(e.path))) return refuse("leaves the profile folder");
    if (!e.relative && e.path[0] != '/') return refuse("IsRelative=0 with a relative path");
    const std::string full = e.relative ? root + "/" + e.path : e.path;
    const std::string real = RealPath(full);
    if (real.empty()) return refuse("no such folder");
    // The added slash keeps a sibling out: with the root /h/firefox, /h/firefox2/x does not begin
    // with "/h/firefox/". The root itself is one character short of that prefix and is refused
    // too.
    if (realRoot.empty() || real.compare(0, realRoot.size() + 1, realRoot + "/") != 0)
        return refuse("outside " + root + "; add the CA to it by hand");
    struct stat st;
    if (stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refuse("not a folder");
    // Two entries may resolve to one folder, through a link for example; it is listed once.
    for (const std::string& d : out->dirs)
        if (d == real) return;
    out->dirs.push_back(real);
}

}  // namespace

FirefoxProfiles ReadFirefoxProfiles(const std::string& root) {
    FirefoxProfiles out;
    std::ifstream in(root + "/profiles.ini");
    if (!in) return out;
    const std::string realRoot = RealPath(root);
    std::string line;
    bool inProfile = false;
    Entry entry;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            if (inProfile) Judge(root, realRoot, entry, &out);
            inProfile = line.compare(0, 8, "[Profile") == 0;
            entry = Entry();
            continue;
        }
        if (!inProfile) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (key == "Path") entry.path = value;
        if (key == "IsRelative") entry.relative = value != "0";
    }
    // No header follows the last section, so its entry is judged here.
    if (inProfile) Judge(root, realRoot, entry, &out);
    return out;
}

}  // namespace app
}  // namespace vantrel
