#include "site_switches.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vantrel/abi.h"

namespace vantrel {
namespace host {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

bool SiteChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

}  // namespace

std::string NormalizeSiteName(const std::string& text) {
    std::string s = text;
    size_t scheme = s.find("://");
    if (scheme != std::string::npos) s.erase(0, scheme + 3);
    size_t end = s.find_first_of("/?#");
    if (end != std::string::npos) s.erase(end);
    size_t at = s.rfind('@');
    if (at != std::string::npos) s.erase(0, at + 1);
    size_t colon = s.find(':');
    if (colon != std::string::npos) s.erase(colon);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!s.empty() && s.front() == '.') s.erase(0, 1);
    while (!s.empty() && s.back() == '.') s.pop_back();
    if (s.empty() || s.size() > 253) return std::string();
    for (char c : s)
        if (!SiteChar(c)) return std::string();
    return s;
}

std::string SiteSwitchesPath() {
    std::string path = Env("VANTREL_SITES");
    if (!path.empty()) return path;
#if defined(_WIN32)
    std::string appData = Env("APPDATA");
    return (appData.empty() ? std::string(".") : appData) + "\\vantrel\\sites.conf";
#else
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) config = Env("HOME").empty() ? std::string(".config") : Env("HOME") + "/.config";
    return config + "/vantrel/sites.conf";
#endif
}

bool ReadSiteSwitches(const std::string& path, std::vector<SiteSwitchEntry>* entries, std::string* error) {
    entries->clear();
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // No file: no switches. One that is there but cannot be read is not an empty one: a
        // rewrite from it would lose every switch.
        if (errno == ENOENT) return true;
        *error = "cannot read " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string site, value, extra;
        if (!(words >> site)) continue;
        words >> value >> extra;
        SiteSwitchEntry entry;
        entry.site = NormalizeSiteName(site);
        if (entry.site.empty() || !extra.empty() || (value != "off" && value != "no-sizes")) {
            *error = path + ":" + std::to_string(number) + ": expected \"SITE off\" or \"SITE no-sizes\"";
            entries->clear();
            return false;
        }
        entry.value = value == "off" ? SiteSwitch::Off : SiteSwitch::NoSizes;
        entries->push_back(entry);
    }
    if (in.bad()) {
        *error = "cannot read " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
        entries->clear();
        return false;
    }
    return true;
}

std::string SiteSwitchesText(const std::vector<SiteSwitchEntry>& entries) {
    std::string out = "# vantrel per-site switches: SITE off (no filtering) or SITE no-sizes (no removal by size)\n";
    for (const SiteSwitchEntry& e : entries) out += e.site + (e.value == SiteSwitch::Off ? " off\n" : " no-sizes\n");
    return out;
}

std::vector<int32_t> DocumentFeaturesFor(const std::vector<SiteSwitchEntry>& entries, const std::string& host) {
    std::string name = NormalizeSiteName(host);
    const SiteSwitchEntry* best = nullptr;
    for (const SiteSwitchEntry& e : entries) {
        const bool covers = name == e.site || (name.size() > e.site.size() &&
                                               name.compare(name.size() - e.site.size(), e.site.size(), e.site) == 0 &&
                                               name[name.size() - e.site.size() - 1] == '.');
        if (covers && (best == nullptr || e.site.size() > best->site.size())) best = &e;
    }
    if (best != nullptr && best->value == SiteSwitch::Off) return {};
    std::vector<int32_t> features;
    if (best == nullptr) features.push_back(FEATURE_SIZE_CHECK);
    features.push_back(FEATURE_URL_CHECK);
    features.push_back(FEATURE_BLOCK_POPUPS);
    features.push_back(FEATURE_RESTORE_ONLOAD);
    return features;
}

std::vector<int32_t> DocumentFeaturesFor(const std::string& host) {
    std::vector<SiteSwitchEntry> entries;
    std::string error;
    // A file that cannot be read turns nothing off: filtering stays as it was configured to be.
    ReadSiteSwitches(SiteSwitchesPath(), &entries, &error);
    return DocumentFeaturesFor(entries, host);
}

}  // namespace host
}  // namespace vantrel
