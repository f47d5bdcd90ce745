// Shared by the host's end-to-end tests: a real installation of the stand-in suite modules with a
// given rule text, the built filter module loaded by file, and one page filtered through it the
// way the vantrel command does.
#ifndef VANTREL_TESTS_HOST_E2E_SUPPORT_H
#define VANTREL_TESTS_HOST_E2E_SUPPORT_H

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "filter_module.h"
#include "host_objects.h"
#include "html_decomposer.h"
#include "installation_fixture.h"
#include "test_support.h"

namespace vantrel {
namespace testing {

// Rule text: a registry export with the site sections; the installation's own section is added.
class InstalledFilter {
public:
    explicit InstalledFilter(const std::string& rulesRegText)
        : m_registry(rulesRegText + "\r\n" + m_installation.InstalledAppsSection()) {
        m_loaded = m_module.Load(BuiltModulePath("vantrel_adblock"), &m_error);
        if (m_loaded) m_module.Control()->Reload();
    }
    // Replaces the rules and reloads them.
    void Reinstall(const std::string& rulesRegText) {
        m_registry.Replace(rulesRegText + "\r\n" + m_installation.InstalledAppsSection());
        if (m_loaded) m_module.Control()->Reload();
    }
    bool Loaded() const { return m_loaded; }
    const std::string& Error() const { return m_error; }
    host::FilterModule& Module() { return m_module; }
    const std::string& RegistryFile() const { return m_registry.filePath(); }

private:
    TestInstallation m_installation;
    TestRegistry m_registry;
    host::FilterModule m_module;
    bool m_loaded = false;
    std::string m_error;
};

#if !defined(_WIN32)
// The Chromium to drive: $VANTREL_CHROMIUM, else chromium or chromium-browser on the PATH; empty
// when there is none.
inline std::string FindChromium() {
    const char* named = std::getenv("VANTREL_CHROMIUM");
    if (named && *named) return named;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        for (const char* name : {"chromium", "chromium-browser"}) {
            std::string candidate = JoinPath(dir.empty() ? "." : dir, name);
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return std::string();
}
#endif

inline std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// The document options of the vantrel page command, from its command-line words.
inline void ApplyPageWords(const std::vector<std::string>& words, host::DocumentContext* context) {
    bool anyFeature = false;
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        const std::string& key = words[i];
        const std::string& value = words[i + 1];
        if (key == "--url") context->SetPageUrl(value);
        if (key == "--feature") {
            anyFeature = true;
            if (std::stoi(value) != 0) context->EnableFeature(std::stoi(value));
        }
        if (key == "--no-feature") context->DisableFeature(std::stoi(value));
        if (key == "--option") {
            size_t eq = value.find('=');
            context->SetOption(value.substr(0, eq), eq == std::string::npos ? "" : value.substr(eq + 1));
        }
    }
    if (!anyFeature)
        for (int32_t f : {FEATURE_SIZE_CHECK, FEATURE_URL_CHECK, FEATURE_BLOCK_POPUPS, FEATURE_RESTORE_ONLOAD})
            context->EnableFeature(f);
}

struct FilteredPage {
    host::PageResult result;
    std::vector<host::BlockedItem> reports;
    int32_t contextReferencesLeft = -1;
};

inline FilteredPage FilterWithModule(host::FilterModule& module, const std::string& page,
                                     const std::vector<std::string>& words) {
    FilteredPage out;
    host::DocumentContext context;
    ApplyPageWords(words, &context);
    IElementHandler* handler = nullptr;
    if (module.Html()->CreateHtmlFilter(&handler) != static_cast<int32_t>(RESULT_OK) || handler == nullptr)
        return out;
    context.AddRef();
    out.result = host::FilterPage(handler, &context, page.data(), page.size());
    handler->Release();
    context.Release();
    out.reports = context.Reports();
    out.contextReferencesLeft = context.References();
    return out;
}

// The report as the vantrel command prints it.
inline std::string ReportText(const FilteredPage& page) {
    std::string text = host::FormatReport(page.reports);
    if (!page.result.note.empty()) text += "note: " + page.result.note + "\n";
    return text;
}

}  // namespace testing
}  // namespace vantrel

#endif
