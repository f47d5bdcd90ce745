/*
 * Decides, for each host, which filter switches a page or script gets, and runs it through the
 * module's HTML filter or script scanner with those switches set on a document context.
 * FilterHtmlPage and ScanExternalScript both start from DocumentFeaturesFor, where an empty
 * feature list means the text passes unfiltered. The switches are cached for each thread and the
 * element-hiding store once for the process; both compare a shared generation number, so that
 * raising it makes them read again at their next use. The pause flag works by emptying the feature
 * list.
 */
#include "page_filter.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/ascii.h"
#include "rules_install.h"
#include "site_switches.h"

namespace vantrel {
namespace proxy {

namespace {

std::string LowerCopy(const std::string& s) {
    std::string out = s;
    ToLowerAscii(out);
    return out;
}

// The media type alone: "Text/HTML; charset=x" gives "text/html".
std::string MediaType(const std::string& contentType) {
    // Without a ';' find gives npos, and substr then takes the whole text.
    std::string t = LowerCopy(contentType.substr(0, contentType.find(';')));
    size_t b = t.find_first_not_of(" \t");
    size_t e = t.find_last_not_of(" \t");
    // The position e is that of the last kept character, hence the + 1: " text/html " has b = 1
    // and e = 9, which keeps 9 characters. A blank or empty type gives an empty string, which
    // matches no type below.
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
}

void ApplyFeatures(host::DocumentContext* context, const DocumentFeatures& features) {
    for (int32_t f : features.features) context->EnableFeature(f);
    for (const auto& o : features.options) context->SetOption(o.first, o.second);
}

// Only ever compared for equality with the number a cache was filled under. Relaxed order is
// enough here and for the pause flag, since neither publishes other data.
std::atomic<unsigned> g_switchesGeneration{0};
std::atomic<bool> g_paused{false};

// The store is never changed once it is here, only replaced whole under the mutex. A page that
// took the shared_ptr earlier keeps its old store alive until it is done.
struct HidingState {
    std::mutex mutex;
    std::shared_ptr<const host::ElementHidingStore> store;
    unsigned generation = 0;
};

HidingState& Hiding() {
    static HidingState state;
    return state;
}

}  // namespace

void RereadSiteSwitches() { g_switchesGeneration.fetch_add(1, std::memory_order_relaxed); }

void SetFilteringPaused(bool paused) { g_paused.store(paused, std::memory_order_relaxed); }
bool FilteringPaused() { return g_paused.load(std::memory_order_relaxed); }


std::shared_ptr<const host::ElementHidingStore> CurrentElementHiding() {
    HidingState& h = Hiding();
    // Read before the files are: if RereadSiteSwitches runs during the load, the store is filed
    // under the older number and the next call loads again.
    const unsigned generation = g_switchesGeneration.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.store && h.generation == generation) return h.store;
    auto store = std::make_shared<host::ElementHidingStore>();
    const std::string registry = host::FindRegistryFile().path;
    std::string error;
    // A store that cannot be read hides nothing; the pages are filtered as before.
    if (registry.empty() || !host::LoadElementHiding(host::ElementHidingPath(registry), store.get(), &error)) {
        *store = host::ElementHidingStore();
        // Starting again from a new store drops whatever a failed load may have put into the first
        // one.
        store->Finish();
    }
    // An empty store after a failure is kept too, so a missing registry is not looked for at each
    // page but only after the generation changes.
    h.store = std::move(store);
    h.generation = generation;
    return h.store;
}

namespace {

// The reference is to this thread's own cache, so no lock is needed. A later call on the same
// thread may refill it; callers use it at once and do not keep it.
const std::vector<host::SiteSwitchEntry>& SiteSwitches() {
    struct Cache {
        bool read = false;
        unsigned generation = 0;
        std::chrono::steady_clock::time_point at;
        std::vector<host::SiteSwitchEntry> entries;
    };
    thread_local Cache cache;
    const auto now = std::chrono::steady_clock::now();
    const unsigned generation = g_switchesGeneration.load(std::memory_order_relaxed);
    // With a recheck of 1000 ms, entries read at 0 ms still answer at 999 ms and are read again at
    // 1000 ms. The steady clock keeps changes of the system time out of this.
    if (!cache.read || cache.generation != generation || now - cache.at >= kSiteSwitchesRecheck) {
        std::string error;
        // A file that cannot be read turns nothing off: filtering stays as it was configured to be.
        host::ReadSiteSwitches(host::SiteSwitchesPath(), &cache.entries, &error);
        // Set whether or not the read succeeded, so an unreadable file is tried again at the next
        // recheck and not at every request.
        cache.read = true;
        cache.generation = generation;
        cache.at = now;
    }
    return cache.entries;
}

}  // namespace

std::vector<int32_t> SiteFeaturesFor(const std::string& host) {
    if (FilteringPaused()) return {};
    return host::DocumentFeaturesFor(SiteSwitches(), host);
}

std::vector<std::pair<std::string, std::string>> SiteOptionsFor(const std::string& host) {
    // Does not look at the pause flag itself; DocumentFeaturesFor asks for options only after it
    // has found features.
    return host::DocumentOptionsFor(SiteSwitches(), host);
}

DocumentFeatures DocumentFeaturesFor(const std::string& pageHost) {
    DocumentFeatures d;
    d.features = SiteFeaturesFor(pageHost);  // the per-site switches of "vantrel allow"
    // This test must come before the two push_back calls below: with those numbers already in the
    // list, a host that is switched off would no longer look empty.
    if (d.features.empty()) {
        d.filterPages = false;
        d.scanScripts = false;
        return d;
    }
    d.features.push_back(102);
    d.features.push_back(103);
    d.options = SiteOptionsFor(pageHost);
    return d;
}

// Items without a detail add no separator: details "a" and "" with the note "[5] b" give "a; [5]
// b".
std::string DecidingRules(const PageOutcome& page) {
    std::string out;
    for (const host::BlockedItem& item : page.reports)
        if (!item.detail.empty()) out += (out.empty() ? "" : "; ") + item.detail;
    for (const std::string& s : page.scriptNotes) out += (out.empty() ? "" : "; ") + s;
    return out;
}

// Each early return hands the body back unchanged, with filtered left false and a note saying why.
// The hooks capture locals by reference, so they are valid only until FilterPage returns.
PageOutcome FilterHtmlPage(host::FilterModule& module, const std::string& pageUrl, const std::string& body,
                           bool removeAdScripts, const host::PageLimits& limits) {
    PageOutcome outcome;
    host::DocumentContext context;
    context.SetPageUrl(pageUrl);
    DocumentFeatures features = DocumentFeaturesFor(host::HostOfUrl(pageUrl));
    if (!features.filterPages) {
        outcome.output = body;
        outcome.note = FilteringPaused() ? "filtering is paused" : "filtering is off for this site";
        return outcome;
    }
    ApplyFeatures(&context, features);
    IElementHandler* handler = nullptr;
    int32_t r = module.Html()->CreateHtmlFilter(&handler);
    if (static_cast<ResultCode>(r) != RESULT_OK || handler == nullptr) {
        outcome.output = body;
        outcome.note = "the module did not create an HTML filter";
        return outcome;
    }
    // Taken after the last early return, so that it is matched by exactly one Release below.
    context.AddRef();
    host::InlineScriptHook onScript;
    if (features.scanScripts) {
        onScript = [&](const char* text, size_t size) {
            host::ScriptVerdict v = host::ScanScriptText(module.Scripts(), &context, SCRIPT_TYPE_1, text, size);
            if (!v.found) return false;
            ++outcome.scriptsFound;
            outcome.scriptNotes.push_back("[" + std::to_string(v.feature) + "] " + v.text);
            if (removeAdScripts) ++outcome.scriptsRemoved;
            // A flagged script is counted and noted either way; the answer, true only with
            // removeAdScripts, asks for its removal.
            return removeAdScripts;
        };
    }
    // Held for the whole page, so a reload that swaps the store cannot free it while onBody uses
    // it.
    std::shared_ptr<const host::ElementHidingStore> hiding = CurrentElementHiding();
    host::BodyTextHook onBody;
    const std::string pageHost = host::HostOfUrl(pageUrl);
    if (hiding && hiding->RuleCount() > 0) {
        onBody = [&](const std::vector<std::string_view>& classes, const std::vector<std::string_view>& ids) {
            host::ElementHidingPage page = hiding->ForPage(pageHost, classes, ids);
            if (page.Empty()) return std::string();
            // The hashes let the page's Content-Security-Policy admit the inserted elements, so
            // they must be taken from the very text that goes into the page.
            outcome.injected.styleHash = CspHashSource(page.style);
            if (!page.script.empty()) outcome.injected.scriptHash = CspHashSource(page.script);
            outcome.hiddenSelectors = page.selectors;
            return page.Html();
        };
    }
    host::PageResult result =
        host::FilterPage(handler, &context, body.data(), body.size(), limits, onScript, onBody);
    handler->Release();
    context.Release();
    outcome.filtered = result.filtered;
    outcome.output = std::move(result.output);
    outcome.note = result.note;
    // The filter's count includes the scripts removed through onScript, which are reported apart:
    // 7 removals with 2 scripts among them leave 5 elements.
    outcome.removed = result.removed - outcome.scriptsRemoved;
    outcome.reports = context.Reports();
    return outcome;
}

host::ScriptVerdict ScanExternalScript(host::FilterModule& module, const std::string& pageUrl,
                                       const std::string& body) {
    host::DocumentContext context;
    context.SetPageUrl(pageUrl);
    DocumentFeatures features = DocumentFeaturesFor(host::HostOfUrl(pageUrl));
    // A host without features gets a default verdict, and the scanner is not called.
    if (!features.filterPages || !features.scanScripts) return host::ScriptVerdict();
    ApplyFeatures(&context, features);
    context.AddRef();
    host::ScriptVerdict v = host::ScanScriptText(module.Scripts(), &context, SCRIPT_TYPE_1, body.data(), body.size());
    context.Release();
    return v;
}

bool IsHtmlType(const std::string& contentType) { return MediaType(contentType) == "text/html"; }

bool IsScriptType(const std::string& contentType) {
    std::string t = MediaType(contentType);
    return t == "text/javascript" || t == "application/javascript" || t == "application/x-javascript";
}

std::string UnreadableCharset(const std::string& contentType, const std::string& body) {
    std::string t = LowerCopy(contentType);
    size_t at = t.find("charset=");
    if (at != std::string::npos) {
        std::string cs = t.substr(at + 8);
        // The value ends at the next ';' or blank, and quotes come off after that:
        // charset="UTF-16LE"; x=1 gives utf-16le.
        cs = cs.substr(0, cs.find_first_of("; \t"));
        if (!cs.empty() && (cs[0] == '"' || cs[0] == '\'')) cs.erase(0, 1);
        if (!cs.empty() && (cs.back() == '"' || cs.back() == '\'')) cs.pop_back();
        // Comparing six characters also catches the forms with a byte order, such as utf-16le and
        // utf-32be.
        if (cs.compare(0, 6, "utf-16") == 0 || cs.compare(0, 6, "utf-32") == 0 || cs == "ucs-2" || cs == "ucs-4")
            return cs;
    }
    // Reached also when the header names another charset, so the body's mark still counts. The
    // UTF-8 mark, EF BB BF, does not match.
    if (body.size() >= 2) {
        unsigned char a = static_cast<unsigned char>(body[0]), b = static_cast<unsigned char>(body[1]);
        if ((a == 0xFE && b == 0xFF) || (a == 0xFF && b == 0xFE)) return "utf-16 (byte order mark)";
    }
    return std::string();
}

}  // namespace proxy
}  // namespace vantrel
