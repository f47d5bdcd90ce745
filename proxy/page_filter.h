// What the proxy does to a page or a script on its way to the browser, through the module's HTML
// filter and script scanner. Runs on the connection's thread; the module object is shared.
#ifndef VANTREL_PROXY_PAGE_FILTER_H
#define VANTREL_PROXY_PAGE_FILTER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csp_rewrite.h"
#include "element_hiding.h"
#include "filter_module.h"
#include "host_objects.h"
#include "html_decomposer.h"
#include "script_pieces.h"

namespace vantrel {
namespace proxy {

// The document switches for pages of one host. This is the one place they are decided, so that a
// per-site configuration can be wired in here.
struct DocumentFeatures {
    bool filterPages = true;    // false: pages of this host pass untouched
    bool scanScripts = true;
    std::vector<int32_t> features;  // switched on in the page's document context
    std::vector<std::pair<std::string, std::string>> options;  // PageSite, SizesAll
};
DocumentFeatures DocumentFeaturesFor(const std::string& pageHost);
// The per-site switches' features for a host (host::DocumentFeaturesFor), from the switches file as
// this thread last read it: again when that is older than kSiteSwitchesRecheck, or after
// RereadSiteSwitches. Opening the file for every request cost more than the request filter.
constexpr std::chrono::milliseconds kSiteSwitchesRecheck{1000};
std::vector<int32_t> SiteFeaturesFor(const std::string& host);
std::vector<std::pair<std::string, std::string>> SiteOptionsFor(const std::string& host);
// Every thread reads the switches file afresh at its next question (a reload of the rules).
void RereadSiteSwitches();
// The pause switch: while on, SiteFeaturesFor answers no feature for every host, so that every
// request, page and script passes unfiltered, as for an allowed site. Process-wide (one proxy a
// process); any thread.
void SetFilteringPaused(bool paused);
bool FilteringPaused();

struct PageOutcome {
    bool filtered = false;  // false: output is the input, note says why
    std::string output;
    std::string note;
    size_t removed = 0;  // elements the HTML filter removed
    std::vector<host::BlockedItem> reports;
    size_t scriptsFound = 0;    // inline scripts the scanner flagged
    size_t scriptsRemoved = 0;  // of those, removed (removeAdScripts)
    std::vector<std::string> scriptNotes;  // "[feature] text" per flagged script
    // The element-hiding style and script put into the page, for its Content-Security-Policy: the
    // head sent with the page goes through RewriteCspFields(head, outcome.injected).
    InjectedElements injected;
    size_t hiddenSelectors = 0;  // selectors in the page's hiding style
};

// The rules (and sizes) behind a filtered page's removals and flagged scripts, "; " between them.
std::string DecidingRules(const PageOutcome& page);
// The element-hiding store pages get: the installation's (ElementHidingPath of the registry file),
// read at the first page and again after RereadSiteSwitches (a reload). Safe from any thread.
std::shared_ptr<const host::ElementHidingStore> CurrentElementHiding();

// Filters one decoded page with the page's URL (its host picks the site rules).
PageOutcome FilterHtmlPage(host::FilterModule& module, const std::string& pageUrl, const std::string& body,
                           bool removeAdScripts, const host::PageLimits& limits);

// Scans an external script. pageUrl is the page that loads it (its Referer) when known, else the
// script's own URL.
host::ScriptVerdict ScanExternalScript(host::FilterModule& module, const std::string& pageUrl,
                                       const std::string& body);

// Whether a Content-Type names an HTML page, or a script the scanner reads.
bool IsHtmlType(const std::string& contentType);
bool IsScriptType(const std::string& contentType);
// A charset the decomposer cannot read as bytes (UTF-16, UTF-32), from the Content-Type or a byte
// order mark; empty when the page is readable.
std::string UnreadableCharset(const std::string& contentType, const std::string& body);

}  // namespace proxy
}  // namespace vantrel

#endif
