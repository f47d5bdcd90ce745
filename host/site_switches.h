// Per-site switches: the host decides which document features a page gets. A small text file
// turns off size-based removal, or all filtering, for a site and its subdomains:
//
//   # site            switch
//   example.com       off        no filtering at all (pages, and requests to the site)
//   photos.example    no-sizes   links and addresses still checked; no removal by size
//   shop.example      sizes-all  images of the site's own of a banner size are removed too
//
// The file is $VANTREL_SITES, else $XDG_CONFIG_HOME/vantrel/sites.conf, else
// ~/.config/vantrel/sites.conf (on Windows %APPDATA%\vantrel\sites.conf). It is read afresh at
// each question, so a change holds from the next page on without a reload.
#ifndef VANTREL_HOST_SITE_SWITCHES_H
#define VANTREL_HOST_SITE_SWITCHES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace host {

enum class SiteSwitch { Off, NoSizes, SizesAll };

struct SiteSwitchEntry {
    std::string site;  // lower case, no port
    SiteSwitch value = SiteSwitch::Off;
};

// The features a page of this host gets: size checks, address checks, pop-up blocking and the
// window.open restore (304, 305, 307, 308); without 304 for a "no-sizes" site; none at all for an
// "off" site, whose requests the host then passes unfiltered too. The most specific listed site
// (the host itself, else the nearest parent domain) decides. Safe from any thread.
std::vector<int32_t> DocumentFeaturesFor(const std::string& host);

// The same from given entries.
std::vector<int32_t> DocumentFeaturesFor(const std::vector<SiteSwitchEntry>& entries, const std::string& host);

// The document options (name, value) a page of this host gets besides its features: PageSite, its
// registrable domain where this host knows the public suffixes (Linux: libpsl), so that the page's
// own images on sibling hosts are not removed for their size; SizesAll for a "sizes-all" site,
// which restores that removal.
std::vector<std::pair<std::string, std::string>> DocumentOptionsFor(const std::vector<SiteSwitchEntry>& entries,
                                                                    const std::string& host);
// The same from the switches file.
std::vector<std::pair<std::string, std::string>> DocumentOptionsFor(const std::string& host);
// "example.co.uk" for "www.example.co.uk"; the host itself for an IP address, for a public suffix
// itself, and where the public suffixes are not known (empty for an empty host).
std::string RegistrableDomain(const std::string& host);

std::string SiteSwitchesPath();
// A missing file holds no entries. False with *error set when the file cannot be read or a line
// is not "SITE off", "SITE no-sizes" or "SITE sizes-all" (line number in the message).
bool ReadSiteSwitches(const std::string& path, std::vector<SiteSwitchEntry>* entries, std::string* error);
std::string SiteSwitchesText(const std::vector<SiteSwitchEntry>& entries);
// Sets (value not null) or removes (null) one site's switch in the file: every other line stays,
// and the file is replaced whole. *had tells whether the site had a switch before. One writer at a
// time, in this process and across processes (a lock on PATH.lock, waited for up to 5 s); false
// with *error when the file cannot be read or written or the lock is held longer.
bool SetSiteSwitch(const std::string& path, const std::string& site, const SiteSwitch* value, bool* had,
                   std::string* error);

// A site name as the file keeps it: lower case, without scheme, path or port; empty when the
// text names no site.
std::string NormalizeSiteName(const std::string& text);

}  // namespace host
}  // namespace vantrel

#endif
