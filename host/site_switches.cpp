/*
 * Keeps the per-site switches in a text file and turns them into the features and options of a
 * page. Reading and editing go through ReadSiteSwitches, which accepts a file whole or not at all;
 * SetSiteSwitch rewrites the file under a lock. The questions about a host normalise its name,
 * pick the most specific entry with SwitchFor and derive their answer from it. The overloads that
 * take only a host read the file anew at each call.
 */
#include "site_switches.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "atomic_file.h"
#include "user_dirs.h"

#include "vantrel/abi.h"

#if defined(VANTREL_HAVE_PSL)
#include <libpsl.h>
#endif

namespace vantrel {
namespace host {

namespace {

bool SiteChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

}  // namespace

std::string NormalizeSiteName(const std::string& text) {
    std::string s = text;
    size_t scheme = s.find("://");
    if (scheme != std::string::npos) s.erase(0, scheme + 3);
    // The path goes before the search for '@'. In "example.com/@name" the '@' would otherwise be
    // taken for the end of a user name and leave "name".
    size_t end = s.find_first_of("/?#");
    if (end != std::string::npos) s.erase(end);
    size_t at = s.rfind('@');
    if (at != std::string::npos) s.erase(0, at + 1);
    // The first colon ends the name, so no IPv6 literal survives: "[::1]" shrinks to "[", which
    // SiteChar refuses.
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
    const char* separator = "\\";
#else
    const char* separator = "/";
#endif
    std::string dir = UserConfigDir();
    // Without a configuration folder the path is relative to the working directory.
    if (dir.empty()) dir = std::string(".config") + separator + "vantrel";
    return dir + separator + "sites.conf";
}

bool ReadSiteSwitches(const std::string& path, std::vector<SiteSwitchEntry>* entries, std::string* error) {
    entries->clear();
    // A stream need not set errno when it fails, and an ENOENT left by an earlier call would make
    // an unreadable file look like a missing one.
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
        // A '#' starts a comment anywhere in a line. Blank and comment lines still count in
        // number, so the message names the true line.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string site, value, extra;
        if (!(words >> site)) continue;
        words >> value >> extra;
        SiteSwitchEntry entry;
        entry.site = NormalizeSiteName(site);
        // A line with a site alone leaves value empty and is refused here, as is a third word. One
        // bad line rejects the whole file.
        if (entry.site.empty() || !extra.empty() || (value != "off" && value != "no-sizes" && value != "sizes-all")) {
            *error = path + ":" + std::to_string(number) +
                     ": expected \"SITE off\", \"SITE no-sizes\" or \"SITE sizes-all\"";
            entries->clear();
            return false;
        }
        entry.value = value == "off" ? SiteSwitch::Off : value == "no-sizes" ? SiteSwitch::NoSizes : SiteSwitch::SizesAll;
        entries->push_back(entry);
    }
    // getline ends the loop at the end of the file and on a read error alike; bad() tells them
    // apart, so half a file is not taken for all of it.
    if (in.bad()) {
        *error = "cannot read " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
        entries->clear();
        return false;
    }
    return true;
}

std::string SiteSwitchesText(const std::vector<SiteSwitchEntry>& entries) {
    std::string out = "# vantrel per-site switches: SITE off (no filtering), SITE no-sizes (no removal by size) or\n"
                      "# SITE sizes-all (the site's own images of a banner size are removed too)\n";
    for (const SiteSwitchEntry& e : entries)
        out += e.site + (e.value == SiteSwitch::Off       ? " off\n"
                         : e.value == SiteSwitch::NoSizes ? " no-sizes\n"
                                                          : " sizes-all\n");
    return out;
}

// site is compared and stored as given, so it has to be in the form NormalizeSiteName returns:
// "Example.com" would not match the stored "example.com".
bool SetSiteSwitch(const std::string& path, const std::string& site, const SiteSwitch* value, bool* had,
                   std::string* error) {
    // The proxy's switches on its status page may be posted from several connections at once, and
    // `vantrel allow` may edit the same file meanwhile; each edit reads, changes and writes the
    // whole file, so one at a time in this process and across processes.
    static std::mutex edits;
    std::lock_guard<std::mutex> one(edits);
    // The folder has to exist before the lock, because the lock file lies beside the switches
    // file.
    if (!MakeParentDirectories(path)) {
        *error = "cannot create the folder of " + path + ": " + std::strerror(errno);
        return false;
    }
    FileLock others;
    // The lock is held from before the read until after the write, so no other holder's edit can
    // fall between them.
    if (!others.Acquire(path + ".lock", 5000, error)) return false;
    std::vector<SiteSwitchEntry> entries;
    // An unreadable or malformed file ends the edit here and is not overwritten.
    if (!ReadSiteSwitches(path, &entries, error)) return false;
    std::vector<SiteSwitchEntry> kept;
    *had = false;
    for (const SiteSwitchEntry& e : entries) {
        if (e.site == site)
            *had = true;
        else
            kept.push_back(e);
    }
    // Entries of the same site were all left out of kept, so the new one, added at the end, is the
    // only one.
    if (value != nullptr) kept.push_back({site, *value});
    // Removing a switch that is not there succeeds without rewriting the file.
    if (value == nullptr && !*had) return true;
    return WriteFileAtomically(path, SiteSwitchesText(kept), error);
}

namespace {

// The most specific entry for the host: the host itself, else the nearest parent domain listed.
const SiteSwitchEntry* SwitchFor(const std::vector<SiteSwitchEntry>& entries, const std::string& host) {
    std::string name = NormalizeSiteName(host);
    const SiteSwitchEntry* best = nullptr;
    for (const SiteSwitchEntry& e : entries) {
        // The character before the matching tail has to be a dot. For "shop.example" (12
        // characters), "a.shop.example" (14) has '.' at index 1 and is covered, while
        // "myshop.example" (14) has 'y' there and is not.
        const bool covers = name == e.site || (name.size() > e.site.size() &&
                                               name.compare(name.size() - e.site.size(), e.site.size(), e.site) == 0 &&
                                               name[name.size() - e.site.size() - 1] == '.');
        // Only a longer name replaces best, so of two entries for one site the first counts. The
        // pointer leads into entries and is valid no longer than they are.
        if (covers && (best == nullptr || e.site.size() > best->site.size())) best = &e;
    }
    return best;
}

// A loose test: digits and dots alone are enough, and an empty name passes too, which is why
// RegistrableDomain returns on one before asking.
bool IpAddress(const std::string& host) {
    if (host.find(':') != std::string::npos || host.find('[') != std::string::npos) return true;
    for (char c : host)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return true;
}

}  // namespace

std::string RegistrableDomain(const std::string& host) {
    std::string name = NormalizeSiteName(host);
    // Text that normalises to nothing, such as an IPv6 literal, comes back unchanged.
    if (name.empty()) return host;
    if (IpAddress(name)) return name;
#if defined(VANTREL_HAVE_PSL)
    // The system's list when it has one (Debian's publicsuffix), else the one built into libpsl.
    static const psl_ctx_t* const psl = [] {
        // Runs once, at the first call; the list then serves the whole process.
        const psl_ctx_t* ctx = psl_latest(nullptr);
        return ctx != nullptr ? ctx : psl_builtin();
    }();
    if (psl != nullptr) {
        // The result is null when name is itself a public suffix. Otherwise it points into name,
        // and returning it as a std::string makes the copy that outlives this call.
        const char* domain = psl_registrable_domain(psl, name.c_str());
        if (domain != nullptr) return domain;
    }
#endif
    return name;
}

std::vector<std::pair<std::string, std::string>> DocumentOptionsFor(const std::vector<SiteSwitchEntry>& entries,
                                                                    const std::string& host) {
    std::vector<std::pair<std::string, std::string>> options;
    const std::string site = RegistrableDomain(host);
    if (!site.empty()) options.emplace_back(OPTION_PAGE_SITE, site);
    const SiteSwitchEntry* best = SwitchFor(entries, host);
    if (best != nullptr && best->value == SiteSwitch::SizesAll) options.emplace_back(OPTION_SIZES_ALL, "");
    return options;
}

std::vector<int32_t> DocumentFeaturesFor(const std::vector<SiteSwitchEntry>& entries, const std::string& host) {
    const SiteSwitchEntry* best = SwitchFor(entries, host);
    // An empty list is the sign of an "off" site; the request commands test for it to pass
    // requests unfiltered.
    if (best != nullptr && best->value == SiteSwitch::Off) return {};
    std::vector<int32_t> features;
    // The size check has to stay first: CommandRules looks at front() to recognise a "no-sizes"
    // site.
    if (best == nullptr || best->value == SiteSwitch::SizesAll) features.push_back(FEATURE_SIZE_CHECK);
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

std::vector<std::pair<std::string, std::string>> DocumentOptionsFor(const std::string& host) {
    std::vector<SiteSwitchEntry> entries;
    std::string error;
    // After a failed read the entries are empty, so the answer holds the page's site at most.
    ReadSiteSwitches(SiteSwitchesPath(), &entries, &error);
    return DocumentOptionsFor(entries, host);
}

}  // namespace host
}  // namespace vantrel
